/*
 * Checks the path from a typed query to search hits. quote_fts_terms splits the query into words
 * and quotes each one, so that FTS5 sees plain terms and no operators. search_messages then
 * returns matching messages with their session's title and a snippet that brackets the matches.
 * The database tests add sessions first and messages after, as a message needs its session, and
 * then check content, order, limit and odd input.
 */
#include "store/search.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "store/store_fixture.hpp"

using namespace vantrel::store;
using vantrel::store::testing::StoreTest;

TEST(QuoteFtsTerms, Cases) {
    struct Case {
        // A string_view with an explicit length can carry U+0000 inside the query, which a plain C
        // string would end at.
        std::string_view query;
        const char* match;
    };
    // Double quotes are dropped from words, and a word made only of quotes vanishes without using
    // up a place. At most eight terms are kept: of the ten letters a to j, i and j fall away. OR,
    // NOT and a trailing * stay as ordinary text inside the quotes.
    const Case cases[] = {
        {"", ""},
        {" \t\n\u3000 ", ""},
        {"\" \"\"", ""},
        {"alpha be\"ta", R"("alpha" "beta")"},
        {"  one\u00A0two  ", R"("one" "two")"},  // no-break space separates too
        {"a b \" c d e f g h i j", R"("a" "b" "c" "d" "e" "f" "g" "h")"},
        {"x OR y NOT z*", R"("x" "OR" "y" "NOT" "z*")"},
        {"NEAR(a b) col:term ^start", R"x("NEAR(a" "b)" "col:term" "^start")x"},
        // U+0000 would end the query text inside a phrase: it separates words.
        {std::string_view("pie\0apple\0", 10), R"("pie" "apple")"},
        {std::string_view("\0", 1), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_fts_terms(c.query), c.match) << c.query;
}

namespace {

class Search : public StoreTest {
  protected:
    // A failed ASSERT here ends only this helper, not the calling test, which would go on without
    // the session.
    void add_session(const std::string& id, const std::string& title) {
        Session s;
        s.id = id;
        s.title = title;
        s.engine = "anthropic";
        ASSERT_TRUE(insert_session(c(), s));
    }
    void say(const std::string& session, const std::string& role, const std::string& text) {
        ASSERT_TRUE(insert_message(c(), session, role, text, std::nullopt));
    }
};

}  // namespace

TEST_F(Search, HitsCarryTheirSessionAndBracketedSnippets) {
    add_session("s1", "Trip");
    add_session("s2", "Work");
    say("s1", "user", "book a flight to Lisbon");
    say("s2", "assistant", "the flight report is ready");
    say("s2", "notice", "unrelated");

    auto hits = search_messages(c(), "flight", 50);
    ASSERT_TRUE(hits) << hits.error().message;
    ASSERT_EQ(hits->size(), 2u);
    // A set is used because the rank between the two hits is not part of this check.
    std::set<std::string> sessions;
    for (const auto& h : *hits) sessions.insert(h.session_id + "/" + h.session_title);
    EXPECT_EQ(sessions, (std::set<std::string>{"s1/Trip", "s2/Work"}));

    // All terms must occur, in any order and any letter case, so only the Lisbon message matches.
    // The snippet keeps the message's own case.
    auto one = *search_messages(c(), "Lisbon FLIGHT", 50);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].snippet, "book a [flight] to [Lisbon]");
    EXPECT_EQ(one[0].role, "user");
    EXPECT_EQ(format_search_hits(one),
              std::vector<std::string>{"[Trip] (s1) user: book a [flight] to [Lisbon]"});
    EXPECT_EQ(
        write_search_hit(one[0]).dump(),
        R"({"sessionId":"s1","sessionTitle":"Trip","role":"user","snippet":"book a [flight] to [Lisbon]","createdAt":)" +
            std::to_string(one[0].created_at) + "}");
}

TEST_F(Search, LongContentIsCutWithAnEllipsis) {
    add_session("s", "Long");
    std::string text;
    // Forty words on each side put the needle far from both ends, so the snippet has to be cut at
    // the front and the back.
    for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
    text += "needle";
    for (int i = 40; i < 80; ++i) text += " word" + std::to_string(i);
    say("s", "assistant", text);
    auto hits = *search_messages(c(), "needle", 5);
    ASSERT_EQ(hits.size(), 1u);
    const std::string& sn = hits[0].snippet;
    EXPECT_NE(sn.find("[needle]"), std::string::npos) << sn;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(sn.rfind(" \u2026 ", 0), 0u) << sn;
    // The ellipsis takes three bytes in UTF-8, so with its two spaces the ending is 5 bytes long.
    EXPECT_EQ(sn.substr(sn.size() - 5), " \u2026 ") << sn;
}

TEST_F(Search, LimitOperatorsAndOrphanedRows) {
    add_session("s", "Many");
    // For i = 0 the middle part is empty and the content has two spaces in a row. That marks the
    // shortest message, which must come first in the results below.
    for (int i = 0; i < 20; ++i) say("s", "user", "apple " + std::string(i, 'x') + " pie");
    // Best first: bm25 ranks the shortest matching content highest.
    auto hits = *search_messages(c(), "apple", 12);
    ASSERT_EQ(hits.size(), 12u);
    EXPECT_EQ(hits[0].snippet, "[apple]  pie");

    // Operator words and FTS5 syntax are plain terms; nothing reaches MATCH unquoted.
    for (const char* q : {"apple OR", "\"apple", "apple*", "NEAR(apple", "-apple", "a:b", "(",
                          "apple AND NOT pie", "'); DROP TABLE messages; --"}) {
        auto r = search_messages(c(), q, 50);
        // The streamed text is built only when the check fails, so error() is not called on a good
        // result.
        EXPECT_TRUE(r) << q << ": " << r.error().message;
    }
    // If OR worked as an operator, all 20 apple rows would match. As a plain term it has to occur
    // in the message, and it does not.
    EXPECT_EQ(search_messages(c(), "apple OR banana", 50)->size(), 0u);
    const auto with_nul = search_messages(c(), std::string_view("apple\0pie", 9), 50);
    ASSERT_TRUE(with_nul) << with_nul.error().message;
    EXPECT_EQ(with_nul->size(), 20u);
    // A query without terms gives an empty list, not an error from MATCH.
    EXPECT_TRUE(search_messages(c(), "   ", 50)->empty());

    // A row whose session row is gone (foreign keys off) is not returned.
    exec("PRAGMA foreign_keys=OFF");
    // With enforcement off, SQLite accepts a message for a session that does not exist.
    exec(
        "INSERT INTO messages(session_id, role, content, created_at) VALUES "
        "('ghost','user','kiwi',1)");
    exec("PRAGMA foreign_keys=ON");
    EXPECT_TRUE(search_messages(c(), "kiwi", 50)->empty());
}

/*
 * Runs full-text searches over messages and shapes the hits as JSON or as plain lines. Text typed
 * by a user passes through quote_fts_terms first, which decodes it scalar by scalar and rebuilds
 * it as quoted phrases, so that FTS5 reads words and not query operators. The resulting expression
 * goes to one joined query that adds the session title and a snippet to each hit. A query without
 * words gives an empty list before any statement is run.
 */
#include "store/search.hpp"

#include <nlohmann/json.hpp>

#include "store/sql_row.hpp"
#include "util/text.hpp"

namespace vantrel::store {

using namespace detail;

namespace {

// Sorting by rank puts the best match first. The snippet comes from the first indexed column,
// holds at most 16 tokens and has its matches in square brackets.
constexpr const char* kSearch =
    "SELECT m.session_id, s.title, m.role, snippet(messages_fts, 0, '[', ']', ' \u2026 ', 16), "
    "m.created_at\n"
    "             FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid JOIN sessions s "
    "ON s.id = m.session_id\n"
    "             WHERE messages_fts MATCH ?1 ORDER BY rank LIMIT ?2";

// Decodes one scalar at i (advancing i); ill-formed bytes come back as U+FFFD, one byte each.
char32_t next_query_scalar(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. 0 marks a byte that
    // cannot start a sequence.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits. For C3 A9, 0x7F >> 2 is 0x1F and leaves 3; the
    // loop then makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Steps over the lead byte alone, so the byte that broke the sequence is decoded
            // afresh on the next call.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

SearchHit search_hit_from_row(const SQLite::Statement& st) {
    return SearchHit{col_text(st, 0), col_text(st, 1), col_text(st, 2), col_text(st, 3),
                     col_int(st, 4)};
}

}  // namespace

// Double quotes are dropped without ending the word, so foo"bar OR* becomes "foobar" "OR*". The
// space between phrases is an implicit AND in FTS5: a message has to match them all.
std::string quote_fts_terms(std::string_view query) {
    std::string match;
    std::size_t terms = 0;
    std::string piece;
    auto finish_piece = [&] {
        // Words past kMaxSearchTerms are discarded, and runs of separators produce no empty
        // phrases.
        if (piece.empty() || terms == kMaxSearchTerms) {
            piece.clear();
            return;
        }
        if (!match.empty()) match += ' ';
        match += '"' + piece + '"';
        ++terms;
        piece.clear();
    };
    std::size_t i = 0;
    while (i < query.size()) {
        std::size_t start = i;
        char32_t cp = next_query_scalar(query, i);
        // U+0000 cannot stand inside an FTS5 phrase (the query text would end there): it
        // separates words like white space.
        if (util::is_white_space(cp) || cp == 0) {
            finish_piece();
        } else if (cp != U'"') {
            piece.append(query.substr(start, i - start));
        }
    }
    // The last word has no separator after it to close it.
    finish_piece();
    return match;
}

Result<std::vector<SearchHit>> search_messages(core::Db& db, std::string_view query,
                                               std::int64_t limit) {
    std::string match = quote_fts_terms(query);
    if (match.empty()) return std::vector<SearchHit>{};
    return core::sql_call([&] {
        StatementScope st(db.prepared(kSearch));
        st->bind(1, match);
        st->bind(2, static_cast<int64_t>(limit));
        std::vector<SearchHit> out;
        while (st->executeStep()) out.push_back(search_hit_from_row(*st));
        return out;
    });
}
Result<std::vector<SearchHit>> search_messages(const core::Core& core, std::string_view query,
                                               std::int64_t limit) {
    // Checked here too, so a query without words does not ask for a connection. The raw query is
    // passed on, because the Db overload does its own quoting.
    std::string match = quote_fts_terms(query);
    if (match.empty()) return std::vector<SearchHit>{};
    return with_db(core, [&](core::Db& db) { return search_messages(db, query, limit); });
}

nlohmann::ordered_json write_search_hit(const SearchHit& h) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["sessionId"] = h.session_id;
    j["sessionTitle"] = h.session_title;
    j["role"] = h.role;
    j["snippet"] = h.snippet;
    j["createdAt"] = h.created_at;
    return j;
}

std::vector<std::string> format_search_hits(const std::vector<SearchHit>& hits) {
    std::vector<std::string> lines;
    lines.reserve(hits.size());
    for (const auto& h : hits) {
        // Gives lines such as "[Trip plan] (s1) user: renew the [visa] first", where the later
        // brackets come from the snippet.
        lines.push_back("[" + h.session_title + "] (" + h.session_id + ") " + h.role + ": " +
                        h.snippet);
    }
    return lines;
}

}  // namespace vantrel::store

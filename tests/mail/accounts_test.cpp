// The pure parts of mail accounts: the stored list, the account choice, id tokens, token
// lifetimes, the tool definitions, search dates and the calendar's window and summaries.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/settings.hpp"
#include "mail/accounts.hpp"
#include "mail/calendar.hpp"
#include "mail/mail_tools.hpp"
#include "mail/signin.hpp"
#include "mail/tokens.hpp"
#include "tools/mail_definitions.hpp"
#include "util/encoding.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;

// Takes the value by copy, so a row can change one key without altering the shared record.
json with(json v, const char* key, json value) {
    v[key] = std::move(value);
    return v;
}

// The fixed time lets the tests spell out the stored JSON exactly.
MailAccount account(std::string id, MailProvider p, std::string email) {
    return {std::move(id), p, std::move(email), 1700000000000};
}

// One unreadable record empties the whole list, even with a good one beside it. The rules per
// record are exact: the provider's name is matched by case, addedAt has to be present and be a
// whole number that fits a signed 64-bit integer, and unknown keys are ignored. Repeated ids are
// accepted as they stand.
TEST(MailAccounts, StoredListReadsWholeOrNotAtAll) {
    test_support::RunFixture fx;
    EXPECT_TRUE(load_mail_accounts(*fx.core).empty());
    std::vector<MailAccount> list{account("a1", MailProvider::google, "x@example.test"),
                                  account("b2", MailProvider::microsoft, "x@example.test")};
    ASSERT_TRUE(save_mail_accounts(*fx.core, list));
    EXPECT_EQ(load_mail_accounts(*fx.core), list);
    // Plain nlohmann json sorts its keys, so the stored text begins with addedAt.
    // serialize_mail_account, checked at the end of this test, keeps the record's own order with
    // id first.
    auto stored = core::get_setting(*fx.core, kMailAccountsKey);
    EXPECT_EQ(
        (*stored)->dump(),
        R"([{"addedAt":1700000000000,"email":"x@example.test","id":"a1","provider":"google"},)"
        R"({"addedAt":1700000000000,"email":"x@example.test","id":"b2","provider":"microsoft"}])");

    json good = {{"id", "a"}, {"provider", "google"}, {"email", "a@b.test"}, {"addedAt", 5}};
    const std::pair<json, std::size_t> cases[] = {
        {json::array({good, good}), 2},
        {json::array({good, with(good, "extra", true)}), 2},
        {json::array({good, with(good, "provider", "Google")}), 0},
        {json::array({good, json::object({{"id", "a"}, {"provider", "google"}, {"email", "e"}})}),
         0},
        {json::array({good, with(good, "addedAt", 1.5)}), 0},
        {json::array({good, with(good, "addedAt", 18446744073709551615ULL)}), 0},
        {json::object(), 0},
        {json("text"), 0},
    };
    for (const auto& [value, n] : cases) {
        ASSERT_TRUE(core::upsert_setting(*fx.core, kMailAccountsKey, value));
        EXPECT_EQ(load_mail_accounts(*fx.core).size(), n) << value.dump();
    }
    // A stored record that names a key twice is refused like any other that does not read;
    // a repeat inside a key the reader does not know is not read at all.
    const std::pair<std::string, std::size_t> texts[] = {
        {R"([{"id":"a","provider":"google","email":"a@b.test","addedAt":5}])", 1},
        {R"([{"id":"a","provider":"google","email":"a@b.test","addedAt":5,"email":"c@d.test"}])",
         0},
        {R"([{"id":"a","provider":"google","email":"a@b.test","addedAt":5,"x":{"k":1,"k":2}}])", 1},
    };
    // These texts are written with SQL because a json value cannot hold the same key twice: the
    // repeat would be lost before it was stored.
    for (const auto& [text, n] : texts) {
        {
            // The database lock is held only inside this block, as load_mail_accounts reads the
            // same database right after it.
            auto db = fx.core->lock_db();
            ASSERT_TRUE(db);
            SQLite::Statement q(***db,
                                "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)");
            q.bind(1, kMailAccountsKey);
            q.bind(2, text);
            q.exec();
        }
        EXPECT_EQ(load_mail_accounts(*fx.core).size(), n) << text;
    }
    EXPECT_EQ(
        serialize_mail_account(list[1]).dump(),
        R"({"id":"b2","provider":"microsoft","email":"x@example.test","addedAt":1700000000000})");
}

// Each thread reads the list, adds one account and writes the list back. If reading and writing
// were not under one lock, two threads could start from the same list and one of the eight
// additions would be lost.
TEST(MailAccounts, UpdatesUnderOneLockKeepEveryChange) {
    test_support::RunFixture fx;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = update_mail_accounts(*fx.core, [&](std::vector<MailAccount>& list) {
                list.push_back(account("id" + std::to_string(i), MailProvider::google,
                                       "u" + std::to_string(i) + "@example.test"));
                return MailResult<void>{};
            });
            EXPECT_TRUE(r);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_mail_accounts(*fx.core).size(), 8u);
    // The callback empties the list it was given and then returns an error. The error is passed on
    // and the change is thrown away, so all eight accounts remain.
    auto refused = update_mail_accounts(*fx.core, [](std::vector<MailAccount>& list) {
        list.clear();
        return MailResult<void>(std::unexpected("no"));
    });
    EXPECT_EQ(refused.error(), "no");
    EXPECT_EQ(load_mail_accounts(*fx.core).size(), 8u);
}

// No argument, or one made of blanks, selects every account. Otherwise the argument is trimmed,
// lower-cased and compared with the address alone, so an address connected through two providers
// returns both: "13". An empty list is an error even when no address was asked for.
TEST(MailAccounts, ResolveByArgument) {
    std::vector<MailAccount> list{account("1", MailProvider::google, "me@example.test"),
                                  account("2", MailProvider::microsoft, "work@example.test"),
                                  account("3", MailProvider::microsoft, "me@example.test")};
    // Reads the result without checking it, so it may only be used where accounts are expected.
    auto ids = [](const MailResult<std::vector<MailAccount>>& r) {
        std::string out;
        for (const auto& a : *r) out += a.id;
        return out;
    };
    EXPECT_EQ(resolve_mail_account({}, std::nullopt).error(), kNoMailAccount);
    EXPECT_EQ(ids(resolve_mail_account(list, std::nullopt)), "123");
    EXPECT_EQ(ids(resolve_mail_account(list, " \t ")), "123");
    EXPECT_EQ(ids(resolve_mail_account(list, "  ME@Example.TEST ")), "13");
    EXPECT_EQ(ids(resolve_mail_account(list, "work@example.test")), "2");
    // The message shows the argument as it was compared, in lower case, and lists the addresses in
    // stored order, repeats included.
    EXPECT_EQ(resolve_mail_account(list, " Other@Example.test").error(),
              "other@example.test is not a connected account. Connected: me@example.test, "
              "work@example.test, me@example.test");
}

// Puts the claims, encoded as base64url, between a fixed first and last part. The claims are all
// that differs from one token to the next.
std::string id_token(const json& claims) {
    return "eyJhbGciOiJub25lIn0." + util::base64url_encode(claims.dump()) + ".sig";
}

TEST(MailSignIn, EmailFromIdToken) {
    // A claim that is not text or does not look like an address is passed over for the next one:
    // "bad" gives way to upn, and 7 to preferred_username. The address comes back trimmed and in
    // lower case. Claims that are not an object, a missing middle part and undecodable text all
    // give nothing, while "==" padding is tolerated.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {id_token({{"email", " Owner@Example.TEST "}}), "owner@example.test"},
        {id_token({{"email", "bad"}, {"upn", "MS.User@Example.TEST"}}), "ms.user@example.test"},
        {id_token({{"email", 7}, {"preferred_username", "p@example.test"}}), "p@example.test"},
        {id_token({{"email", "not an address"}}), std::nullopt},
        {id_token(json::array({1})), std::nullopt},
        {"no-dots-at-all", std::nullopt},
        {"a.!!!.c", std::nullopt},
        {"a." + util::base64url_encode(std::string(R"({"email":"p@example.test"})")) + "==",
         "p@example.test"},
    };
    for (const auto& [token, want] : cases) EXPECT_EQ(email_from_id_token(token), want) << token;
}

TEST(MailSignIn, AuthorizationUrlAndPkce) {
    // RFC 7636's own example pair.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Google gets the numeric loopback address and Microsoft "localhost". OAuth expects the same
    // redirect address in the sign-in request and in the later token request, so both should be
    // built by this one function.
    EXPECT_EQ(redirect_uri(MailProvider::google, 5001), "http://127.0.0.1:5001/auth/callback");
    EXPECT_EQ(redirect_uri(MailProvider::microsoft, 5001), "http://localhost:5001/auth/callback");
    // Compared as a whole, so a change in the order or the encoding of the parameters fails too.
    // With Google, access_type=offline asks for a refresh token, and prompt=consent makes it come
    // again on a repeated sign-in.
    std::string url = authorization_url(MailProvider::google, "cid",
                                        "http://127.0.0.1:1/auth/callback", "st", "ch");
    EXPECT_EQ(
        url,
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&redirect_uri=http%3A%2F%2F"
        "127.0.0.1%3A1%2Fauth%2Fcallback&response_type=code&scope=openid+email+https%3A%2F%2F"
        "mail.google.com%2F+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly&state=st"
        "&code_challenge=ch&code_challenge_method=S256&access_type=offline&prompt=consent");
    // Microsoft's address ends with prompt=select_account, so the account is chosen anew and no
    // Google-only parameter may follow it.
    std::string ms = authorization_url(MailProvider::microsoft, "m", "r", "s", "c");
    EXPECT_TRUE(ms.starts_with("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"));
    EXPECT_TRUE(ms.ends_with("&code_challenge_method=S256&prompt=select_account")) << ms;
}

// The two providers differ in more than their host names. Port 465 begins in TLS, while 587 begins
// in plain text and is upgraded with STARTTLS, so changing a port also changes how the connection
// has to start.
TEST(MailProviders, EndpointsAndOverrides) {
    auto g = provider_endpoints(MailProvider::google);
    EXPECT_EQ(g.token_url, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(g.calendar_url, "https://www.googleapis.com/calendar/v3/calendars/primary/events");
    EXPECT_EQ(std::make_pair(g.imap_host, g.imap_port),
              std::make_pair(std::string("imap.gmail.com"), std::uint16_t{993}));
    EXPECT_EQ(std::make_pair(g.smtp_host, g.smtp_port),
              std::make_pair(std::string("smtp.gmail.com"), std::uint16_t{465}));
    EXPECT_EQ(g.drafts_folder, "[Gmail]/Drafts");
    auto m = provider_endpoints(MailProvider::microsoft);
    EXPECT_EQ(m.authorize_url, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    EXPECT_EQ(m.calendar_url, "https://graph.microsoft.com/v1.0/me/calendarView");
    EXPECT_EQ(std::make_pair(m.smtp_host, m.smtp_port),
              std::make_pair(std::string("smtp.office365.com"), std::uint16_t{587}));
    EXPECT_EQ(m.drafts_folder, "Drafts");

    // An override needs a host without blanks and a port from 1 to 65535; 0 and 70000 both fall
    // outside. A value that does not fit counts as no override at all, not as an error.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"127.0.0.1:1993", "127.0.0.1:1993"},
        {"mail.example.test:465", "mail.example.test:465"},
        {"host", std::nullopt},
        {"host:0", std::nullopt},
        {"host:70000", std::nullopt},
        {":993", std::nullopt},
        {"a b:993", std::nullopt},
    };
    // The environment belongs to the whole process, so the variable is removed after the loop to
    // keep it from reaching later tests.
    for (const auto& [value, want] : cases) {
        ::setenv("VANTREL_ENDPOINT_GOOGLE_IMAP", value, 1);
        EXPECT_EQ(core::host_port_override("VANTREL_ENDPOINT_GOOGLE_IMAP"), want) << value;
    }
    ::unsetenv("VANTREL_ENDPOINT_GOOGLE_IMAP");
}

// A token is treated as expired 60 seconds early, but is given at least 30: 3599 gives 3539, 91
// gives 31, and both 90 and 0 give 30. Text, null, negative numbers and fractions end at 3540,
// which is an hour less the margin. Huge values are capped before the subtraction, as
// 1000000000000 - 60 = 999999999940.
TEST(MailTokens, LifetimeOfExpiresIn) {
    const std::pair<json, std::int64_t> cases[] = {
        {3599, 3539}, {90, 30},       {91, 31},
        {0, 30},      {"3600", 3540}, {json(), 3540},
        {-5, 3540},   {60.5, 3540},   {18446744073709551615ULL, 999999999940},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(token_lifetime_seconds(v), want) << v.dump();
}

// Google needs both an id and a secret, Microsoft an id alone. A value made of blanks counts as
// not set, which is why the rows with "   " and "  " leave their provider unavailable.
TEST(MailTokens, ClientConfigurationFromTheEnvironment) {
    struct Case {
        const char* google_id;
        const char* google_secret;
        const char* ms_id;
        bool google, microsoft;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, false},
        {"gid", nullptr, "   ", false, false},
        {" gid ", "sec", "mid", true, true},
        {"gid", "  ", "mid", false, true},
    };
    for (const auto& c : cases) {
        // A null in the table removes the variable, so no row inherits a value from the one before
        // it.
        auto set = [](const char* name, const char* v) {
            if (v)
                ::setenv(name, v, 1);
            else
                ::unsetenv(name);
        };
        set("AGENT_GOOGLE_CLIENT_ID", c.google_id);
        set("AGENT_GOOGLE_CLIENT_SECRET", c.google_secret);
        set("AGENT_MICROSOFT_CLIENT_ID", c.ms_id);
        EXPECT_EQ(mail_provider_available(MailProvider::google), c.google);
        EXPECT_EQ(mail_provider_available(MailProvider::microsoft), c.microsoft);
    }
    // Reads the id left behind by the last row, so it has to stay ahead of the unsetenv calls.
    EXPECT_EQ(oauth_client_id(MailProvider::google), "gid");
    ::unsetenv("AGENT_GOOGLE_CLIENT_ID");
    ::unsetenv("AGENT_GOOGLE_CLIENT_SECRET");
    ::unsetenv("AGENT_MICROSOFT_CLIENT_ID");
    // With the client id gone, a token request fails with kProviderNotBuilt.
    EXPECT_EQ(oauth_token_request(MailProvider::microsoft, {}).error(), kProviderNotBuilt);
}

// The order of the definitions is part of what is checked, and the lines below pick them by
// position.
TEST(MailTools, DefinitionsAreFixedData) {
    auto defs = tools::mail_tool_definitions();
    ASSERT_EQ(defs.size(), 4u);
    std::vector<std::string> names;
    for (const auto& d : defs) names.push_back((*d)["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"mail_search", "mail_read", "mail_draft",
                                               "calendar_events"}));
    // The search and the calendar tool can be called with no arguments at all. Their schemas leave
    // "required" out instead of giving an empty list.
    EXPECT_FALSE((*defs[0])["input_schema"].contains("required"));
    EXPECT_FALSE((*defs[3])["input_schema"].contains("required"));
    EXPECT_EQ((*defs[2])["input_schema"]["required"], json({"account", "to", "subject", "body"}));
    EXPECT_EQ((*defs[1])["input_schema"]["properties"]["uid"], json({{"type", "integer"}}));
    EXPECT_EQ((*defs[0])["input_schema"]["properties"]["unread_only"], json({{"type", "boolean"}}));
    // The schemas state types but no limits or defaults. Those are applied when an argument is
    // read, the way clamped_int_arg does with the default and range it is given.
    for (const auto& d : defs)
        for (const auto& [k, p] : (*d)["input_schema"]["properties"].items())
            for (const char* banned : {"minimum", "maximum", "default", "enum"})
                EXPECT_FALSE(p.contains(banned)) << k;
}

TEST(MailTools, ArgumentRules) {
    // Whole numbers outside 1 to 30 are moved to the nearest limit: -3 becomes 1 and 31 becomes
    // 30. Anything that is not a whole number falls back to the default of 2. So does
    // 9223372036854775808, which is one too large for a signed 64-bit integer; it does not become
    // 30.
    const std::pair<json, std::int64_t> days[] = {
        {0, 1}, {-3, 1}, {31, 30}, {2.5, 2}, {"3", 2}, {json(), 2}, {9223372036854775808ULL, 2},
        {7, 7},
    };
    for (const auto& [v, want] : days)
        EXPECT_EQ(clamped_int_arg(json{{"days", v}}, "days", 2, 1, 30), want) << v.dump();
    // Arguments that are not an object at all behave like a missing key.
    EXPECT_EQ(clamped_int_arg(json::array(), "days", 2, 1, 30), 2);
    // Nothing is converted here: the text "42", a negative number and even 4.0 give no value, so a
    // uid is never guessed from a near match.
    EXPECT_EQ(unsigned_arg(json{{"uid", 42}}, "uid"), 42u);
    EXPECT_EQ(unsigned_arg(json{{"uid", "42"}}, "uid"), std::nullopt);
    EXPECT_EQ(unsigned_arg(json{{"uid", -1}}, "uid"), std::nullopt);
    EXPECT_EQ(unsigned_arg(json{{"uid", 4.0}}, "uid"), std::nullopt);
    // 01:00 UTC on 10 March 2026, two days back.
    EXPECT_EQ(imap_since_date(1773104400 - 2 * 86400), "8-Mar-2026");
}

TEST(CalendarEvents, WindowAndSummaries) {
    // 23:00 UTC on 9 March 2026 is 01:00 the next day two hours east: still the 9th here.
    EXPECT_EQ(calendar_window(1773097200, 1),
              std::make_pair(std::string("2026-03-09T00:00:00+00:00"),
                             std::string("2026-03-10T00:00:00+00:00")));
    // The window starts at midnight UTC of the current day, and that day counts as the first: 14
    // days from 9 March end at the start of the 23rd.
    EXPECT_EQ(calendar_window(1773097200, 14).second, "2026-03-23T00:00:00+00:00");

    // Microsoft's times carry no zone and are marked as UTC with exactly one "Z", whether the
    // input ends in none or in "ZZ"; Google's keep their own offset. A Google event with a date in
    // place of a dateTime lasts all day, while Microsoft says so in isAllDay. The meeting link
    // stands in when the location is empty or missing, and attendees are reduced to a count.
    struct Case {
        MailProvider provider;
        json event;
        json want;
    } cases[] = {
        {MailProvider::microsoft,
         {{"subject", "Sync"},
          {"start", {{"dateTime", "2026-03-09T10:00:00.0000000"}}},
          {"end", {{"dateTime", "2026-03-09T11:00:00ZZ"}}},
          {"location", {{"displayName", ""}}},
          {"onlineMeeting", {{"joinUrl", "https://meet.example.test/j"}}},
          {"attendees", json::array({1, 2})}},
         {{"title", "Sync"},
          {"start", "2026-03-09T10:00:00.0000000Z"},
          {"end", "2026-03-09T11:00:00Z"},
          {"allDay", false},
          {"location", "https://meet.example.test/j"},
          {"attendees", 2}}},
        {MailProvider::microsoft,
         {{"start", {{"dateTime", 5}}}, {"isAllDay", true}},
         {{"title", "(no title)"},
          {"start", "Z"},
          {"end", nullptr},
          {"allDay", true},
          {"location", nullptr},
          {"attendees", 0}}},
        {MailProvider::google,
         {{"summary", "Holiday"},
          {"start", {{"date", "2026-03-09"}}},
          {"end", {{"date", "2026-03-10"}}},
          {"hangoutLink", "https://meet.example.test/h"}},
         {{"title", "Holiday"},
          {"start", "2026-03-09"},
          {"end", "2026-03-10"},
          {"allDay", true},
          {"location", "https://meet.example.test/h"},
          {"attendees", 0}}},
        {MailProvider::google,
         {{"start", {{"dateTime", "2026-03-09T09:00:00+01:00"}}}, {"location", 3}},
         {{"title", "(no title)"},
          {"start", "2026-03-09T09:00:00+01:00"},
          {"end", nullptr},
          {"allDay", false},
          {"location", 3},
          {"attendees", 0}}},
    };
    // Compares whole objects, so an extra key in the summary fails as surely as a wrong value.
    // Missing fields have to be present as null.
    for (const auto& c : cases) EXPECT_EQ(summarize_event(c.provider, c.event), c.want) << c.event;
}

}  // namespace
}  // namespace vantrel::mail

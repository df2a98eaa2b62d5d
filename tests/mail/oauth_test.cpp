// Tokens, sign-in, status, removal and the calendar against the provider stub
// (tests/peers/stub_mail_provider), with secrets in memory.
#include <gtest/gtest.h>

#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "mail/accounts.hpp"
#include "mail/mail_tools.hpp"
#include "mail/oauth_fixture.hpp"
#include "mail/signin.hpp"
#include "mail/tokens.hpp"
#include "peers/stub_mail_provider.hpp"
#include "tools/agent_tools.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;
using peers::StubMailProvider;
using test::query_value;

class MailOAuth : public test::MailOAuthFixture {
  protected:
    MailOAuth() : MailOAuthFixture(true) {}
};

TEST_F(MailOAuth, StatusListsConfiguredProviders) {
    auto status = [&] {
        return testing_support::call_command(fx.core, "mail_accounts_status", json::object());
    };
    EXPECT_EQ(status().text, R"({"accounts":[],"available":["google","microsoft"]})");
    ::unsetenv("AGENT_GOOGLE_CLIENT_SECRET");
    ::setenv("AGENT_MICROSOFT_CLIENT_ID", "   ", 1);
    EXPECT_EQ(status().text, R"({"accounts":[],"available":[]})");
    ::setenv("AGENT_MICROSOFT_CLIENT_ID", "m", 1);
    EXPECT_EQ(status().text, R"({"accounts":[],"available":["microsoft"]})");

    auto unknown = connect("Google");
    EXPECT_EQ(unknown.value,
              testing_support::app_error_json("VALIDATION_ERROR", "Unknown provider", 400));
    auto unavailable = connect("google");
    EXPECT_EQ(unavailable.value,
              testing_support::app_error_json("MAIL_PROVIDER_UNAVAILABLE",
                                              "This provider is not available yet", 503));
    EXPECT_EQ(opener->opened(), 0u);

    // A list that cannot be read is answered as that failure, not as "no accounts"; the
    // other readers still see none.
    {
        auto db = fx.core->lock_db();
        ASSERT_TRUE(db);
        (***db).exec("DROP TABLE settings");
    }
    auto failed = status();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value,
              testing_support::app_error_json("INTERNAL", "no such table: settings", 500));
    EXPECT_TRUE(load_mail_accounts(*fx.core).empty());
}

TEST_F(MailOAuth, GoogleConnectStoresAccountAndToken) {
    auto out = connect("google");
    ASSERT_TRUE(out.ok) << out.text;
    std::vector<std::string> keys;
    for (auto it = out.value.begin(); it != out.value.end(); ++it) keys.push_back(it.key());
    auto order = json::parse(out.text, nullptr, true, false);
    EXPECT_TRUE(out.text.starts_with(R"({"id":")")) << out.text;
    EXPECT_NE(out.text.find(R"(","provider":"google","email":"owner@example.test","addedAt":)"),
              std::string::npos);
    std::string id = out.value["id"];
    EXPECT_TRUE(core::is_mail_account_id(id) && id.size() == 36 && id[14] == '4') << id;
    EXPECT_EQ(secrets->peek("mail-oauth:" + id), stub.refresh_token("google"));

    auto auth = stub.requests_to("/o/oauth2/v2/auth");
    ASSERT_EQ(auth.size(), 1u);
    std::vector<std::string> names;
    for (auto& [k, v] : auth[0].query) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type",
                                               "scope", "state", "code_challenge",
                                               "code_challenge_method", "access_type", "prompt"}));
    auto exchange = stub.requests_to("/token");
    ASSERT_EQ(exchange.size(), 1u);
    names.clear();
    for (auto& [k, v] : exchange[0].form) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "redirect_uri",
                                               "code_verifier", "client_id", "client_secret"}));
    EXPECT_TRUE(exchange[0].form[2].second.starts_with("http://127.0.0.1:"))
        << exchange[0].form[2].second;
    EXPECT_TRUE(exchange[0].form[2].second.ends_with("/auth/callback"));
    // No code, verifier or state in the answer.
    EXPECT_EQ(out.text.find(exchange[0].form[1].second), std::string::npos);
    EXPECT_EQ(out.text.find(exchange[0].form[3].second), std::string::npos);

    // Reconnecting keeps id and addedAt and replaces the secret.
    std::string old_secret = *secrets->peek("mail-oauth:" + id);
    auto again = connect("google");
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.value, out.value);
    EXPECT_NE(*secrets->peek("mail-oauth:" + id), old_secret);
    EXPECT_EQ(load_mail_accounts(*fx.core).size(), 1u);
}

TEST_F(MailOAuth, MicrosoftConnectFallsBackToUpn) {
    stub.set_identity("microsoft", {{"email", "bad"}, {"upn", "MS.User@Example.TEST"}});
    auto out = connect("microsoft");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value["email"], "ms.user@example.test");
    auto exchange = stub.requests_to("/common/oauth2/v2.0/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_TRUE(exchange[0].form[2].second.starts_with("http://localhost:"));
    EXPECT_EQ(query_value(opener->last_url(), "prompt"), "select_account");
}

TEST_F(MailOAuth, ConnectFailuresStoreNothing) {
    struct Case {
        std::function<void()> arrange;
        json want;
    } cases[] = {
        {[&] { stub.set_authorize_error("access_denied"); },
         testing_support::app_error_json("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499)},
        {[&] { stub.set_authorize_error("server_error"); },
         testing_support::app_error_json("MAIL_CONNECT_DENIED", "server_error", 400)},
        {[&] {
             stub.set_authorize_error(std::nullopt);
             stub.set_offline_access(false);
         },
         testing_support::app_error_json("MAIL_CONNECT_FAILED", kNoOfflineAccess, 400)},
        {[&] {
             stub.set_offline_access(true);
             stub.set_identity("google", {{"sub", "1"}});
         },
         testing_support::app_error_json("MAIL_CONNECT_FAILED", kNoEmailAddress, 400)},
        {[&] { stub.answer_token_next("google", 503, "<html>down</html>", "text/html"); },
         testing_support::app_error_json("MAIL_CONNECT_FAILED", "Sign-in failed (error)", 400)},
    };
    for (auto& c : cases) {
        c.arrange();
        auto out = connect("google");
        EXPECT_EQ(out.value, c.want) << out.text;
    }
    EXPECT_TRUE(load_mail_accounts(*fx.core).empty());
    EXPECT_EQ(secrets->size(), 0u);
}

// An opener that cannot start the browser and quotes the address it was given.
class FailingOpener : public platform::Opener {
  public:
    Status open_url(std::string_view url) override {
        return fail(AppError::internal("No handler for " + std::string(url)));
    }
    Status open_path(const std::filesystem::path&) override { return {}; }
};

TEST_F(MailOAuth, BrowserThatCannotOpenKeepsTheStateOut) {
    platform::install_opener(std::make_shared<FailingOpener>());
    auto out = connect("google");
    EXPECT_EQ(out.value["code"], "BROWSER_OPEN_FAILED");
    EXPECT_EQ(out.value["status"], 500);
    EXPECT_EQ(out.value["message"], "No handler for " + stub.base_url() + "/o/oauth2/v2/auth");
    EXPECT_TRUE(load_mail_accounts(*fx.core).empty());
}

TEST_F(MailOAuth, SixthAddressIsRefusedAndCancelEndsTheWait) {
    for (int i = 0; i < 5; ++i) {
        stub.set_identity("google", {{"email", "u" + std::to_string(i) + "@example.test"}});
        connected_id("google");
    }
    auto before = load_mail_accounts(*fx.core);
    stub.set_identity("google", {{"email", "sixth@example.test"}});
    auto sixth = connect("google");
    EXPECT_EQ(sixth.value, testing_support::app_error_json("MAIL_CONNECT_FAILED",
                                                           "Connect up to 5 mail accounts", 400));
    EXPECT_EQ(load_mail_accounts(*fx.core), before);
    EXPECT_EQ(secrets->size(), 5u);
    // An address already connected still reconnects with a full list.
    stub.set_identity("google", {{"email", "u2@example.test"}});
    EXPECT_TRUE(connect("google").ok);

    // A second sign-in while the first waits cancels the first; Cancel ends the second.
    opener->hold = true;
    auto cancelled =
        testing_support::app_error_json("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499);
    std::thread first([&] { EXPECT_EQ(connect("microsoft").value, cancelled); });
    while (opener->opened() < 8) std::this_thread::yield();
    std::thread second([&] { EXPECT_EQ(connect("microsoft").value, cancelled); });
    first.join();
    while (opener->opened() < 9) std::this_thread::yield();
    EXPECT_EQ(testing_support::call_command(fx.core, "mail_account_cancel", json::object()).text,
              "null");
    second.join();
    EXPECT_EQ(testing_support::call_command(fx.core, "mail_account_cancel", json::object()).text,
              "null");
    EXPECT_EQ(load_mail_accounts(*fx.core), before);
}

TEST_F(MailOAuth, TokensRefreshCacheAndRotate) {
    std::string g = connected_id("google");
    std::string m = connected_id("microsoft");
    MailAccount google{g, MailProvider::google, "owner@example.test", 0};
    MailAccount ms{m, MailProvider::microsoft, "ms.user@example.test", 0};
    stub.clear_requests();

    EXPECT_EQ(mail_access_token(google, TokenPurpose::mail), "at-google");
    EXPECT_EQ(mail_access_token(google, TokenPurpose::calendar), "at-google");
    EXPECT_EQ(mail_access_token(google, TokenPurpose::mail), "at-google");  // cached
    auto refreshes = stub.requests_to("/token");
    ASSERT_EQ(refreshes.size(), 2u);
    for (const auto& r : refreshes) {
        std::vector<std::string> names;
        for (auto& [k, v] : r.form) names.push_back(k);
        EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "refresh_token", "client_id",
                                                   "client_secret"}));
    }
    EXPECT_EQ(mail_access_token(ms, TokenPurpose::mail), "at-microsoft");
    EXPECT_EQ(*secrets->peek("mail-oauth:" + m), stub.refresh_token("microsoft"));  // rotated
    EXPECT_EQ(mail_access_token(ms, TokenPurpose::calendar), "at-microsoft-calendar");
    auto ms_refresh = stub.requests_to("/common/oauth2/v2.0/token");
    ASSERT_EQ(ms_refresh.size(), 2u);
    EXPECT_NE(ms_refresh[0].form[2].second, ms_refresh[1].form[2].second);  // two scope sets

    forget_mail_tokens(g);
    EXPECT_EQ(mail_access_token(google, TokenPurpose::mail), "at-google");
    EXPECT_EQ(stub.requests_to("/token").size(), 3u);

    // Failures, none cached and the stored token left alone.
    forget_mail_tokens(g);
    std::string stored = *secrets->peek("mail-oauth:" + g);
    stub.answer_token_next("google", 400, R"({"error":"invalid_grant"})");
    EXPECT_EQ(mail_access_token(google, TokenPurpose::mail).error(), kSignInExpired);
    stub.answer_token_next("google", 503, "<html>busy</html>", "text/html");
    EXPECT_EQ(mail_access_token(google, TokenPurpose::mail).error(), "Sign-in failed (error)");
    stub.answer_token_next("google", 200, R"({"token_type":"Bearer"})");
    EXPECT_EQ(mail_access_token(google, TokenPurpose::mail).error(), kNoAccessToken);
    EXPECT_EQ(*secrets->peek("mail-oauth:" + g), stored);
    auto before = stub.requests().size();
    EXPECT_EQ(mail_access_token(
                  MailAccount{"00000000-0000-4000-8000-000000000000", MailProvider::google, "", 0},
                  TokenPurpose::mail)
                  .error(),
              kReconnectAccount);
    EXPECT_EQ(stub.requests().size(), before);
    core::set_service_endpoints({});
    core::ServiceEndpoints closed;
    closed.google_token = "http://127.0.0.1:1";
    core::set_service_endpoints(closed);
    EXPECT_TRUE(mail_access_token(google, TokenPurpose::mail)
                    .error()
                    .starts_with("Could not reach google: "));
}

TEST_F(MailOAuth, RemoveDropsAccountSecretAndGatewayReference) {
    std::string g = connected_id("google");
    std::string m = connected_id("microsoft");
    ASSERT_TRUE(core::update_settings(*fx.core, [&](core::AppConfig& c) -> Status {
        c.email_server.address = "owner@example.test";
        c.email_server.oauth_account = "google:" + g;
        c.email.enabled = true;
        return {};
    }));
    auto remove = [&](const std::string& id) {
        return testing_support::call_command(fx.core, "mail_account_remove", {{"id", id}});
    };
    EXPECT_EQ(remove(m).text, "null");
    auto settings = core::load_settings(*fx.core);
    EXPECT_EQ(settings->email_server.oauth_account, "google:" + g);
    EXPECT_TRUE(settings->email.enabled);
    EXPECT_FALSE(secrets->peek("mail-oauth:" + m));

    EXPECT_EQ(remove(g).text, "null");
    settings = core::load_settings(*fx.core);
    EXPECT_FALSE(settings->email_server.oauth_account);
    EXPECT_FALSE(settings->email.enabled);
    EXPECT_EQ(settings->email_server.address, "owner@example.test");
    EXPECT_TRUE(load_mail_accounts(*fx.core).empty());
    EXPECT_EQ(secrets->size(), 0u);
    EXPECT_EQ(remove("unknown").text, "null");
    EXPECT_EQ(testing_support::call_command(fx.core, "email_use_account", {{"accountId", g}}).value,
              testing_support::app_error_json("NOT_FOUND", "Connect the mail account first", 404));
}

TEST_F(MailOAuth, CalendarEventsPerAccount) {
    // Installed, the four tools follow the agent's own and reach this executor.
    install_mail_tools();
    auto defs = tools::agent_tool_definitions();
    ASSERT_GE(defs.size(), 4u);
    EXPECT_EQ((*defs.back())["name"], "calendar_events");
    auto routed = tools::run_agent_tool(fx.core, "mail_search", json::object());
    EXPECT_TRUE(routed.is_error);
    EXPECT_EQ(routed.text, kNoMailAccount);
    EXPECT_EQ(run_mail_tool(*fx.core, "calendar_events", json::object()).error(), kNoMailAccount);
    EXPECT_EQ(run_mail_tool(*fx.core, "mail_draft", {{"to", "a"}}).error(), kNoMailAccount);
    EXPECT_EQ(run_mail_tool(*fx.core, "mail_forward", json::object()).error(),
              "Unknown tool mail_forward");
    std::string g = connected_id("google");
    stub.set_identity("google", {{"email", "second@example.test"}});
    std::string g2 = connected_id("google");
    std::string m = connected_id("microsoft");
    core::delete_secret("mail-oauth:" + g2);
    stub.set_calendar("google", 200,
                      R"({"items":[{"summary":"Lunch","start":{"dateTime":"2026-03-09T12:00:00Z"},)"
                      R"("end":{"dateTime":"2026-03-09T13:00:00Z"},"attendees":[{},{}]}]})");
    stub.set_calendar("microsoft", 500, "{}");
    auto out = run_mail_tool(*fx.core, "calendar_events", {{"days", 30}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, R"x([
  {
    "account": "owner@example.test",
    "events": [
      {
        "allDay": false,
        "attendees": 2,
        "end": "2026-03-09T13:00:00Z",
        "location": null,
        "start": "2026-03-09T12:00:00Z",
        "title": "Lunch"
      }
    ]
  },
  {
    "account": "second@example.test",
    "error": "Connect this mail account again in Settings"
  },
  {
    "account": "ms.user@example.test",
    "error": "Calendar request failed (500)"
  }
])x");
    auto google = stub.requests_to("/calendar/v3/calendars/primary/events");
    ASSERT_EQ(google.size(), 1u);
    std::vector<std::string> names;
    for (auto& [k, v] : google[0].query) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"timeMin", "timeMax", "singleEvents", "orderBy",
                                               "maxResults"}));
    EXPECT_TRUE(google[0].query[0].second.ends_with("T00:00:00+00:00"));
    EXPECT_EQ(google[0].headers["prefer"], "outlook.timezone=\"UTC\"");
    auto graph = stub.requests_to("/v1.0/me/calendarView");
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_EQ(graph[0].headers["authorization"], "Bearer at-microsoft-calendar");
    EXPECT_EQ(graph[0].query[4],
              (std::pair<std::string, std::string>{
                  "$select", "subject,start,end,location,isAllDay,onlineMeeting,attendees"}));

    // An answer that is not JSON, with bytes that are not UTF-8 in the reader's error text:
    // that account's entry says so and the others are still listed.
    stub.set_calendar("microsoft", 200, "\xff\xfe not json");
    stub.set_calendar("google", 200, "{}");
    auto second = run_mail_tool(*fx.core, "calendar_events", json::object());
    ASSERT_TRUE(second) << second.error();
    auto entries = json::parse(*second);
    EXPECT_EQ(entries[0]["events"], json::array());
    EXPECT_EQ(entries[1]["account"], "second@example.test");
    EXPECT_NE(entries[2]["error"].get<std::string>().find("syntax error"), std::string::npos)
        << entries[2];
    stub.set_calendar("microsoft", 200, "{\"value\":[{\"subject\":\"bad \xff\"}]}");
    auto third = run_mail_tool(*fx.core, "calendar_events", json::object());
    ASSERT_TRUE(third) << third.error();
    EXPECT_NE(third->find("\xEF\xBF\xBD"), std::string::npos) << *third;  // U+FFFD
    (void)m;
}

}  // namespace
}  // namespace vantrel::mail

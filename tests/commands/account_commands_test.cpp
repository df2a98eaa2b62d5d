// The account commands through the dispatcher against the account-service stub: restore,
// password and browser sign-in, summary and avatar, expiry and sign-out.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <future>
#include <thread>

#include "../core/run_fixture.hpp"
#include "cloud/sign_in.hpp"
#include "core/account.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "dispatch_call.hpp"
#include "net/http_client.hpp"
#include "peers/stub_account_server.hpp"
#include "platform/opener.hpp"
#include "run/run_message.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;
using peers::StubAccountAuth;
using peers::StubAccountServer;
using testing_support::app_error_json;
using testing_support::call_command;

const json kPage = {{"successTitle", ""}, {"successBody", ""}, {"errorTitle", ""}, {"errorBody", ""}};

// Stands in for the browser: GETs the sign-in page and follows its redirect to the loopback
// callback, on a thread of its own.
class BrowserOpener : public platform::Opener {
  public:
    // The requests run on a thread of their own so that this returns at once. The sign-in that
    // opened the page must go on to receive the callback, which the second request makes.
    Status open_url(std::string_view url) override {
        std::lock_guard lock(mu_);
        urls_.emplace_back(url);
        threads_.emplace_back([u = std::string(url)] {
            net::HttpClient client;  // follows no redirect by itself
            net::HttpClientRequest page;
            page.url = u;
            auto res = client.send(std::move(page));
            // Without a redirect there is no callback address, so the visit ends here and the
            // sign-in hears nothing from it.
            if (!res || res->status() != 302) return;
            net::HttpClientRequest back;
            back.url = std::string(res->head.header("Location").value_or(""));
            (void)client.send(std::move(back));
        });
        return {};
    }
    Status open_path(const std::filesystem::path&) override { return {}; }
    std::vector<std::string> urls() {
        std::lock_guard lock(mu_);
        return urls_;
    }
    // Joining is required: destroying a std::thread that is still joinable ends the process.
    ~BrowserOpener() override {
        for (auto& t : threads_) t.join();
    }

  private:
    std::mutex mu_;
    std::vector<std::string> urls_;
    std::vector<std::thread> threads_;
};

// Never visits the page, so a sign-in stays pending until something cancels it. The promise tells
// the test that the page was asked for; it can be set only once, so each sign-in needs its own
// opener.
class IdleOpener : public platform::Opener {
  public:
    Status open_url(std::string_view url) override {
        opened.set_value(std::string(url));
        return {};
    }
    Status open_path(const std::filesystem::path&) override { return {}; }
    std::promise<std::string> opened;
};

// Joins a real core to the account-service stub and an in-memory secret store, so that tests can
// compare what a command answered, what the service received and what was kept on this computer.
struct AccountCommands : ::testing::Test {
    StubAccountServer stub;
    test_support::RunFixture run;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();

    // Done before any command runs, so that every account request goes to the stub.
    AccountCommands() { run.core->account_api->base_url = stub.base_url(); }
    // The secret backend and the opener are set for the whole process, not for this core, and
    // would otherwise reach into the next test.
    ~AccountCommands() override {
        core::set_secret_backend(nullptr);
        platform::install_opener(nullptr);
    }
    testing_support::Outcome call(std::string_view name, const json& args = json::object()) {
        return call_command(run.core, name, args);
    }
    // A failed read gives nullopt. After signing out the setting holds a stored JSON null, which
    // is a value and compares equal to json(nullptr), so the two cases stay apart.
    std::optional<json> cached_user() {
        auto v = core::get_setting(*run.core, "cachedUser");
        return v ? *v : std::nullopt;
    }
    // The stored text itself, whose member order the reader above does not see.
    std::string cached_user_text() {
        return run.query([](SQLite::Database& db) {
            return db.execAndGet("SELECT value FROM settings WHERE key = 'cachedUser'").getString();
        });
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so later failures in a
    // test may have their cause here.
    void sign_in() {
        auto r = call("auth_login", {{"email", "ada@example.com"}, {"password", StubAccountAuth::kAdaPassword}});
        ASSERT_TRUE(r.ok) << r.text;
    }
};

TEST_F(AccountCommands, SignedOutSendsNothing) {
    EXPECT_EQ(call("auth_restore").text, "null");
    // Restoring with no stored token also writes null as the cached user.
    EXPECT_EQ(cached_user(), json(nullptr));
    auto summary = call("account_summary");
    EXPECT_FALSE(summary.ok);
    EXPECT_EQ(summary.value, app_error_json("NOT_SIGNED_IN", "Not signed in", 401));
    EXPECT_EQ(call("auth_logout").text, "null");
    // Without a token even signing out stays local, so the service sees no request from any of
    // these calls.
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_TRUE(run.app->events().empty());
}

TEST_F(AccountCommands, PasswordSignIn) {
    // The address is trimmed before it is sent, but the password goes out with its spaces, since
    // they may belong to it.
    auto r = call("auth_login", {{"email", "  ada@example.com \t"}, {"password", " pw-right "}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"id":"u-ada","email":"ada@example.com","name":"Ada Lovelace","profileImageThumbnail":null})");
    EXPECT_EQ(json::parse(stub.auth().last_body("/auth/login")),
              json({{"email", "ada@example.com"}, {"password", " pw-right "}}));
    EXPECT_EQ(stub.requests().back().target, "/auth/login");
    EXPECT_EQ(secrets->peek(core::kRefreshTokenSecret), stub.auth().current_refresh_token());
    EXPECT_EQ(cached_user(), json::parse(r.text));
    EXPECT_EQ(cached_user_text(), r.text);  // id, email, name, profileImageThumbnail

    const json refused = app_error_json("VALIDATION_ERROR", "Email and password are required", 400);
    const std::string at = "@example.com";
    // The first address has 321 characters: 309 letters and the 12 of "@example.com". The second
    // is empty once trimmed, and the last password has 1,025 characters. All four get the same
    // message, which does not say which field was wrong.
    const json invalid[] = {
        {{"email", std::string(321 - at.size(), 'a') + at}, {"password", "x"}},
        {{"email", " \t "}, {"password", "x"}},
        {{"email", "ada@example.com"}, {"password", ""}},
        {{"email", "ada@example.com"}, {"password", std::string(1025, 'p')}},
    };
    for (const auto& args : invalid) EXPECT_EQ(call("auth_login", args).value, refused);

    EXPECT_EQ(call("auth_login", {{"email", "ada@example.com"}, {"password", "pw-wrong"}}).value,
              app_error_json("INVALID_CREDENTIALS", "Invalid email or password", 401));
    const std::string before = *secrets->peek(core::kRefreshTokenSecret);
    // The status is 200 but the refresh token is a number, so the answer cannot be used. It must
    // not disturb the earlier sign-in: the stored token stays the same and the summary below still
    // works.
    stub.auth().script("/auth/login", 200,
                       json({{"accessToken", "a"}, {"refreshToken", 7}, {"user", StubAccountAuth::ada()}}).dump());
    EXPECT_EQ(call("auth_login", {{"email", "ada@example.com"}, {"password", "x"}}).value,
              app_error_json("LOGIN_INCOMPLETE", "The server did not finish signing you in", 502));
    EXPECT_EQ(secrets->peek(core::kRefreshTokenSecret), before);
    EXPECT_TRUE(call("account_summary").ok);
    // No password in any answer or event.
    for (const auto& [name, payload] : run.app->events()) EXPECT_EQ(payload.find("pw-right"), std::string::npos);
}

TEST_F(AccountCommands, SummaryAndAvatarPassThrough) {
    sign_in();
    stub.auth().set_summary(json::parse(R"({"zeta":1,"credits":{"remaining":5},"alpha":{"b":2,"a":1}})"));
    // The members arrive unchanged, unknown ones included, but in alphabetical order, because
    // nlohmann::json keeps object keys sorted.
    EXPECT_EQ(call("account_summary").text, R"({"alpha":{"a":1,"b":2},"credits":{"remaining":5},"zeta":1})");
    call("avatar_update", {{"spec", "cat.c01.happy"}});
    EXPECT_EQ(stub.auth().last_body("/users/me/avatar"), R"({"spec":"cat.c01.happy"})");
    call("avatar_update", {{"spec", "cat.c02.left"}, {"source", "avatar"}});
    EXPECT_EQ(stub.auth().last_body("/users/me/avatar"), R"({"source":"avatar","spec":"cat.c02.left"})");
    // A null spec is left out of the body instead of being sent as null, just as source was left
    // out of the first call.
    call("avatar_update", {{"spec", nullptr}});
    EXPECT_EQ(stub.auth().last_body("/users/me/avatar"), "{}");

    // An expired access token: one refresh with the stored token, one repeat.
    const std::string rt = stub.auth().current_refresh_token();
    stub.auth().expire_access_tokens();
    // Drops the requests made so far, so that the count of three covers only the call below.
    stub.clear_requests();
    ASSERT_TRUE(call("avatar_get").ok);
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].line.substr(0, 21), "GET /users/me/avatar ");
    EXPECT_EQ(seen[1].target, "/auth/refresh");
    EXPECT_EQ(seen[2].target, "/users/me/avatar");
    EXPECT_EQ(json::parse(stub.auth().last_body("/auth/refresh")), json({{"refreshToken", rt}}));
    EXPECT_EQ(secrets->peek(core::kRefreshTokenSecret), stub.auth().current_refresh_token());
}

TEST_F(AccountCommands, RestartRestoresOnceWhileTheStartUpTaskRuns) {
    // Plants a token as an earlier run of the program would have left it, together with the stub's
    // consent to accept it.
    secrets->write(core::kRefreshTokenSecret, "rt-kept");
    stub.auth().accept_refresh_token("rt-kept");
    // Holds the start-up task's refresh open for 1.5 s. The loop below waits until that request
    // has reached the stub, so auth_restore is called while the refresh is still under way.
    stub.auth().set_refresh_delay_ms(1500);
    auto startup = std::async(std::launch::async, [&] { cloud::restore_at_startup(*run.core); });
    while (stub.auth().count("/auth/refresh") == 0) std::this_thread::yield();
    auto r = call("auth_restore");
    startup.get();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["email"], "ada@example.com");
    // One refresh for two callers: the command shares the result of the start-up task instead of
    // spending the same token a second time.
    EXPECT_EQ(stub.auth().count("/auth/refresh"), 1);
    EXPECT_EQ(secrets->peek(core::kRefreshTokenSecret), stub.auth().current_refresh_token());
    ASSERT_TRUE(call("account_summary").ok);
    // The summary uses the access token that the restore brought, so the count does not move.
    EXPECT_EQ(stub.auth().count("/auth/refresh"), 1);
}

TEST_F(AccountCommands, RefusedRefreshSignsOutOnce) {
    sign_in();
    stub.auth().expire_access_tokens();
    stub.auth().refuse_refresh_tokens();
    // The expired access token leads to a refresh, and its refusal ends the session: the error
    // goes to the caller, the stored token is removed and the window is told once.
    EXPECT_EQ(call("avatar_get").value, app_error_json("INVALID_REFRESH_TOKEN", "Session expired", 401));
    EXPECT_FALSE(secrets->peek(core::kRefreshTokenSecret));
    auto events = run.app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "auth-expired");
    // With no token left the next call stops before any refresh, so it gets a different code and
    // raises no second event.
    EXPECT_EQ(call("avatar_get").value, app_error_json("NOT_SIGNED_IN", "Not signed in", 401));
    EXPECT_EQ(run.app->events().size(), 1u);
}

// The service refusing the refresh token while an agent's turn runs on the cloud route:
// the run signs the user out and tells the window, and a restore then finds nobody.
TEST_F(AccountCommands, RefusedRefreshDuringACloudTurnSignsOut) {
    sign_in();
    store::Agent agent;
    agent.id = "a-cloud";
    agent.name = "Cloud";
    agent.color = "teal";
    // The only engine in the list is the cloud one, so no other can take over the turn when it
    // fails.
    agent.priority = {"quorvane"};
    ASSERT_TRUE(store::insert_agent(*run.core, agent));
    store::Session session;
    session.id = "s-cloud";
    session.engine = "quorvane";
    session.agent_id = agent.id;
    ASSERT_TRUE(store::insert_session(*run.core, session));
    stub.auth().expire_access_tokens();
    stub.auth().refuse_refresh_tokens();

    run::RunMessageRequest req;
    req.session_id = session.id;
    req.prompt = "hello";
    auto r = run::run_agent_message(run.core, std::move(req));
    ASSERT_FALSE(r);
    // The reason given for the engine is the refused refresh, not the rejected message request
    // that led to it.
    EXPECT_EQ(r.error().message, "No engine could answer (quorvane: Session expired)");
    EXPECT_GE(stub.auth().count("/api/agent/messages"), 1);
    // Counted by name, because a run may send other events to the window as well.
    std::size_t expired = 0;
    for (const auto& [name, payload] : run.app->events())
        if (name == "auth-expired") ++expired;
    EXPECT_EQ(expired, 1u);
    EXPECT_FALSE(core::current_user(*run.core->account_api));
    EXPECT_EQ(call("auth_restore").text, "null");
    EXPECT_EQ(cached_user(), json(nullptr));
}

TEST_F(AccountCommands, SignOutTellsTheService) {
    sign_in();
    // Kept from before the sign-out, which removes it from the store; the service has to be told
    // exactly this token.
    const std::string rt = stub.auth().current_refresh_token();
    EXPECT_EQ(call("auth_logout").text, "null");
    EXPECT_EQ(json::parse(stub.auth().last_body("/auth/logout")), json({{"refreshToken", rt}}));
    EXPECT_FALSE(secrets->peek(core::kRefreshTokenSecret));
    EXPECT_EQ(cached_user(), json(nullptr));
    EXPECT_FALSE(core::current_user(*run.core->account_api));
    // Unreachable service: still signed out.
    sign_in();
    // The user signs in while the stub can still be reached; only then does the address change to
    // a port where no service is expected to answer.
    run.core->account_api->base_url = "http://127.0.0.1:1";
    // The failed notice to the service is not reported; the local sign-out counts as done.
    EXPECT_EQ(call("auth_logout").text, "null");
    EXPECT_FALSE(core::current_user(*run.core->account_api));
}

TEST_F(AccountCommands, ProviderSignIn) {
    // Provider names are matched with their case, so "Google" is refused although "google" is
    // known.
    EXPECT_EQ(call("auth_provider_login", {{"provider", "Google"}, {"page", kPage}}).value,
              app_error_json("VALIDATION_ERROR", "Unknown sign-in provider", 400));
    auto browser = std::make_shared<BrowserOpener>();
    platform::install_opener(browser);
    EXPECT_TRUE(browser->urls().empty());

    auto r = call("auth_provider_login", {{"provider", "google"}, {"page", kPage}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["email"], "ada@example.com");
    ASSERT_EQ(browser->urls().size(), 1u);
    const std::string url = browser->urls()[0];
    const std::string prefix = stub.base_url() + "/auth/desktop/google?state=";
    EXPECT_EQ(url.substr(0, prefix.size()), prefix);
    auto q = url.find("&code_challenge=");
    // The loopback port differs from run to run, so the redirect address is checked in two pieces:
    // up to the encoded colon here, and the callback path after it below.
    auto m = url.find("&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A");
    ASSERT_NE(q, std::string::npos);
    ASSERT_NE(m, std::string::npos);
    EXPECT_LT(q, m);
    EXPECT_NE(url.find("%2Fauth%2Fcallback", m), std::string::npos);
    EXPECT_EQ(stub.auth().count("/auth/desktop/token"), 1);
    EXPECT_EQ(cached_user(), r.value);
    // The verifier and code never reach the answer.
    const json token_body = json::parse(stub.auth().last_body("/auth/desktop/token"));
    EXPECT_EQ(r.text.find(token_body["code_verifier"].get<std::string>()), std::string::npos);

    // An error sent back by the provider becomes the message and has status 400, whereas a sign-in
    // cancelled on this computer ends with 499.
    stub.auth().set_provider_error("access_denied");
    EXPECT_EQ(call("auth_provider_login", {{"provider", "apple"}, {"page", kPage}}).value,
              app_error_json("SIGN_IN_CANCELLED", "access_denied", 400));
}

TEST_F(AccountCommands, ProviderSignInCancels) {
    // Cancelling with no sign-in pending does nothing and is not an error.
    EXPECT_EQ(call("auth_provider_cancel").text, "null");
    auto idle = std::make_shared<IdleOpener>();
    platform::install_opener(idle);
    auto opened = idle->opened.get_future();
    auto first = std::async(std::launch::async, [&] {
        return call("auth_provider_login", {{"provider", "google"}, {"page", kPage}});
    });
    // Once the page has been asked for, the first sign-in is surely under way and holds the slot
    // that the second one is to take.
    opened.wait();
    // A second sign-in takes the slot: the first ends cancelled.
    auto second_idle = std::make_shared<IdleOpener>();
    auto second_opened = second_idle->opened.get_future();
    // Installed before the second sign-in starts; the first opener's promise is already set, and
    // setting it again would throw.
    platform::install_opener(second_idle);
    auto second = std::async(std::launch::async, [&] {
        return call("auth_provider_login", {{"provider", "google"}, {"page", kPage}});
    });
    // Nobody calls cancel before this point, so only the second sign-in can have ended the first.
    EXPECT_EQ(first.get().value, app_error_json("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499));
    // Without this wait the cancel could come before the second sign-in is pending. It would then
    // do nothing, and second.get() would go on waiting.
    second_opened.wait();
    EXPECT_EQ(call("auth_provider_cancel").text, "null");
    EXPECT_EQ(second.get().value, app_error_json("SIGN_IN_CANCELLED", "Sign-in was cancelled", 499));
    EXPECT_FALSE(core::current_user(*run.core->account_api));
}

}  // namespace
}  // namespace vantrel::commands

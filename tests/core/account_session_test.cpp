// The account client and session against the account-service stub: credentials, the one
// refresh per request, rotation, hosted mode, restoration and expiry.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/account.hpp"
#include "core/secrets.hpp"
#include "peers/stub_account_server.hpp"
#include "run_fixture.hpp"

namespace vantrel::core {
namespace {

using nlohmann::json;
using peers::StubAccountAuth;
using peers::StubAccountServer;

// Runs the account client and session against a stub server that each test gets afresh, along with
// its own run and in-memory secret store. Tests sign in through the stub or put tokens straight
// into the session, make a request, then compare the result, the stub's request counts and the
// stored secret. The refresh token lives in two places, api.state and the store under
// kRefreshTokenSecret, and many tests check that the two agree with the stub. Tests touch
// api.state only while holding state_mu.
struct AccountFixture : ::testing::Test {
    StubAccountServer stub;
    test_support::RunFixture run;
    std::shared_ptr<MemorySecretBackend> secrets = use_memory_secret_store();
    AccountApi& api = *run.core->account_api;

    // Members are built in declaration order, so the stub can give its URL and the run already
    // owns the api that is bound here.
    AccountFixture() { api.base_url = stub.base_url(); }
    ~AccountFixture() override { set_secret_backend(nullptr); }

    // Signs Ada in through the stub's login route.
    void sign_in() {
        auto a = post_auth(api, "/auth/login",
                           json{{"email", "ada@example.com"}, {"password", StubAccountAuth::kAdaPassword}});
        // A failed ASSERT leaves only this helper; the calling test records the failure and runs
        // on.
        ASSERT_TRUE(a && a->status == 200);
        ASSERT_TRUE(complete_sign_in(api, a->body));
    }
    int sends(const std::string& path) { return stub.auth().count(path); }
};
using AccountClientPeer = AccountFixture;
using AccountSessionPeer = AccountFixture;

TEST_F(AccountClientPeer, SignedOutAndRefusedPathsSendNothing) {
    auto r = cloud_request(api, "GET", "/api/agent/account", std::nullopt, 20000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make("NOT_SIGNED_IN", "Not signed in", 401));
    // The session is still signed out, yet the path error comes back, so the path is judged before
    // the credentials.
    auto p = cloud_request(api, "GET", "/api/agent/elsewhere", std::nullopt, 20000);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().code, "PATH_NOT_ALLOWED");
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(AccountClientPeer, ExpiredTokenRefreshesOnceAndRotates) {
    sign_in();
    // Kept before the request, because the refresh replaces the stub's current token.
    const std::string first_refresh = stub.auth().current_refresh_token();
    stub.auth().expire_access_tokens();
    auto r = cloud_request(api, "GET", "/api/agent/account", std::nullopt, 20000);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["credits"]["remaining"], 12345);
    // One send is refused for the expired token and one repeats it after the refresh.
    EXPECT_EQ(sends("/api/agent/account"), 2);
    EXPECT_EQ(sends("/auth/refresh"), 1);
    EXPECT_EQ(json::parse(stub.auth().last_body("/auth/refresh")),
              json({{"refreshToken", first_refresh}}));
    EXPECT_EQ(secrets->peek(kRefreshTokenSecret), stub.auth().current_refresh_token());
    EXPECT_NE(stub.auth().current_refresh_token(), first_refresh);
    // The repeat carried the new bearer.
    auto seen = stub.requests();
    // The first ten characters are exactly "Bearer at-", so this checks the scheme and the token's
    // prefix, not the whole token.
    EXPECT_EQ(seen.back().headers.find("authorization")->second.substr(0, 10), "Bearer at-");
    EXPECT_EQ(seen.back().headers.find("user-agent")->second, kDesktopUserAgent);
}

TEST_F(AccountClientPeer, TwoRefusalsMeanOneRefreshAndTwoSends) {
    sign_in();
    // The answer is scripted twice: for the first send and for the repeat after a refresh that
    // succeeds. The second refusal goes back to the caller with the body's own code and message
    // instead of starting another refresh.
    stub.auth().script("/users/me", 401, R"({"error":{"code":"NOPE","message":"Still no"}})", 2);
    auto r = cloud_request(api, "GET", "/users/me", std::nullopt, 20000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::make("NOPE", "Still no", 401));
    EXPECT_EQ(sends("/users/me"), 2);
    EXPECT_EQ(sends("/auth/refresh"), 1);
}

TEST_F(AccountClientPeer, NoAccessTokenRefreshesBeforeTheOnlySend) {
    stub.auth().accept_refresh_token("rt-kept");
    {
        std::lock_guard lock(api.state_mu);
        // With a refresh token but no access token, a first send could only be refused, so the
        // client refreshes beforehand and sends the request once.
        api.state.refresh_token = "rt-kept";
    }
    auto r = cloud_request(api, "GET", "/users/me", std::nullopt, 20000);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(sends("/auth/refresh"), 1);
    EXPECT_EQ(sends("/users/me"), 1);
}

TEST_F(AccountClientPeer, RefreshAnswers) {
    struct Case {
        int status;
        std::string body;
        AppError expected;
    };
    // Both 401 and 403 mean a refused refresh token, whatever the body holds, and both are
    // reported as 401. A 200 without an access token is an internal error even though it offers
    // "rt-new". A 502 keeps its own status, so a server failure is not taken for an expired
    // session.
    const Case cases[] = {
        {403, "{}", AppError::make("INVALID_REFRESH_TOKEN", "Session expired", 401)},
        {401, "<html>", AppError::make("INVALID_REFRESH_TOKEN", "Session expired", 401)},
        {200, R"({"refreshToken":"rt-new"})", AppError::internal("No access token")},
        {502, "<html>", AppError::make("", "Bad Gateway", 502)},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(api.state_mu);
            // Each row starts from the same tokens, and the inner scope drops the lock before
            // refresh_session works on that state.
            api.state = SessionState{"at-old", "rt-old", std::nullopt};
        }
        stub.auth().script("/auth/refresh", c.status, c.body);
        auto r = refresh_session(api);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected) << c.body;
        std::lock_guard lock(api.state_mu);
        EXPECT_EQ(api.state.access_token, "at-old");
        EXPECT_EQ(api.state.refresh_token, "rt-old");
    }
    // No row wrote to the store, not even the one that offered "rt-new".
    EXPECT_FALSE(secrets->peek(kRefreshTokenSecret));
}

TEST_F(AccountClientPeer, HostedModeCarriesTheServiceToken) {
    api.cloud_token = "svc-token";
    stub.auth().set_cloud_token("svc-token");
    auto r = cloud_request(api, "GET", "/api/agent/account", std::nullopt, 20000);
    ASSERT_TRUE(r) << r.error().message;
    auto seen = stub.requests().back();
    // The service token travels in its own header and replaces the user's bearer; no sign-in came
    // before.
    EXPECT_FALSE(seen.has_header("authorization"));
    EXPECT_EQ(seen.headers.find("x-agent-cloud-token")->second, "svc-token");
    // An ordinary session may ask for this path, but hosted mode has a narrower list. Device
    // requests are refused there altogether, with a code of their own.
    EXPECT_EQ(cloud_request(api, "GET", "/users/me", std::nullopt, 20000).error().code,
              "PATH_NOT_ALLOWED");
    EXPECT_EQ(device_request(api, "/api/agent/remote/device/sync", json::object(), "d", 20000)
                  .error()
                  .code,
              "REMOTE_NOT_IN_CLOUD");
}

TEST_F(AccountClientPeer, AnswerBodiesThatAreNotJsonAreNull) {
    sign_in();
    // The scripted answers are used in order: the first pass of the loop gets the empty 204, the
    // second the HTML 200. Both count as success with a null body, not as errors.
    stub.auth().script("/api/agent/account", 204, "");
    stub.auth().script("/api/agent/account", 200, "<html>hi</html>");
    for (int i = 0; i < 2; ++i) {
        auto r = cloud_request(api, "GET", "/api/agent/account", std::nullopt, 20000);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->is_null());
    }
}

TEST_F(AccountSessionPeer, CompleteSignInNeedsBothTokensAndAUser) {
    // Signs in properly first, so that the bad answers below have a good session they could
    // damage.
    sign_in();
    // In turn: a refresh token that is not a string, no user, a user without an email, and a body
    // that is no object.
    const json bad[] = {
        json{{"accessToken", "a"}, {"refreshToken", 5}, {"user", StubAccountAuth::ada()}},
        json{{"accessToken", "a"}, {"refreshToken", "r"}},
        json{{"accessToken", "a"}, {"refreshToken", "r"}, {"user", {{"id", "x"}}}},
        json("not an object"),
    };
    for (const auto& b : bad) {
        auto r = complete_sign_in(api, b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  AppError::make("LOGIN_INCOMPLETE", "The server did not finish signing you in", 502));
    }
    std::lock_guard lock(api.state_mu);
    // The refused answers changed neither the session nor the store; both still hold the token
    // from the real sign-in.
    EXPECT_EQ(api.state.refresh_token, stub.auth().current_refresh_token());
    EXPECT_EQ(secrets->peek(kRefreshTokenSecret), stub.auth().current_refresh_token());
}

// A credential store that waits as a locked keyring does while its unlock prompt shows:
// each write and delete waits until the test lets that call (or every call) go.
class PromptingStore : public SecretBackend {
  public:
    Status write(std::string_view name, std::string_view value) override {
        wait_turn();
        return inner_.write(name, value);
    }
    Result<std::optional<std::string>> read(std::string_view name) override {
        // Reads do not wait and are not counted, so call numbers cover writes and deletes alone.
        return inner_.read(name);
    }
    Status erase(std::string_view name) override {
        wait_turn();
        return inner_.erase(name);
    }
    // Waits until `n` calls have come (10 s at most).
    bool arrived(int n) {
        std::unique_lock lock(mu_);
        // Gives false on timeout, so a call that never comes fails the test instead of hanging it.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals_ >= n; });
    }
    void let_go(int call) {
        std::lock_guard lock(mu_);
        // The number stays in the set, so a call may be let go before it arrives.
        released_.insert(call);
        cv_.notify_all();
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    std::optional<std::string> peek(std::string_view name) const { return inner_.peek(name); }

  private:
    void wait_turn() {
        std::unique_lock lock(mu_);
        // Calls are numbered from 0 while arrived() takes a count: after arrived(2), the waiting
        // calls are 0 and 1. The notify below wakes arrived(), which shares this condition
        // variable with the waiting calls; each waiter's predicate decides whether it goes on.
        const int call = arrivals_++;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_ || released_.contains(call); });
    }
    MemorySecretBackend inner_;
    std::mutex mu_;
    std::condition_variable cv_;
    int arrivals_ = 0;        // guarded by mu_
    std::set<int> released_;  // guarded by mu_
    bool open_ = false;       // guarded by mu_
};

// While the keyring waits on the user, the account's other requests go on; and however the
// waiting calls finish, the store ends with what the session holds (here: signed out).
TEST_F(AccountSessionPeer, AKeyringPromptHoldsUpOnlyTheCallThatWaitsOnIt) {
    auto store = std::make_shared<PromptingStore>();
    set_secret_backend(store);
    // A future from std::async blocks in its destructor until its call ends. Locals are destroyed
    // in reverse order, so these must stand before open_at_end: it then opens the store first, and
    // a failed ASSERT cannot leave the test stuck.
    std::future<void> signing_in, signing_out;
    std::future<Result<json>> me;
    // Before the futures wait for their calls, whatever failed, the calls may finish.
    struct OpenAtEnd {
        PromptingStore& s;
        ~OpenAtEnd() { s.open(); }
    } open_at_end{*store};

    signing_in = std::async(std::launch::async, [&] { sign_in(); });
    ASSERT_TRUE(store->arrived(1));  // the new refresh token waits for the keyring
    // This can succeed only if the sign-in has already put its tokens in the session and holds no
    // lock the request needs while its write waits.
    me = std::async(std::launch::async,
                    [&] { return cloud_request(api, "GET", "/users/me", std::nullopt, 20000); });
    ASSERT_EQ(me.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(me.get());

    signing_out = std::async(std::launch::async, [&] { clear_session(api); });
    ASSERT_TRUE(store->arrived(2));  // the sign-out's delete does not wait for the sign-in
    // Call 1 is the delete; call 0, the sign-in's write, stays held, which forces the late write.
    store->let_go(1);
    ASSERT_EQ(signing_out.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Opening fully matters: taking the write back is a further store call with a new number,
    // which let_go(0) would leave waiting.
    store->open();  // the sign-in's write lands last, and is taken back
    ASSERT_EQ(signing_in.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(store->peek(kRefreshTokenSecret));
    std::lock_guard lock(api.state_mu);
    EXPECT_FALSE(api.state.refresh_token);
}

TEST(AccountSession, UserReadAndWrite) {
    EXPECT_FALSE(read_user(json(nullptr)));
    EXPECT_FALSE(read_user(json{{"id", "u"}}));
    EXPECT_FALSE(read_user(json{{"id", 1}, {"email", "e"}}));
    auto u = read_user(json{{"email", "e"}, {"id", "u"}, {"extra", 1}});
    ASSERT_TRUE(u);
    // Comparing the text fixes the key order as well, and shows that absent optional fields are
    // written as null. The unknown "extra" is dropped.
    EXPECT_EQ(write_user(*u).dump(),
              R"({"id":"u","email":"e","name":null,"profileImageThumbnail":null})");
}

TEST_F(AccountSessionPeer, RestorationsThatOverlapShareOneRefresh) {
    secrets->write(kRefreshTokenSecret, "rt-stored");
    stub.auth().accept_refresh_token("rt-stored");
    // Holds the first refresh open long enough for the second restoration to overlap it.
    stub.auth().set_refresh_delay_ms(1500);
    auto first = std::async(std::launch::async, [&] { return restore_sign_in(api, std::nullopt); });
    // The second starts while the first waits on its slow refresh.
    while (sends("/auth/refresh") == 0) std::this_thread::yield();
    auto second = restore_sign_in(api, std::nullopt);
    auto one = first.get();
    ASSERT_TRUE(one);
    ASSERT_TRUE(second);
    EXPECT_EQ(one->email, "ada@example.com");
    EXPECT_EQ(*one, *second);
    EXPECT_EQ(sends("/auth/refresh"), 1);
    EXPECT_EQ(secrets->peek(kRefreshTokenSecret), stub.auth().current_refresh_token());
    EXPECT_EQ(current_user(api), one);
}

TEST_F(AccountSessionPeer, RestorationOutcomes) {
    const User cached{"u-old", "old@example.com", std::nullopt, std::nullopt};
    // Nothing stored: nothing sent.
    EXPECT_FALSE(restore_sign_in(api, cached));
    // A cached user alone restores nothing; without a stored refresh token the result is empty.
    EXPECT_TRUE(stub.requests().empty());

    // Refused: signed out, secret gone, no event.
    secrets->write(kRefreshTokenSecret, "rt-unknown");
    EXPECT_FALSE(restore_sign_in(api, cached));
    EXPECT_FALSE(secrets->peek(kRefreshTokenSecret));
    // A refusal drops the cached user too, unlike the unreachable server below, which proves
    // nothing about the token.
    EXPECT_FALSE(current_user(api));
    EXPECT_TRUE(run.app->events().empty());

    // Unreachable: the cached user stays, without an access token.
    secrets->write(kRefreshTokenSecret, "rt-stored");
    // Nothing is expected to listen on this local port, so the refresh gets no answer at all.
    api.base_url = "http://127.0.0.1:1";
    EXPECT_EQ(restore_sign_in(api, cached), cached);
    EXPECT_EQ(current_user(api), cached);
    {
        std::lock_guard lock(api.state_mu);
        EXPECT_FALSE(api.state.access_token);
    }

    // "/users/me" under "user" gives the fresh user; failing, the cached one stays.
    api.base_url = stub.base_url();
    stub.auth().accept_refresh_token("rt-stored");
    stub.auth().set_me_wrapped(true);
    auto fresh = restore_sign_in(api, cached);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id, "u-ada");
    // Only the user lookup fails here, so the restoration falls back to the cached user instead of
    // signing out.
    stub.auth().script("/users/me", 500, "{}");
    EXPECT_EQ(restore_sign_in(api, cached), cached);
}

TEST_F(AccountSessionPeer, SignInExpiredOnlyForARefusedRefreshToken) {
    sign_in();
    // All three carry status 401, as the real expiry below does, so the code and not the status
    // decides.
    for (const char* code : {"NOT_SIGNED_IN", "NETWORK_ERROR", ""})
        sign_in_expired(*run.core, AppError::make(code, "x", 401));
    EXPECT_TRUE(current_user(api));
    sign_in_expired(*run.core, AppError::make("INVALID_REFRESH_TOKEN", kSessionExpired, 401));
    EXPECT_FALSE(current_user(api));
    EXPECT_FALSE(secrets->peek(kRefreshTokenSecret));
    // Exactly one event also proves that the three earlier calls raised none, and it guards the
    // index below.
    ASSERT_EQ(run.app->events().size(), 1u);
    EXPECT_EQ(run.app->events()[0], std::make_pair(std::string("auth-expired"), std::string("null")));
}

}  // namespace
}  // namespace vantrel::core

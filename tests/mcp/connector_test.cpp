/*
 * Tests the connector below its commands: the stored token format, token refresh, the tool list
 * cache, hosted tool calls and disconnect. Each operation first gets an access token from the
 * secret store, refreshing it at the token endpoint when it is due, and then talks to the hosted
 * MCP endpoint. The token set is shared by every ConnectorState in the process through the secret
 * backend, while the tool cache and the clock belong to one state. The fixture replaces the clock,
 * so expiry is tested without waiting.
 */
#include "mcp/connector.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/url.hpp>

#include "core/core.hpp"
#include "core/secrets.hpp"
#include "net/tcp_listener.hpp"
#include "peers/stub_account_service.hpp"
#include "platform/opener.hpp"
#include "tools/media/media.hpp"
#include "tools/providers.hpp"
#include "tools/shell/proc_check.hpp"

using namespace vantrel;
using namespace vantrel::mcp;
using namespace std::chrono_literals;
using nlohmann::json;
using peers::ScriptedAnswer;
using peers::StubAccountService;

namespace {

// A fixed time in milliseconds since the epoch, from which the expected expiry times are worked
// out.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Writes raw text, so a test can also store a set that is malformed. A failed assertion leaves
// just this helper, and the test goes on.
void store_tokens(const std::string& text) {
    ASSERT_TRUE(core::set_secret(kConnectorSecret, text));
}

struct Connector : ::testing::Test {
    StubAccountService stub;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();
    core::ConnectorState state{stub.base_url()};
    // Atomic because the connector reads the clock from the threads that some tests start.
    std::atomic<std::int64_t> now{kNow};

    Connector() {
        // Time moves when a test assigns `now`. The lambda holds `this`, so `state` must not be
        // used after the fixture is gone.
        state.now_ms = [this] { return now.load(); };
    }
    // Looks at the backend directly, so it can't trigger a refresh or delete anything.
    std::optional<std::string> stored() const { return secrets->peek(kConnectorSecret); }
    // The raw request bodies in the order the stub gives them, so a comparison covers number,
    // order and encoding of the requests at once.
    std::vector<std::string> bodies(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : stub.requests_to(path)) out.push_back(r.body);
        return out;
    }
};

}  // namespace

// Writing uses a fixed key order and an explicit null for a missing refresh token. Reading takes
// the keys in any order and skips unknown ones.
TEST(ConnectorTokens, ReadsAndWritesTheStoredSet) {
    EXPECT_EQ(write_connector_tokens({"c1", "at", std::nullopt, 5}),
              R"({"clientId":"c1","access":"at","refresh":null,"expiresAt":5})");
    auto t =
        read_connector_tokens(R"({"x":1,"expiresAt":0,"access":"a","clientId":"c","refresh":"r"})");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (ConnectorTokens{"c", "a", "r", 0}));
    // In turn: no JSON, no `expiresAt`, `expiresAt` as a string, `clientId` as a number, and an
    // array. Each gives no token set at all, not one with gaps.
    for (const char* bad : {"not json", R"({"clientId":"c","access":"a"})",
                            R"({"clientId":"c","access":"a","expiresAt":"1"})",
                            R"({"clientId":1,"access":"a","expiresAt":1})", "[]"})
        EXPECT_FALSE(read_connector_tokens(bad)) << bad;
}

// Works out when a token counts as due and which refresh token is kept, from the answer and a
// given time.
TEST(ConnectorTokens, TokenAnswerLifetimesAndRefreshTokens) {
    struct Case {
        const char* reply;
        std::int64_t expires_at;
        std::optional<std::string> refresh;
    };
    // The expiry is set a minute early: 3600 s is 3,600,000 ms, less 60,000 gives 3,540,000. A
    // lifetime that is missing, fractional, a string or too large for a signed 64-bit number
    // counts as 3600 s. With 30 s the sum is 30,000 - 60,000, so the token is due at once. A
    // missing or non-string `refresh_token` keeps the previous one.
    const Case cases[] = {
        {R"({"access_token":"a","expires_in":3600})", kNow + 3'540'000, "prev"},
        {R"({"access_token":"a"})", kNow + 3'540'000, "prev"},
        {R"({"access_token":"a","expires_in":3600.5})", kNow + 3'540'000, "prev"},
        {R"({"access_token":"a","expires_in":"3600"})", kNow + 3'540'000, "prev"},
        {R"({"access_token":"a","expires_in":18446744073709551615})", kNow + 3'540'000, "prev"},
        {R"({"access_token":"a","expires_in":30})", kNow - 30'000, "prev"},
        {R"({"access_token":"a","refresh_token":"new"})", kNow + 3'540'000, "new"},
        {R"({"access_token":"a","refresh_token":7})", kNow + 3'540'000, "prev"},
    };
    for (const auto& c : cases) {
        auto t = parse_token_response(json::parse(c.reply), "c1", std::string("prev"), kNow);
        ASSERT_TRUE(t) << c.reply;
        EXPECT_EQ(t->expires_at, c.expires_at) << c.reply;
        EXPECT_EQ(t->refresh, c.refresh) << c.reply;
        EXPECT_EQ(t->client_id, "c1");
    }
    // Without a string `access_token` the answer is no use, whatever else it holds. It is reported
    // as 502, a bad answer from the service.
    for (const char* bad : {R"({"token":"a"})", "null", R"({"access_token":1})"}) {
        auto t = parse_token_response(json::parse(bad), "c1", std::nullopt, kNow);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), AppError::make("CONNECTOR_TOKEN_FAILED", "No access token", 502));
    }
}

// Covers an empty store and a store whose content can't be read as a token set; both count as not
// connected.
TEST_F(Connector, WithoutTokensNothingIsSent) {
    EXPECT_EQ(connector_status_json(connector_status(state)),
              R"({"connected":false,"toolCount":0})");
    // With nothing stored there is nothing to revoke, so the call ends quietly.
    revoke_connector_token(state);
    EXPECT_TRUE(stub.requests().empty());
    auto call = connector_call_tool("velm_generate_image", json::object(), state);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), "Quorvane services are not connected");
    // A secret that is no token set is not connected, and stays.
    store_tokens(R"({"clientId":"c1","access":"at-1"})");
    // The stored text lacks `expiresAt`, so it can't be read. Unlike a set whose refresh was
    // refused, it is left in place.
    auto token = connector_access_token(state);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), AppError::make("CONNECTOR_NOT_CONNECTED",
                                            "Quorvane services are not connected", 401));
    EXPECT_TRUE(stored());
}

TEST_F(Connector, StoredTokensListToolsAndDisconnectRevokesBoth) {
    stub.add_access_token("at-1");
    // An `expiresAt` of 0 is exempt from the expiry check: `kNow` is far past it, yet no refresh
    // is made, as the empty `/token` list below shows.
    store_tokens(R"({"clientId":"c1","access":"at-1","refresh":"rt-1","expiresAt":0})");
    EXPECT_EQ(connector_status_json(connector_status(state)),
              R"({"connected":true,"toolCount":3})");
    auto mcp = stub.requests_to("/mcp");
    ASSERT_FALSE(mcp.empty());
    for (const auto& r : mcp) EXPECT_EQ(r.authorization, "Bearer at-1");
    EXPECT_TRUE(stub.requests_to("/token").empty());

    stub.clear_requests();
    // Sends one revocation per stored token, then the set is gone from the store.
    revoke_connector_token(state);
    EXPECT_EQ(bodies("/revoke"),
              (std::vector<std::string>{"token=at-1&client_id=c1", "token=rt-1&client_id=c1"}));
    EXPECT_FALSE(stored());
    // The cache went with the tokens.
    auto listed = connector_list_tools(state);
    // The status call above had fetched the tool list at this same clock time. A cache that
    // outlived the disconnect would still answer here.
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, "CONNECTOR_NOT_CONNECTED");

    // Without a revocation endpoint the set is still deleted; one token, one request.
    store_tokens(R"({"clientId":"c1","access":"at-1","expiresAt":0})");
    stub.clear_requests();
    revoke_connector_token(state);
    // The set holds no refresh token, so the access token's request is the only one.
    EXPECT_EQ(bodies("/revoke"), (std::vector<std::string>{"token=at-1&client_id=c1"}));
    EXPECT_FALSE(stored());
}

// Both callers find the token due, but one refresh must serve them both. A second request would
// send a refresh token that the first may already have replaced.
TEST_F(Connector, ADueTokenIsRefreshedOnceForConcurrentCallers) {
    stub.add_refresh_token("c1", "rt-2");
    store_tokens(R"({"clientId":"c1","access":"at-old","refresh":"rt-2","expiresAt":1000})");
    // Two threads on the same `state`, which is what lets one caller wait for the other's refresh.
    auto a = std::async(std::launch::async, [&] { return connector_status(state); });
    auto b = std::async(std::launch::async, [&] { return connector_status(state); });
    auto sa = a.get(), sb = b.get();
    EXPECT_TRUE(sa.connected && sb.connected);
    EXPECT_EQ(sa.tool_count, 3u);
    // A single body here proves that the second caller used the first one's result.
    EXPECT_EQ(
        bodies("/token"),
        (std::vector<std::string>{"grant_type=refresh_token&refresh_token=rt-2&client_id=c1"}));
    auto now_stored = stored();
    ASSERT_TRUE(now_stored);
    auto t = read_connector_tokens(*now_stored);
    ASSERT_TRUE(t);
    EXPECT_EQ(*now_stored, write_connector_tokens(*t));  // compact, keys in order
    EXPECT_EQ(t->client_id, "c1");
    EXPECT_NE(t->access, "at-old");
    EXPECT_NE(t->refresh, "rt-2");
    // One hour from the fixture's clock less the minute of margin, by the same sum as in the token
    // answer test.
    EXPECT_EQ(t->expires_at, kNow + 3'540'000);
    // Neither caller may go on with the old token, including the one that only waited.
    for (const auto& r : stub.requests_to("/mcp"))
        EXPECT_EQ(r.authorization, "Bearer " + t->access);
}

// The line runs between a grant that was refused, where keeping the set is pointless, and a
// service in trouble, where deleting it would cost the user a link that still works.
TEST_F(Connector, RefreshFailuresDeleteOrKeepTheSet) {
    // With `expiresAt` 1 the token is long due, so each call has to try a refresh.
    const std::string due = R"({"clientId":"c1","access":"at-1","refresh":"rt-1","expiresAt":1})";
    struct Case {
        ScriptedAnswer answer;
        AppError want;
        bool kept;
    };
    const AppError gone =
        AppError::make("CONNECTOR_EXPIRED", "Quorvane connection expired; connect again", 401);
    // Statuses 400, 401 and 403 drop the set whatever the body says. The 5xx answers and a 200
    // without usable JSON keep it. The message is `error_description` if given, else `error` if it
    // is a string, else `token_error`.
    const Case cases[] = {
        {{400, R"({"error":"invalid_grant"})"}, gone, false},
        {{400, R"({"error":5})"}, gone, false},
        {{401, "no"}, gone, false},
        {{403, R"({"error":"invalid_grant","error_description":"revoked"})"}, gone, false},
        {{500, R"({"error":"server_error","error_description":"Boom"})"},
         AppError::make("CONNECTOR_TOKEN_FAILED", "Boom", 500),
         true},
        {{502, R"({"error":5})"},
         AppError::make("CONNECTOR_TOKEN_FAILED", "token_error", 502),
         true},
        {{503, R"({"error":"busy"})"}, AppError::make("CONNECTOR_TOKEN_FAILED", "busy", 503), true},
        {{200, "<html>"}, AppError::make("CONNECTOR_TOKEN_FAILED", "No access token", 502), true},
    };
    for (const auto& c : cases) {
        // Stored again for each case, since a refused refresh deletes the set.
        store_tokens(due);
        stub.answer_next("/token", c.answer);
        auto got = connector_access_token(state);
        ASSERT_FALSE(got) << c.answer.body;
        EXPECT_EQ(got.error(), c.want) << c.answer.body;
        EXPECT_EQ(stored().has_value(), c.kept) << c.answer.body;
    }
    // Refused: status answers not connected.
    store_tokens(due);
    // `connector_status` has no error to return, so the refused refresh shows up as not connected.
    stub.answer_next("/token", {400, R"({"error":"invalid_grant"})"});
    EXPECT_EQ(connector_status_json(connector_status(state)),
              R"({"connected":false,"toolCount":0})");

    // A due token without a refresh token is dropped without asking.
    store_tokens(R"({"clientId":"c1","access":"at-1","expiresAt":1})");
    // No refresh token means there is nothing to send. The result is the same expired error, and
    // the set goes.
    stub.clear_requests();
    EXPECT_EQ(connector_access_token(state).error(), gone);
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_FALSE(stored());

    // The service unreachable: NETWORK_ERROR, the set stays.
    std::string closed_base;
    {
        // Borrows a free port from the system and closes it again at the end of the block, so that
        // a connection to it is refused.
        auto l = net::TcpListener::bind_loopback();
        ASSERT_TRUE(l);
        closed_base = "http://127.0.0.1:" + std::to_string(l->port());
    }
    // A state of its own for the dead address, but it reads the same stored set as `state`.
    core::ConnectorState offline{closed_base};
    store_tokens(due);
    auto net = connector_access_token(offline);
    ASSERT_FALSE(net);
    EXPECT_EQ(net.error().code, "NETWORK_ERROR");
    EXPECT_EQ(net.error().status, 503);
    EXPECT_TRUE(stored());
    // Metadata answered 500: unavailable.
    stub.answer_next("/.well-known/oauth-authorization-server", {500, "{}"});
    // The scripted answer takes effect although refreshes on this state have read the metadata
    // before, so it is fetched anew here.
    EXPECT_EQ(
        connector_access_token(state).error(),
        AppError::make("CONNECTOR_UNAVAILABLE", "Quorvane sign-in service is unavailable", 503));
    // Readable metadata without a needed field gives 502 and names the field, while the failed
    // fetch above gives 503. Neither drops the set.
    stub.answer_next("/.well-known/oauth-authorization-server", {200, R"({"token_endpoint":"x"})"});
    EXPECT_EQ(
        connector_access_token(state).error(),
        AppError::make("CONNECTOR_UNAVAILABLE", "missing field `authorization_endpoint`", 502));
    EXPECT_TRUE(stored());
}

// The cache is tested at both sides of its limit by moving the clock.
TEST_F(Connector, ToolListIsCachedForFiveMinutes) {
    stub.add_access_token("at-1");
    store_tokens(R"({"clientId":"c1","access":"at-1","refresh":null,"expiresAt":0})");
    // Counts just the `tools/list` calls, because opening a session sends other requests to the
    // same path.
    auto lists = [&] {
        int n = 0;
        for (const auto& r : stub.requests_to("/mcp")) n += r.rpc_method == "tools/list";
        return n;
    };
    ASSERT_TRUE(connector_list_tools(state));
    EXPECT_EQ(lists(), 1);
    // At 299,999 ms the list is still served from the cache. At exactly 300,000 ms it is fetched
    // again, so the limit itself is already too old.
    now = kNow + 299'999;
    ASSERT_TRUE(connector_list_tools(state));
    EXPECT_EQ(lists(), 1);
    now = kNow + 300'000;
    ASSERT_TRUE(connector_list_tools(state));
    EXPECT_EQ(lists(), 2);

    // The hosted server refusing the token: a connector error, and the set stays.
    now = kNow + 700'000;
    // The list was last fetched at 300,000 and went stale at 600,000, so at 700,000 a request goes
    // out and meets this answer.
    stub.answer_next("/mcp", {401, ""});
    auto refused = connector_list_tools(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "CONNECTOR_ERROR");
    EXPECT_EQ(refused.error().status, 502);
    // A 401 from the hosted server isn't a refused refresh, so it doesn't unlink the user.
    EXPECT_TRUE(stored());
}

// Takes the way of the executor: a prefixed tool name goes in, and a result comes out in which
// failures are text with `is_error` set.
TEST_F(Connector, HostedToolCallsThroughTheExecutorRoute) {
    install_connector();
    stub.add_access_token("at-1");
    store_tokens(R"({"clientId":"c1","access":"at-1","refresh":null,"expiresAt":0})");
    auto core = std::make_shared<core::Core>();
    // The route uses the core's own state and not the fixture's `state`. Both read the tokens from
    // the same store.
    core->connector = std::make_shared<core::ConnectorState>(stub.base_url());
    // Read after `install_connector`, which is what sets the route.
    auto route = tools::tool_providers().connector_tool;
    core::ToolContext ctx;
    // The `quorvane__` prefix is taken off before the call: the stub repeats the name it received,
    // and that is `velm_generate_image`.
    auto out = route(core, ctx, "quorvane__velm_generate_image", json{{"prompt", "a cat"}});
    EXPECT_FALSE(out.is_error);
    EXPECT_EQ(out.text, R"(velm_generate_image {"prompt":"a cat"})");
    auto empty = route(core, ctx, "quorvane__empty_tool", json::object());
    // A tool that returns no text still gives a result to show, and it isn't treated as an error.
    EXPECT_EQ(empty.text, "(no output)");
    // With nothing after the prefix the tool name is empty, which gives an error result.
    auto unknown = route(core, ctx, "quorvane__", json::object());
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "Unknown tool:");
    // Status 402 gets a message of its own, so the user learns that credits are the problem.
    stub.answer_next("/mcp", {402, ""});
    auto broke = route(core, ctx, "quorvane__velm_generate_image", json::object());
    EXPECT_TRUE(broke.is_error);
    EXPECT_EQ(broke.text, "Not enough Quorvane credits");
    // Removes the set without the connector's help. The next call notices, so the tokens are
    // looked up again for each call.
    core::delete_secret(kConnectorSecret);
    auto off = route(core, ctx, "quorvane__velm_generate_image", json::object());
    EXPECT_TRUE(off.is_error);
    EXPECT_EQ(off.text, "Quorvane services are not connected");
}

// The disconnect must win over a refresh that is already under way, or the late answer would store
// a new set and link the user again.
TEST_F(Connector, DisconnectDuringARefreshLeavesItDisconnected) {
    stub.add_refresh_token("c1", "rt-1");
    store_tokens(R"({"clientId":"c1","access":"at-1","refresh":"rt-1","expiresAt":1})");
    // The token endpoint is slow: the disconnect arrives while the refresh waits for it.
    stub.answer_next("/token",
                     {200, R"({"access_token":"at-late","refresh_token":"rt-late"})", 400});
    auto refreshing = std::async(std::launch::async, [&] { return connector_access_token(state); });
    // Waits up to about two seconds, in steps of 1 ms, until the token request has reached the
    // stub. A disconnect sent earlier would find no refresh under way.
    for (int i = 0; i < 2000 && stub.requests_to("/token").empty(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(stub.requests_to("/token").empty());
    // Has to wait for the running refresh: the bodies checked below carry `at-late` and `rt-late`,
    // which exist only once that refresh has been answered.
    revoke_connector_token(state);
    // The refresh itself succeeds for its caller, even though its tokens are revoked right after.
    EXPECT_TRUE(refreshing.get());
    EXPECT_FALSE(stored()) << "a refresh finishing after a disconnect must not link again";
    EXPECT_EQ(bodies("/revoke"), (std::vector<std::string>{"token=at-late&client_id=c1",
                                                           "token=rt-late&client_id=c1"}));
}

// Stop reaches every wait of a hosted call: the call itself on a server that stalls, the
// listing's initialize, a due token's refresh and the wait for another caller's refresh.
TEST_F(Connector, StopEndsEveryWaitOnAStalledServer) {
    // Sets up the tool routes, which two of the cases below go through.
    install_connector();
    stub.add_access_token("at-1");
    stub.add_refresh_token("c1", "rt-1");
    auto core = std::make_shared<core::Core>();
    core->connector = std::make_shared<core::ConnectorState>(stub.base_url());
    core->connector->now_ms = [this] { return now.load(); };
    // `hosted_media()` is called without a state, so the state it should use is attached here.
    attach_connector(core->connector);
    // The stub holds this answer back until `release_holds`, so a call can end only through its
    // cancel token.
    const ScriptedAnswer stalled{.hold = true};
    // Each case names the path whose answer is held and a call that gets stuck there. Text and
    // errors are both turned into a string, so that one loop can run them all.
    const struct Case {
        const char* what;
        const char* held_path;
        bool due;  // the stored token needs a refresh
        std::function<std::string(const rt::CancelToken&)> call;
    } cases[] = {
        {"a tool call through the executor", "/mcp", false,
         [&](const rt::CancelToken& cancel) {
             core::ToolContext ctx;
             ctx.cancel = cancel;
             return tools::tool_providers()
                 .connector_tool(core, ctx, "quorvane__velm_generate_image", json::object())
                 .text;
         }},
        {"the hosted image tool's call", "/mcp", false,
         [&](const rt::CancelToken& cancel) {
             auto r = tools::media::hosted_media()->call_tool("velm_get_generation", json::object(),
                                                              cancel);
             return r ? r->text : r.error();
         }},
        {"a listing", "/mcp", false,
         [&](const rt::CancelToken& cancel) {
             auto r = connector_list_tools(*core->connector, &cancel);
             return r ? std::string("listed") : r.error().code;
         }},
        {"a refresh", "/token", true,
         [&](const rt::CancelToken& cancel) {
             // A tool call with a due token, so it gets stuck in the refresh before anything goes
             // to `/mcp`.
             auto r = connector_call_tool("velm_generate_image", json::object(), *core->connector,
                                          &cancel);
             return r ? r->text : r.error();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub.clear_requests();
        {
            std::lock_guard lock(core->connector->tool_cache_mu);
            // A cached tool list would answer the listing without a request, and the held path
            // would never be reached. The reset takes the cache's own mutex, as other threads use
            // it too.
            core->connector->tool_cache.reset();
        }
        // A due set has `expiresAt` 1 and the refresh token that the stub knows. The other has
        // `expiresAt` 0, so the call goes straight to `/mcp`.
        store_tokens(c.due ? R"({"clientId":"c1","access":"at-0","refresh":"rt-1","expiresAt":1})"
                           : R"({"clientId":"c1","access":"at-1","refresh":null,"expiresAt":0})");
        stub.answer_next(c.held_path, stalled);
        rt::CancelToken cancel;
        auto running = std::async(std::launch::async, [&] { return c.call(cancel); });
        // Cancels only after the request has arrived, so the test covers the wait for the answer
        // and not just a check made before sending.
        ASSERT_TRUE(
            vantrel::testing::eventually([&] { return !stub.requests_to(c.held_path).empty(); }));
        // Another caller that needs the token meanwhile waits for the refresh, until its Stop.
        std::optional<std::future<Result<std::string>>> waiting;
        rt::CancelToken other;
        if (c.due)
            waiting = std::async(std::launch::async,
                                 [&] { return connector_access_token(*core->connector, &other); });
        const auto stopped = std::chrono::steady_clock::now();
        if (waiting) {
            // The waiting caller is stopped first, while the refresh is still held. In the
            // opposite order it could return because the refresh ended, and its own token would go
            // untested.
            other.cancel();
            // Bounds the wait before `get`, which would otherwise block for as long as the call
            // hangs.
            ASSERT_EQ(waiting->wait_for(5s), std::future_status::ready);
            EXPECT_EQ(waiting->get().error().code, "CANCELLED");
        }
        cancel.cancel();
        ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
        // The clock was read before the first cancel, so the two seconds cover both callers.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
        const std::string answer = running.get();
        if (std::string(c.what) == "a listing") {
            EXPECT_EQ(answer, "CANCELLED");
        }
        // A cancelled refresh must not be taken for a refused one, which deletes the set.
        EXPECT_TRUE(stored()) << "a stopped call keeps the link";
    }
    // Lets go of the answers still held, so that the stub isn't left with open requests when the
    // fixture is torn down.
    stub.release_holds();
}

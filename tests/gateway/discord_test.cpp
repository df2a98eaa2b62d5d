/*
 * Checks the Discord gateway at two levels: the parser that turns message JSON into an inbound
 * chat message or drops it, and the running loop against a stub gateway server and a stubbed REST
 * side. Loop tests start and stop the gateway by its platform name, push events, ops or close
 * codes from the stub, and read back the frames sent, the published status and the requested
 * waits. The loop works alongside the test body, so a test waits for an observed frame, request or
 * status before it takes the next step. Hooks that replace the waits are set before the start they
 * affect.
 */
#include "gateway/discord.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/platform_api.hpp"
#include "gateway/ws_loop.hpp"
#include "gateway_fixture.hpp"
#include "peers/discord_gateway_stub.hpp"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::GatewayFixture;
using Kind = peers::WsFrameLog::Kind;

// The guild_id key is what tells this from a direct message. The default author has no bot flag
// and the same id 7 as in dm_msg, so both kinds come from one user.
json guild_msg(std::string content, json author = {{"id", "7"}, {"username", "alice"}}) {
    return {{"id", "m1"},
            {"channel_id", "55"},
            {"guild_id", "g1"},
            {"author", author},
            {"content", content}};
}
// Leaves guild_id out, which makes the message direct. The content is taken as JSON, not as a
// string, so that a row can pass the number 42.
json dm_msg(json content, json author = {{"id", "7"}, {"username", "alice"}}) {
    return {{"id", "m1"}, {"channel_id", "900"}, {"author", author}, {"content", content}};
}

// A guild message must mention the bot's id and still have text once the mention is gone; a direct
// one needs no mention and keeps its blanks. Malformed input must give an empty result, since an
// exception would fail the test as well.
TEST(DiscordMessage, FilterTable) {
    struct Case {
        json d;
        const char* bot_id;
        const char* text;  // null: dropped
    };
    const json bot_author{{"id", "9"}, {"username", "other"}, {"bot", true}};
    // In the second row both mention forms are cut out and the ends trimmed, but the blanks around
    // the inner mention stay, hence two between hi and there. The last row shows that a guild_id
    // of null counts as no guild.
    const Case cases[] = {
        {guild_msg("<@123> hello"), "123", "hello"},
        {guild_msg("hi <@!123> there <@123>"), "123", "hi  there"},
        {guild_msg("<@456> hello"), "123", nullptr},  // mentions someone else
        {guild_msg("<@123>"), "123", nullptr},        // only the mention
        {guild_msg("<@123> hello"), "", nullptr},     // bot id unknown
        {guild_msg("<@123> hi", bot_author), "123", nullptr},
        {dm_msg("  keep spaces  "), "123", "  keep spaces  "},
        {dm_msg("   "), "123", nullptr},
        {dm_msg("hi", bot_author), "123", nullptr},
        {dm_msg(42), "123", nullptr},                                         // content not a text
        {json{{"channel_id", "900"}, {"content", "x"}}, "123", nullptr},      // no author
        {json{{"author", {{"id", "7"}}}, {"content", "x"}}, "123", nullptr},  // no channel
        {dm_msg("x", json{{"id", 7}}), "123", nullptr},                       // id not a text
        {json{{"channel_id", "900"},
              {"guild_id", nullptr},
              {"author", {{"id", "7"}}},
              {"content", "null guild"}},
         "123", "null guild"},
    };
    for (const auto& c : cases) {
        auto m = parse_discord_message(c.d, c.bot_id);
        // A dropped message has no value to look into, so the row must end before the text is
        // compared.
        if (!c.text) {
            EXPECT_FALSE(m) << c.d.dump();
            continue;
        }
        // An assertion and not an expectation, because the next line dereferences the result.
        ASSERT_TRUE(m) << c.d.dump();
        EXPECT_EQ(m->text, c.text) << c.d.dump();
    }
    auto g = parse_discord_message(guild_msg("<@123> x"), "123");
    EXPECT_EQ(g->title, "#55");
    EXPECT_EQ(g->chat_id, "55");
    EXPECT_EQ(g->user_id, "7");
    EXPECT_EQ(g->sender_name, "alice");
    EXPECT_FALSE(g->is_direct);
    // An author without a username is still accepted; the sender name is then empty.
    auto d = parse_discord_message(dm_msg("x", json{{"id", "7"}}), "123");
    EXPECT_EQ(d->title, "");
    EXPECT_EQ(d->sender_name, "");
    EXPECT_EQ(d->platform, "discord");
    EXPECT_TRUE(d->is_direct);
}

// Points the loop at the stub gateway and stores a token the REST stub accepts. A test may replace
// the token or the endpoint before it starts the gateway.
struct DiscordLoop : GatewayFixture {
    peers::DiscordGatewayStub gw;
    std::mutex mu;
    std::vector<long> waits;  // guarded by mu

    DiscordLoop() {
        // Starts from the current endpoints and changes one of them, so the REST address stays as
        // it was.
        auto e = core::service_endpoints();
        e.discord_gateway = gw.url();
        core::set_service_endpoints(e);
        secrets->write("discord-bot-token", "disc.good-token");
    }
    // The hook set by instant_waits captures this object, so it has to be replaced before mu and
    // waits are destroyed. Members outlive the destructor body, which makes this the right place.
    ~DiscordLoop() override {
        if (run.core) stop_gateway(*run.core, "discord");
        set_ws_loop_hooks({});
    }
    // Waits recorded and skipped.
    void instant_waits() {
        WsLoopHooks h;
        // Returns at once, true while no stop was asked for, so a backoff of minutes costs no
        // time. The lock is needed because the test body reads waits while the loop adds to them.
        h.wait = [this](std::chrono::seconds d, const rt::CancelToken& stop) {
            std::lock_guard lock(mu);
            waits.push_back(d.count());
            return !stop.cancelled();
        };
        set_ws_loop_hooks(std::move(h));
    }
    std::vector<long> seen_waits() {
        std::lock_guard lock(mu);
        return waits;
    }
    // Collects the replies of all channels in one list, so a test can check their order across
    // channels and that nothing extra was sent.
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        for (auto& r : stub.requests_to("/messages")) out.push_back(r.json()["content"]);
        return out;
    }
    // Adds the comparison as 0 or 1. The code has to match exactly; 0 stands for a Close frame
    // that carried none.
    int closes_from_client(int code) {
        int n = 0;
        for (auto& f : gw.server().log()) n += f.kind == Kind::close && f.close_code == code;
        return n;
    }
};

TEST_F(DiscordLoop, IdentifiesAndBeatsOnePeriodAfterHelloWithTheLastSequence) {
    gw.set_interval(1000);
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(eventually([&] { return status("discord").running; }));
    EXPECT_EQ(status("discord"), (GatewayStatus{"discord", true, "demobot", std::nullopt}));
    // Counts frames by op: at least one frame with op 2 must have arrived before the log is read.
    ASSERT_TRUE(gw.wait_op(2, 1));
    auto log = gw.server().log();
    ASSERT_EQ(log.front().kind, Kind::open);
    EXPECT_EQ(log.front().text, "/?v=10&encoding=json");
    EXPECT_EQ(gw.raw(2),
              R"({"op":2,"d":{"token":"disc.good-token","intents":37377,"properties":)"
              R"({"os":"linux","browser":"quorvane-agent","device":"quorvane-agent"}}})");

    ASSERT_TRUE(gw.wait_op(1, 1));
    auto first = gw.frames(1)[0];
    // Measured from the opening of the socket, shortly before the hello. The bounds leave 50 ms of
    // slack below one period and stay under two, so neither a beat sent at once nor one that
    // skipped a period passes.
    auto after_hello = first.at - log.front().at;
    EXPECT_GE(after_hello, 950ms);
    EXPECT_LT(after_hello, 1900ms);
    EXPECT_EQ(first.json, (json{{"op", 1}, {"d", 1}}));  // READY carried s 1

    ASSERT_TRUE(gw.dispatch("GUILD_CREATE", json::object()));  // s 2
    ASSERT_TRUE(gw.wait_op(1, 2));
    ASSERT_TRUE(gw.wait_op(1, 3));
    // The second beat may have left before the event was taken in, so the third, a whole period
    // later, is the one checked for sequence 2.
    EXPECT_EQ(gw.frames(1)[2].json["d"], 2);
    // A heartbeat request is answered at once.
    auto before = gw.frames(1).size();
    ASSERT_TRUE(gw.send_op(1));
    // A regular beat has just been seen and the next is about 1000 ms away, so one within 500 ms
    // must be the answer to the request.
    ASSERT_TRUE(gw.wait_op(1, before + 1, 500ms));
}

TEST_F(DiscordLoop, MessagesReachTheHandlerAndRepliesGoOutOverRest) {
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(gw.wait_op(2, 1));
    // The code pairs user 7, the default author of both builders, so the guild messages further
    // down come from a paired user.
    auto code = issue_pairing_code(core(), "discord").code;
    ASSERT_TRUE(gw.dispatch("MESSAGE_CREATE", dm_msg("/pair " + code)));
    ASSERT_TRUE(stub.wait_for("/channels/900/messages", 1));
    auto sent = stub.requests_to("/channels/900/messages")[0];
    EXPECT_EQ(sent.headers["authorization"], "Bot disc.good-token");
    // Compares the raw body with a compact dump whose keys are sorted, so a change of key order or
    // spacing fails too. The empty parse list keeps a reply from pinging anyone.
    EXPECT_EQ(
        sent.body,
        json({{"allowed_mentions", {{"parse", json::array()}}}, {"content", kPairedReply}}).dump());

    ASSERT_TRUE(gw.dispatch("MESSAGE_CREATE", guild_msg("<@123> /help")));
    ASSERT_TRUE(stub.wait_for("/channels/55/messages", 1));
    ASSERT_TRUE(gw.dispatch("MESSAGE_CREATE", guild_msg("<@!123>   /status")));
    ASSERT_TRUE(stub.wait_for("/channels/55/messages", 2));
    // Neither a guild message without the mention nor a bot's message is answered.
    ASSERT_TRUE(gw.dispatch("MESSAGE_CREATE", guild_msg("/help")));
    ASSERT_TRUE(
        gw.dispatch("MESSAGE_CREATE", guild_msg("<@123> /help", {{"id", "8"}, {"bot", true}})));
    ASSERT_TRUE(gw.dispatch("MESSAGE_CREATE", dm_msg("/status")));  // a marker after them
    ASSERT_TRUE(stub.wait_for("/channels/900/messages", 2));
    // Had one of the two ignored messages been answered, a second help text would stand before the
    // marker's reply. The list has exactly one.
    EXPECT_EQ(replies(), (std::vector<std::string>{kPairedReply, kHelpText, kNoConversation,
                                                   kNoConversation}));
}

TEST_F(DiscordLoop, WithheldAcksCloseWith4000AndIdentifyAfresh) {
    gw.set_interval(1000);
    gw.set_acks(false);
    // Without a READY the first sequence number goes to the event dispatched below, so the beat's
    // value 1 can come from nothing else.
    gw.set_ready(false);
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(gw.wait_op(2, 1));
    ASSERT_TRUE(gw.dispatch("GUILD_CREATE", json::object()));  // s 1, before the first beat
    // Ten seconds leave room for one period up to the first beat, another in which its
    // acknowledgement is missed, and the wait before the new connection.
    ASSERT_TRUE(gw.wait_op(2, 2, 10s));
    EXPECT_EQ(gw.frames(1).at(0).json, (json{{"op", 1}, {"d", 1}}));
    EXPECT_EQ(gw.server().connections(), 2);
    EXPECT_EQ(closes_from_client(4000), 1);
    EXPECT_TRUE(status("discord").running);
    // The new connection starts without a sequence number.
    ASSERT_TRUE(gw.server().wait([](const auto& log) {
        for (auto& f : log)
            if (f.connection == 2 && f.kind == Kind::text && f.text.starts_with(R"({"op":1)"))
                return true;
        return false;
    }));
    // No event is dispatched on the second connection, so its beats must carry null; a 1 here
    // would be left over from the first.
    for (auto& f : gw.frames(1)) {
        if (f.connection == 2) {
            EXPECT_EQ(f.json["d"], nullptr);
        }
    }
}

TEST_F(DiscordLoop, CloseCodesDecideBetweenReconnectAndTheEnd) {
    instant_waits();
    const std::pair<int, const char*> fatal[] = {
        {4004, kDiscordRejected}, {4013, kDiscordIntentText}, {4014, kDiscordIntentText}};
    // The stub's counts run on through the whole test, so this goes up by one per expected
    // connection and is compared with the totals.
    int opened = 0;
    for (const auto& [code, text] : fatal) {
        ASSERT_TRUE(start_gateway(run.core, "discord"));
        ASSERT_TRUE(gw.wait_op(2, ++opened));
        ASSERT_TRUE(gw.close(code));
        ASSERT_TRUE(eventually([&] { return !registered("discord"); })) << code;
        // The user name learned at sign-in stays in the status beside the reason for the end.
        EXPECT_EQ(status("discord"), (GatewayStatus{"discord", false, "demobot", text}));
        EXPECT_EQ(gw.server().connections(), opened);
    }
    // 1000, op 7 and op 9 each lead to a new connection; the status stays running. Each
    // connection got its READY first, so each outage starts the waits afresh.
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    // Waits until READY has gone out on the newest connection before ending it; a connection
    // dropped earlier would let the backoff go on growing.
    auto ready_then = [&](auto&& end) {
        ASSERT_TRUE(gw.wait_op(2, ++opened));
        ASSERT_TRUE(eventually([&] { return gw.readies() >= std::size_t(opened); }));
        ASSERT_TRUE(end());
    };
    ready_then([&] { return gw.close(1000); });
    ready_then([&] { return gw.send_op(7); });
    ready_then([&] { return gw.send_op(9, false); });
    ASSERT_TRUE(gw.wait_op(2, ++opened));
    EXPECT_TRUE(status("discord").running);
    // This covers every wait of the test: three outages of 1 s each instead of 1, 2, 4, and none
    // after the fatal codes.
    EXPECT_EQ(seen_waits(), (std::vector<long>{1, 1, 1}));
}

TEST_F(DiscordLoop, BackoffDoublesToSixtyUntilAConnectionReachesReady) {
    instant_waits();
    gw.set_close_after_hello(1000);  // each connection opens, then drops before READY
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(eventually([&] { return seen_waits().size() >= 9; }));
    auto w = seen_waits();
    // The loop goes on failing while the test looks, so more than nine waits may be there.
    w.resize(9);
    // Doubling gives 64 after 32, which the cap turns into 60.
    EXPECT_EQ(w, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));

    // A connection that works (READY came) and then drops: the next wait is 1 s again.
    gw.set_close_after_hello(std::nullopt);
    ASSERT_TRUE(eventually([&] { return gw.readies() >= 1; }));
    // Read after READY, while the connection holds and no wait is added, so index before is the
    // first wait after the close.
    const auto before = seen_waits().size();
    ASSERT_TRUE(gw.close(1000));
    ASSERT_TRUE(eventually([&] { return seen_waits().size() > before; }));
    w = seen_waits();
    EXPECT_EQ(w[before - 1], 60);
    EXPECT_EQ(w[before], 1);

    // An address nobody listens on: failed openings back off the same way.
    stop_gateway(core(), "discord");
    {
        std::lock_guard lock(mu);
        // Waits left from the first half would shift the sequence compared below.
        waits.clear();
    }
    auto e = core::service_endpoints();
    e.discord_gateway = "ws://127.0.0.1:1";
    core::set_service_endpoints(e);
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(eventually([&] { return seen_waits().size() >= 3; }));
    w = seen_waits();
    w.resize(3);
    EXPECT_EQ(w, (std::vector<long>{1, 2, 4}));
}

TEST_F(DiscordLoop, StopWhileConnectedClosesWithoutCodeAndDuringBackoffAtOnce) {
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(gw.wait_op(2, 1));
    stop_gateway(core(), "discord");
    ASSERT_TRUE(gw.server().wait([](const auto& log) {
        for (auto& f : log)
            if (f.kind == Kind::close) return true;
        return false;
    }));
    EXPECT_EQ(closes_from_client(0), 1);  // a Close frame without payload
    ASSERT_TRUE(eventually([&] { return !registered("discord"); }));

    WsLoopHooks h;
    // Blocks on the token with no deadline of its own, so the backoff lasts until the stop.
    h.wait = [](std::chrono::seconds, const rt::CancelToken& stop) {
        return !stop.wait_until(rt::never());
    };
    set_ws_loop_hooks(std::move(h));
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(gw.wait_op(2, 2));
    ASSERT_TRUE(gw.close(1000));
    // The stub has seen the connection end, so the stop below meets a loop that no longer has one.
    ASSERT_TRUE(gw.server().wait([](const auto& log) { return log.back().kind == Kind::ended; }));
    auto published = events("gateway-status").size();
    stop_gateway(core(), "discord");
    ASSERT_TRUE(eventually([&] { return !registered("discord"); }));
    // Only the stop's own status; no further connection.
    EXPECT_EQ(events("gateway-status").size(), published + 1);
    EXPECT_EQ(status("discord"), (GatewayStatus{"discord", false, std::nullopt, std::nullopt}));
    EXPECT_EQ(gw.server().connections(), 2);
}

TEST_F(DiscordLoop, AStopDuringTheTokenCheckLeavesNothingRunning) {
    // Holds the answer to the token check back for 1500 ms, which leaves time to stop in the
    // middle of it.
    stub.script("discord GET",
                {200, R"({"id":"123","username":"demobot"})", "application/json", 1500ms});
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(stub.wait_for("/users/@me", 1));
    stop_gateway(core(), "discord");
    ASSERT_TRUE(eventually([&] { return !registered("discord"); }));
    // That nothing happens can be checked only once the late answer has had its chance to start a
    // connection.
    std::this_thread::sleep_for(1700ms);  // past the slow answer
    for (auto& ev : events("gateway-status")) EXPECT_FALSE(ev["running"].get<bool>());
    EXPECT_EQ(gw.server().connections(), 0);
}

TEST_F(DiscordLoop, ARefusedTokenEndsBeforeAnyConnection) {
    // Replaces the accepted token the fixture stored.
    secrets->write("discord-bot-token", "disc.bad-token");
    ASSERT_TRUE(start_gateway(run.core, "discord"));
    ASSERT_TRUE(eventually([&] { return !registered("discord"); }));
    EXPECT_EQ(status("discord"), (GatewayStatus{"discord", false, std::nullopt, kDiscordRejected}));
    EXPECT_EQ(gw.server().connections(), 0);
}

}  // namespace
}  // namespace vantrel::gateway

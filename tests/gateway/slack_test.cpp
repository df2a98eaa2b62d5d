/*
 * Tests how Slack events are read, how tokens are accepted and how the socket loop runs, against a
 * stub that plays Slack's web API and its socket. The first tests pass built JSON straight to
 * slack_clean_text and read_slack_event. The rest start a real run, which checks the bot token,
 * asks for a socket address, connects, acks envelopes and answers through chat.postMessage.
 * Endpoints, loop hooks and looked-up user names live outside the fixture object, so SlackFixture
 * resets names and hooks around each test, and a hook has to be installed before the run it should
 * steer. The loop runs beside the test, so most results are waited for.
 */
#include "gateway/slack.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "gateway/ws_loop.hpp"
#include "gateway_fixture.hpp"
#include "peers/slack_socket_stub.hpp"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::GatewayFixture;
using testing_support::call_command;

// A leading "!" turns into "/" only when a letter follows directly, so "! status" and "!1" stay as
// typed. Entities are decoded in one pass: "&amp;lt;" becomes "&lt;" and must not go on to become
// "<". Trimming also covers the no-break space and the em space, not just ASCII blanks.
TEST(SlackText, CleaningTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"  !status  ", "/status"},
        {"! status", "! status"},
        {"!1", "!1"},
        {"!", "!"},
        {"&amp;lt;", "&lt;"},
        {"&lt;b&gt; &amp; x", "<b> & x"},
        {"\u00a0 hi \u2003", "hi"},
        {"   ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(slack_clean_text(in), out) << in;
}

// The text is taken as json, not as a string, so that the filter table can also pass a number.
json im(json text, std::string user = "U7") {
    return {{"type", "message"},
            {"channel", "D1"},
            {"channel_type", "im"},
            {"user", user},
            {"text", text}};
}
// Carries no channel_type, so the channel id is all the reader has to tell a channel (C1) from a
// direct chat (D5).
json mention(std::string text, std::string channel = "C1") {
    return {{"type", "app_mention"}, {"channel", channel}, {"user", "U7"}, {"text", text}};
}

TEST(SlackEvent, FilterTable) {
    struct Case {
        json event;
        const char* text;  // null: dropped
    };
    json with_sub = im("hi");
    with_sub["subtype"] = nullptr;  // the key alone drops it
    json with_bot = im("hi");
    with_bot["bot_id"] = "B9";
    json channel_msg = im("hi");
    channel_msg["channel_type"] = "channel";
    json no_user = im("hi");
    no_user.erase("user");
    // The dropped direct messages each differ from an accepted one in a single field, so a failing
    // row names the rule that broke. A mention loses its "<@U1>" prefix before the text is
    // cleaned, which is why "<@U1> !status" still ends as "/status" and a bare "<@U1>" counts as
    // empty.
    const Case cases[] = {
        {im("  !pair 123456  "), "/pair 123456"},
        {im("   "), nullptr},
        {im(42), nullptr},
        {with_sub, nullptr},
        {with_bot, nullptr},
        {im("hi", "U1"), nullptr},  // the bot itself
        {no_user, nullptr},
        {channel_msg, nullptr},  // in channels only mentions count
        {mention("<@U1> hello"), "hello"},
        {mention("<@U1> !status"), "/status"},
        {mention("<@U1>"), nullptr},
        {mention("<@U1> hi", "D5"), nullptr},  // mentions in direct chats come as messages
        {json{{"type", "reaction_added"}, {"channel", "C1"}, {"user", "U7"}, {"text", "x"}},
         nullptr},
    };
    for (const auto& c : cases) {
        // A fresh window for each row keeps the rows independent of one another.
        SlackRecentEvents recent;
        auto m = read_slack_event({{"event", c.event}}, "U1", recent);
        if (!c.text) {
            EXPECT_FALSE(m) << c.event.dump();
            continue;
        }
        ASSERT_TRUE(m) << c.event.dump();
        EXPECT_EQ(m->text, c.text);
    }
    // One window serves both events below although neither has an event_id: a missing id must not
    // make the second look like a repeat of the first.
    SlackRecentEvents recent;
    auto d = read_slack_event({{"event", im("x")}}, "U1", recent);
    EXPECT_TRUE(d->is_direct);
    EXPECT_EQ(d->chat_id, "D1");
    EXPECT_EQ(d->user_id, "U7");
    auto g = read_slack_event({{"event", mention("<@U1> x")}}, "U1", recent);
    EXPECT_FALSE(g->is_direct);
    EXPECT_EQ(g->title, "#C1");
}

// The window works by order of first arrival. Ev0 goes in first and the loop adds Ev1 to Ev499,
// which makes 500. Seeing Ev0 again does not move it to the newest end, because the single new id
// Ev500 is enough to push it out.
TEST(SlackEvent, RecentWindowOfFiveHundredIdsIncludingDroppedEvents) {
    SlackRecentEvents recent;
    json dropped{{"event_id", "Ev0"}, {"event", im("   ")}};
    EXPECT_FALSE(read_slack_event(dropped, "U1", recent));
    json again{{"event_id", "Ev0"}, {"event", im("hi")}};
    EXPECT_FALSE(read_slack_event(again, "U1", recent));  // remembered though dropped
    for (int i = 1; i < 500; ++i) EXPECT_TRUE(recent.remember("Ev" + std::to_string(i)));
    EXPECT_FALSE(read_slack_event(again, "U1", recent));  // 500 ids: still inside
    EXPECT_TRUE(recent.remember("Ev500"));
    EXPECT_TRUE(read_slack_event(again, "U1", recent));  // pushed out by a newer one
}

// Points the Slack endpoint at the stub and gives the tests a way to record the loop's delays.
// Looked-up user names are forgotten at both ends, so a name found in one test cannot spare
// another test its users.info request.
struct SlackFixture : GatewayFixture {
    peers::SlackSocketStub slack;
    std::mutex mu;
    std::vector<long> waits;  // guarded by mu

    SlackFixture() {
        auto e = core::service_endpoints();
        e.slack = slack.api_url();
        core::set_service_endpoints(e);
        forget_slack_user_names();
    }
    // The run is stopped before the hooks are dropped, since the hook from instant_waits points
    // back to this fixture and its mutex.
    ~SlackFixture() override {
        if (run.core) stop_gateway(*run.core, "slack");
        set_ws_loop_hooks({});
        forget_slack_user_names();
    }
    // Replaces the loop's delays with a hook that notes the requested seconds and returns at once,
    // so a long backoff sequence passes without real waiting. The hook's result tells the loop
    // whether to go on: false once the run has been cancelled. Call it before start_gateway, or
    // the first delays may be missed.
    void instant_waits() {
        WsLoopHooks h;
        h.wait = [this](std::chrono::seconds d, const rt::CancelToken& stop) {
            std::lock_guard lock(mu);
            waits.push_back(d.count());
            return !stop.cancelled();
        };
        set_ws_loop_hooks(std::move(h));
    }
    // Returns a copy made under the lock, because the loop may still be adding to the list while
    // the test compares it.
    std::vector<long> seen_waits() {
        std::lock_guard lock(mu);
        return waits;
    }
    // Adds up the two calls that check tokens. The table test takes the sum before and after a
    // command, and a difference means that the command got as far as asking Slack.
    std::size_t api_requests() {
        std::size_t n = 0;
        for (const char* m : {"auth.test", "apps.connections.open"})
            n += slack.requests_to(m).size();
        return n;
    }
};

using SlackTokens = SlackFixture;

TEST_F(SlackTokens, CommandTable) {
    struct Case {
        const char* bot;
        std::string app;
        const char* code;
        const char* message;
        bool asks;  // reaches Slack
    };
    // The rows follow the order of the checks. A blank or overlong token (513 characters) fails
    // first, then the bot token's form, both without a request. The app token's form comes after a
    // request to Slack: "xoxb-good" in both places reaches Slack and is then refused with
    // kSlackAppForm. A line break inside a token fails on form, so it does not get into a header.
    const Case cases[] = {
        {"   ", "xapp-good", "VALIDATION_ERROR", "Paste both tokens", false},
        {"xoxb-good", std::string(513, 'a'), "VALIDATION_ERROR", "Paste both tokens", false},
        {"xapp-good", "xapp-good", "INVALID_BOT_TOKEN", kSlackBotForm, false},
        {"xoxb-go\r\nX-Evil: 1", "xapp-good", "INVALID_BOT_TOKEN", kSlackBotForm, false},
        {"xoxb-wrong", "xapp-good", "INVALID_BOT_TOKEN", "Slack rejected the token", true},
        {"xoxb-good", "xoxb-good", "INVALID_BOT_TOKEN", kSlackAppForm, true},
        {"xoxb-good", "xapp-refused", "INVALID_BOT_TOKEN", "Slack rejected the token", true},
    };
    for (const auto& c : cases) {
        auto before = api_requests();
        auto out =
            call_command(run.core, "slack_set_tokens", {{"botToken", c.bot}, {"appToken", c.app}});
        ASSERT_TRUE(out.answered) << c.bot;
        EXPECT_FALSE(out.ok) << c.bot;
        EXPECT_EQ(out.value["code"], c.code) << c.bot;
        EXPECT_EQ(out.value["message"], c.message) << c.bot;
        EXPECT_EQ(out.value["status"], 400);
        EXPECT_EQ(api_requests() > before, c.asks) << c.bot;
        // Nothing may be stored after any refusal, including the rows where the bot token is good
        // and the app token fails: the two are saved together or not at all.
        EXPECT_FALSE(core::get_secret("slack-bot-token")) << c.bot;
        EXPECT_FALSE(core::get_secret("slack-app-token")) << c.bot;
    }
    // Blanks around both tokens are cut before they are used and stored. The stub reports no team
    // for this token, so the answer is the bot's name alone; with a team it becomes "vantrel ·
    // Acme" below.
    auto noteam = call_command(run.core, "slack_set_tokens",
                               {{"botToken", " xoxb-noteam \n"}, {"appToken", "\txapp-good "}});
    ASSERT_TRUE(noteam.ok) << noteam.text;
    EXPECT_EQ(noteam.value, "vantrel");
    EXPECT_EQ(core::get_secret("slack-bot-token"), "xoxb-noteam");
    EXPECT_EQ(core::get_secret("slack-app-token"), "xapp-good");
    auto full = call_command(run.core, "slack_set_tokens",
                             {{"botToken", "xoxb-good"}, {"appToken", "xapp-good"}});
    ASSERT_TRUE(full.ok) << full.text;
    EXPECT_EQ(full.value, "vantrel \u00b7 Acme");
    EXPECT_EQ(core::get_secret("slack-bot-token"), "xoxb-good");
    // The bearer headers carried the trimmed tokens.
    EXPECT_EQ(slack.requests_to("apps.connections.open").back().headers["authorization"],
              "Bearer xapp-good");
}

// Writes both tokens straight to the secret store, so a run can start without the slack_set_tokens
// command. U7 has an empty display_name, which makes the lookup fall through to real_name: "Bob B"
// is expected later, not "bob".
struct SlackLoop : SlackFixture {
    SlackLoop() {
        secrets->write("slack-bot-token", "xoxb-good");
        secrets->write("slack-app-token", "xapp-good");
        slack.set_user("U7", {{"id", "U7"},
                              {"name", "bob"},
                              {"profile", {{"display_name", ""}, {"real_name", "Bob B"}}}});
    }
    // Counts openings over the whole log, closed sockets included. The argument is therefore a
    // running total: opened(3) waits for the third connection since the stub began, not for three
    // at once.
    bool opened(int connections) {
        return slack.server().wait([&](const auto& log) {
            int n = 0;
            for (auto& f : log) n += f.kind == peers::WsFrameLog::Kind::open;
            return n >= connections;
        });
    }
    // Events can only be pushed over an open socket, so the tests that send them begin here.
    void start_and_wait_hello() {
        ASSERT_TRUE(start_gateway(run.core, "slack"));
        ASSERT_TRUE(opened(1));
    }
    std::vector<json> posts() {
        std::vector<json> out;
        for (auto& r : slack.requests_to("chat.postMessage")) out.push_back(json::parse(r.body));
        return out;
    }
};

TEST_F(SlackLoop, DirectMessagesAndMentionsReachTheHandlerAfterTheirAck) {
    start_and_wait_hello();
    EXPECT_EQ(status("slack"), (GatewayStatus{"slack", true, "vantrel", std::nullopt}));
    auto code = issue_pairing_code(core(), "slack").code;
    // "e1" names the envelope and comes back in the ack, while "Ev1" names the event and is what
    // the window of recent ids remembers. The ack is already in the log once the answer has been
    // posted, so it went out first.
    ASSERT_TRUE(slack.send_event("e1", "Ev1", im("  !pair " + code + "  ")));
    ASSERT_TRUE(slack.wait_for("chat.postMessage", 1));
    EXPECT_EQ(slack.acks().at(0), R"({"envelope_id":"e1"})");
    EXPECT_EQ(slack.requests_to("users.info").size(), 1u);
    EXPECT_EQ(
        slack.requests_to("chat.postMessage")[0].body,
        R"({"channel":"D1","text":"Paired. You can talk to Vantrel here now. Send !help for commands.","unfurl_links":false,"unfurl_media":false})");
    EXPECT_EQ(slack.requests_to("chat.postMessage")[0].headers["authorization"],
              "Bearer xoxb-good");
    EXPECT_EQ(events("gateway-paired").at(0), (json{{"platform", "slack"}, {"user", "Bob B"}}));

    ASSERT_TRUE(slack.send_event("e2", "Ev1", im("!help")));  // a redelivery: acked only
    ASSERT_TRUE(slack.wait_acks(2));
    // e3 and e4 must be acked but not answered. An answer to either would show up as an extra post
    // and break the count of three: pairing, help and status.
    json sub = im("!help");
    sub["subtype"] = "message_changed";
    ASSERT_TRUE(slack.send_event("e3", "Ev3", sub));
    json in_channel = im("!help");
    in_channel["channel_type"] = "channel";
    ASSERT_TRUE(slack.send_event("e4", "Ev4", in_channel));
    ASSERT_TRUE(slack.send_event("e5", "Ev5", im("!help")));
    ASSERT_TRUE(slack.wait_for("chat.postMessage", 2));
    ASSERT_TRUE(slack.send_event("e6", "Ev6", mention("<@U1> !status")));
    ASSERT_TRUE(slack.wait_for("chat.postMessage", 3));
    auto p = posts();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1]["channel"], "D1");
    // Incoming "!new" is rewritten to "/new", and the help text needs the opposite change so that
    // Slack users see the form they can type.
    EXPECT_NE(p[1]["text"].get<std::string>().find("!new"), std::string::npos);
    EXPECT_EQ(p[1]["text"].get<std::string>().find("/new"), std::string::npos);
    // The pairing made in D1 also holds for U7 in C1, and the answer goes to the channel the
    // mention came from.
    EXPECT_EQ(p[2], (json{{"channel", "C1"},
                          {"text", kNoConversation},
                          {"unfurl_links", false},
                          {"unfurl_media", false}}));
    ASSERT_TRUE(slack.wait_acks(6));
    EXPECT_EQ(slack.acks().size(), 6u);
    EXPECT_EQ(slack.requests_to("users.info").size(), 1u);  // one lookup per user
}

// When the lookup fails, the user id stands in for the name. That result is kept like a real name,
// so the second message from U8 causes no new request.
TEST_F(SlackLoop, AFailedUserLookupStoresTheIdAndIsNotRepeated) {
    start_and_wait_hello();
    slack.script("users.info", {500, "oops", "text/plain"});
    auto code = issue_pairing_code(core(), "slack").code;
    ASSERT_TRUE(slack.send_event("e1", "Ev1", im("!pair " + code, "U8")));
    ASSERT_TRUE(slack.wait_for("chat.postMessage", 1));
    EXPECT_EQ(events("gateway-paired").at(0)["user"], "U8");
    ASSERT_TRUE(slack.send_event("e2", "Ev2", im("!status", "U8")));
    ASSERT_TRUE(slack.wait_for("chat.postMessage", 2));
    EXPECT_EQ(slack.requests_to("users.info").size(), 1u);
}

// Each reconnect asks for a new socket address, hence three address requests for three
// connections. The two reconnects wait 1 and then 2 seconds, so a socket that merely opened does
// not restart the sequence. "link_disabled" ends the run without a third wait, and the status
// keeps the bot's name.
TEST_F(SlackLoop, DisconnectsReconnectOrEndTheRun) {
    instant_waits();
    start_and_wait_hello();
    ASSERT_TRUE(slack.disconnect("refresh_requested"));
    ASSERT_TRUE(opened(2));
    ASSERT_TRUE(slack.close(1000));
    ASSERT_TRUE(opened(3));
    EXPECT_EQ(slack.requests_to("apps.connections.open").size(), 3u);
    EXPECT_TRUE(status("slack").running);
    ASSERT_TRUE(slack.disconnect("link_disabled"));
    ASSERT_TRUE(eventually([&] { return !registered("slack"); }));
    EXPECT_EQ(status("slack"), (GatewayStatus{"slack", false, "vantrel", kSlackSocketModeOff}));
    EXPECT_EQ(seen_waits(), (std::vector<long>{1, 2}));
}

// Five error answers and one success without an address make six failures, with waits doubling
// from 1 to 32. The seventh answer, "invalid_auth", is final: it adds no wait and ends the run.
TEST_F(SlackLoop, FailedAddressRequestsBackOffAndARefusedAppTokenEnds) {
    instant_waits();
    for (int i = 0; i < 5; ++i)
        slack.script("apps.connections.open", {200, R"({"ok":false,"error":"internal_error"})"});
    slack.script("apps.connections.open", {200, R"({"ok":true})"});  // no address
    slack.script("apps.connections.open", {200, R"({"ok":false,"error":"invalid_auth"})"});
    ASSERT_TRUE(start_gateway(run.core, "slack"));
    ASSERT_TRUE(eventually([&] { return !registered("slack"); }));
    EXPECT_EQ(seen_waits(), (std::vector<long>{1, 2, 4, 8, 16, 32}));
    EXPECT_EQ(status("slack"),
              (GatewayStatus{"slack", false, "vantrel", "Slack rejected the token"}));
}

// The bot check fails before a name is known, so the status has an error but no user name, and no
// socket is opened.
TEST_F(SlackLoop, StartChecksEndWithoutAUserName) {
    secrets->write("slack-bot-token", "xoxb-wrong");
    ASSERT_TRUE(start_gateway(run.core, "slack"));
    ASSERT_TRUE(eventually([&] { return !registered("slack"); }));
    EXPECT_EQ(status("slack"),
              (GatewayStatus{"slack", false, std::nullopt, "Slack rejected the token"}));
    EXPECT_EQ(slack.server().connections(), 0);
}

TEST_F(SlackLoop, StopDuringTheBotCheckOrTheBackoffPublishesNothingMore) {
    // The answer is held back for 1.5 seconds so that the stop arrives while the request is still
    // open.
    slack.script("auth.test", {200, R"({"ok":true,"user":"vantrel","user_id":"U1"})",
                               "application/json", 1500ms});
    ASSERT_TRUE(start_gateway(run.core, "slack"));
    ASSERT_TRUE(slack.wait_for("auth.test", 1));
    stop_gateway(core(), "slack");
    ASSERT_TRUE(eventually([&] { return !registered("slack"); }));
    // The slow answer comes after the stop; nothing says running.
    ASSERT_TRUE(eventually([&] { return slack.requests_to("apps.connections.open").empty(); }));
    std::this_thread::sleep_for(1700ms);  // past the slow answer
    for (auto& ev : events("gateway-status")) EXPECT_FALSE(ev["running"].get<bool>());
    EXPECT_EQ(slack.requests_to("apps.connections.open").size(), 0u);

    WsLoopHooks h;
    // Blocks until the run is stopped and then returns false, which keeps the loop inside its
    // backoff for as long as the test needs.
    h.wait = [](std::chrono::seconds, const rt::CancelToken& stop) {
        return !stop.wait_until(rt::never());
    };
    set_ws_loop_hooks(std::move(h));
    start_and_wait_hello();
    ASSERT_TRUE(slack.close(1000));
    ASSERT_TRUE(slack.server().wait(
        [](const auto& log) { return log.back().kind == peers::WsFrameLog::Kind::ended; }));
    // Counted once the socket has ended and before the stop. Exactly one more status may follow,
    // the one for the stop itself; the loop leaving its wait must not add another.
    auto published = events("gateway-status").size();
    stop_gateway(core(), "slack");
    ASSERT_TRUE(eventually([&] { return !registered("slack"); }));
    EXPECT_EQ(events("gateway-status").size(), published + 1);
    // The first half never reached a socket, so one connection in total means that the second run
    // did not reconnect after its wait.
    EXPECT_EQ(slack.server().connections(), 1);
}

}  // namespace
}  // namespace vantrel::gateway

/*
 * Tests how Telegram updates are filtered and how the polling loop starts, backs off, ends and
 * gets replaced, with a stub in place of Telegram's API. The first tests give JSON to
 * read_telegram_update, which returns a message or nothing and moves the offset it was passed. The
 * loop tests start a real run: getMe supplies the bot's name, then getUpdates is polled with that
 * offset, and accepted messages go to the hand_on hook. TelegramLoop installs hooks that record
 * waits and messages, both shared with the running loop under one mutex. A run's id decides
 * whether it may still change the status.
 */
#include "gateway/telegram.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "gateway/chat_handler.hpp"
#include "gateway_fixture.hpp"

namespace vantrel::gateway {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::GatewayFixture;
using testing::kToken;

// A null text leaves the key out altogether, which is how a message without text, such as a photo,
// looks to the reader.
json message(json chat, json from, json text = "hi") {
    json m{{"message_id", 7}, {"chat", chat}, {"from", from}};
    if (!text.is_null()) m["text"] = text;
    return m;
}
const json kPrivate{{"id", 42}, {"type", "private"}};
const json kGroup{{"id", -100}, {"type", "group"}, {"title", "Team"}};
const json kAlice{{"id", 7}, {"username", "alice"}, {"first_name", "Alice"}};

// The offset is the highest id seen plus one: 10 gives 11, 12 gives 13, and the late 11 would give
// 12 and is ignored. These updates hold no message, so an update that yields nothing is still
// confirmed and does not come back forever.
TEST(TelegramUpdate, OffsetRisesBeforeFilteringAndNeverFalls) {
    std::int64_t offset = 0;
    for (int id : {10, 12, 11})
        (void)read_telegram_update(json{{"update_id", id}}, "demo_bot", offset);
    EXPECT_EQ(offset, 13);
    // Only whole JSON numbers count as ids. Had 20.5 or "21" been accepted, the offset would have
    // passed 13.
    for (json id : {json(20.5), json("21")})
        (void)read_telegram_update({{"update_id", id}}, "", offset);
    EXPECT_EQ(offset, 13);
}

TEST(TelegramUpdate, FilterTable) {
    struct Case {
        json msg;
        const char* text;  // null: skipped
    };
    // Private text is kept as it is, spaces included. In a group, a message has to start with a
    // slash after any blanks or contain the bot's name in its exact case. A plain mention is cut
    // out of the text, leaving two spaces in "hey  there", whereas a command keeps its
    // "@demo_bot".
    const Case cases[] = {
        {message(kPrivate, kAlice, "  hi  "), "  hi  "},
        {message(kPrivate, kAlice, nullptr), nullptr},       // a photo
        {json{{"chat", kPrivate}, {"text", "x"}}, nullptr},  // no from
        {json{{"from", kAlice}, {"text", "x"}}, nullptr},    // no chat
        {message(kPrivate, json{{"id", 8}, {"is_bot", true}}), nullptr},
        {message(kGroup, kAlice, "  /status@demo_bot"), "  /status@demo_bot"},
        {message(kGroup, kAlice, "hey @demo_bot there"), "hey  there"},
        {message(kGroup, kAlice, "hey @Demo_Bot"), nullptr},
        {message(kGroup, kAlice, "hello all"), nullptr},
        {message(json{{"id", 5}}, kAlice, "untyped"), "untyped"},  // no type: private
    };
    for (const auto& c : cases) {
        std::int64_t offset = 0;
        auto m = read_telegram_update({{"update_id", 1}, {"message", c.msg}}, "demo_bot", offset);
        if (!c.text) {
            EXPECT_FALSE(m) << c.msg.dump();
            continue;
        }
        ASSERT_TRUE(m) << c.msg.dump();
        EXPECT_EQ(m->text, c.text);
    }
    // With an empty bot name no mention can match, so in groups only slash commands get through.
    // An update without an update_id is still read, and a sender with neither username nor first
    // name gets an empty name.
    std::int64_t offset = 0;
    auto m =
        read_telegram_update({{"message", message(kGroup, json{{"id", 9}}, "/x")}}, "", offset);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->chat_id, "-100");
    EXPECT_EQ(m->user_id, "9");
    EXPECT_EQ(m->sender_name, "");
    EXPECT_EQ(m->title, "Team");
    EXPECT_FALSE(m->is_direct);
    // A private chat has no title of its own, so the sender's name fills in. The username is
    // preferred to the first name.
    m = read_telegram_update({{"message", message(kPrivate, kAlice)}}, "", offset);
    EXPECT_EQ(m->sender_name, "@alice");
    EXPECT_EQ(m->title, "@alice");
    EXPECT_EQ(m->message_id, "7");
    EXPECT_FALSE(
        read_telegram_update({{"message", message(kGroup, kAlice, "no slash")}}, "", offset));
}

// The step passed in is capped at 6 here. Step 5 gives 32 seconds, and step 6 would double to 64
// but is held at 60.
TEST(TelegramUpdate, BackoffDoublesToSixtyAndStays) {
    std::vector<long> waits;
    for (std::uint32_t n = 1; n <= 8; ++n)
        waits.push_back(telegram_backoff(std::min(n, 6u)).count());
    EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
}

// Stores a token and replaces two parts of the loop: delays are recorded and skipped, and messages
// are collected instead of being passed to the chat handler. Both hooks point back to this
// fixture.
struct TelegramLoop : GatewayFixture {
    std::mutex mu;
    std::vector<long> waits;                 // guarded by mu
    std::vector<InboundChatMessage> handed;  // guarded by mu
    TelegramLoop() {
        secrets->write("telegram-bot-token", kToken);
        TelegramLoopHooks h;
        h.wait = [this](std::chrono::seconds d, const rt::CancelToken& stop) {
            std::lock_guard lock(mu);
            waits.push_back(d.count());
            return !stop.cancelled();
        };
        h.hand_on = [this](const core::CoreRef&, InboundChatMessage m) {
            std::lock_guard lock(mu);
            handed.push_back(std::move(m));
        };
        set_telegram_loop_hooks(std::move(h));
        stub.set_poll_hold(std::chrono::milliseconds(200));
    }
    std::vector<long> seen_waits() {
        std::lock_guard lock(mu);
        return waits;
    }
};

TEST_F(TelegramLoop, PublishesRunningAndPollsFromOffsetZero) {
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    ASSERT_TRUE(eventually([&] { return status("telegram").running; }));
    EXPECT_EQ(events("gateway-status").front(),
              json::parse(
                  R"({"platform":"telegram","running":true,"username":"demo_bot","error":null})"));
    ASSERT_TRUE(stub.wait_for("/getUpdates", 1));
    EXPECT_EQ(stub.requests_to("/getUpdates")[0].body,
              R"({"allowed_updates":["message"],"offset":0,"timeout":30})");
    // Update 5 must be handed on once and then confirmed by a poll with offset 6. The handed count
    // is checked again after that poll, so a second delivery of the same update would show.
    stub.push_update({{"update_id", 5}, {"message", message(kPrivate, kAlice)}});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return handed.size() == 1;
    }));
    // The next poll confirms the update.
    ASSERT_TRUE(eventually([&] {
        for (auto& r : stub.requests_to("/getUpdates"))
            if (r.json()["offset"] == 6) return true;
        return false;
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(handed.size(), 1u);
}

// These codes end the run without a retry: 401 and 404 mean the token is not accepted, 409 that
// another poller is using it. The name stays in the status because getMe had already succeeded.
// Each row waits for the run to be gone before the next one starts.
TEST_F(TelegramLoop, FatalAnswersEndTheRunWithTheirText) {
    const std::pair<int, const char*> cases[] = {
        {401, kTelegramRejected}, {404, kTelegramRejected}, {409, kTelegramElsewhere}};
    for (const auto& [code, text] : cases) {
        stub.script("getUpdates", {code, R"({"ok":false})"});
        ASSERT_TRUE(start_gateway(run.core, "telegram"));
        ASSERT_TRUE(eventually([&] { return !registered("telegram"); })) << code;
        EXPECT_EQ(status("telegram"), (GatewayStatus{"telegram", false, "demo_bot", text}));
    }
}

// Seven 502 answers and one 200 without a result make eight failures in a row, up to the 60 second
// limit. The empty result list counts as success and resets the count, so the 429 after it starts
// again at 2 seconds.
TEST_F(TelegramLoop, FailedPollsBackOffAndAResultResetsTheSequence) {
    for (int i = 0; i < 7; ++i)
        stub.script("getUpdates", {502, "<html>Bad Gateway</html>", "text/html"});
    stub.script("getUpdates", {200, R"({"ok":true})"});  // no result: a failure too
    stub.script("getUpdates", {200, R"({"ok":true,"result":[]})"});
    stub.script("getUpdates", {429, R"({"ok":false,"error_code":429})"});
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    ASSERT_TRUE(eventually([&] { return seen_waits().size() >= 9; }));
    EXPECT_EQ(seen_waits(), (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60, 2}));
    EXPECT_TRUE(status("telegram").running);
}

TEST_F(TelegramLoop, RefusedTokenAtStartAndTokenNeverInTheStatus) {
    secrets->write("telegram-bot-token", "999:WRONG");
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    ASSERT_TRUE(eventually([&] { return !registered("telegram"); }));
    EXPECT_EQ(status("telegram"), (GatewayStatus{"telegram", false, std::nullopt, "Unauthorized"}));

    // An unreachable address: the client's text names the URL, never the token.
    auto e = core::service_endpoints();
    e.telegram = "http://127.0.0.1:1";
    core::set_service_endpoints(e);
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    ASSERT_TRUE(eventually([&] { return status("telegram").error != "Unauthorized"; }));
    ASSERT_TRUE(status("telegram").error);
    // Telegram's API takes the bot token as part of the request path, so an error text that quotes
    // the address could easily carry it into the status.
    EXPECT_EQ(status("telegram").error->find("999:WRONG"), std::string::npos)
        << *status("telegram").error;
}

// The stop arrives while getMe is still waiting for its answer. The late answer must leave no name
// in the status and start no polling.
TEST_F(TelegramLoop, StopDuringSlowTokenCheckStaysStopped) {
    stub.script("getMe", {200, R"({"ok":true,"result":{"username":"demo_bot"}})",
                          "application/json", std::chrono::milliseconds(1500)});
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    ASSERT_TRUE(stub.wait_for("/getMe", 1));
    stop_gateway(core(), "telegram");
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // past the slow answer
    EXPECT_EQ(status("telegram"), (GatewayStatus{"telegram", false, std::nullopt, std::nullopt}));
    for (auto& ev : events("gateway-status")) EXPECT_FALSE(ev["running"].get<bool>());
    EXPECT_EQ(stub.requests_to("/getUpdates").size(), 0u);
}

// Run ids go up by one with each start. A run that has been replaced still holds its old id, and
// with it neither unregister_gateway nor publish_run_status may touch the newer run; the latter
// reports this by returning false.
TEST_F(TelegramLoop, ASecondStartReplacesTheRunAndTheOldOneLeavesItAlone) {
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    std::uint64_t first = 0;
    {
        // The inner block gives the lock back before the next start_gateway, which changes the
        // same map of runs.
        auto st = core().gateways.lock();
        first = (*st)->runs["telegram"].run_id;
    }
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    std::uint64_t second = 0;
    {
        auto st = core().gateways.lock();
        second = (*st)->runs["telegram"].run_id;
    }
    EXPECT_EQ(second, first + 1);
    unregister_gateway(core(), "telegram", first);
    EXPECT_TRUE(registered("telegram"));
    EXPECT_FALSE(publish_run_status(core(), first, {"telegram", true, "old", std::nullopt}));
    ASSERT_TRUE(eventually([&] { return status("telegram").running; }));
    EXPECT_EQ(status("telegram").username, "demo_bot");
}

TEST_F(TelegramLoop, EnabledBotsStartWithTheAppUnlessPlacedInTheCloud) {
    ASSERT_TRUE(core::update_settings(core(), [](core::AppConfig& s) -> Status {
        s.telegram.enabled = true;
        s.discord.enabled = true;  // no token: dropped, the next platform still runs
        return {};
    }));
    // A failed check skips that platform. With the check removed, the same settings start
    // Telegram, so it was the check and not the settings that held it back.
    set_bot_location_check([](const core::CoreRef&, std::string_view p) -> Status {
        if (p == "telegram") return fail(AppError::make("BOT_RUNS_IN_CLOUD", "cloud", 409));
        return {};
    });
    start_enabled_gateways(run.core);
    EXPECT_FALSE(registered("telegram"));
    set_bot_location_check(nullptr);
    start_enabled_gateways(run.core);
    ASSERT_TRUE(eventually([&] { return status("telegram").running; }));
    EXPECT_FALSE(registered("discord"));
}

TEST_F(TelegramLoop, StopDuringBackoffEndsWithoutAnotherPoll) {
    stub.script("getUpdates", {500, "oops", "text/plain"});
    TelegramLoopHooks h;
    // Stays in the backoff until the stop and then tells the loop not to go on.
    h.wait = [](std::chrono::seconds, const rt::CancelToken& stop) {
        return stop.wait_until(rt::never()) ? false : true;
    };
    set_telegram_loop_hooks(std::move(h));
    ASSERT_TRUE(start_gateway(run.core, "telegram"));
    ASSERT_TRUE(stub.wait_for("/getUpdates", 1));
    stop_gateway(core(), "telegram");
    // Read right after stop_gateway with no waiting: the run has to be unregistered by the time
    // that call returns.
    EXPECT_FALSE(registered("telegram"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no further poll may come
    EXPECT_EQ(stub.requests_to("/getUpdates").size(), 1u);
}

}  // namespace
}  // namespace vantrel::gateway

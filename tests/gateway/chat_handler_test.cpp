/*
 * Feeds inbound messages to handle_chat_message and reads the outcome from the requests a stub
 * server records, then runs the bot commands through call_command and checks their answers and the
 * stored secrets. The chat tests pair user 7 with an issued code first where an allowed user is
 * needed. A test whose text starts a turn puts its own runner in place with set_chat_turn_runner
 * before sending it. The stub's log grows through a test, so clear_log has to come before replies
 * are counted afresh.
 */
#include "gateway/chat_handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/approvals.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "gateway/chat_text.hpp"
#include "gateway_fixture.hpp"
#include "store/sql_row.hpp"

namespace vantrel::gateway {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::GatewayFixture;
using testing::kToken;

struct ChatHandler : GatewayFixture {
    // Replies leave through the Telegram sender, which refuses to send without a stored token, so
    // one is stored before any test body runs.
    ChatHandler() { secrets->write("telegram-bot-token", kToken); }

    // Filled by position, and nearly all fields are strings, so a change in the field order of
    // InboundChatMessage could still compile and mix them up. The final true marks a direct chat;
    // group tests turn is_direct off afterwards. The chat stays 42 whichever user is given.
    InboundChatMessage dm(std::string text, std::string user = "7") {
        return {"telegram", "42", "@alice", user, "@alice", std::move(text), "1", true};
    }
    // One entry for each recorded sendMessage request since the log was last cleared, so a reply
    // cut into three chunks counts as three.
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        for (auto& r : stub.requests_to("/sendMessage")) out.push_back(r.json()["text"]);
        return out;
    }
    // Pairs through the real /pair path, which stores both the user and chat 42, then clears the
    // log so that the pairing reply is not counted by the test.
    void pair_alice() {
        auto code = issue_pairing_code(core(), "telegram").code;
        handle_chat_message(run.core, dm("/pair " + code));
        stub.clear_log();
    }
    // Runs fn on the fixture's database and hands back a result that callers unwrap with value(),
    // so a failed query ends the test there.
    template <typename F>
    auto db(F&& fn) {
        return store::detail::with_db(core(), fn);
    }
};

TEST_F(ChatHandler, PairingWithTheIssuedCode) {
    auto code = issue_pairing_code(core(), "telegram").code;
    ASSERT_EQ(code.size(), 6u);
    handle_chat_message(run.core, dm("/pair " + code));
    auto sent = stub.requests_to("/sendMessage");
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared: the chat id is a string, and an added or renamed field fails
    // here.
    EXPECT_EQ(
        sent[0].body,
        R"({"chat_id":"42","disable_web_page_preview":true,"text":"Paired. You can talk to Vantrel here now. Send /help for commands."})");
    // The event names the user by the display name, while the allowed list below keeps the id 7.
    EXPECT_EQ(events("gateway-paired"),
              (std::vector<json>{{{"platform", "telegram"}, {"user", "@alice"}}}));
    auto users = db([](core::Db& d) { return list_allowed_users(d); }).value();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].user_id, "7");
    EXPECT_TRUE(db([](core::Db& d) { return is_chat_paired(d, "telegram", "42"); }).value());

    // User 8 is not allowed, yet a /pair in a direct chat gets an answer. The first use consumed
    // the code, so even the right digits are now invalid.
    handle_chat_message(run.core, dm("/pair " + code, "8"));  // used up
    EXPECT_EQ(replies().back(), kInvalidCodeReply);
}

TEST_F(ChatHandler, StrangersAndGroupsGetNothing) {
    // A code is waiting, so the silence below comes from who writes and where, not from the lack
    // of a code.
    issue_pairing_code(core(), "telegram");
    auto group = dm("/pair 000000");
    group.is_direct = false;
    handle_chat_message(run.core, group);
    handle_chat_message(run.core, dm("hello"));
    handle_chat_message(run.core, dm("/help"));
    EXPECT_TRUE(replies().empty());
    // Ignored messages leave no chat row behind either.
    EXPECT_TRUE(db([](core::Db& d) { return list_gateway_chats(d); }).value().empty());
}

TEST_F(ChatHandler, CommandsOfAnAllowedUser) {
    pair_alice();
    handle_chat_message(run.core, dm("/help"));
    // The name is matched without regard to case, the @demo_bot suffix is dropped and the extra
    // argument does no harm. No turn has run yet, so the answer is kNoConversation.
    handle_chat_message(run.core, dm("/Status@demo_bot x"));
    handle_chat_message(run.core, dm("/stop"));
    handle_chat_message(run.core, dm("/approve"));
    EXPECT_EQ(replies(), (std::vector<std::string>{kHelpText, kNoConversation, kNothingRunning,
                                                   kNothingWaiting}));
    // Commands are answered directly, without the typing notice that a turn sends first.
    EXPECT_EQ(stub.requests_to("/sendChatAction").size(), 0u);
}

TEST_F(ChatHandler, ATextRunsATurnAfterOneTypingNotice) {
    pair_alice();
    std::atomic<int> turns{0};
    // Stands in for the engine. The incoming text picks the outcome: 9000 characters, only white
    // space, a failure, or a short reply.
    set_chat_turn_runner([&](const core::CoreRef&, const std::string&, const std::string& text,
                             std::shared_ptr<const core::EventObserver>,
                             bool attended) -> Result<std::string> {
        ++turns;
        EXPECT_TRUE(attended);
        if (text == "long") return std::string(9000, 'z');
        if (text == "blank") return std::string("  \n");
        if (text == "fail") return fail(AppError::make("ENGINE", "no engine", 500));
        return std::string("ollama");
    });
    handle_chat_message(run.core, dm("hello"));
    auto typing = stub.requests_to("/sendChatAction");
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_EQ(typing[0].body, R"({"action":"typing","chat_id":"42"})");
    handle_chat_message(run.core, dm("blank"));
    handle_chat_message(run.core, dm("fail"));
    // A blank result is replaced by kDoneReply, since an empty message would tell the user
    // nothing. A failure shows only its message, without the code ENGINE or the status 500.
    EXPECT_EQ(replies(), (std::vector<std::string>{"ollama", kDoneReply, "Error: no engine"}));

    stub.clear_log();
    handle_chat_message(run.core, dm("long"));
    // Telegram text is cut at 4000 characters, so 9000 go out as 4000, 4000 and 1000.
    EXPECT_EQ(replies().size(), 3u);

    stub.clear_log();
    handle_chat_message(run.core, dm("/status"));
    // The chat has a conversation now, so /status describes it. The engine shown does not come
    // from the runner, whose "ollama" was only reply text.
    EXPECT_EQ(replies(),
              (std::vector<std::string>{"Engine: claude-code\nFolder: -\n\nRunning: no"}));
    handle_chat_message(run.core, dm("/new"));
    EXPECT_EQ(replies().back(), kNewReply);
    // The four turns are hello, blank, fail and long; /status and /new do not reach the runner.
    EXPECT_EQ(turns.load(), 4);
}

TEST_F(ChatHandler, ApprovalsReachTheChatAndAreAnsweredOnce) {
    pair_alice();
    std::atomic<bool> approved{false};
    // Plays a turn that stops halfway to ask for permission. It registers itself under the session
    // it was given, waits for the answer, then takes its entry out again.
    set_chat_turn_runner([&](const core::CoreRef& c, const std::string& session, const std::string&,
                             std::shared_ptr<const core::EventObserver> observer,
                             bool) -> Result<std::string> {
        core::RunContext ctx;
        ctx.session_id = session;
        ctx.observer = observer;
        {
            // The inner block frees the lock before request_approval starts to wait. Held through
            // that wait, it would block every other thread that needs active_runs, including one
            // handling the answer.
            auto runs = c->active_runs.lock();
            (**runs)[session] = ctx.cancel;
        }
        // Blocks this thread until the chat answers, with ten seconds as the limit, and yields
        // true for /approve.
        approved =
            core::request_approval(*c, ctx, "shell", "rm -rf build", std::chrono::seconds(10));
        auto runs = c->active_runs.lock();
        (**runs).erase(session);
        return std::string(approved ? "ran" : "skipped");
    });
    // handle_chat_message returns only when the turn is over, so the turn needs its own thread
    // while this one sends the answer.
    auto turn = std::thread([&] { handle_chat_message(run.core, dm("clean up")); });
    // Once the approval text is out, the turn is registered. Sending "hello again" before that
    // could start a second turn instead of getting the busy reply.
    ASSERT_TRUE(stub.wait_for("/sendMessage", 1));
    EXPECT_EQ(replies()[0], "Approval needed (shell):\nrm -rf build\n\nReply /approve or /deny");
    handle_chat_message(run.core, dm("hello again"));  // busy
    handle_chat_message(run.core, dm("/approve"));
    // Joining first makes sure the approval is settled and the turn's reply recorded, so /deny
    // finds nothing waiting and its answer is the last of the five.
    turn.join();
    handle_chat_message(run.core, dm("/deny"));
    EXPECT_TRUE(approved.load());
    auto r = replies();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1], kBusyReply);
    // The answer wakes the turn, so its reply and the command's may come in either order.
    EXPECT_EQ((std::multiset<std::string>{r[2], r[3]}),
              (std::multiset<std::string>{kApproved, "ran"}));
    EXPECT_EQ(r[4], kNothingWaiting);
}

TEST_F(ChatHandler, RemovingAUserForgetsTheirDirectChats) {
    pair_alice();
    auto group = dm("hi");
    group.is_direct = false;
    group.chat_id = "-5";
    // The generic lambda takes whatever arguments the runner is called with, as this test only
    // needs a turn that succeeds.
    set_chat_turn_runner([](auto&&...) -> Result<std::string> { return std::string("ok"); });
    handle_chat_message(run.core, group);
    // The two rows are chat 42, stored by pairing, and the group -5, stored by the message above.
    ASSERT_EQ(db([](core::Db& d) { return list_gateway_chats(d); }).value().size(), 2u);
    auto out = testing_support::call_command(run.core, "bot_remove_user",
                                             {{"platform", "telegram"}, {"userId", "7"}});
    ASSERT_TRUE(out.ok) << out.text;
    auto chats = db([](core::Db& d) { return list_gateway_chats(d); }).value();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].chat_id, "-5");  // a group may hold others
}

// ---- The bot commands ----

using BotCommands = GatewayFixture;

TEST_F(BotCommands, StatusTokensAndStart) {
    using testing_support::call_command;
    auto st = call_command(run.core, "bot_status", json::object());
    ASSERT_TRUE(st.ok);
    // Compared as text, so the order of the platforms and of the keys is fixed too, and unset
    // names and errors must appear as null.
    EXPECT_EQ(
        st.text,
        R"([{"platform":"telegram","running":false,"username":null,"error":null},{"platform":"discord","running":false,"username":null,"error":null},{"platform":"slack","running":false,"username":null,"error":null},{"platform":"signal","running":false,"username":null,"error":null},{"platform":"email","running":false,"username":null,"error":null}])");

    // Returns the value of the answer without checking ok; for a refused call that is an object
    // with a code and a message.
    auto err = [&](const char* cmd, json args) { return call_command(run.core, cmd, args).value; };
    // Platform names are case-sensitive, so "Telegram" is unknown.
    EXPECT_EQ(err("bot_start", {{"platform", "Telegram"}})["message"], "Unknown platform");
    EXPECT_EQ(err("bot_set_token", {{"platform", "slack"}, {"token", "x"}})["message"],
              "This platform is set up differently");
    EXPECT_EQ(err("bot_set_token",
                  {{"platform", "telegram"}, {"token", std::string(513, 'a')}})["message"],
              "Paste the bot token");
    auto no_token = err("bot_start", {{"platform", "telegram"}});
    EXPECT_EQ(no_token["code"], "BOT_START_FAILED");
    EXPECT_EQ(no_token["message"], "Add the bot token first");
    EXPECT_EQ(err("bot_start", {{"platform", "discord"}})["message"], "Add the bot token first");

    // The space and the line end around a pasted token are dropped before it is stored. The answer
    // is the name of the bot it belongs to.
    auto set = call_command(run.core, "bot_set_token",
                            {{"platform", "telegram"}, {"token", " 123456:ABC-def_ghi\n"}});
    ASSERT_TRUE(set.ok) << set.text;
    EXPECT_EQ(set.value, "demo_bot");
    EXPECT_EQ(secrets->peek("telegram-bot-token"), kToken);

    // With an empty log, the check that no request was made proves that the token was refused on
    // its shape alone. The token becomes part of the URL path, so a slash or question mark in it
    // would address another method.
    stub.clear_log();
    auto bad =
        err("bot_set_token", {{"platform", "telegram"}, {"token", "123:abc/setWebhook?url=x#"}});
    EXPECT_EQ(bad["code"], "INVALID_BOT_TOKEN");
    EXPECT_EQ(bad["message"], "Invalid bot token");
    EXPECT_TRUE(stub.requests().empty());
    // This one has a valid shape, so it is sent, and the platform's own description comes back.
    EXPECT_EQ(err("bot_set_token", {{"platform", "telegram"}, {"token", "123:abc"}})["message"],
              "Unauthorized");
    auto disc = call_command(run.core, "bot_set_token",
                             {{"platform", "discord"}, {"token", "disc.good-token"}});
    EXPECT_EQ(disc.value, "demobot");
    EXPECT_EQ(err("bot_set_token", {{"platform", "discord"}, {"token", "disc.bad"}})["message"],
              "Discord rejected the bot token");
    // The Discord token travels in a header, where a line end would begin a new header. It is
    // refused before any request, in the same words as a token Discord turns down.
    stub.clear_log();
    EXPECT_EQ(err("bot_set_token", {{"platform", "discord"}, {"token", "a\r\nX: y"}})["message"],
              "Discord rejected the bot token");
    EXPECT_TRUE(stub.requests().empty());
    ASSERT_TRUE(call_command(run.core, "bot_start", {{"platform", "discord"}}).ok);
    // bot_start can return before the bot is up, so the status is polled. After bot_stop for
    // Telegram below, running is already false on return.
    ASSERT_TRUE(eventually([&] { return status("discord").running; }));
    ASSERT_TRUE(call_command(run.core, "bot_stop", {{"platform", "discord"}}).ok);

    ASSERT_TRUE(call_command(run.core, "bot_start", {{"platform", "telegram"}}).ok);
    ASSERT_TRUE(eventually([&] { return status("telegram").running; }));
    // Start and stop also write the enabled flag to the stored settings, not just the running
    // state.
    EXPECT_TRUE(core::load_settings(core())->telegram.enabled);
    ASSERT_TRUE(call_command(run.core, "bot_stop", {{"platform", "telegram"}}).ok);
    EXPECT_FALSE(core::load_settings(core())->telegram.enabled);
    EXPECT_FALSE(status("telegram").running);

    auto code = call_command(run.core, "bot_pairing_code", {{"platform", "telegram"}});
    EXPECT_EQ(code.value["code"].get<std::string>().size(), 6u);
    EXPECT_GT(code.value["expiresAt"].get<std::int64_t>(), 0);
    EXPECT_EQ(call_command(run.core, "bot_allowed", json::object()).text, "[]");
    EXPECT_EQ(call_command(run.core, "bot_chats", json::object()).text, "[]");
    ASSERT_TRUE(call_command(run.core, "bot_clear_token", {{"platform", "telegram"}}).ok);
    EXPECT_FALSE(secrets->peek("telegram-bot-token"));
}

// A platform out of reach tells nothing of the token: a network failure in the client's words,
// and the token stored before stays.
TEST_F(BotCommands, UnreachablePlatformIsANetworkFailure) {
    using testing_support::call_command;
    // Every token a command below could replace is stored first, with a value different from the
    // new one, so the final checks can tell kept from overwritten.
    secrets->write("telegram-bot-token", kToken);
    secrets->write("discord-bot-token", "disc.good-token");
    secrets->write("slack-bot-token", "xoxb-good");
    secrets->write("slack-app-token", "xapp-good");
    auto offline = core::service_endpoints();
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails at
    // once without leaving it.
    offline.telegram = offline.discord = offline.slack = "http://127.0.0.1:1";
    core::set_service_endpoints(offline);
    struct Case {
        const char* command;
        json args;
    };
    // The new tokens are well formed, so they get past the shape checks and fail only at the
    // network.
    const Case cases[] = {
        {"bot_set_token", {{"platform", "telegram"}, {"token", "999:other"}}},
        {"bot_set_token", {{"platform", "discord"}, {"token", "disc.other"}}},
        {"slack_set_tokens", {{"botToken", "xoxb-other"}, {"appToken", "xapp-other"}}},
    };
    for (const auto& c : cases) {
        auto out = call_command(run.core, c.command, c.args);
        // The commands fail, so ok cannot be asserted; answered only says that a reply came back
        // to inspect.
        ASSERT_TRUE(out.answered) << c.args;
        EXPECT_EQ(out.value["code"], "NETWORK_ERROR") << out.text;
        EXPECT_EQ(out.value["status"], 503) << out.text;
        EXPECT_NE(out.value["message"].get<std::string>().find("127.0.0.1"), std::string::npos)
            << out.text;
    }
    EXPECT_EQ(secrets->peek("telegram-bot-token"), kToken);
    EXPECT_EQ(secrets->peek("discord-bot-token"), "disc.good-token");
    EXPECT_EQ(secrets->peek("slack-bot-token"), "xoxb-good");
    EXPECT_EQ(secrets->peek("slack-app-token"), "xapp-good");
}

}  // namespace
}  // namespace vantrel::gateway

// The agents' send_message tool through the agent-tool router, against the chat platforms'
// stub: the argument and pairing refusals, the most recent chat of a platform, and a text
// that arrives with its line ends.
#include "gateway/send_message.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/chat_handler.hpp"
#include "gateway/chat_store.hpp"
#include "gateway_fixture.hpp"
#include "store/sql_row.hpp"
#include "tools/agent_tools.hpp"
#include "tools/providers.hpp"
#include "util/random.hpp"

namespace vantrel::gateway {
namespace {

using nlohmann::json;
using testing::GatewayFixture;
using testing::kToken;

struct SendMessage : GatewayFixture {
    SendMessage() { install_send_message_tool(); }
    ~SendMessage() override { tools::reset_tool_providers(); }

    model::ToolOutput call(const json& args) {
        return tools::run_agent_tool(run.core, "send_message", args);
    }
    // A chat the way the bots record it: its user pairs from it. Each chat is seen at a
    // millisecond of its own, so "most recently seen" has one answer.
    void pair(const std::string& platform, const std::string& chat_id, bool direct) {
        for (auto t = util::now_ms(); util::now_ms() == t;) std::this_thread::yield();
        auto code = issue_pairing_code(core(), platform).code;
        handle_chat_message(run.core, {platform, chat_id, "chat " + chat_id, "u-" + chat_id,
                                       "Alice", "/pair " + code, "", direct});
    }
    void seen(const std::string& platform, const std::string& chat_id) {
        ASSERT_TRUE(store::detail::with_db(core(), [&](core::Db& db) {
            return upsert_bot_chat(db, platform, chat_id, "chat " + chat_id);
        }));
    }
    std::vector<json> telegram_sends() {
        std::vector<json> out;
        for (auto& r : stub.requests_to("/sendMessage")) out.push_back(r.json());
        return out;
    }
};

TEST_F(SendMessage, RefusalsComeBeforeAnySend) {
    seen("discord", "900");
    const std::pair<json, std::string> cases[] = {
        {json::object(), "platform is required"},
        {{{"platform", "  "}, {"text", "hi"}}, "platform is required"},
        {{{"platform", "telegram"}, {"text", " \n\t"}}, "text is required"},
        {{{"platform", "telegram"}, {"text", 5}}, "text is required"},
        {{{"platform", "telegram"}, {"text", "hi"}}, "No paired telegram chat yet"},
        {{{"platform", "telegram"}, {"chat_id", "900"}, {"text", "hi"}},
         "That chat is not paired with this bot"},
        {{{"platform", "Discord"}, {"chat_id", "900"}, {"text", "hi"}},
         "That chat is not paired with this bot"},
        {{{"platform", "matrix"}, {"chat_id", "900"}, {"text", "hi"}},
         "That chat is not paired with this bot"},
        {json::array({"telegram", "hi"}), "platform is required"},
    };
    for (const auto& [args, text] : cases) {
        auto out = call(args);
        EXPECT_TRUE(out.is_error) << args;
        EXPECT_EQ(out.text, text) << args;
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(SendMessage, RightAfterPairingTheChatGetsEveryLine) {
    secrets->write("telegram-bot-token", kToken);
    pair("telegram", "-100500", false);  // a group, seen first
    pair("telegram", "42", true);
    stub.clear_log();

    auto out = call({{"platform", "telegram"}, {"text", "  line 1\nline 2\n\n\tline 3  "}});
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, "Sent.");
    auto sent = telegram_sends();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["chat_id"], "42");  // the most recently seen chat of the platform
    EXPECT_EQ(sent[0]["text"], "line 1\nline 2\n\n\tline 3");  // trimmed, lines kept

    // A chat id given names the chat; the group was paired, so it may be written to.
    EXPECT_EQ(call({{"platform", "telegram"}, {"chat_id", " -100500 "}, {"text", "x"}}).text,
              "Sent.");
    EXPECT_EQ(telegram_sends().back()["chat_id"], "-100500");
}

TEST_F(SendMessage, AFailedSendAnswersTheGatewaysText) {
    pair("telegram", "42", true);  // the pairing's reply cannot go out: no token yet
    auto out = call({{"platform", "telegram"}, {"text", "hi"}});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text, "Telegram bot token is not set");

    secrets->write("telegram-bot-token", kToken);
    stub.script("sendMessage", {400, R"({"ok":false,"description":"Forbidden: bot was blocked"})"});
    out = call({{"platform", "telegram"}, {"text", "hi"}});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text, "Forbidden: bot was blocked");
}

TEST_F(SendMessage, ChatsKeepTheKindTheirPlatformGave) {
    pair("telegram", "42", true);
    pair("telegram", "-7", false);
    // A write that does not know the kind (a chat brought back from a bundle) keeps it.
    seen("telegram", "42");
    seen("slack", "C9");
    auto chats =
        store::detail::with_db(core(), [](core::Db& db) { return list_gateway_chats(db); });
    ASSERT_TRUE(chats);
    std::map<std::string, std::optional<bool>> kind;
    for (auto& c : *chats) kind[c.chat_id] = c.is_direct;
    EXPECT_EQ(kind["42"], true);
    EXPECT_EQ(kind["-7"], false);
    EXPECT_EQ(kind["C9"], std::nullopt);
    std::map<std::string, json> listed;
    for (auto& c : json::parse(write_bot_chats(*chats))) listed[c["chatId"]] = c["isDirect"];
    EXPECT_EQ(listed, (std::map<std::string, json>{{"42", true}, {"-7", false}, {"C9", nullptr}}));
}

}  // namespace
}  // namespace vantrel::gateway

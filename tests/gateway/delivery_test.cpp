/*
 * Sends text with gateway_send and checks what reaches the stub server: the number of requests,
 * their paths, headers and JSON bodies, and the error text the caller gets back. Tokens are read
 * from the stored secrets, so a test stores them before it sends. Answers scripted on the stub are
 * used up in order, one for each request, which lets a test fail a chosen chunk.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/email/email_gateway.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/signal_gateway.hpp"
#include "gateway_fixture.hpp"

namespace vantrel::gateway {
namespace {

using nlohmann::json;
using testing::GatewayFixture;
using testing::kToken;

using Delivery = GatewayFixture;

TEST_F(Delivery, TelegramChunksInOrderAsPlainJson) {
    secrets->write("telegram-bot-token", kToken);
    ASSERT_TRUE(gateway_send(run.core, "telegram", "-1001", std::string(9000, 'a')));
    auto sent = stub.requests_to("/sendMessage");
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::size_t> sizes;
    for (auto& r : sent) sizes.push_back(r.json()["text"].get<std::string>().size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4000, 4000, 1000}));
    EXPECT_EQ(sent[0].path, std::string("/bot") + kToken + "/sendMessage");
    EXPECT_EQ(sent[0].json()["chat_id"], "-1001");  // a string, never a number
    // The first 50 bytes end right after "true", which pins the fixed fields byte for byte without
    // spelling out the 4000 letters of text.
    EXPECT_EQ(stub.requests_to("/sendMessage")[0].body.substr(0, 50),
              R"({"chat_id":"-1001","disable_web_page_preview":true)");
}

TEST_F(Delivery, LineEndsAndTabsArriveAsSentOnEveryPlatform) {
    secrets->write("telegram-bot-token", kToken);
    secrets->write("discord-bot-token", "disc.good-token");
    secrets->write("slack-bot-token", "xoxb-1");
    // Control characters are stripped elsewhere with strip_control_chars, which would remove all
    // of these line ends and the tab, so it must not touch outgoing text. The "/new" also reaches
    // Slack unchanged: gateway_send does not adapt command hints.
    const std::string text = "Vantrel\n/new - start a new conversation\r\n\n\tindented";
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"telegram", "42", "/sendMessage", "text"},
        {"discord", "900", "/channels/900/messages", "content"},
        {"slack", "D1", "/chat.postMessage", "text"},
    };
    for (const auto& [platform, chat, path, key] : cases) {
        ASSERT_TRUE(gateway_send(run.core, platform, chat, text)) << platform;
        auto sent = stub.requests_to(path);
        ASSERT_EQ(sent.size(), 1u) << platform;
        EXPECT_EQ(sent[0].json()[key], text) << platform;
    }
}

TEST_F(Delivery, ASecondChunkFailingStopsTheRestOnEveryPlatform) {
    secrets->write("telegram-bot-token", kToken);
    secrets->write("discord-bot-token", "disc.good-token");
    secrets->write("slack-bot-token", "xoxb-1");
    // Makes three chunks of 4000, 4000 and 1 characters. The second is answered with an error, so
    // a count of two requests shows that the third was not tried. The Discord and Slack texts
    // below do the same with lines of 1900 and 3900 characters.
    std::string text = std::string(3999, 'a') + "\n" + std::string(3999, 'b') + "\n" + "c";
    stub.script("sendMessage", {200, "{}"});
    stub.script("sendMessage",
                {400, R"({"ok":false,"description":"Bad Request: chat not found"})"});
    EXPECT_EQ(gateway_send(run.core, "telegram", "42", text).error(),
              "Bad Request: chat not found");
    EXPECT_EQ(stub.requests_to("/sendMessage").size(), 2u);

    stub.script("discord POST", {200, "{}"});
    stub.script("discord POST", {429, R"({"retry_after":1})"});
    std::string long_text = std::string(1899, 'a') + "\n" + std::string(1899, 'b') + "\nc";
    EXPECT_EQ(gateway_send(run.core, "discord", "900", long_text).error(),
              "Discord send failed (429)");
    auto posts = stub.requests_to("/channels/900/messages");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].headers["authorization"], "Bot disc.good-token");
    // An empty parse list tells Discord to notify nobody, even if the text contains a mention.
    EXPECT_EQ(posts[0].json()["allowed_mentions"], json({{"parse", json::array()}}));

    stub.script_slack("chat.postMessage", {200, R"({"ok":true})"});
    // Slack reports failure inside a 200 answer, so the ok field decides and its error code is
    // turned into a readable sentence.
    stub.script_slack("chat.postMessage", {200, R"({"ok":false,"error":"not_in_channel"})"});
    std::string slack_text = std::string(3899, 'a') + "\n" + std::string(3899, 'b') + "\nc";
    EXPECT_EQ(gateway_send(run.core, "slack", "C1", slack_text).error(),
              "The app is not in that channel. Invite it with /invite @Vantrel");
    auto slack = stub.requests_to("/chat.postMessage");
    ASSERT_EQ(slack.size(), 2u);
    EXPECT_EQ(slack[0].headers["authorization"], "Bearer xoxb-1");
    EXPECT_EQ(slack[0].json()["unfurl_links"], false);
}

TEST_F(Delivery, RefusalsBeforeAnyRequest) {
    // The program's own Signal and e-mail senders, neither set up.
    install_signal_gateway();
    email::install_email_gateway();
    // No token is stored yet. Names are matched exactly, so "Slack" is unknown, and an empty name
    // leaves the message ending in a space.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"telegram", "42", "Telegram bot token is not set"},
        {"discord", "900", "Discord bot token is not set"},
        {"slack", "C1", "Slack bot token is not set"},
        {"Slack", "C1", "Unknown platform Slack"},
        {"", "x", "Unknown platform "},
        {"email", "a@b.c", "Enter the email address the agent will use"},
        {"signal", "self", "Link your Signal account first"},
    };
    for (const auto& [platform, chat, text] : cases)
        EXPECT_EQ(gateway_send(run.core, platform, chat, "hi").error(), text) << platform;
    // With tokens in place the channel id is the next check: a letter in a Discord id or a hyphen
    // in a Slack id is refused.
    secrets->write("discord-bot-token", "disc.good-token");
    secrets->write("slack-bot-token", "xoxb-1");
    EXPECT_EQ(gateway_send(run.core, "discord", "9a", "hi").error(), "Invalid Discord channel id");
    EXPECT_EQ(gateway_send(run.core, "slack", "C-1", "hi").error(), "Invalid Slack channel id");
    EXPECT_TRUE(gateway_send(run.core, "slack", "ABC123", "hi"));
    // Only the send to ABC123 got as far as a request; all the refusals happened before one.
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(Delivery, TelegramErrorAnswersAndTokenKeptOutOfTexts) {
    secrets->write("telegram-bot-token", kToken);
    // The error page is not JSON and has no description to show, so a fixed text is used.
    stub.script("sendMessage", {502, "<html>Bad Gateway</html>", "text/html"});
    EXPECT_EQ(gateway_send(run.core, "telegram", "42", "hi").error(), "Telegram send failed");
    // Here the status decides: a 200 counts as sent even if the body cannot be read.
    stub.script("sendMessage", {200, "not json at all"});
    EXPECT_TRUE(gateway_send(run.core, "telegram", "42", "hi"));

    auto e = core::service_endpoints();
    // The connection now fails, and the client's error may quote the URL, which has the token in
    // its path. The text handed back must not contain it.
    e.telegram = "http://127.0.0.1:1";
    core::set_service_endpoints(e);
    auto failed = gateway_send(run.core, "telegram", "42", "hi");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().find(kToken), std::string::npos) << failed.error();
}

TEST(SlackApi, ErrorCodes) {
    EXPECT_EQ(slack_error_text("invalid_auth"), "Slack rejected the token");
    // Codes are matched exactly; one without its own sentence is passed on as it came.
    EXPECT_EQ(slack_error_text("INVALID_AUTH"), "Slack error: INVALID_AUTH");
    EXPECT_EQ(slack_error_text("ratelimited"), "Slack error: ratelimited");
    // Checks the long sentence by its length instead of repeating it.
    EXPECT_EQ(slack_error_text("not_allowed_token_type").size(), 94u);
}

TEST_F(Delivery, SlackAnswersDecideByBody) {
    // A missing error, one that is not a string and a body that is not an object all end up as
    // unknown_error.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"ok":false})", "Slack error: unknown_error"},
        {R"({"ok":false,"error":5})", "Slack error: unknown_error"},
        {R"([1])", "Slack error: unknown_error"},
    };
    for (const auto& [body, text] : cases) {
        stub.script_slack("auth.test", {200, body});
        EXPECT_EQ(slack_api_call("xoxb-1", "auth.test", json::object()).error(), text) << body;
    }
    // The reverse of the cases above: ok is true, so the call succeeds in spite of the status 500.
    stub.script_slack("auth.test", {500, R"({"ok":true,"user":"vantrel"})"});
    EXPECT_EQ(slack_api_call("xoxb-1", "auth.test", json::object()).value()["user"], "vantrel");
    stub.script_slack("auth.test", {502, "<html>", "text/html"});
    auto html = slack_api_call("xoxb-1", "auth.test", json::object());
    ASSERT_FALSE(html);
    // A body that is not JSON gives no Slack code to quote, so the failure is worded differently.
    EXPECT_FALSE(html.error().starts_with("Slack error"));
}

}  // namespace
}  // namespace vantrel::gateway

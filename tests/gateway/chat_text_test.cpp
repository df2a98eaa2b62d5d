/*
 * Checks the text rules of the gateway without a server or a database: splitting replies, removing
 * control characters, reading commands, wording hints and status, checking tokens and using up
 * pairing codes. Most tests run a table of inputs through one function. The pairing test keeps its
 * own GatewayState and passes the time in as a number, so expiry does not depend on the clock.
 */
#include "gateway/chat_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services.hpp"
#include "gateway/registry.hpp"

namespace vantrel::gateway {
namespace {

std::string rep(std::size_t n, char c) {
    return std::string(n, c);
}
std::vector<std::size_t> sizes(const std::vector<std::string>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
}

TEST(SplitMessage, CutsAtLineEndsAndHardCutsLongLines) {
    struct Case {
        std::string text;
        std::vector<std::size_t> sizes;  // bytes of each chunk (ASCII: characters)
    };
    // A line end stays with the chunk it closes, hence 3001 and 3000. A line over the limit starts
    // its own chunk and its tail is not joined with what follows: after "x\n", 9000 letters and
    // their line end give 4000, 4000 and 1001, then "y" alone. Blank chunks survive in the middle,
    // but a blank rest is dropped, so 5000 line ends leave one chunk of 4000.
    const Case cases[] = {
        {rep(4000, 'a'), {4000}},
        {rep(4001, 'a'), {4000, 1}},
        {rep(9000, 'a'), {4000, 4000, 1000}},
        {rep(3000, 'a') + "\n" + rep(3000, 'b'), {3001, 3000}},
        {"x\n" + rep(9000, 'a') + "\ny", {2, 4000, 4000, 1001, 1}},
        {rep(3999, 'x') + "\n" + rep(4000, '\n') + "b", {4000, 4000, 1}},
        {rep(5000, '\n'), {4000}},
        {"abc\n   ", {7}},
        {"a\n\nb", {4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizes(split_message(c.text, 4000)), c.sizes) << c.text.size();
    // Blank text still gives one chunk, so there is something to send.
    for (std::string blank : {std::string(), std::string("\n"), std::string(" \n  ")})
        EXPECT_EQ(split_message(blank, 4000), std::vector<std::string>{"(empty)"});
}

TEST(SplitMessage, CountsCharactersNotBytes) {
    std::string han;
    // Each character takes three bytes in UTF-8, so 6000 bytes fit a limit of 2000, and one more
    // character moves whole into the second chunk.
    for (int i = 0; i < 2000; ++i) han += "\u4e2d";
    EXPECT_EQ(split_message(han, 2000).size(), 1u);
    auto cut = split_message(han + "\u4e2d", 2000);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1], "\u4e2d");
}

TEST(StripControlChars, RemovesC0AndC1Only) {
    EXPECT_EQ(strip_control_chars("a\r\nb"), "ab");
    // The explicit length 4 keeps the NUL inside the string; without it the text would end after
    // "x".
    EXPECT_EQ(strip_control_chars(std::string("x\0\t\x7f", 4) + "\u0085y"), "xy");
    // U+00A0 is the first character after the C1 range, and U+2028 is a separator but not a
    // control character, so both stay.
    EXPECT_EQ(strip_control_chars("\u00a0\u2028"), "\u00a0\u2028");
}

TEST(ChatCommand, ParsesNameAndArgument) {
    struct Case {
        const char* text;
        const char* name;  // null: plain text
        const char* arg;
    };
    // Names come out in lower case without the @ suffix, and arguments without outer spaces. A
    // slash with no name after it, or a name with a hyphen, makes the whole text plain.
    const Case cases[] = {
        {"  /PAIR@MyBot   123456  ", "pair", "123456"},
        {"/Status@demo_bot x", "status", "x"},
        {"/help", "help", ""},
        {"/foo bar", "foo", "bar"},
        {"/ help", nullptr, nullptr},
        {"hello", nullptr, nullptr},
        {"/he-lp", nullptr, nullptr},
        {"/@bot", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto cmd = parse_chat_command(c.text);
        if (!c.name) {
            EXPECT_FALSE(cmd) << c.text;
            continue;
        }
        ASSERT_TRUE(cmd) << c.text;
        EXPECT_EQ(cmd->name, c.name);
        EXPECT_EQ(cmd->argument, c.arg);
    }
}

TEST(ChatCommand, SlackHintsUseBang) {
    EXPECT_EQ(adapt_command_hints("slack", kPairedReply),
              "Paired. You can talk to Vantrel here now. Send !help for commands.");
    EXPECT_EQ(adapt_command_hints("telegram", kPairedReply), kPairedReply);
    std::string help = adapt_command_hints("slack", kHelpText);
    EXPECT_TRUE(help.starts_with("Vantrel\n!new - start"));
    EXPECT_NE(help.find("!approve, !deny"), std::string::npos);
    // The hint is changed even where the word runs on past a known command name.
    EXPECT_EQ(adapt_command_hints("slack", "/newer"), "!newer");
}

TEST(ChatText, OriginKeysStatusAndTokens) {
    EXPECT_EQ(chat_origin_key("telegram", true, "42"), "agent:main:telegram:dm:42");
    EXPECT_EQ(chat_origin_key("telegram", false, "42"), "agent:main:telegram:group:42");
    EXPECT_EQ(status_text("ollama", std::nullopt, false),
              "Engine: ollama\nFolder: -\n\nRunning: no");
    EXPECT_TRUE(is_bot_api_token("123456:ABC-def_ghi"));
    for (const char* bad : {"123:abc/setWebhook?url=x#", ":abc", "123:", "12a:b", "123:a b"})
        EXPECT_FALSE(is_bot_api_token(bad)) << bad;
    EXPECT_FALSE(is_header_token("abc\r\nX-Evil: 1"));
    EXPECT_FALSE(is_header_token("a b"));
    // Only the secret itself is replaced, so the "bot" in front of it in the path remains.
    EXPECT_EQ(redact_secret("Invalid URL: http://h/bot1:x/getMe", "1:x"),
              "Invalid URL: http://h/bot<bot token>/getMe");
    // The second argument counts bytes, not digits: two of the three bytes give four digits, with
    // the leading zero kept.
    EXPECT_EQ(hex_lower(std::string("\x05\xff\x10", 3), 2), "05ff");
    EXPECT_EQ(hex_lower("abc", 0), "");
}

TEST(Pairing, ExpiresAfterItsMillisecondAndFifthWrongTryUsesItUp) {
    core::GatewayState st;
    // The values are the code, the last millisecond it is valid and the number of wrong tries so
    // far.
    st.pairings["telegram"] = {"123456", 1000, 0};
    EXPECT_TRUE(check_pairing_code(st, "telegram", " 123456 ", 1000));  // equal time still valid
    EXPECT_FALSE(check_pairing_code(st, "telegram", "123456", 1000));   // used up

    st.pairings["telegram"] = {"123456", 1000, 0};
    EXPECT_FALSE(check_pairing_code(st, "telegram", "123456", 1001));
    // A try after the expiry also removes the entry.
    EXPECT_FALSE(st.pairings.count("telegram"));

    st.pairings["telegram"] = {"123456", 1000, 0};
    // Four wrong tries leave room for one right one, and the try on discord does not count against
    // telegram. Time 0 keeps expiry out of it.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(check_pairing_code(st, "telegram", "000000", 0));
    EXPECT_FALSE(check_pairing_code(st, "discord", "123456", 0));  // codes are per platform
    EXPECT_TRUE(check_pairing_code(st, "telegram", "123456", 0));

    st.pairings["telegram"] = {"123456", 1000, 0};
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(check_pairing_code(st, "telegram", "000000", 0));
    EXPECT_FALSE(check_pairing_code(st, "telegram", "123456", 0));
}

}  // namespace
}  // namespace vantrel::gateway

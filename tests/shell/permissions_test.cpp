/*
 * Pins down, in tables of cases, which commands a window label may call and which URLs the opener
 * accepts. Command cases go through check_text, which turns the page's argument text into JSON and
 * hands it to check_command; a status that holds a value means the call may go on. URL cases go
 * straight to url_in_opener_scope, and a few calls at the end show that check_command applies that
 * scope too.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantrel::shell {
namespace {

// The check of a call whose arguments the page sent as `args` (text that is not JSON: none).
Status check_text(std::string_view label, std::string_view command, std::string_view args) {
    // The last argument turns exceptions off, so text that does not parse becomes a discarded JSON
    // value and still reaches check_command. With the default, the "not json" case would throw
    // here and never test the refusal.
    return check_command(label, command, nlohmann::json::parse(args, nullptr, false));
}

TEST(Permissions, WindowsGetTheirOwnCommands) {
    struct Case {
        const char* label;
        const char* command;
        const char* args;
        bool allowed;
    };
    // Several commands appear under two labels with opposite answers, so the label itself must
    // decide. A plugin name with no bar and command after it is refused. The label "other" is
    // refused a plugin command but may still call app_info.
    const Case cases[] = {
        {"computer-overlay", "plugin:window|close", "{}", false},
        {"computer-overlay", "plugin:window|start_dragging", "{}", false},
        {"computer-overlay", "plugin:dialog|open", "{}", false},
        {"computer-overlay", "plugin:notification|notify", "{}", false},
        {"computer-overlay", "plugin:opener|open_url", R"({"url":"https://ollama.com/"})", false},
        {"computer-overlay", "plugin:event|listen", "{}", true},
        {"computer-overlay", "plugin:window|is_maximized", "{}", true},
        {"computer-overlay", "computer_stop", "{}", true},
        {"main", "plugin:window|close", "{}", true},
        {"main", "plugin:window|start_dragging", "{}", true},
        {"main", "plugin:dialog|save", "{}", true},
        {"main", "plugin:notification|notify", "{}", true},
        {"main", "plugin:window-state|save_window_state", "{}", true},
        {"main", "plugin:global-shortcut|register", "{}", false},
        {"main", "plugin:window|set_size", "{}", false},
        {"main", "plugin:window", "{}", false},
        {"main", "plugin:shell|execute", "{}", false},
        {"main", "session_delete", "{}", true},
        {"other", "plugin:event|listen", "{}", false},
        {"other", "app_info", "{}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_text(c.label, c.command, c.args).has_value(), c.allowed)
            << c.label << " " << c.command;
}

TEST(Permissions, TablesHaveEveryListedCommand) {
    // The counts are exact, so adding or dropping a command in either table means changing the
    // number here. An unknown label gets an empty table.
    EXPECT_EQ(allowed_plugin_commands("main").size(), 119u);
    EXPECT_EQ(allowed_plugin_commands("computer-overlay").size(), 92u);
    EXPECT_TRUE(allowed_plugin_commands("nobody").empty());
}

TEST(Permissions, OpenerScope) {
    // Near misses sit beside accepted URLs: http for https, a further path segment, another port,
    // user info before the host. An upper-case host still matches, and a query string does not
    // spoil a match.
    const std::pair<const char*, bool> cases[] = {
        {"https://console.x.ai", true},
        {"https://console.x.ai/", true},
        {"https://console.x.ai/team/keys?x=1", true},
        {"http://console.x.ai", false},
        {"https://example.com/", false},
        {"https://myaccount.google.com/apppasswords", true},
        {"https://myaccount.google.com/apppasswords?pli=1", true},
        {"https://myaccount.google.com/security", false},
        {"https://t.me/BotFather", true},
        {"https://t.me/BotFather/x", false},
        {"https://t.me/other", false},
        {"https://github.com/openai/codex", true},
        {"https://github.com/openai/codex-cli/releases", true},
        {"https://github.com/openai/other", false},
        {"https://discord.com/developers/applications", true},
        {"https://discord.com/channels", false},
        {"https://www.google.com/chrome/", true},
        {"https://claude.ai/oauth/authorize?code=true&client_id=x", true},
        {"https://claude.ai/chats", false},
        {"https://auth.openai.com/oauth/authorize?response_type=code", true},
        {"https://auth.openai.com/log-in", false},
        {"https://skills.quorvane.kr/a/b", true},
        {"https://quorvane.kr/signup", true},
        {"https://CONSOLE.X.AI/", true},
        // "*" of a host pattern never reaches past the host.
        {"https://evil.example/x.quorvane.kr/", false},
        {"https://quorvane.kr@evil.example/", false},
        {"https://evil.example#.quorvane.kr/", false},
        {"https://quorvane.kr:8443/", false},
        {"https://xquorvane.kr/", false},
        {"mailto:someone@example.com", false},
        {"javascript:alert(1)", false},
        {"not a url", false},
    };
    for (auto [url, allowed] : cases) EXPECT_EQ(url_in_opener_scope(url), allowed) << url;
    // Here the URL is taken from the `url` member, so arguments without that member, or that did
    // not parse, are refused.
    EXPECT_TRUE(check_text("main", "plugin:opener|open_url", R"({"url":"https://z.ai/"})"));
    EXPECT_FALSE(check_text("main", "plugin:opener|open_url", R"({"url":"https://a.b/"})"));
    EXPECT_FALSE(check_text("main", "plugin:opener|open_url", R"({"path":"/etc"})"));
    EXPECT_FALSE(check_text("main", "plugin:opener|open_url", "not json"));
}

}  // namespace
}  // namespace vantrel::shell

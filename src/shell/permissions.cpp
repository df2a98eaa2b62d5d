/*
 * Decides which plug-in commands a window's page may call and which addresses the opener may open,
 * both from constant tables. check_command splits the command key, looks for a row that grants it,
 * then tests that row's window set against the caller's label. For the opener's open_url it goes
 * on to pass the address to url_in_opener_scope, which parses it and compares host and path
 * separately with the second table. Both tables list only what is permitted, so anything absent
 * from them is refused.
 */
#include "shell/permissions.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace vantrel::shell {
namespace {

// window_allowed gives these their meaning: a label that is neither "main" nor "computer-overlay"
// gets no plug-in command from either value.
enum Windows { kBoth, kMainOnly };

// A plug-in may have several rows, as "window" does, so that some of its commands reach both
// windows and others the main one alone. A command belongs in one row only: find_grant stops at
// the first that lists it.
struct PluginGrant {
    std::string_view plugin;
    Windows windows;
    std::initializer_list<std::string_view> commands;
};

// The resolved tables: "both" is the main window and the overlay window.
const PluginGrant kGrants[] = {
    {"app",
     kBoth,
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", kBoth, {"emit", "emit_to", "listen", "unlisten"}},
    {"image", kBoth, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     kBoth,
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     kBoth,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", kBoth, {"close"}},
    {"tray",
     kBoth,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     kBoth,
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     kBoth,
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
    {"window", kMainOnly, {"close", "minimize", "start_dragging", "toggle_maximize"}},
    {"dialog", kMainOnly, {"open", "save"}},
    {"notification",
     kMainOnly,
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "remove_listener",
      "request_permission", "show"}},
    {"opener", kMainOnly, {"open_url"}},
    {"window-state", kMainOnly, {"filename", "restore_state", "save_window_state"}},
};

// https addresses the opener may open: host pattern ("*." = any subdomain) and path
// pattern ("*" = any run of characters, "/" included), matched against the whole address.
struct UrlPattern {
    // Written in lower case, since the host is lowered before the comparison; the path is compared
    // with its case kept.
    std::string_view host;
    std::string_view path;  // path + query + fragment; "" = the bare address only
};

const UrlPattern kOpenerScope[] = {
    {"*.quorvane.kr", "/*"},
    {"quorvane.kr", "/*"},
    {"t.me", "/BotFather"},
    {"discord.com", "/developers/*"},
    {"docs.claude.com", "/*"},
    {"chatgpt.com", "/*"},
    {"console.anthropic.com", "/*"},
    {"www.google.com", "/chrome/*"},
    {"openrouter.ai", "/*"},
    {"aistudio.google.com", "/*"},
    {"console.groq.com", "/*"},
    {"console.mistral.ai", "/*"},
    {"console.x.ai", ""},
    {"console.x.ai", "/*"},
    {"platform.deepseek.com", "/*"},
    {"z.ai", "/*"},
    {"ollama.com", "/*"},
    {"lmstudio.ai", "/*"},
    {"github.com", "/openai/codex*"},
    {"opencode.ai", "/*"},
    {"api.slack.com", "/*"},
    {"myaccount.google.com", "/apppasswords*"},
    {"appleid.apple.com", "/*"},
    {"login.yahoo.com", "/*"},
    {"app.fastmail.com", "/*"},
    // The sign-in pages the coding CLIs print during a sign-in from the window.
    {"claude.ai", "/oauth/authorize*"},
    {"auth.openai.com", "/oauth/authorize*"},
};

// Matches all of `s`, not a part of it. Only the latest "*" is remembered for going back. With
// "*ab" against "aab", the star first takes nothing, "b" then fails on the second "a", the star
// takes one character, and "ab" matches the rest.
bool glob_match(std::string_view pat, std::string_view s) {
    std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
    while (i < s.size()) {
        if (p < pat.size() && pat[p] == '*') {
            // The star starts out matching nothing; `mark` is where the text after its run begins.
            star = p++;
            mark = i;
        } else if (p < pat.size() && pat[p] == s[i]) {
            ++p;
            ++i;
        } else if (star != std::string_view::npos) {
            // A mismatch after a star: give the star one more character and try the rest of the
            // pattern again from there.
            p = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // Pattern left over once trailing stars are skipped means `s` was too short. "/apppasswords*"
    // therefore matches "/apppasswords" itself.
    return p == pat.size();
}

bool host_match(std::string_view pattern, std::string_view host) {
    if (pattern.starts_with("*.")) {
        std::string_view base = pattern.substr(1);  // ".quorvane.kr"
        // The dot stays in `base`, so "notquorvane.kr" does not pass as a subdomain. The bare
        // domain does not match either and needs its own row.
        return host.size() > base.size() && host.ends_with(base);
    }
    return host == pattern;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned char parameter.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Goes on past a row of the right plug-in that lacks the command, because a later row may have it.
// The result points into kGrants, so it stays valid; null means no row grants the command.
const PluginGrant* find_grant(std::string_view plugin, std::string_view command) {
    for (const auto& g : kGrants) {
        if (g.plugin != plugin) continue;
        if (std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end()) return &g;
    }
    return nullptr;
}

bool window_allowed(Windows w, std::string_view label) {
    if (label == "main") return true;
    return w == kBoth && label == "computer-overlay";
}

AppError refused(std::string_view command, std::string_view label) {
    return AppError::make(
        "FORBIDDEN", std::string(command) + " is not allowed in the window " + std::string(label),
        403);
}

}  // namespace

bool url_in_opener_scope(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return false;
    const auto& u = *parsed;
    if (lower(u.scheme()) != "https") return false;
    // A user part or a port would let "*" in a host pattern reach other servers.
    if (u.has_userinfo() || u.has_port()) return false;
    // Numeric IP addresses are refused here, before the table is consulted.
    if (u.host_type() != boost::urls::host_type::name) return false;
    // Host names ignore case, so "Z.AI" has to equal "z.ai". Percent escapes are left as written,
    // so a host spelled with them does not equal a plain pattern.
    std::string host = lower(u.encoded_host());
    std::string rest(u.encoded_path());
    // The parser hands out the query without its "?", which is put back so that one pattern covers
    // both: "/oauth/authorize?x=1" matches "/oauth/authorize*".
    if (u.has_query()) rest += "?" + std::string(u.encoded_query());
    if (u.has_fragment()) rest += "#" + std::string(u.encoded_fragment());
    for (const auto& p : kOpenerScope) {
        if (!host_match(p.host, host)) continue;
        if (p.path.empty() ? rest.empty() : glob_match(p.path, rest)) return true;
    }
    return false;
}

// Fails with a 403 error on refusal; a default Status means the call may go ahead.
Status check_command(std::string_view label, std::string_view command, const nlohmann::json& args) {
    if (!command.starts_with("plugin:")) return {};
    std::string_view rest = command.substr(7);
    auto bar = rest.find('|');
    // A key without the bar names no command, so it is refused rather than treated as an
    // application command.
    if (bar == std::string_view::npos) return fail(refused(command, label));
    const PluginGrant* g = find_grant(rest.substr(0, bar), rest.substr(bar + 1));
    // An unknown command and one denied to this window get the same error, so the page cannot tell
    // them apart.
    if (!g || !window_allowed(g->windows, label)) return fail(refused(command, label));
    // Reached only after the grant test, so an overlay call has already been refused whatever its
    // address.
    if (command == "plugin:opener|open_url") {
        const nlohmann::json* url = nullptr;
        // The contains test must come first: `args` is const, and indexing a const object by a
        // missing key is undefined.
        if (args.is_object() && args.contains("url")) url = &args["url"];
        if (!url || !url->is_string() || !url_in_opener_scope(url->get<std::string>()))
            return fail(AppError::make("FORBIDDEN", "This address may not be opened", 403));
    }
    return {};
}

// Keys come in table order, and an unknown label gets an empty list. The opener's open_url is
// listed for "main" although each call still depends on its address.
std::vector<std::string> allowed_plugin_commands(std::string_view label) {
    std::vector<std::string> out;
    for (const auto& g : kGrants) {
        if (!window_allowed(g.windows, label)) continue;
        for (auto c : g.commands)
            out.push_back("plugin:" + std::string(g.plugin) + "|" + std::string(c));
    }
    return out;
}

}  // namespace vantrel::shell

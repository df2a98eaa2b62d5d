/*
 * Builds the short display line of a tool call. raw_text picks the argument, or the combination of
 * arguments, that stands for the call, and tool_call_summary then makes it one valid UTF-8 line of
 * limited length. The helpers take the input as it comes: where it is not an object, lacks the key
 * or holds another type, they answer with an empty string, 0 or "?" instead of throwing. A name
 * that raw_text does not know shows its whole input as JSON.
 */
#include "native/tool_summary.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace vantrel::native {
namespace {

using nlohmann::json;

std::string str(const json& in, const char* key) {
    if (!in.is_object()) return {};
    auto it = in.find(key);
    return it != in.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Counts the elements whatever their type, so entries that are not usable ids are included.
std::size_t count(const json& in, const char* key) {
    if (!in.is_object()) return 0;
    auto it = in.find(key);
    return it != in.end() && it->is_array() ? it->size() : 0;
}

// Shortest decimal form without exponent: 120 prints as 120, 12.5 as 12.5.
std::string num(const json& in, const char* key) {
    if (!in.is_object()) return "?";
    auto it = in.find(key);
    if (it == in.end() || !it->is_number()) return "?";
    const double v = it->get<double>();
    if (!std::isfinite(v)) return "?";
    // Fixed notation can be long: the largest double has 309 digits and very small ones take over
    // 320 characters, so 400 bytes hold any finite value.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "?";
    return std::string(buf, r.ptr);
}

// The replace handler puts U+FFFD in place of invalid UTF-8; with the default strict handler dump
// would throw on it.
std::string compact(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

std::string browser_target(const json& in) {
    if (!in.is_object()) return {};
    // "ref" wins whenever the key is there, whatever its type: the string "e5" shows as e5, the
    // number 12 as #12. "selector" and "text_match" count only as strings; otherwise the search
    // goes on.
    if (auto it = in.find("ref"); it != in.end())
        return it->is_string() ? it->get<std::string>() : "#" + compact(*it);
    if (auto it = in.find("selector"); it != in.end() && it->is_string())
        return it->get<std::string>();
    if (auto it = in.find("text_match"); it != in.end() && it->is_string())
        return "\"" + it->get<std::string>() + "\"";
    return {};
}

std::string join_strings(const json& in, const char* key, std::string_view sep) {
    std::string out;
    if (!in.is_object()) return out;
    auto it = in.find(key);
    if (it == in.end() || !it->is_array()) return out;
    // Tracks the first string rather than the first element, so that skipped elements leave no
    // stray separator: [7, "A", "B"] with ", " gives "A, B".
    bool first = true;
    for (const auto& e : *it) {
        if (!e.is_string()) continue;
        if (!first) out += sep;
        out += e.get<std::string>();
        first = false;
    }
    return out;
}

std::string run_steps(const json& in) {
    std::string out;
    if (!in.is_object()) return out;
    auto it = in.find("steps");
    if (it == in.end() || !it->is_array()) return out;
    bool first = true;
    for (const auto& step : *it) {
        if (!step.is_object()) continue;
        auto t = step.find("tool");
        // A step without a string "tool" is passed over together with its arrow.
        if (t == step.end() || !t->is_string()) continue;
        if (!first) out += " → ";
        out += t->get<std::string>();
        first = false;
    }
    return out;
}

// The name alone decides the shape of the text. Fixed signs stay when an argument is missing: grep
// for "foo" without a path gives "/foo/ ", trailing blank included.
std::string raw_text(std::string_view name, const json& in) {
    if (one_of(name,
               {"read_file", "edit_file", "write_file", "multi_edit", "delete_path", "list_dir"}))
        return str(in, "path");
    if (name == "glob") return str(in, "pattern");
    if (name == "grep") return "/" + str(in, "pattern") + "/ " + str(in, "path");
    if (name == "move_path") return str(in, "from") + " → " + str(in, "to");
    if (name == "shell") {
        std::string s = str(in, "command");
        if (in.is_object()) {
            auto it = in.find("background");
            // The type is tested first because get<bool> throws on a value that is not a boolean.
            if (it != in.end() && it->is_boolean() && it->get<bool>()) s += " (background)";
        }
        return s;
    }
    if (one_of(name, {"shell_output", "shell_kill"})) return str(in, "id");
    if (one_of(name, {"web_search", "session_search"})) return str(in, "query");
    if (one_of(name, {"web_fetch", "browser_open", "browser_navigate"})) return str(in, "url");
    if (name == "image_generate") return str(in, "prompt");
    if (one_of(name, {"text_to_speech", "computer_type"})) return str(in, "text");
    if (name == "memory") return str(in, "action") + " " + str(in, "content");
    if (one_of(name, {"skill_view", "skill_save", "computer_open_app"})) return str(in, "name");
    if (name == "schedule_create") return str(in, "name") + ": " + str(in, "prompt");
    if (name == "send_message") return str(in, "platform") + ": " + str(in, "text");
    if (name == "browser_read") return str(in, "selector");
    if (name == "browser_click") return browser_target(in);
    if (name == "browser_type") return browser_target(in) + ": " + str(in, "text");
    if (name == "browser_fill") return str(in, "ref") + ": " + str(in, "text");
    if (name == "browser_press") return str(in, "key");
    if (name == "browser_scroll") return str(in, "direction");
    if (name == "browser_handoff") return str(in, "reason");
    if (one_of(name, {"browser_adopt_tab", "browser_focus_user_tab"})) return str(in, "tabId");
    if (name == "browser_restore_closed_tabs") return str(in, "batchId");
    if (name == "browser_prompt_respond") return str(in, "promptId") + " " + str(in, "action");
    if (name == "browser_run_steps") return run_steps(in);
    if (name == "browser_list_user_tabs") {
        std::string out;
        // The filters appear in this fixed order, and a blank goes only between those that have
        // text.
        for (const char* key : {"query", "domain", "duplicates"}) {
            std::string v = str(in, key);
            if (v.empty()) continue;
            if (!out.empty()) out += " ";
            out += v;
        }
        return out;
    }
    if (one_of(name, {"browser_close_user_tabs", "browser_ungroup_user_tabs"})) {
        // The number of ids stands in for the ids: three of them with the reason "done" give "3
        // tabs: done", without a reason "3 tabs".
        std::string n = std::to_string(count(in, "tabIds"));
        std::string reason = str(in, "reason");
        return reason.empty() ? n + " tabs" : n + " tabs: " + reason;
    }
    if (name == "browser_group_user_tabs") {
        std::string n = std::to_string(count(in, "tabIds"));
        std::string title = str(in, "title");
        // The title leads here, as in "Work (3 tabs)".
        return title.empty() ? n + " tabs" : title + " (" + n + " tabs)";
    }
    // A coordinate that is not a number shows as "?", so x 120 without y gives "(120, ?)".
    if (one_of(name, {"computer_move", "computer_click", "computer_scroll"}))
        return "(" + num(in, "x") + ", " + num(in, "y") + ")";
    if (name == "computer_drag") return std::to_string(count(in, "path")) + " points";
    if (name == "computer_key") return str(in, "keys");
    if (name == "computer_screenshot") return str(in, "display");
    if (name == "computer_request_access") return join_strings(in, "apps", ", ");
    // Listed so that they show nothing; otherwise their input would fall through to the JSON
    // below.
    if (one_of(name, {"browser_screenshot", "browser_snapshot", "browser_close",
                      "browser_wait_for_control", "browser_prompt_list", "browser_list_closed_tabs",
                      "computer_list_apps"}))
        return {};
    return compact(in);
}

}  // namespace

std::string tool_call_summary(std::string_view name, const nlohmann::json& input) {
    std::string text = raw_text(name, input);
    // Working on bytes before the UTF-8 check is sound, since no byte of a longer UTF-8 character
    // equals a line break. "\r\n" becomes two blanks.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    // Comes before the counting and cutting below, which work on characters and not on bytes.
    if (!util::utf8_valid(text)) text = util::utf8_lossy(text);
    if (util::utf8_count(text) <= kSummaryMaxChars) return text;
    std::string out(util::utf8_cut_chars(text, kSummaryMaxChars));
    // The ellipsis comes on top of the limit, so a cut summary has up to 161 characters.
    out += "…";
    return out;
}

}  // namespace vantrel::native

#include "tools/agent_tools.hpp"

#include <array>
#include <exception>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "store/search.hpp"
#include "store/skills.hpp"
#include "tools/memory_tool.hpp"
#include "tools/providers.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace vantrel::tools {
namespace {

using model::tool_error;
using model::tool_ok;
using nlohmann::json;

constexpr std::array<std::string_view, 12> kAgentTools = {
    "memory",          "skill_view",    "skill_save",      "session_search",
    "schedule_create", "schedule_list", "schedule_delete", "send_message",
    "mail_search",     "mail_read",     "mail_draft",      "calendar_events"};

constexpr std::size_t kSearchLimit = 12;

bool is_mail_tool(std::string_view name) {
    return name == "mail_search" || name == "mail_read" || name == "mail_draft" ||
           name == "calendar_events";
}

json typed_schema(const char* type) {
    return {{"type", type}};
}

json with_enum(std::vector<std::string> values) {
    json p = typed_schema("string");
    p["enum"] = std::move(values);
    return p;
}

json tool_def(const char* name, const char* description, json properties,
              std::vector<std::string> required) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    return {{"name", name}, {"description", description}, {"input_schema", std::move(schema)}};
}

model::ToolOutput skill_view(const core::Core& core, const json& args) {
    auto text = store::read_skill(core.workspace, text_arg(args, "name").value_or(""));
    if (!text) return tool_error(text.error().message);
    return tool_ok(std::move(*text));
}

// Known key formats, each with enough of its random part that a prefix quoted in prose
// ("your sk-ant- key") does not count; a match counts only with a digit and a letter in it,
// as random key text has and words joined by hyphens ("sk-learn-pipeline-…") do not.
constexpr const char* kKeyFormats =
    R"((?<![A-Za-z0-9])(?:)"
    R"(sk-[A-Za-z0-9_-]{20,})"
    R"(|gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{22,})"
    R"(|xox[abeprs]-[A-Za-z0-9-]{10,})"
    R"(|(?:sk|pk|rk)_live_[A-Za-z0-9]{16,})"
    R"(|AKIA[0-9A-Z]{16}|AIza[0-9A-Za-z_-]{35})"
    R"(|[0-9]{8,10}:[A-Za-z0-9_-]{35})"
    R"(|eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}))";
constexpr const char* kPrivateKeyArmour = R"(-----BEGIN[A-Z ]*PRIVATE KEY-----)";

// A key name, then ":" or "=" (and perhaps "Bearer"), then the value (group 1).
constexpr const char* kNamedValue =
    R"((?i)(?:api[_-]?key|secret|token|passw(?:or)?d|access[_-]?key|auth(?:[_-]?token|orization))[a-z0-9_-]*)"
    R"(["']?[ \t]*[:=][ \t]*["']?(?:bearer[ \t]+)?([A-Za-z0-9+/_.=~-]{16,}))";

bool has_digit_and_letter(std::string_view s) {
    bool digit = false, letter = false;
    for (unsigned char c : s) {
        digit = digit || (c >= '0' && c <= '9');
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return digit && letter;
}

const util::Regex& compiled(const char* pattern) {
    // Both patterns are constants of this file: a failure to compile is a fault of the build.
    static std::mutex mu;
    static std::map<const char*, util::Regex> cache;  // guarded by mu
    std::lock_guard lock(mu);
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(pattern, *util::Regex::compile(pattern)).first;
    return it->second;
}

model::ToolOutput skill_save(const core::Core& core, const json& args,
                             const rt::CancelToken& cancel) {
    const std::string name = text_arg(args, "name").value_or("");
    const std::string description = text_arg(args, "description").value_or("");
    std::string body;
    if (args.is_object())
        if (auto it = args.find("body"); it != args.end() && it->is_string())
            body = it->get<std::string>();
    // Skills are offered to every agent in every later prompt, so no secret's value goes in.
    if (holds_secret_value(description) || holds_secret_value(body))
        return tool_error(kSkillSecretRefused);
    // In its turn with the user's commands on the skill: the last to come is the one kept.
    auto saved = store::save_skill_in_turn(core.workspace, name, description, body, cancel);
    if (!saved) return tool_error(saved.error().message);
    return tool_ok("Saved skill " + saved->name);
}

model::ToolOutput session_search(const core::Core& core, const json& args) {
    auto hits = store::search_messages(core, text_arg(args, "query").value_or(""),
                                       static_cast<std::int64_t>(kSearchLimit));
    if (!hits) return tool_error(hits.error().message);
    if (hits->empty()) return tool_ok("No matches.");
    std::string out;
    for (const auto& line : store::format_search_hits(*hits)) {
        if (!out.empty()) out += "\n";
        out += line;
    }
    return tool_ok(std::move(out));
}

}  // namespace

bool holds_secret_value(std::string_view text) {
    if (compiled(kPrivateKeyArmour).is_match(text)) return true;
    for (auto [pattern, group] : {std::pair{kKeyFormats, 0}, std::pair{kNamedValue, 1}}) {
        auto found = compiled(pattern).find_all(text);
        if (!found) return true;  // a text too odd to screen is not saved
        for (const auto& m : *found)
            if (has_digit_and_letter(m.group(text, group))) return true;
    }
    return false;
}

bool is_agent_tool(std::string_view name) {
    for (auto n : kAgentTools)
        if (n == name) return true;
    return false;
}

std::optional<std::string> text_arg(const json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const std::string_view trimmed = util::trim(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::vector<store::JsonValue> agent_tool_definitions() {
    json weekdays = typed_schema("array");
    weekdays["items"] = typed_schema("string");
    std::vector<store::JsonValue> out = {
        tool_def(
            "memory",
            "Keep durable facts across sessions. target 'user' is about the user (preferences, "
            "role, style); 'memory' is notes about projects, environment and lessons learned. "
            "Actions: add (content), replace (id, content), remove (id), list. Never store "
            "secrets.",
            {{"action", with_enum({"add", "replace", "remove", "list"})},
             {"target", with_enum({"memory", "user"})},
             {"id", typed_schema("integer")},
             {"content", typed_schema("string")}},
            {"action"}),
        tool_def("skill_view",
                 "Load the full instructions of a saved skill by name (see the Skills list in the "
                 "system prompt).",
                 {{"name", typed_schema("string")}}, {"name"}),
        tool_def("skill_save",
                 "Save or update a reusable procedure as a skill (SKILL.md). Use after finishing a "
                 "complex task you may repeat. name: lowercase-hyphenated; description: one line "
                 "saying when to use it; body: markdown steps.",
                 {{"name", typed_schema("string")},
                  {"description", typed_schema("string")},
                  {"body", typed_schema("string")}},
                 {"name", "description", "body"}),
        tool_def("session_search",
                 "Full-text search over earlier conversations on this computer. Returns matching "
                 "snippets with session titles.",
                 {{"query", typed_schema("string")}}, {"query"}),
        tool_def(
            "schedule_create",
            "Schedule a recurring task that Vantrel runs while the app is open. kind: interval "
            "(every interval_min minutes, min 5), daily (time HH:MM local), weekly (time + "
            "weekdays like ['mon','fri']). deliver: notify (desktop notification), or telegram, "
            "discord, slack, signal or email (chat_id of a paired chat; Signal Note to Self is "
            "\"self\", email chat_id is the address).",
            {{"name", typed_schema("string")},
             {"prompt", typed_schema("string")},
             {"kind", with_enum({"interval", "daily", "weekly"})},
             {"interval_min", typed_schema("integer")},
             {"time", typed_schema("string")},
             {"weekdays", weekdays},
             {"deliver", with_enum({"notify", "telegram", "discord", "slack", "signal", "email"})},
             {"chat_id", typed_schema("string")}},
            {"name", "prompt", "kind"}),
        tool_def("schedule_list", "List scheduled tasks with their next run time.", json::object(),
                 {}),
        tool_def("schedule_delete", "Delete a scheduled task by id.",
                 {{"id", typed_schema("string")}}, {"id"}),
        tool_def(
            "send_message",
            "Send a message to a paired Telegram, Discord, Slack, Signal or email chat (the "
            "user's own bot). Omit chat_id to use the most recent paired chat on that platform.",
            {{"platform", with_enum({"telegram", "discord", "slack", "signal", "email"})},
             {"chat_id", typed_schema("string")},
             {"text", typed_schema("string")}},
            {"platform", "text"}),
    };
    for (auto& d : tool_providers().mail_definitions()) out.push_back(std::move(d));
    return out;
}

model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core, const std::string& name,
                                 const json& args) {
    return run_agent_tool(core, name, args, core ? core->quit : rt::CancelToken());
}

model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core, const std::string& name,
                                 const json& args, const rt::CancelToken& cancel) {
    try {
        const ToolProviders providers = tool_providers();
        if (is_mail_tool(name)) return providers.mail_tool(core, cancel, name, args);
        if (name == "memory") return memory_tool(*core, args);
        if (name == "skill_view") return skill_view(*core, args);
        if (name == "skill_save") return skill_save(*core, args, cancel);
        if (name == "session_search") return session_search(*core, args);
        if (name == "schedule_create" || name == "schedule_list" || name == "schedule_delete")
            return providers.schedule_tool(core, name, args);
        if (name == "send_message") return providers.send_message(core, name, args);
        return tool_error("Unknown tool " + name);
    } catch (const std::exception& e) {
        return tool_error(std::string("Tool task failed: ") + e.what());
    }
}

}  // namespace vantrel::tools

// The agent tools: memory, skills, session search, schedules, messages to paired chats and
// the mail tools handed on. They need no run: only the application state and the arguments.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/tool_port.hpp"
#include "store/json_value.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::tools {

inline constexpr const char* kSkillSecretRefused =
    "That looks like a secret. Skills must not hold passwords, keys or tokens.";

// True when the text holds what looks like a secret's value: a key in a known format (model
// provider, GitHub, Slack, Stripe, AWS, Google, Telegram bot, JSON web token, PEM private key),
// or a long token written after a key name ("api_key=…", "token: …"). A key's name alone, a
// placeholder ("<your key>", "YOUR_API_KEY") or a product's name is ordinary text.
bool holds_secret_value(std::string_view text);

// memory, skill_view, skill_save, session_search, schedule_create, schedule_list,
// schedule_delete, send_message, mail_search, mail_read, mail_draft, calendar_events.
bool is_agent_tool(std::string_view name);

// The eight definitions, then the mail tools' when mail is built; a fresh list every call.
std::vector<store::JsonValue> agent_tool_definitions();

// One call; the success or error text as a ToolOutput. Never throws. The mail tools' waits
// on their servers end when `cancel` fires (the program's quit when none is given).
model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core, const std::string& name,
                                 const nlohmann::json& args);
model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core, const std::string& name,
                                 const nlohmann::json& args, const rt::CancelToken& cancel);

// The trimmed text under key, when args is an object, the value a JSON string and the
// trimmed text not empty.
std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key);

}  // namespace vantrel::tools

#include "tools/memory_tool.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "store/memories.hpp"
#include "tools/agent_tools.hpp"
#include "tools/args.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools {
namespace {

using model::tool_error;
using model::tool_ok;

// Prefixes of Anthropic, OpenAI project, our own account, Stripe live, GitHub and Slack bot
// keys, a PEM armour line, and three ways of writing a secret down.
constexpr std::array<std::string_view, 10> kSecretMarkers = {
    "sk-ant-", "sk-proj-",   "quorv",     "pk_live",  "ghp_",
    "xoxb-",   "-----begin", "password:", "api_key=", "bot token"};

model::ToolOutput list(const core::Core& core) {
    auto all = store::list_memories(core);
    if (!all) return tool_error(all.error().message);
    if (all->empty()) return tool_ok("Memory is empty.");
    std::string out;
    for (const auto& m : *all) {
        if (!out.empty()) out += "\n";
        out += "[" + std::to_string(m.id) + "] (" + m.target + ") " + m.content;
    }
    return tool_ok(std::move(out));
}

}  // namespace

bool looks_like_secret(std::string_view text) {
    const std::string lower = util::to_lower(text);
    for (auto marker : kSecretMarkers)
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

model::ToolOutput memory_tool(const core::Core& core, const nlohmann::json& args) {
    const std::string action = text_arg(args, "action").value_or("list");
    const std::string target = text_arg(args, "target") == "user" ? "user" : "memory";

    if (action == "list") return list(core);
    if (action == "remove") {
        const auto id = int_arg(args, "id");
        if (!id) return tool_error("id is required");
        auto removed = store::delete_memory(core, *id);
        if (!removed) return tool_error(removed.error().message);
        const std::string n = std::to_string(*id);
        return *removed ? tool_ok("Removed [" + n + "]") : tool_error("No memory [" + n + "]");
    }
    if (action != "add" && action != "replace")
        return tool_error("Unknown memory action " + action);

    const auto content = text_arg(args, "content");
    if (!content) return tool_error("content is required");
    const std::string text = util::utf8_valid(*content) ? *content : util::utf8_lossy(*content);
    if (util::utf8_count(text) > kMaxMemoryChars)
        return tool_error("Keep each memory under " + std::to_string(kMaxMemoryChars) +
                          " characters");
    if (looks_like_secret(text)) return tool_error(kMemorySecretRefused);

    if (action == "add") {
        auto added = store::add_memory(core, target, text);
        if (!added) return tool_error(added.error().message);
        return tool_ok("Remembered [" + std::to_string(added->id) + "]");
    }
    const auto id = int_arg(args, "id");
    if (!id) return tool_error("id is required");
    auto updated = store::update_memory(core, *id, text);
    if (!updated) return tool_error(updated.error().message);
    const std::string n = std::to_string(*id);
    return *updated ? tool_ok("Updated [" + n + "]") : tool_error("No memory [" + n + "]");
}

}  // namespace vantrel::tools

#include "tools/providers.hpp"

#include <mutex>
#include <shared_mutex>

namespace vantrel::tools {
namespace {

ToolProviders defaults() {
    ToolProviders p;
    p.bridge_in_use = [] { return false; };
    p.bridge_definitions = [] { return std::vector<store::JsonValue>{}; };
    p.bridge_call = [](const std::shared_ptr<core::Core>&, const core::ToolContext&,
                       const std::string&, const std::string& name, const store::JsonValue&) {
        auto na = not_available(name);
        return BridgedOutput{na.text, {}, true};
    };
    p.start_bridge_reaper = [] {};
    p.computer_definitions = [] { return std::vector<store::JsonValue>{}; };
    p.mail_definitions = [] { return std::vector<store::JsonValue>{}; };
    auto agent_na = [](const std::shared_ptr<core::Core>&, const std::string& name,
                       const store::JsonValue&) { return not_available(name); };
    p.mail_tool = [](const std::shared_ptr<core::Core>&, const rt::CancelToken&,
                     const std::string& name,
                     const store::JsonValue&) { return not_available(name); };
    p.schedule_tool = agent_na;
    p.send_message = agent_na;
    p.user_mcp_tool =
        [](const std::shared_ptr<core::Core>&, const core::ToolContext&, const std::string&,
           const store::JsonValue&) -> std::optional<model::ToolOutput> { return std::nullopt; };
    p.connector_tool = [](const std::shared_ptr<core::Core>&, const core::ToolContext&,
                          const std::string& name,
                          const store::JsonValue&) { return not_available(name); };
    return p;
}

struct State {
    std::shared_mutex mu;
    ToolProviders providers = defaults();  // guarded by mu
};

State& state() {
    static State s;
    return s;
}

template <typename F>
void keep(F& into, F& from) {
    if (from) into = std::move(from);
}

}  // namespace

model::ToolOutput not_available(std::string_view name) {
    return model::tool_error(std::string(name) + " is not available in this build");
}

ToolProviders tool_providers() {
    auto& s = state();
    std::shared_lock lock(s.mu);
    return s.providers;
}

void set_tool_providers(ToolProviders p) {
    auto& s = state();
    std::unique_lock lock(s.mu);
    auto& cur = s.providers;
    keep(cur.bridge_in_use, p.bridge_in_use);
    keep(cur.bridge_definitions, p.bridge_definitions);
    keep(cur.bridge_call, p.bridge_call);
    keep(cur.start_bridge_reaper, p.start_bridge_reaper);
    keep(cur.computer_definitions, p.computer_definitions);
    keep(cur.mail_definitions, p.mail_definitions);
    keep(cur.mail_tool, p.mail_tool);
    keep(cur.schedule_tool, p.schedule_tool);
    keep(cur.send_message, p.send_message);
    keep(cur.user_mcp_tool, p.user_mcp_tool);
    keep(cur.connector_tool, p.connector_tool);
}

void reset_tool_providers() {
    auto& s = state();
    std::unique_lock lock(s.mu);
    s.providers = defaults();
}

}  // namespace vantrel::tools

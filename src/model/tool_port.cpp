/*
 * Keeps one process-wide port behind an atomic shared pointer, with a tool-less fallback in place
 * from first use. Readers get shared ownership, so a port fetched by a run stays alive even if
 * another is installed meanwhile.
 */
#include "model/tool_port.hpp"

#include <atomic>

#include "core/settings.hpp"

namespace vantrel::model {
namespace {

class NoTools final : public ToolPort {
  public:
    std::vector<store::JsonValue> tool_list(const core::ToolsConfig&, bool) override { return {}; }
    ToolOutput execute(const std::shared_ptr<core::Core>&, const core::ToolContext&,
                       const ToolCall& call) override {
        return tool_error("Unknown tool " + call.name);
    }
    ToolOutput run_agent_tool(const std::shared_ptr<core::Core>&, const std::string& name,
                              const store::JsonValue&) override {
        return tool_error("Unknown tool " + name);
    }
};

std::shared_ptr<ToolPort>& default_port() {
    // Built on first call and then shared, so restoring the default reuses the same object.
    static std::shared_ptr<ToolPort> port = std::make_shared<NoTools>();
    return port;
}

// Installed once at start and read by every run; atomic so a test may swap it.
std::atomic<std::shared_ptr<ToolPort>>& installed() {
    static std::atomic<std::shared_ptr<ToolPort>> port{default_port()};
    return port;
}

}  // namespace

std::shared_ptr<ToolPort> tool_port() {
    return installed().load();
}

void install_tool_port(std::shared_ptr<ToolPort> port) {
    // Null is replaced here, so callers of tool_port() can use the result without a null check.
    installed().store(port ? std::move(port) : default_port());
}

}  // namespace vantrel::model

// Where the rest of the app reaches the connector: the executor's "quorvane__" calls, the
// hosted media tools and the engine's connector tool list.
#include <nlohmann/json.hpp>

#include <mutex>

#include "core/core.hpp"
#include "mcp/connector.hpp"
#include "tools/media/media.hpp"
#include "tools/providers.hpp"

namespace vantrel::mcp {
namespace {

// Stands in for an empty text on the executor's route only; ConnectorMedia hands an empty text on
// as it is.
constexpr const char* kNoOutput = "(no output)";

std::mutex g_mu;
// Weak, so this global does not keep the state alive: once the last owner is gone, attached()
// gives null and media calls answer "not connected".
std::weak_ptr<core::ConnectorState> g_state;  // guarded by g_mu; the app's connector

// Returns an owning pointer, so the state outlives the call that uses it although g_mu is released
// on return.
std::shared_ptr<core::ConnectorState> attached() {
    std::lock_guard lock(g_mu);
    return g_state.lock();
}

class ConnectorMedia final : public tools::media::HostedMedia {
  public:
    // Looks only at the stored tokens, not at whether a state is attached, so call_tool still has
    // to test for one.
    bool ready(const core::AppConfig&) override { return connector_tokens_present(); }
    std::expected<ToolResult, std::string> call_tool(const std::string& name,
                                                     const nlohmann::json& args,
                                                     const rt::CancelToken& cancel) override {
        auto state = attached();
        if (!state) return std::unexpected(std::string(kConnectorNotConnected));
        auto r = connector_call_tool(name, args, *state, &cancel);
        if (!r) return std::unexpected(r.error());
        return ToolResult{std::move(r->text), r->is_error};
    }
};

// Failures come back as error outputs the model can read. The state comes from the Core here, not
// from g_state.
model::ToolOutput call_route(const std::shared_ptr<core::Core>& core, const core::ToolContext& ctx,
                             const std::string& name, const store::JsonValue& args) {
    // The fallback for a name the run's map does not list: "quorvane__search" is called as
    // "search".
    std::string hosted = strip_connector_prefix(name);
    // The engine may have offered a cleaned name; its route knows the server's own.
    if (ctx.connector_tools)
        if (auto it = ctx.connector_tools->find(name); it != ctx.connector_tools->end())
            hosted = it->second;
    // Must come before the dereference below; either pointer may be null.
    if (!core || !core->connector) return model::tool_error(kConnectorNotConnected);
    auto r = connector_call_tool(hosted, *args, *core->connector, &ctx.cancel);
    if (!r) return model::tool_error(r.error());
    model::ToolOutput out;
    out.text = r->text.empty() ? std::string(kNoOutput) : std::move(r->text);
    out.is_error = r->is_error;
    return out;
}

}  // namespace

void attach_connector(const std::shared_ptr<core::ConnectorState>& state) {
    std::lock_guard lock(g_mu);
    g_state = state;
}

void install_connector() {
    // A second call does nothing, so providers set in the meantime are not overwritten.
    static std::once_flag once;
    std::call_once(once, [] {
        tools::ToolProviders p;
        p.connector_tool = call_route;
        tools::set_tool_providers(std::move(p));
        tools::media::set_hosted_media(std::make_shared<ConnectorMedia>());
    });
}

}  // namespace vantrel::mcp

#include "tools/tool_body.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

namespace vantrel::tools {
namespace {

// Filled at start and read by every call afterwards.
struct Registry {
    std::shared_mutex mu;
    std::map<std::string, ToolBody, std::less<>> bodies;  // guarded by mu
    DangerousTest dangerous;                              // guarded by mu
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_tool_body(std::string name, ToolBody body) {
    auto& r = registry();
    std::unique_lock lock(r.mu);
    r.bodies[std::move(name)] = std::move(body);
}

const ToolBody* find_tool_body(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mu);
    auto it = r.bodies.find(name);
    // Entries are never erased, so the pointer stays valid after the lock is released.
    return it == r.bodies.end() ? nullptr : &it->second;
}

model::ToolOutput run_tool_body(std::string_view name, const nlohmann::json& args,
                                const CallContext& ctx) {
    const ToolBody* body = find_tool_body(name);
    if (!body || !*body)
        return model::tool_error(std::string(name) + " is not available in this build");
    try {
        return (*body)(args, ctx);
    } catch (const std::exception& e) {
        return model::tool_error(std::string("Tool task failed: ") + e.what());
    }
}

void register_dangerous_test(DangerousTest test) {
    auto& r = registry();
    std::unique_lock lock(r.mu);
    r.dangerous = std::move(test);
}

bool is_dangerous_command(std::string_view command) {
    auto& r = registry();
    std::shared_lock lock(r.mu);
    return r.dangerous ? r.dangerous(command) : false;
}

}  // namespace vantrel::tools

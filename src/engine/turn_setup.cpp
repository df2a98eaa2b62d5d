/*
 * Assembles what one native agent turn runs on: its tool list, system prompt, stored history and
 * the state kept for the turn. prepare_native_turn drives it, starting from the built-in tools and
 * letting the connector and the user's MCP servers append theirs to the same vector. Both steps
 * also write their routing tables into the tool context, because tools are offered under cleaned
 * names and the real name has to stay reachable. A connector or server that fails becomes a notice
 * and the turn goes on without it.
 */
#include "engine/turn_setup.hpp"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/events.hpp"
#include "engine/account_port.hpp"
#include "engine/mcp_port.hpp"
#include "engine/sub_agent.hpp"
#include "engine/tool_port.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "util/utf8.hpp"

namespace vantrel::engine {
namespace {

// An underscore is not accepted here, yet it survives cleaning, because clean_tool_name replaces a
// refused character with that same underscore.
bool is_name_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Cleans `tool` character by character onto `prefix`, stopping at 64 bytes. Everything
// appended is ASCII, so the cut never splits a character.
std::string clean_tool_name(std::string prefix, std::string_view tool) {
    std::size_t i = 0;
    while (i < tool.size() && prefix.size() < kMaxToolNameBytes) {
        // Each round consumes a whole code point, so a multi-byte character becomes one
        // underscore: "a.é" comes out as "a__".
        char32_t c = util::utf8_next(tool, i);
        prefix += is_name_char(c) ? static_cast<char>(c) : '_';
    }
    // The loop stops at the limit by itself, so this cut matters only when the prefix alone is
    // already too long; then nothing of the tool name remains.
    if (prefix.size() > kMaxToolNameBytes) prefix.resize(kMaxToolNameBytes);
    return prefix;
}

nlohmann::json definition(std::string name, std::string description,
                          const store::JsonValue& schema) {
    nlohmann::json def;
    def["name"] = std::move(name);
    def["description"] = std::move(description);
    def["input_schema"] = *schema;
    return def;
}

// The notice of a connector failure: its code, or CONNECTOR_ERROR when it has none.
core::ev::Notice connector_notice(const AppError& e) {
    return {e.code.empty() ? std::string("CONNECTOR_ERROR") : e.code, e.message};
}

// Adds the connector's tools; answers whether any was added.
bool add_connector_tools(const NativeTurnInput& in, core::ToolContext& ctx,
                         std::vector<store::JsonValue>& tools) {
    auto port = mcp_port();
    // Missing tokens mean the connector is not set up, which is no failure and therefore gives no
    // notice.
    if (!port->connector_tokens_present(in.core)) return false;
    auto listed = port->connector_list_tools(in.core);
    if (!listed) {
        core::publish_agent_event(*in.core, ctx, connector_notice(listed.error()));
        return false;
    }
    // Copies of the context, such as those the MCP connect tasks take, share this one table.
    auto routes = std::make_shared<std::map<std::string, std::string>>();
    for (const auto& t : *listed) {
        std::string offered = connector_tool_name(t.name);
        // Names that differ only in replaced characters, such as "a.b" and "a_b", clean to the
        // same text; skipping the later one keeps one target for each offered name.
        if (!routes->emplace(offered, t.name).second) continue;  // first one wins
        tools.emplace_back(
            definition(offered, "[Quorvane, uses credits] " + t.description, t.input_schema));
    }
    if (routes->empty()) return false;
    ctx.connector_tools = std::move(routes);
    return true;
}

// Connects all enabled servers at the same time, then collects the answers in settings order. The
// tool order and the winner of a name clash therefore do not depend on which server answers first.
void add_user_mcp_tools(const NativeTurnInput& in, core::ToolContext& ctx,
                        std::vector<store::JsonValue>& tools) {
    std::vector<const core::McpServerConfig*> servers;
    for (const auto& s : in.settings.mcp_servers)
        if (s.enabled) servers.push_back(&s);
    if (servers.empty()) return;

    using Connected = std::expected<McpServerConnection, std::string>;
    auto port = mcp_port();
    std::vector<std::shared_ptr<rt::Oneshot<Connected>>> pending;
    for (const auto* s : servers) {
        auto slot = rt::Oneshot<Connected>::make();
        pending.push_back(slot);
        // The task holds its own copies of the server entry and the context, so it does not rely
        // on references into this call.
        rt::spawn("mcp-connect", [slot, port, core = in.core, server = *s, ctx] {
            try {
                slot->send(port->connect_user_server(core, server, ctx));
            } catch (const std::exception& e) {
                // Turns the exception into an ordinary error result, so the collecting loop can
                // report its text under the server's name.
                slot->send(std::unexpected(std::string(e.what())));
            }
            slot->close();
        });
    }

    std::map<std::string, std::shared_ptr<McpConnection>> connections;
    std::map<std::string, McpRoute> routes;
    std::vector<core::ev::Notice> failures;
    rt::CancelToken never_cancelled;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string& name = servers[i]->name;
        auto got = pending[i]->wait(never_cancelled);
        if (!got) {
            failures.push_back({"MCP_SERVER_FAILED", name + ": the connection task ended"});
            continue;
        }
        // The outer check covers a task that delivered nothing; this one covers a task that
        // delivered an error.
        if (!*got) {
            failures.push_back({"MCP_SERVER_FAILED", name + ": " + got->error()});
            continue;
        }
        // Kept even when the server lists no tools or all its names are already taken.
        connections[name] = (*got)->connection;
        for (const auto& t : (*got)->tools) {
            std::string offered = mcp_tool_name(name, t.name);
            if (routes.contains(offered)) continue;  // first one wins
            routes.emplace(offered, McpRoute{name, t.name});
            tools.emplace_back(
                definition(offered, "[" + name + " MCP] " + t.description, t.input_schema));
        }
    }
    for (auto& n : failures) core::publish_agent_event(*in.core, ctx, std::move(n));
    // Reached even if every connection failed, then with empty tables; only having no enabled
    // server leaves user_mcp as it was.
    ctx.user_mcp = port->make_user_mcp_set(std::move(connections), std::move(routes));
}

}  // namespace

// Server "files" with tool "read.me" gives "mcp__files__read_me".
std::string mcp_tool_name(std::string_view server, std::string_view tool) {
    return clean_tool_name("mcp__" + std::string(server) + "__", tool);
}

std::string connector_tool_name(std::string_view tool) {
    return clean_tool_name(std::string(kConnectorPrefix), tool);
}

std::vector<store::JsonValue> without_computer_tools(std::span<const store::JsonValue> tools) {
    std::vector<store::JsonValue> out;
    for (const auto& t : tools) {
        const auto& def = *t;
        if (def.is_object()) {
            // The string check has to come before get_ref, which throws on another type. Entries
            // without a usable name are kept.
            auto it = def.find("name");
            if (it != def.end() && it->is_string() &&
                it->get_ref<const std::string&>().starts_with("computer_"))
                continue;
        }
        out.push_back(t);
    }
    return out;
}

std::int64_t latest_user_message_id(std::span<const store::Message> rows) {
    // The order of the rows does not matter, and 0 means there is no user message. User rows 3 and
    // 4 around an assistant row 5 give 4.
    std::int64_t id = 0;
    for (const auto& m : rows)
        if (m.role == "user") id = std::max(id, m.id);
    return id;
}

Result<PreparedTurn> prepare_native_turn(const NativeTurnInput& in) {
    core::Core& core = *in.core;
    PreparedTurn out;
    out.context = in.context;
    // An alias into the result, so whatever the tool steps set in the context is returned to the
    // caller.
    core::ToolContext& ctx = out.context;

    bool signed_in = account_port()->current_user(core).has_value();
    auto tools = tool_port()->tool_list(in.settings.tools, ctx.external_origin());
    bool cloud_services = false;
    if (signed_in && in.settings.connector_enabled)
        cloud_services = add_connector_tools(in, ctx, tools);
    add_user_mcp_tools(in, ctx, tools);

    auto memories = VTRY(store::list_memories(core));
    // Built after the connector step because the prompt callback is told whether cloud services
    // are available; without a callback the soul setting is the whole prompt.
    std::string system_prompt =
        in.system_prompt ? in.system_prompt(memories, cloud_services) : in.settings.soul;
    tools.push_back(delegate_task_definition());

    auto messages = VTRY(store::load_session_messages(core, ctx.session_id));
    out.turn = std::make_shared<TurnShared>(core.data_dir, ctx.session_id,
                                            latest_user_message_id(messages));
    out.turn->system_prompt = std::move(system_prompt);
    // Has to run before the next line, which moves the full list away.
    out.turn->tools_for_sub_agents = without_computer_tools(tools);
    out.turn->tools = std::move(tools);
    out.turn->backend = in.backend;
    out.history = store::load_history(messages, core.workspace);
    return out;
}

}  // namespace vantrel::engine

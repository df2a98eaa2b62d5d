/*
 * Gathers what a native turn works with: the tool list, the system prompt, the shared turn state
 * and the history. prepare_native_turn fills its own copy of the run context, into which the
 * connector and MCP steps put the tables that lead from an offered tool name back to the real one.
 * The order matters: the connector's outcome feeds the system prompt, and both tool lists are
 * stored after the last tool is added. A connector or server that reports an error costs only its
 * own tools, while a failure to read memories or messages ends the preparation.
 */
#include "native/turn_setup.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/events.hpp"
#include "model/account_port.hpp"
#include "model/mcp_port.hpp"
#include "model/tool_port.hpp"
#include "native/sub_agent.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "store/agents.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::native {
namespace {

// "_" is not listed and yet survives, because clean_tool_name writes "_" for whatever fails this
// test.
bool is_name_char(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Cleans `tool` character by character onto `prefix`, stopping at 64 bytes. Everything
// appended is ASCII, so the cut never splits a character.
std::string clean_tool_name(std::string prefix, std::string_view tool) {
    std::size_t i = 0;
    while (i < tool.size() && prefix.size() < kMaxToolNameBytes) {
        // utf8_next moves i past the whole character, so one of several bytes gives a single "_":
        // "read.café" adds "read_caf_".
        char32_t c = util::utf8_next(tool, i);
        prefix += is_name_char(c) ? static_cast<char>(c) : '_';
    }
    // A long prefix can exceed the limit by itself; the loop then adds nothing and the prefix is
    // cut here.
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
    auto port = model::mcp_port();
    // Asked before listing, so that absent tokens end the step silently and without a notice.
    if (!port->connector_tokens_present(in.core)) return false;
    auto listed = port->connector_list_tools(in.core, &ctx.cancel);
    if (!listed) {
        // A stopped run ends without a word about the connector.
        if (!ctx.cancel.cancelled())
            core::publish_agent_event(*in.core, ctx, connector_notice(listed.error()));
        return false;
    }
    // Leads from the offered name to the connector's own, since the cleaning cannot be undone.
    auto routes = std::make_shared<std::map<std::string, std::string>>();
    for (const auto& t : *listed) {
        std::string offered = connector_tool_name(t.name);
        // Different names can clean to the same text: "a.b" and "a/b" both end in "a_b". One
        // offered name can have only one route, so the later tool is left out.
        if (!routes->emplace(offered, t.name).second) continue;  // first one wins
        tools.emplace_back(
            definition(offered, "[Quorvane, uses credits] " + t.description, t.input_schema));
    }
    // With nothing listed the context gets no table, and the caller tells the system prompt that
    // there are no cloud services.
    if (routes->empty()) return false;
    ctx.connector_tools = std::move(routes);
    return true;
}

void add_user_mcp_tools(const NativeTurnInput& in, core::ToolContext& ctx,
                        std::vector<store::JsonValue>& tools) {
    // Pointers into in.settings, which lasts for the whole call; each task below gets its own copy
    // of the configuration.
    std::vector<const core::McpServerConfig*> servers;
    for (const auto& s : in.settings.mcp_servers)
        if (s.enabled) servers.push_back(&s);
    // With no server enabled, ctx.user_mcp stays as it came in.
    if (servers.empty()) return;

    using Connected = std::expected<model::McpServerConnection, std::string>;
    auto port = model::mcp_port();
    std::vector<std::shared_ptr<rt::Oneshot<Connected>>> pending;
    // Every connection is started before the first one is waited for, so slow servers overlap
    // instead of adding up their delays.
    for (const auto* s : servers) {
        auto slot = rt::Oneshot<Connected>::make();
        pending.push_back(slot);
        rt::spawn("mcp-connect", [slot, port, core = in.core, server = *s, ctx] {
            try {
                slot->send(port->connect_user_server(core, server, ctx));
            } catch (const std::exception& e) {
                slot->send(std::unexpected(std::string(e.what())));
            }
            slot->close();
        });
    }

    std::map<std::string, std::shared_ptr<model::McpConnection>> connections;
    std::map<std::string, model::McpRoute> routes;
    std::vector<core::ev::Notice> failures;
    rt::CancelToken never_cancelled;
    // Answers are taken in settings order, not in order of arrival, so neither the order of the
    // tools nor the winner of a name clash depends on how fast a server is.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string& name = servers[i]->name;
        // Two layers to unpack: got itself is empty when no answer was delivered, and a delivered
        // answer holds either the connection or an error text.
        auto got = pending[i]->wait(never_cancelled);
        if (!got) {
            failures.push_back({"MCP_SERVER_FAILED", name + ": the connection task ended"});
            continue;
        }
        if (!*got) {
            failures.push_back({"MCP_SERVER_FAILED", name + ": " + got->error()});
            continue;
        }
        connections[name] = (*got)->connection;
        for (const auto& t : (*got)->tools) {
            std::string offered = mcp_tool_name(name, t.name);
            if (routes.contains(offered)) continue;  // first one wins
            routes.emplace(offered, model::McpRoute{name, t.name});
            tools.emplace_back(
                definition(offered, "[" + name + " MCP] " + t.description, t.input_schema));
        }
    }
    // A connection that the run's Stop cut short is no fault of its server, and a stopped run
    // goes no further to offer the servers' tools: nothing to tell.
    if (!ctx.cancel.cancelled())
        for (auto& n : failures) core::publish_agent_event(*in.core, ctx, std::move(n));
    // Made even when every server failed; the set then gets no connections and no routes.
    ctx.user_mcp = port->make_user_mcp_set(std::move(connections), std::move(routes));
}

}  // namespace

// The server's name in the prefix tells equal tool names apart: server "files" with tool "read"
// gives "mcp__files__read".
std::string mcp_tool_name(std::string_view server, std::string_view tool) {
    return clean_tool_name("mcp__" + std::string(server) + "__", tool);
}

std::string connector_tool_name(std::string_view tool) {
    return clean_tool_name(std::string(kConnectorPrefix), tool);
}

// An entry that is not an object with a string "name" is kept. The prefix is the one
// is_refused_in_sub_agent tests; other names refused there stay in this list and are turned down
// when called.
std::vector<store::JsonValue> without_computer_tools(std::span<const store::JsonValue> tools) {
    std::vector<store::JsonValue> out;
    for (const auto& t : tools) {
        const auto& def = *t;
        if (def.is_object()) {
            auto it = def.find("name");
            if (it != def.end() && it->is_string() &&
                it->get_ref<const std::string&>().starts_with("computer_"))
                continue;
        }
        out.push_back(t);
    }
    return out;
}

// Takes the highest id, so the order of the rows does not matter. 0 means that there is no user
// row.
std::int64_t latest_user_message_id(std::span<const store::Message> rows) {
    std::int64_t id = 0;
    for (const auto& m : rows)
        if (m.role == "user") id = std::max(id, m.id);
    return id;
}

// Takes out what other agents wrote after the latest user message and puts the text of their
// assistant rows back as one user row. The agent's own rows, and rows without an agent id, stay as
// they are.
std::vector<store::Message> with_earlier_replies_as_context(
    std::vector<store::Message> rows, std::string_view agent_id,
    const std::function<std::string(const std::string&)>& name_of) {
    const std::int64_t cut = latest_user_message_id(rows);
    if (cut == 0) return rows;
    auto by_other = [&](const store::Message& m) {
        return m.id > cut && m.role != "user" && m.agent_id && *m.agent_id != agent_id;
    };
    std::string context;
    std::optional<std::string> last_agent;
    for (const auto& m : rows) {
        if (!by_other(m) || m.role != "assistant" || util::trim(m.content).empty()) continue;
        // One name heads each unbroken run of an agent's replies: replies by X, X, Y give one
        // heading for X and one for Y. Skipped rows in between do not start a new heading.
        if (last_agent != m.agent_id) {
            context += context.empty() ? std::string(kEarlierRepliesHeading) : std::string();
            context += "\n\n" + name_of(*m.agent_id) + ":\n";
            last_agent = m.agent_id;
        } else {
            context += "\n\n";
        }
        context += m.content;
    }
    // Not the same as asking whether context has text: blank replies and rows of other roles add
    // nothing to it, but must still be dropped.
    const bool any_other = std::any_of(rows.begin(), rows.end(), by_other);
    if (!any_other) return rows;
    std::vector<store::Message> out;
    out.reserve(rows.size() + 1);
    for (auto& m : rows) {
        if (by_other(m)) continue;
        // Worked out before the next line moves m away.
        const bool is_cut = m.id == cut && m.role == "user";
        out.push_back(std::move(m));
        if (is_cut && !context.empty()) {
            // Right behind the user's row, with its id: the history joins the two into one
            // user turn.
            store::Message extra;
            extra.id = cut;
            extra.session_id = out.back().session_id;
            extra.role = "user";
            extra.content = context;
            extra.created_at = out.back().created_at;
            out.push_back(std::move(extra));
        }
    }
    return out;
}

Result<PreparedTurn> prepare_native_turn(const NativeTurnInput& in) {
    core::Core& core = *in.core;
    PreparedTurn out;
    out.context = in.context;
    // A reference into the result, so the tables that the steps below set reach the caller with
    // out.context.
    core::ToolContext& ctx = out.context;

    bool signed_in = model::account_port()->current_user(core).has_value();
    auto tools = model::tool_port()->tool_list(in.settings.tools, ctx.external_origin());
    bool cloud_services = false;
    if (signed_in && in.settings.connector_enabled)
        cloud_services = add_connector_tools(in, ctx, tools);
    add_user_mcp_tools(in, ctx, tools);

    auto memories = VTRY(store::list_memories(core));
    std::string system_prompt =
        in.system_prompt ? in.system_prompt(memories, cloud_services) : in.settings.soul;
    tools.push_back(delegate_task_definition());

    auto messages = VTRY(store::load_session_messages(core, ctx.session_id));
    // The id comes from the rows as loaded, before they are moved into the folding step below.
    out.turn = std::make_shared<TurnShared>(core.data_dir, ctx.session_id,
                                            latest_user_message_id(messages), ctx.cancel);
    out.turn->system_prompt = std::move(system_prompt);
    // Has to come before the next line, which moves the full list away.
    out.turn->tools_for_sub_agents = without_computer_tools(tools);
    out.turn->tools = std::move(tools);
    out.turn->backend = in.backend;
    messages = with_earlier_replies_as_context(
        std::move(messages), in.agent_id, [&core](const std::string& id) {
            // A load error and an absent agent both fall back to the general name, so the heading
            // is never missing.
            auto agent = store::load_agent(core, id);
            return agent && *agent ? (*agent)->name : std::string("Another agent");
        });
    // Built from the folded rows, so the other agents' replies enter the history as user text.
    out.history = store::load_history(messages, core.workspace);
    return out;
}

}  // namespace vantrel::native

/*
 * Connects to the MCP servers a user has configured, over HTTP or over a child process's pipes,
 * and carries a run's tool calls to them. Connecting a child goes through the handshake, the
 * "initialized" notice and the tool list, in that order. A later call enters through the hook set
 * at installation, which takes the run's set from the tool context, looks up the route and hands
 * the call to that server's connection. Calls to one child share a single pair of pipes, so a lock
 * gives them turns and request ids pair replies with requests.
 */
#include "mcp/user_servers.hpp"

#include <cstring>
#include <future>
#include <thread>

#include "cli/launch.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "mcp/connector.hpp"
#include "tools/providers.hpp"
#include "util/utf8.hpp"

namespace vantrel::mcp {
namespace {

// A token for work that must end by a time limit: cancelled with the caller's token, and
// when the limit passes first. Dropping it ends its watch.
class TimeBound {
  public:
    TimeBound(const rt::CancelToken* outer, std::chrono::milliseconds limit)
        : token_(outer ? outer->child() : rt::CancelToken()),
          watch_([this, deadline = rt::after(limit)] {
              // True means finish() came first. The caller's cancellation reaches token_ as its
              // child but does not wake this wait, so the thread stays until finish() or the
              // limit.
              if (done_.wait_until(deadline)) return;
              expired_ = true;
              token_.cancel();
          }) {}
    TimeBound(const TimeBound&) = delete;
    TimeBound& operator=(const TimeBound&) = delete;
    ~TimeBound() { finish(); }

    const rt::CancelToken* token() const { return &token_; }
    // Ends the watch; true when the limit had passed.
    bool finish() {
        // Wakes the watch early instead of sitting out the limit. The join must come before
        // expired_ is read, as the flag is a plain bool. A second call, such as the destructor's,
        // finds nothing to join and returns the same answer.
        done_.cancel();
        if (watch_.joinable()) watch_.join();
        return expired_;
    }

  private:
    rt::CancelToken token_;
    rt::CancelToken done_;
    bool expired_ = false;  // written by the watch, read after it was joined
    // Declared last so that the tokens and the flag exist before the thread starts using them. The
    // thread also holds `this`, which is why the object cannot be copied.
    std::thread watch_;
};

McpResult<ConnectedServer> connect_http(const core::McpServerConfig& server,
                                        const rt::CancelToken* cancel,
                                        std::chrono::milliseconds limit) {
    // A server without a stored token gets an empty one instead of failing here. The key contains
    // the server's name, so "docs" reads "mcp-token:docs", and a renamed server looks under
    // another key.
    std::string token = core::get_secret("mcp-token:" + server.name).value_or("");
    auto http =
        std::make_shared<HttpMcpServer>(McpHttpEndpoint(server.url.value_or(""), std::move(token)));
    // The handshake is stopped when the limit passes, not judged after it returns: a server
    // that hangs in it holds a run's start no longer than that. The tool list that follows
    // keeps its own request limit.
    {
        TimeBound bound(cancel, limit);
        auto answered = mcp_initialize(http->endpoint(), bound.token());
        // finish() stands first so that the watch is ended on every path. A passed limit is
        // reported as a timeout even if an answer arrived just then; if the caller had cancelled
        // as well, the handshake's own result decides.
        if (bound.finish() && !(cancel && cancel->cancelled()))
            return std::unexpected(std::string(kConnectionTimedOut));
        if (!answered) return std::unexpected(answered.error());
    }
    auto tools = mcp_list_tools(http->endpoint(), cancel);
    if (!tools) return std::unexpected(tools.error());
    return ConnectedServer{std::move(http), std::move(*tools)};
}

// The system's own text of a start failure, without the "<program>: " the spawner adds.
std::string os_text(const AppError& e, const std::string& program) {
    std::string_view m = e.message;
    const std::string prefix = program + ": ";
    if (m.starts_with(prefix)) m.remove_prefix(prefix.size());
    return std::string(m);
}

// Accepts integers only: for 7, the number 7 matches, while the string "7" and 7.0 do not. The
// sign is tested before the cast because a negative id would wrap to a huge unsigned value.
bool is_id(const json& id, std::uint64_t want) {
    return id.is_number_unsigned() ? id.get<std::uint64_t>() == want
           : id.is_number_integer() ? id.get<std::int64_t>() >= 0 &&
                                          static_cast<std::uint64_t>(id.get<std::int64_t>()) == want
                                    : false;
}

model::ToolOutput as_output(McpResult<McpToolResult> r) {
    if (!r) return model::tool_error(r.error());
    // Keeps the output from being blank; the server's error flag is passed on unchanged.
    if (r->text.empty()) r->text = "(no output)";
    return {std::move(r->text), {}, r->is_error};
}

}  // namespace

// ---- the exchange lock ----

bool ExchangeLock::lock(const rt::CancelToken* cancel) {
    std::unique_lock lk(mu_);
    if (cancel) {
        // This wait returns the predicate's value, so a token that is already cancelled still gets
        // the lock when it is free. False means the lock was not taken, and the caller must not
        // unlock it.
        if (!cv_.wait(lk, cancel->stop_token(), [this] { return !busy_; })) return false;
    } else {
        cv_.wait(lk, [this] { return !busy_; });
    }
    // The flag, not the mutex, marks the turn. mu_ is released on return, so an exchange can last
    // minutes while others wait and can still be cancelled.
    busy_ = true;
    return true;
}

void ExchangeLock::unlock() {
    {
        std::lock_guard lk(mu_);
        busy_ = false;
    }
    // One wake is enough, since only one waiter can take the turn. A waiter cancelled at that
    // moment still rechecks the flag and takes it, so the wake is not lost.
    cv_.notify_one();
}

// ---- stdio ----

McpResult<std::shared_ptr<StdioMcpServer>> StdioMcpServer::start(platform::ProcessSpec spec,
                                                                 const std::string& command,
                                                                 StdioLimits limits) {
    spec.stdin_io = platform::Io::pipe;
    spec.stdout_io = platform::Io::pipe;
    // Nothing here reads the child's stderr; as an unread pipe it could fill up and block the
    // child.
    spec.stderr_io = platform::Io::null;
    const std::string program = spec.argv.empty() ? std::string() : spec.argv[0];
    auto child = platform::Process::spawn(spec);
    // With "notes" resolved to "/opt/notes", the spawner's "/opt/notes: not found" becomes "Could
    // not start notes: not found".
    if (!child) return std::unexpected("Could not start " + command + ": " + os_text(child.error(), program));
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<StdioMcpServer>(new StdioMcpServer(std::move(*child), limits));
}

McpResult<void> StdioMcpServer::write_line(const json& message, const rt::CancelToken* cancel) {
    // dump() without indentation escapes line breaks inside strings, so the newline added below is
    // the only one and ends the message.
    std::string line = message.dump();
    line += '\n';
    auto st = child_.write_stdin(line, rt::never(), cancel);
    if (!st) return std::unexpected(st.error().message);
    return {};
}

McpResult<json> StdioMcpServer::request(std::string_view method, const json& params,
                                        std::chrono::milliseconds limit,
                                        const rt::CancelToken* cancel) {
    // Taken before the turn, so ids may go out of order or be left unused after a cancellation.
    // Replies are matched by equality, which needs only that ids differ.
    const std::uint64_t id = next_id_.fetch_add(1);
    // A stopped run sends nothing more, also when the turn came free at once.
    if (!exchange_.lock(cancel)) return std::unexpected(std::string("Cancelled"));
    // Gives the turn back on every return below. It must come after a successful lock(), or a
    // cancelled wait would release another caller's turn.
    struct Unlock {
        ExchangeLock& l;
        ~Unlock() { l.unlock(); }
    } unlock{exchange_};
    if (cancel && cancel->cancelled()) return std::unexpected(std::string("Cancelled"));

    // Members in this order: id, jsonrpc, method, params.
    std::string text = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":" +
                       json(method).dump() + ",\"params\":" + params.dump() + "}\n";
    if (auto st = child_.write_stdin(text, rt::never(), cancel); !st)
        return std::unexpected(st.error().message);

    // One deadline covers the whole loop, so skipped lines do not extend it. It starts after the
    // write, so neither the wait for the turn nor the write counts against the limit.
    const rt::Deadline deadline = rt::after(limit);
    for (;;) {
        auto line = child_.read_line(platform::OutStream::out, deadline, cancel);
        if (!line) {
            if (line.error().code == "TIMEOUT") return std::unexpected(std::string(method) + " timed out");
            return std::unexpected(line.error().message);
        }
        // An empty optional is the end of the child's output, unlike an empty line, which fails to
        // parse and is skipped.
        if (!*line) return std::unexpected(std::string(kServerClosed));
        if (!util::utf8_valid(**line))
            return std::unexpected(std::string("stream did not contain valid UTF-8"));
        // With exceptions off, bad JSON yields a discarded value. Log text a server prints among
        // its replies is therefore passed over, whereas invalid UTF-8 above ends the request.
        json v = json::parse(**line, nullptr, false);
        if (v.is_discarded() || !v.is_object()) continue;
        auto idv = v.find("id");
        // If request 4 timed out, its reply may still be in the pipe when request 5 reads; it is
        // dropped here and the loop goes on to reply 5.
        if (idv == v.end() || !is_id(*idv, id)) continue;  // notices, server requests, late replies
        // Looked at before "result", so an error wins if a reply has both.
        if (auto e = v.find("error"); e != v.end()) {
            if (e->is_object())
                if (auto m = e->find("message"); m != e->end() && m->is_string())
                    return std::unexpected(m->get<std::string>());
            return std::unexpected(std::string("MCP error"));
        }
        if (auto r = v.find("result"); r != v.end()) return *r;
        return std::unexpected(std::string("MCP response without result"));
    }
}

McpResult<void> StdioMcpServer::notify(std::string_view method, const rt::CancelToken* cancel) {
    // No reply is awaited, but the turn is still needed so that this line does not mix with
    // another caller's write.
    if (!exchange_.lock(cancel)) return std::unexpected(std::string("Cancelled"));
    auto r = write_line({{"jsonrpc", "2.0"}, {"method", method}}, cancel);
    exchange_.unlock();
    return r;
}

McpResult<McpToolResult> StdioMcpServer::call_tool(const std::string& tool, const json& arguments,
                                                   const rt::CancelToken* cancel) {
    auto r = request("tools/call", {{"arguments", arguments}, {"name", tool}}, limits_.call, cancel);
    if (!r) return std::unexpected(r.error());
    return mcp_result_to_text(*r);
}

McpResult<McpToolResult> HttpMcpServer::call_tool(const std::string& tool, const json& arguments,
                                                  const rt::CancelToken* cancel) {
    return mcp_call_tool(endpoint_, tool, arguments, cancel);
}

// ---- connecting ----

McpResult<ConnectedServer> connect_user_mcp_server(const core::McpServerConfig& server,
                                                   const rt::CancelToken* cancel,
                                                   StdioLimits limits) {
    // Any other kind is treated as a program to start.
    if (server.kind == "http") return connect_http(server, cancel, limits.http_connect);

    const std::string command = server.command.value_or("");
    auto found = cli::find_cli_executable(command, std::nullopt);
    // A command that was not found is still tried as written, so a failure comes from the start
    // itself and carries the system's text.
    std::filesystem::path program = found ? *found : std::filesystem::path(command);
    platform::ProcessSpec spec = cli::cli_command(program);
    for (const auto& a : server.args) spec.argv.push_back(a);
    auto started = StdioMcpServer::start(std::move(spec), command, limits);
    if (!started) return std::unexpected(started.error());
    auto& srv = *started;
    // Only success matters here; the reply's content is not used. On this and the later early
    // returns the sole reference to the server goes away, which ends the child.
    if (auto r = srv->request("initialize", initialize_params(), limits.initialize, cancel); !r)
        return std::unexpected(r.error());
    if (auto r = srv->notify("notifications/initialized", cancel); !r)
        return std::unexpected(r.error());
    auto list = srv->request("tools/list", json::object(), limits.list, cancel);
    if (!list) return std::unexpected(list.error());
    return ConnectedServer{srv, tools_from_list_result(*list)};
}

McpResult<std::vector<std::string>> test_user_mcp_server(const core::McpServerConfig& server) {
    auto connected = connect_user_mcp_server(server);
    if (!connected) return std::unexpected(connected.error());
    std::vector<std::string> names;
    for (const auto& t : connected->tools) names.push_back(t.name);
    return names;
}

// ---- a run's set ----

std::optional<model::ToolOutput> UserMcpTools::call(const std::string& name, const json& arguments,
                                                    const rt::CancelToken* cancel) const {
    auto route = routes_.find(name);
    // No route means the name belongs to someone else, so the caller may look further. A route
    // without a live connection is this set's own failure and becomes a tool error.
    if (route == routes_.end()) return std::nullopt;
    auto conn = connections_.find(route->second.server);
    if (conn == connections_.end() || !conn->second)
        return model::tool_error("MCP server is not connected");
    // The offered name is replaced by the server's own: one routed to server "docs" and tool
    // "search" is sent as "search".
    return as_output(conn->second->call_tool(route->second.tool, arguments, cancel));
}

namespace {

class UserMcpPort final : public model::McpPort {
  public:
    std::expected<model::McpServerConnection, std::string> connect_user_server(
        const std::shared_ptr<core::Core>&, const core::McpServerConfig& server,
        const core::RunContext& ctx) override {
        auto connected = connect_user_mcp_server(server, &ctx.cancel);
        if (!connected) return std::unexpected(connected.error());
        model::McpServerConnection out;
        out.connection = std::move(connected->connection);
        for (auto& t : connected->tools)
            out.tools.push_back({std::move(t.name), std::move(t.description), std::move(t.input_schema)});
        return out;
    }
    std::shared_ptr<core::UserMcpSet> make_user_mcp_set(
        std::map<std::string, std::shared_ptr<model::McpConnection>> servers,
        std::map<std::string, model::McpRoute> routes) override {
        if (servers.empty()) return nullptr;
        return std::make_shared<UserMcpTools>(std::move(servers), std::move(routes));
    }
    bool connector_tokens_present(const std::shared_ptr<core::Core>&) override {
        // The qualifier is needed: the bare name would find this member function and not the
        // namespace's.
        return mcp::connector_tokens_present();
    }
    Result<std::vector<model::McpToolInfo>> connector_list_tools(
        const std::shared_ptr<core::Core>& core, const rt::CancelToken* cancel) override {
        if (!core || !core->connector)
            return fail(AppError::make("CONNECTOR_NOT_CONNECTED", kConnectorNotConnected, 401));
        auto listed = VTRY(mcp::connector_list_tools(*core->connector, cancel));
        std::vector<model::McpToolInfo> out;
        for (auto& t : listed)
            out.push_back({std::move(t.name), std::move(t.description), std::move(t.input_schema)});
        return out;
    }
    Result<model::ConnectorAccess> connector_access(const std::shared_ptr<core::Core>& core,
                                                    const rt::CancelToken* cancel) override {
        if (!core || !core->connector)
            return fail(AppError::make("CONNECTOR_NOT_CONNECTED", kConnectorNotConnected, 401));
        auto token = VTRY(mcp::connector_access_token(*core->connector, cancel));
        return model::ConnectorAccess{mcp::hosted_endpoint(*core->connector), std::move(token)};
    }
};

}  // namespace

void install_user_mcp() {
    static std::once_flag once;
    // Later or concurrent calls install nothing again; concurrent ones wait until the first has
    // finished.
    std::call_once(once, [] {
        model::install_mcp_port(std::make_shared<UserMcpPort>());
        tools::ToolProviders p;
        p.user_mcp_tool = [](const std::shared_ptr<core::Core>&, const core::ToolContext& ctx,
                             const std::string& name,
                             const store::JsonValue& args) -> std::optional<model::ToolOutput> {
            auto* set = dynamic_cast<const UserMcpTools*>(ctx.user_mcp.get());
            // Covers both a run without a set and a set of another type, since the cast gives null
            // for each. The hook captures nothing and finds the set through the context, so one
            // hook serves all runs.
            if (!set) return std::nullopt;
            return set->call(name, *args, &ctx.cancel);
        };
        tools::set_tool_providers(std::move(p));
        install_connector();
    });
}

}  // namespace vantrel::mcp

#include "mcp/local_server.hpp"

#include <any>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/mcp_tokens.hpp"
#include "tools/approval.hpp"
#include "tools/executor.hpp"
#include "util/json_parse.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::mcp {
namespace {

using json = nlohmann::json;

bool header_printable(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string_view trim_sp_tab(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

json error_reply(const json& id, int code, std::string message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json result_reply(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

constexpr const char* kInvalidRequest = "Invalid Request";

// MCP's request ids: a text or an integer (never null, a fraction, an object or a list).
bool is_message_id(const json& id) {
    return id.is_string() || id.is_number_integer();
}

bool serves_version(std::string_view version) {
    for (std::string_view v : kProtocolVersions)
        if (v == version) return true;
    return false;
}

json unsupported_version_reply(std::string_view version) {
    std::string served;
    for (std::string_view v : kProtocolVersions)
        served += (served.empty() ? "" : ", ") + std::string(v);
    std::string message =
        "Unsupported MCP-Protocol-Version " + std::string(version) + " (supported: " + served + ")";
    json reply = error_reply(nullptr, -32600, "");
    // The header's bytes need not be UTF-8: written with replacement characters.
    reply["error"]["message"] =
        json::parse(json(message).dump(-1, ' ', false, json::error_handler_t::replace));
    return reply;
}

json tool_entries(const std::vector<store::JsonValue>& defs) {
    json tools = json::array();
    for (const auto& d : defs) {
        auto member = [&](const char* key) {
            return d->is_object() && d->contains(key) ? (*d)[key] : json(nullptr);
        };
        tools.push_back({{"name", member("name")},
                         {"description", member("description")},
                         {"inputSchema", member("input_schema")}});
    }
    return {{"tools", std::move(tools)}};
}

json tool_result(const model::ToolOutput& out) {
    json content = json::array();
    content.push_back({{"type", "text"}, {"text", out.text}});
    for (const auto& image : out.images) {
        auto data = image.media_type.empty() ? std::nullopt : tools::tool_image_base64(image);
        if (data)
            content.push_back(
                {{"type", "image"}, {"data", data->second}, {"mimeType", data->first}});
        else
            content.push_back({{"type", "text"}, {"text", "[screenshot file missing]"}});
    }
    return {{"content", std::move(content)}, {"isError", out.is_error}};
}

// Scheduling through MCP asks as the executor does; without a run nobody could be asked.
bool needs_run_approval(std::string_view name) {
    return name == "schedule_create" || name == "schedule_delete";
}

json call_tool(const json& id, const json& params, const LocalMcpState& state,
               const std::optional<core::ToolContext>& run) {
    std::string name;
    json args = json::object();
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string())
            name = it->get<std::string>();
        // A tool's arguments are an object; null is taken as none given.
        if (auto it = params.find("arguments"); it != params.end() && !it->is_null()) {
            if (!it->is_object())
                return error_reply(id, -32602, "Invalid params: arguments must be an object");
            args = *it;
        }
    }
    ToolHost& host = *state.host;
    if (host.is_run_free(name)) {
        if (needs_run_approval(name)) {
            if (!run)
                return error_reply(id, -32602, name + " is only available inside a Vantrel run");
            if (!host.approve(state.core, *run, name, args))
                return result_reply(
                    id, tool_result(model::tool_error(
                            run->attended() ? tools::kDeniedText : core::kUnattendedApprovalText)));
        }
        return result_reply(id, tool_result(host.run_agent_tool(state.core, name, args)));
    }
    if (!host.tool_group(name)) return error_reply(id, -32602, "Unknown tool " + name);
    if (!run) return error_reply(id, -32602, name + " is only available inside a Vantrel run");
    model::ToolCall call{util::uuid_v4(), name, args};
    return result_reply(id, tool_result(host.execute_tool(state.core, *run, call)));
}

// The run a request head was admitted with (none for the server token), handed from the
// pre-routing check to the handler.
struct Admitted {
    std::optional<core::ToolContext> run;
};

}  // namespace

std::expected<std::optional<core::ToolContext>, int> admit_local_mcp(
    const LocalMcpState& state, const net::HeaderList& headers) {
    // A page of another site must not reach the tools through the user's browser.
    if (auto origin = net::find_header(headers, "origin"); origin && !is_loopback_origin(*origin))
        return std::unexpected(403);
    if (!is_local_host(headers)) return std::unexpected(401);
    auto token = bearer_token(headers);
    if (!token) return std::unexpected(401);
    if (tokens_match(*token, state.token)) return std::optional<core::ToolContext>();
    auto run = core::find_run_mcp_token(*token);
    if (!run) return std::unexpected(401);
    return run;
}

std::optional<net::HttpResponse> local_mcp_head_check(const LocalMcpState& state,
                                                      net::HttpRequest& request) {
    auto framing = net::body_framing(request.headers);
    const bool has_body = framing.kind != net::BodyFraming::none;
    // Only a POST to "/mcp" reads its body: any other request carrying one is answered as
    // its route would answer it, before a byte of the body is read.
    if (request.path != "/mcp") {
        if (has_body) return net::HttpResponse::empty(404);
        return std::nullopt;
    }
    if (request.method != "POST") {
        if (!has_body) return std::nullopt;
        auto r = net::HttpResponse::empty(405);
        r.headers.emplace_back("Allow", "POST, GET, DELETE");
        return r;
    }
    // A body declared over the limit is refused for its size (413) by the server, unread.
    if (framing.kind == net::BodyFraming::sized && framing.length > kLocalMcpMaxBody)
        return std::nullopt;
    auto admitted = admit_local_mcp(state, request.headers);
    if (!admitted) return net::HttpResponse::empty(admitted.error());
    request.admission = Admitted{std::move(*admitted)};
    request.authenticated = true;
    return std::nullopt;
}

bool is_local_host(const net::HeaderList& headers) {
    auto host = net::find_header(headers, "host");
    if (!host || !header_printable(*host)) return false;
    std::string_view name = host->substr(0, host->find(':'));
    // Host names are case-insensitive (RFC 9110, section 4.2.3), as the command channel and
    // the origin check here take them.
    return name == "127.0.0.1" || util::iequals_ascii(name, "localhost");
}

bool is_loopback_origin(std::string_view origin) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    std::string o = lower(origin);
    std::string_view rest(o);
    if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else
        return false;
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = rest.substr(0, close + 1);
        port = rest.substr(close + 1);
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon);
    }
    if (!port.empty()) {
        if (port.size() < 2 || port.size() > 6 || port.front() != ':') return false;
        for (char c : port.substr(1))
            if (c < '0' || c > '9') return false;
    }
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::optional<std::string> bearer_token(const net::HeaderList& headers) {
    auto value = net::find_header(headers, "authorization");
    // The scheme's name is case-insensitive (RFC 9110, section 11.1).
    if (!value || !header_printable(*value) || value->size() <= 6 ||
        !util::iequals_ascii(value->substr(0, 7), "Bearer "))
        return std::nullopt;
    return std::string(trim_sp_tab(value->substr(7)));
}

bool tokens_match(std::string_view a, std::string_view b) {
    return core::tokens_equal(a, b);
}

std::optional<json> handle_jsonrpc(const json& message, const LocalMcpState& state,
                                   const std::optional<core::ToolContext>& run) {
    // A message names "jsonrpc": "2.0"; a request has a text method and an id that is a
    // text or an integer, a notification a method and no id, and the client's answer to a
    // request an id and a result or an error. Anything else is an invalid request, answered
    // with its id when it has a usable one.
    auto invalid = [](const json& id) { return error_reply(id, -32600, kInvalidRequest); };
    if (!message.is_object()) return invalid(nullptr);
    auto id_it = message.find("id");
    const bool has_id = id_it != message.end();
    const bool id_ok = has_id && is_message_id(*id_it);
    const json id = id_ok ? *id_it : json(nullptr);
    if (auto v = message.find("jsonrpc"); v == message.end() || *v != "2.0") return invalid(id);
    if (has_id && !id_ok) return invalid(nullptr);
    auto method_it = message.find("method");
    if (method_it == message.end()) {
        // The client's answer to a request of ours (this server sends none): nothing to say.
        if (has_id && (message.contains("result") || message.contains("error")))
            return std::nullopt;
        return invalid(id);
    }
    if (!method_it->is_string()) return invalid(id);
    if (!has_id) return std::nullopt;  // a notification: nothing is done
    const std::string& method = method_it->get_ref<const std::string&>();
    const json params = message.contains("params") ? message["params"] : json(nullptr);
    // Parameters, when given, come by name (an object) or by position (an array).
    if (message.contains("params") && !params.is_object() && !params.is_array())
        return error_reply(id, -32602, "Invalid params: params must be an object or an array");

    if (method == "ping") return result_reply(id, json::object());
    if (method == "initialize") {
        // The client's version when it is one served here, else the newest one served.
        std::string version = kProtocolVersion;
        if (params.is_object())
            if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string())
                for (std::string_view v : kProtocolVersions)
                    if (it->get_ref<const std::string&>() == v) version = v;
        return result_reply(id,
                            {{"protocolVersion", version},
                             {"capabilities", {{"tools", json::object()}}},
                             {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
                             {"instructions", kInstructions}});
    }
    if (method == "tools/list") {
        return result_reply(id, tool_entries(run ? state.host->run_tools(state.core, *run)
                                                 : state.host->run_free_tools()));
    }
    if (method == "tools/call") return call_tool(id, params, state, run);
    return error_reply(id, -32601, "Method not found: " + method);
}

net::HttpResponse mcp_post_handler(const LocalMcpState& state, const net::HttpRequest& request) {
    // The body was read (and its size checked) by the server before this runs; the head was
    // checked before it was, and the run found then is the request's run, even when its turn
    // has ended while the body came.
    std::optional<core::ToolContext> run;
    if (const auto* admitted = std::any_cast<Admitted>(&request.admission)) {
        run = admitted->run;
    } else {
        auto checked = admit_local_mcp(state, request.headers);
        if (!checked) return net::HttpResponse::empty(checked.error());
        run = std::move(*checked);
    }

    // A client that names a protocol version speaks it on every request after initialize;
    // one this server does not speak is refused rather than served by other rules.
    if (auto version = request.header("mcp-protocol-version"); version && !serves_version(*version))
        return net::HttpResponse::json(400, unsupported_version_reply(*version).dump());

    // The depth-limited reader: replies copy and write the request's id, recursively.
    auto parsed = util::parse_json(request.body);
    if (!parsed)
        return net::HttpResponse::json(
            400, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    json body = std::move(*parsed);
    if (body.is_array() && body.empty())
        return net::HttpResponse::json(200, error_reply(nullptr, -32600, kInvalidRequest).dump());
    if (body.is_array()) {
        json replies = json::array();
        for (const auto& m : body)
            if (auto r = handle_jsonrpc(m, state, run)) replies.push_back(std::move(*r));
        if (replies.empty()) return net::HttpResponse::empty(202);
        return net::HttpResponse::json(200, replies.dump());
    }
    auto reply = handle_jsonrpc(body, state, run);
    if (!reply) return net::HttpResponse::empty(202);
    return net::HttpResponse::json(200, reply->dump());
}

// ---- the server ----

Result<std::unique_ptr<LocalMcpServer>> LocalMcpServer::start(LocalMcpState state,
                                                              LocalMcpOptions options,
                                                              std::function<void()> on_ended) {
    std::unique_ptr<LocalMcpServer> server(new LocalMcpServer(std::move(state)));
    net::HttpServerOptions o;
    o.port = options.port;
    o.max_body_bytes = kLocalMcpMaxBody;
    o.threads = options.threads;
    o.thread_name = "local-mcp-http";
    // A client on this computer sends its 2 MiB at most in well under this.
    o.body_timeout_seconds = 30;
    o.protocol_error = [](int status) {
        // A head over its limits is refused before any body is looked at.
        if (status == 414) return net::HttpResponse::text(status, "URI Too Long");
        if (status == 431)
            return net::HttpResponse::text(status, "Request Header Fields Too Large");
        const char* why = status == 413 ? "length limit exceeded" : "malformed request";
        return net::HttpResponse::text(status,
                                       std::string("Failed to buffer the request body: ") + why);
    };
    o.on_serving_ended = std::move(on_ended);
    server->http_ = std::make_unique<net::HttpServer>(std::move(o));
    const LocalMcpState* st = &server->state_;
    server->http_->pre_routing([st](net::HttpRequest& r) { return local_mcp_head_check(*st, r); });
    server->http_->route("POST", "/mcp",
                         [st](const net::HttpRequest& r) { return mcp_post_handler(*st, r); });
    auto not_allowed = [](const net::HttpRequest&) { return net::HttpResponse::empty(405); };
    server->http_->route("GET", "/mcp", not_allowed);
    server->http_->route("DELETE", "/mcp", not_allowed);
    if (auto port = server->http_->start(); !port) return fail(port.error());
    return server;
}

std::uint16_t LocalMcpServer::port() const {
    return http_->port();
}

LocalMcpServer::~LocalMcpServer() {
    if (http_) http_->stop();
}

// ---- the process's server and its supervisor ----
namespace {

constexpr int kMaxRestarts = 3;

struct Supervised {
    std::mutex mu;
    std::unique_ptr<LocalMcpServer> server;  // guarded by mu
    std::shared_ptr<ToolHost> host;
    std::string token;
    std::uint16_t port = 0;
    int failures = 0;
};

// Never destroyed: the server serves until the process ends, and stopping it from an exit
// handler would race with the other statics its requests use.
Supervised& supervised() {
    static auto* s = new Supervised;
    return *s;
}

std::function<void()> on_ended_for(const std::weak_ptr<core::Core>& weak) {
    return [weak] {
        // Restart off the serving thread: the old server is joined from there.
        std::thread([weak] {
            if (auto core = weak.lock()) restart_local_mcp(core);
        }).detach();
    };
}

}  // namespace

Result<core::LocalMcpEndpoint> serve_local_mcp(const std::shared_ptr<core::Core>& core,
                                               std::shared_ptr<ToolHost> host) {
    auto& s = supervised();
    std::lock_guard lock(s.mu);
    if (!host) host = registry_tool_host();
    std::string token = util::random_token();
    auto server = VTRY(LocalMcpServer::start({core, token, host}, {}, on_ended_for(core)));
    core::LocalMcpEndpoint endpoint{token, server->port()};
    s.server = std::move(server);
    s.host = std::move(host);
    s.token = token;
    s.port = endpoint.port;
    s.failures = 0;
    core->local_mcp.replace(endpoint);
    return endpoint;
}

void restart_local_mcp(const std::shared_ptr<core::Core>& core) {
    auto& s = supervised();
    std::lock_guard lock(s.mu);
    s.server.reset();  // frees the port; never called on the server's own thread
    while (s.failures < kMaxRestarts) {
        // The same port first, so a CLI that already holds the address keeps working.
        auto started =
            LocalMcpServer::start({core, s.token, s.host}, {.port = s.port}, on_ended_for(core));
        if (!started)
            started = LocalMcpServer::start({core, s.token, s.host}, {}, on_ended_for(core));
        if (started) {
            s.server = std::move(*started);
            s.port = s.server->port();
            core->local_mcp.replace({s.token, s.port});
            std::cerr << "local MCP server: serving ended, restarted on port " << s.port << "\n";
            return;
        }
        ++s.failures;
    }
    core->local_mcp.clear();
    std::cerr << "local MCP server: serving ended and could not be restarted\n";
}

void stop_local_mcp(const std::shared_ptr<core::Core>& core) {
    std::unique_ptr<LocalMcpServer> old;
    {
        auto& s = supervised();
        std::lock_guard lock(s.mu);
        old = std::move(s.server);
        s.failures = 0;
    }
    if (core) core->local_mcp.clear();
}

}  // namespace vantrel::mcp

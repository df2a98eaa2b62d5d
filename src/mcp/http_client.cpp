#include "mcp/http_client.hpp"

#include "net/http_client.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mcp {
namespace {

constexpr std::chrono::seconds kListLimit{20};
constexpr std::chrono::seconds kCallLimit{300};

struct Posted {
    int status = 0;
    std::string content_type;
    std::string body;
    std::string session;  // the answer's Mcp-Session-Id, when printable
    bool sent_session = false;
};

bool printable(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string session_of(const McpHttpEndpoint& e) {
    std::lock_guard lock(e.session->mu);
    return e.session->id;
}

McpResult<Posted> post_once(const McpHttpEndpoint& e, const json& message,
                            std::chrono::milliseconds limit, const rt::CancelToken* cancel) {
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = e.url;
    req.header("Authorization", "Bearer " + e.token);
    req.header("Accept", "application/json, text/event-stream");
    req.header("MCP-Protocol-Version", "2025-06-18");
    Posted out;
    if (std::string sid = session_of(e); !sid.empty()) {
        req.header("Mcp-Session-Id", sid);
        out.sent_session = true;
    }
    req.bytes(message.dump(), "application/json");
    req.timeout = limit;
    if (cancel) req.cancel = *cancel;
    auto resp = e.http->send(std::move(req));
    if (!resp) return std::unexpected(resp.error().message);
    out.status = resp->status();
    if (auto ct = resp->head.header("content-type"); ct && printable(*ct))
        out.content_type = std::string(*ct);
    if (auto sid = resp->head.header("mcp-session-id"); sid && printable(*sid))
        out.session = std::string(*sid);
    out.body = util::utf8_lossy(resp->body);
    return out;
}

McpResult<json> reply_result(const Posted& p) {
    if (p.status == 402) return std::unexpected(std::string("Not enough Quorvane credits"));
    if (p.status == 401) return std::unexpected(std::string("UNAUTHORIZED"));
    std::optional<json> value;
    if (p.content_type.find("text/event-stream") != std::string::npos) {
        value = read_event_stream(p.body);
    } else {
        json v = json::parse(p.body, nullptr, false);
        if (!v.is_discarded()) value = std::move(v);
    }
    if (!value) return std::unexpected("MCP server returned HTTP " + std::to_string(p.status));
    if (value->is_object()) {
        if (auto it = value->find("error"); it != value->end()) {
            if (it->is_object())
                if (auto m = it->find("message"); m != it->end() && m->is_string())
                    return std::unexpected(m->get<std::string>());
            return std::unexpected(std::string("MCP error"));
        }
        if (auto it = value->find("result"); it != value->end()) return *it;
    }
    return std::unexpected(std::string("MCP response without result"));
}

json request_message(std::string_view method, const json& params) {
    return {{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

std::string_view trim_start_ws(std::string_view s) {
    return util::trim_start(s);
}

}  // namespace

std::shared_ptr<net::HttpClient> mcp_http_client() {
    static auto client = [] {
        net::HttpClientOptions o;
        o.user_agent = kUserAgent;
        o.connect_timeout = std::chrono::seconds(15);
        o.follow_redirects = false;
        return std::make_shared<net::HttpClient>(std::move(o));
    }();
    return client;
}

McpHttpEndpoint::McpHttpEndpoint(std::string u, std::string t)
    : url(std::move(u)), token(std::move(t)), http(mcp_http_client()) {}

std::optional<json> read_event_stream(std::string_view body) {
    std::optional<json> value;
    std::string buffer;
    auto end_event = [&] {
        if (buffer.empty()) return;
        json v = json::parse(buffer, nullptr, false);
        if (!v.is_discarded()) value = std::move(v);
        buffer.clear();
    };
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t nl = body.find('\n', pos);
        const bool last = nl == std::string_view::npos;
        std::string_view line = body.substr(pos, last ? std::string_view::npos : nl - pos);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("data:")) {
            buffer += trim_start_ws(line.substr(5));
        } else if (util::trim(line).empty()) {
            if (!last || !line.empty()) end_event();
        }
        if (last) break;
        pos = nl + 1;
    }
    end_event();
    return value;
}

McpResult<json> mcp_http_post(const McpHttpEndpoint& e, std::string_view method,
                              const json& params, std::chrono::milliseconds limit,
                              const rt::CancelToken* cancel) {
    const json message = request_message(method, params);
    auto posted = post_once(e, message, limit, cancel);
    if (!posted) return std::unexpected(posted.error());
    // A server that forgot our session answers 404: start a new one once and repeat.
    if (posted->status == 404 && posted->sent_session && method != "initialize") {
        {
            std::lock_guard lock(e.session->mu);
            e.session->id.clear();
        }
        if (auto init = mcp_initialize(e, cancel); !init) return std::unexpected(init.error());
        posted = post_once(e, message, limit, cancel);
        if (!posted) return std::unexpected(posted.error());
    }
    if (method == "initialize" && !posted->session.empty()) {
        std::lock_guard lock(e.session->mu);
        e.session->id = posted->session;
    }
    return reply_result(*posted);
}

json initialize_params() {
    return {{"capabilities", json::object()},
            {"clientInfo", {{"name", "quorvane-agent"}, {"version", "1.0.15"}}},
            {"protocolVersion", "2025-06-18"}};
}

McpResult<void> mcp_initialize(const McpHttpEndpoint& e, const rt::CancelToken* cancel) {
    auto r = mcp_http_post(e, "initialize", initialize_params(), kListLimit, cancel);
    if (!r) return std::unexpected(r.error());
    // Stateful servers wait for this before they serve the session; its answer is not read.
    (void)post_once(e, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, kListLimit,
                    cancel);
    return {};
}

std::vector<McpTool> tools_from_list_result(const json& result) {
    std::vector<McpTool> out;
    if (!result.is_object()) return out;
    auto it = result.find("tools");
    if (it == result.end() || !it->is_array()) return out;
    for (const auto& t : *it) {
        if (!t.is_object()) continue;
        auto name = t.find("name");
        if (name == t.end() || !name->is_string()) continue;
        McpTool tool;
        tool.name = name->get<std::string>();
        if (auto d = t.find("description"); d != t.end() && d->is_string())
            tool.description = d->get<std::string>();
        if (auto s = t.find("inputSchema"); s != t.end())
            tool.input_schema = *s;
        else
            tool.input_schema = {{"type", "object"}};
        out.push_back(std::move(tool));
    }
    return out;
}

McpResult<std::vector<McpTool>> mcp_list_tools(const McpHttpEndpoint& e,
                                               const rt::CancelToken* cancel) {
    auto r = mcp_http_post(e, "tools/list", json::object(), kListLimit, cancel);
    if (!r) return std::unexpected(r.error());
    return tools_from_list_result(*r);
}

McpResult<McpToolResult> mcp_call_tool(const McpHttpEndpoint& e, std::string_view tool,
                                       const json& arguments, const rt::CancelToken* cancel) {
    auto r = mcp_http_post(e, "tools/call", {{"arguments", arguments}, {"name", tool}}, kCallLimit,
                           cancel);
    if (!r) return std::unexpected(r.error());
    return mcp_result_to_text(*r);
}

McpToolResult mcp_result_to_text(const json& result) {
    McpToolResult out;
    if (!result.is_object()) return out;
    if (auto e = result.find("isError"); e != result.end() && e->is_boolean())
        out.is_error = e->get<bool>();
    bool appended = false;
    if (auto c = result.find("content"); c != result.end() && c->is_array()) {
        for (const auto& item : *c) {
            if (!item.is_object()) continue;
            auto type = item.find("type");
            if (type == item.end() || !type->is_string()) continue;
            const std::string& t = type->get_ref<const std::string&>();
            if (t == "text") {
                if (auto x = item.find("text"); x != item.end() && x->is_string())
                    out.text += x->get_ref<const std::string&>();
            } else if (t == "resource" || t == "resource_link") {
                out.text += "[resource] ";
                const json* uri = nullptr;
                if (auto u = item.find("uri"); u != item.end()) {
                    uri = &*u;
                } else {
                    const json::json_pointer ptr("/resource/uri");
                    if (item.contains(ptr)) uri = &item.at(ptr);
                }
                if (uri && uri->is_string()) out.text += uri->get_ref<const std::string&>();
            } else {
                out.text += "[" + t + " content]";
            }
            out.text += "\n";
            appended = true;
        }
    }
    if (!appended)
        if (auto s = result.find("structuredContent"); s != result.end()) out.text = s->dump();
    out.text = std::string(util::trim_end(out.text));
    return out;
}

}  // namespace vantrel::mcp

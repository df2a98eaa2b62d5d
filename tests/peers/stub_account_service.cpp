/*
 * Runs a loopback HTTP server on its own thread and plays the OAuth and JSON-RPC sides of a hosted
 * service for tests. GET and POST requests enter through one handler, which logs them, looks for a
 * scripted answer and only then picks a built-in route. A normal run goes from registration to a
 * client id, from authorization to a code, from the code to a token pair, and from the access
 * token to the tool calls. Server threads and the test's own calls share the state in Impl, so it
 * is read and written under one mutex.
 */
#include "peers/stub_account_service.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::peers {
namespace {

using Json = nlohmann::json;

// The RFC 8414 location for an issuer without a path, which is what base() returns.
constexpr const char* kMetadataPath = "/.well-known/oauth-authorization-server";
// The set iterates in alphabetical order, so with both "state" and "scope" missing the refusal
// names "scope".
const std::set<std::string> kAuthorizeKeys = {
    "response_type", "client_id",      "redirect_uri",          "scope",
    "state",         "code_challenge", "code_challenge_method", "resource"};

// Looked up by client id when authorizing. The refresh grant does not consult it, so a token added
// by add_refresh_token() works for an id that never registered.
struct Client {
    std::vector<std::string> redirect_uris;
};

// What the authorization request said, kept so that the code exchange can be held to the same
// values.
struct PendingCode {
    std::string client_id, redirect_uri, challenge, resource;
};

// The loopback redirect registered without a port matches any port (RFC 8252 section 7.3).
bool redirect_matches(const std::string& registered, const std::string& asked) {
    // An exact match comes first, so a redirect registered with a port, or on another host, is
    // accepted only when repeated as it is.
    if (registered == asked) return true;
    const std::string prefix = "http://127.0.0.1";
    if (!registered.starts_with(prefix) || !asked.starts_with(prefix + ":")) return false;
    std::string rest = asked.substr(prefix.size() + 1);
    auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    for (std::size_t i = 0; i < slash; ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    // Compares what follows the host with what follows the port, "/callback" on both sides in the
    // example. A registered ":80/callback" starts with a colon and so cannot match here.
    return registered.substr(prefix.size()) == rest.substr(slash);
}

std::string oauth_error(const std::string& error, const std::string& description = {}) {
    Json j = {{"error", error}};
    if (!description.empty()) j["error_description"] = description;
    return j.dump();
}

}  // namespace

// The mutex is not recursive: take() and the route methods lock it themselves and must be called
// without it, while issue() relies on its caller to hold it.
struct StubAccountService::Impl {
    httplib::Server server;
    std::thread thread;
    // Set before the listening thread starts and not changed afterwards, so base() reads it
    // without the lock.
    int port = 0;

    mutable std::mutex mu;
    std::condition_variable held;
    // Nothing sets this back to false: after one release, held answers scripted later no longer
    // wait either.
    bool released = false;                                   // guarded by mu: held answers go
    bool registration = true;                                // guarded by mu
    bool revocation = true;                                  // guarded by mu
    // Keyed by path alone, so a scripted answer serves a GET or a POST, whichever comes first.
    std::map<std::string, std::deque<ScriptedAnswer>> next;  // guarded by mu
    std::optional<std::string> deny;                         // guarded by mu
    std::optional<long long> expires_in = 3600;              // guarded by mu
    std::map<std::string, Client> clients;                   // guarded by mu
    std::map<std::string, PendingCode> codes;                // guarded by mu
    // Tokens leave this set through revocation alone; the advertised lifetime is not enforced.
    std::set<std::string> access;                            // guarded by mu
    std::map<std::string, std::string> refresh;              // token -> client id; guarded by mu
    Json tools;                                              // guarded by mu
    std::vector<ServiceRequest> seen;                        // guarded by mu
    // Shared by clients, codes and token pairs, so a first full sign-in gives client-1, code-2,
    // then at-3 with rt-3.
    int counter = 0;                                         // guarded by mu

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::optional<ScriptedAnswer> take(const std::string& path) {
        std::lock_guard lock(mu);
        auto it = next.find(path);
        // A queue that has run dry stays in the map, so both cases mean that nothing is scripted.
        if (it == next.end() || it->second.empty()) return std::nullopt;
        // Moved out and returned by value, so the caller can wait or sleep on the answer without
        // holding the lock.
        ScriptedAnswer a = std::move(it->second.front());
        it->second.pop_front();
        return a;
    }

    void metadata(httplib::Response& res) {
        std::lock_guard lock(mu);
        Json m = {{"issuer", base()},
                  {"authorization_endpoint", base() + "/authorize"},
                  {"token_endpoint", base() + "/token"},
                  {"response_types_supported", {"code"}},
                  {"grant_types_supported", {"authorization_code", "refresh_token"}},
                  {"code_challenge_methods_supported", {"S256"}},
                  {"token_endpoint_auth_methods_supported", {"none"}}};
        // The same flag also decides in handle() whether /register works at all.
        if (registration) m["registration_endpoint"] = base() + "/register";
        // Affects the metadata alone; /revoke keeps answering when this is off.
        if (revocation) m["revocation_endpoint"] = base() + "/revoke";
        res.set_content(m.dump(), "application/json");
    }

    void do_register(const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, malformed JSON becomes a discarded value, which fails the
        // is_object() test below.
        Json body = Json::parse(req.body, nullptr, false);
        // The authentication method must be stated as "none"; leaving it out reads as an empty
        // string and is refused too.
        if (!body.is_object() || !body.contains("redirect_uris") ||
            !body["redirect_uris"].is_array() ||
            body.value("token_endpoint_auth_method", "") != "none") {
            res.status = 400;
            res.set_content(oauth_error("invalid_client_metadata", "redirect_uris required"),
                            "application/json");
            return;
        }
        std::lock_guard lock(mu);
        std::string id = "client-" + std::to_string(++counter);
        clients[id].redirect_uris = body["redirect_uris"].get<std::vector<std::string>>();
        // The answer is the client's own metadata with the id added, so fields the stub does not
        // use come back unchanged.
        body["client_id"] = id;
        body["client_id_issued_at"] = 1;
        res.status = 201;
        res.set_content(body.dump(), "application/json");
    }

    void authorize(const httplib::Request& req, httplib::Response& res) {
        // Refusals are direct 400 pages and do not redirect. The scripted denial below is the one
        // error that travels through the redirect.
        auto bad = [&](const std::string& why) {
            res.status = 400;
            res.set_content(why, "text/plain");
        };
        // The eight parameters, once each; others (an OIDC prompt, say) are ignored.
        for (const auto& k : kAuthorizeKeys)
            if (req.params.count(k) != 1) return bad("missing or repeated " + k);
        auto p = [&](const char* k) { return req.get_param_value(k); };
        if (p("response_type") != "code") return bad("response_type");
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43
        // base64url characters without padding. Only the length is checked here, as the verifier
        // arrives with the token request.
        if (p("code_challenge_method") != "S256" || p("code_challenge").size() != 43)
            return bad("S256 challenge");
        // The position counts: "openid offline_access" passes and "offline_access openid" does
        // not.
        if (!p("scope").ends_with("offline_access")) return bad("scope");
        std::lock_guard lock(mu);
        auto c = clients.find(p("client_id"));
        if (c == clients.end()) return bad("unknown client");
        bool ok = false;
        for (const auto& r : c->second.redirect_uris)
            ok = ok || redirect_matches(r, p("redirect_uri"));
        if (!ok) return bad("redirect_uri not registered");
        std::string location = p("redirect_uri") + "?";
        // Reached after all the checks, so a request refused with 400 leaves the denial in place
        // for the next valid one.
        if (deny) {
            location +=
                "error=" + *deny + "&state=" + httplib::detail::encode_query_param(p("state"));
            deny.reset();
        } else {
            std::string code = "code-" + std::to_string(++counter);
            // Stores the redirect as asked, with its real port. The token request must repeat that
            // string, not the portless registered one.
            codes[code] = {p("client_id"), p("redirect_uri"), p("code_challenge"), p("resource")};
            location +=
                "code=" + code + "&state=" + httplib::detail::encode_query_param(p("state"));
        }
        res.status = 302;
        res.set_header("Location", location);
    }

    // Creates and stores an access and refresh token with the same number. The caller must hold
    // mu, since the counter and both token stores change here.
    Json issue(const std::string& client_id) {
        std::string n = std::to_string(++counter);
        Json j = {
            {"access_token", "at-" + n}, {"token_type", "Bearer"}, {"refresh_token", "rt-" + n}};
        if (expires_in) j["expires_in"] = *expires_in;
        access.insert("at-" + n);
        refresh["rt-" + n] = client_id;
        return j;
    }

    void token(const httplib::Request& req, httplib::Response& res) {
        // An absent parameter reads as an empty string, so it fails the comparisons below like a
        // wrong value.
        auto p = [&](const char* k) { return req.get_param_value(k); };
        auto refuse = [&](int status, const std::string& error, const std::string& d = {}) {
            res.status = status;
            res.set_content(oauth_error(error, d), "application/json");
        };
        // Held for the whole exchange, so two requests racing with one code or refresh token
        // cannot both succeed.
        std::lock_guard lock(mu);
        if (p("grant_type") == "authorization_code") {
            auto it = codes.find(p("code"));
            if (it == codes.end()) return refuse(400, "invalid_grant", "unknown code");
            // Copied because the erase below invalidates the iterator. Erasing before the checks
            // means a failed exchange also uses up the code, and a retry gets "unknown code".
            PendingCode pc = it->second;
            codes.erase(it);  // single use
            if (pc.client_id != p("client_id")) return refuse(400, "invalid_grant", "client");
            if (pc.redirect_uri != p("redirect_uri"))
                return refuse(400, "invalid_grant", "redirect_uri");
            if (pc.resource != p("resource")) return refuse(400, "invalid_target", "resource");
            // PKCE: the verifier is hashed and encoded again and must give the challenge stored by
            // authorize().
            if (util::base64url_encode(util::sha256(p("code_verifier"))) != pc.challenge)
                return refuse(400, "invalid_grant", "code_verifier");
            res.set_content(issue(pc.client_id).dump(), "application/json");
            return;
        }
        if (p("grant_type") == "refresh_token") {
            // A wrong client is refused before the erase, so the token stays usable by the client
            // it belongs to.
            auto it = refresh.find(p("refresh_token"));
            if (it == refresh.end() || it->second != p("client_id"))
                return refuse(400, "invalid_grant", "refresh token");
            // Copied before the erase, which destroys the string the iterator refers to. Access
            // tokens issued earlier stay valid after the rotation.
            std::string client = it->second;
            refresh.erase(it);  // rotation: each refresh token works once
            res.set_content(issue(client).dump(), "application/json");
            return;
        }
        refuse(400, "unsupported_grant_type");
    }

    // Tries both stores, as the request need not say which kind it holds. An unknown token is no
    // error, and revoking one token of a pair leaves the other working.
    void revoke(const httplib::Request& req) {
        std::lock_guard lock(mu);
        access.erase(req.get_param_value("token"));
        refresh.erase(req.get_param_value("token"));
    }

    void mcp(const httplib::Request& req, httplib::Response& res) {
        std::string auth = req.get_header_value("Authorization");
        {
            // The inner scope frees the lock before the tool branches take it again; holding it on
            // would deadlock. The bearer check also precedes parsing, so a bad token with a broken
            // body gets 401, not 400.
            std::lock_guard lock(mu);
            if (!auth.starts_with("Bearer ") || !access.contains(auth.substr(7))) {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                return;
            }
        }
        Json msg = Json::parse(req.body, nullptr, false);
        // A JSON-RPC batch is an array and so gets 400 as well.
        if (!msg.is_object()) {
            res.status = 400;
            return;
        }
        // A message without an id is a notification: it is accepted with an empty body and not
        // acted on, whatever its method.
        if (!msg.contains("id")) {
            res.status = 202;
            return;
        }
        std::string method = msg.value("method", "");
        Json result;
        // The protocol version is fixed and does not depend on the one the client offers.
        if (method == "initialize") {
            result = {{"protocolVersion", "2025-06-18"},
                      {"capabilities", {{"tools", Json::object()}}},
                      {"serverInfo", {{"name", "hosted-stub"}, {"version", "1.0.0"}}}};
        } else if (method == "tools/list") {
            std::lock_guard lock(mu);
            result = {{"tools", tools}};
        } else if (method == "tools/call") {
            const Json& params = msg["params"];
            std::string name = params.value("name", "");
            bool known = false;
            {
                std::lock_guard lock(mu);
                for (const auto& t : tools) known = known || t.value("name", "") == name;
            }
            // Echoes the call so a test can check what arrived: mail_search with {"q":"x"} gives
            // the text mail_search {"q":"x"}.
            std::string text = known ? name + " " + params.value("arguments", Json::object()).dump()
                                     : "Unknown tool: " + name;
            // Gives a result with an empty text block. The name is not among the default tools, so
            // isError is true unless set_tools() adds it.
            if (name == "empty_tool") text.clear();
            result = {{"content", Json::array({{{"type", "text"}, {"text", text}}})},
                      {"isError", !known}};
        } else {
            // An unknown method is a JSON-RPC error, whereas an unknown tool is a normal result
            // with isError set.
            res.set_content(Json{{"jsonrpc", "2.0"},
                                 {"id", msg["id"]},
                                 {"error", {{"code", -32601}, {"message", "Method not found"}}}}
                                .dump(),
                            "application/json");
            return;
        }
        res.set_content(Json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump(),
                        "application/json");
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        ServiceRequest r{req.method, req.path, req.body, req.get_header_value("Authorization"), ""};
        if (req.path == "/mcp") {
            // Parsed here as well as in mcp(), so the log has the method even when the call is
            // refused or gets a scripted answer.
            Json m = Json::parse(req.body, nullptr, false);
            if (m.is_object()) r.rpc_method = m.value("method", "");
        }
        {
            std::lock_guard lock(mu);
            // Logged before anything is answered, so a test can see a request whose answer is
            // still held.
            seen.push_back(r);
        }
        // A scripted answer replaces the route completely: no code is spent, no token is issued
        // and no bearer check is made.
        if (auto a = take(req.path)) {
            if (a->hold) {
                std::unique_lock lock(mu);
                // The wait gives up mu, so other requests and release_holds() can proceed. A
                // delay, if also set, starts after the release.
                held.wait(lock, [&] { return released; });
            }
            if (a->delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(a->delay_ms));
            res.status = a->status;
            res.set_content(a->body, a->content_type);
            return;
        }
        if (req.method == "GET" && req.path == kMetadataPath) return metadata(res);
        if (req.method == "POST" && req.path == "/register") {
            bool on;
            {
                // Read in a scope of its own because do_register() locks mu itself. When it is
                // off, the request falls through to the 404.
                std::lock_guard lock(mu);
                on = registration;
            }
            if (on) return do_register(req, res);
        }
        if (req.method == "GET" && req.path == "/authorize") return authorize(req, res);
        if (req.method == "POST" && req.path == "/token") return token(req, res);
        if (req.method == "POST" && req.path == "/revoke") return revoke(req);
        if (req.method == "POST" && req.path == "/mcp") return mcp(req, res);
        res.status = 404;
    }
};

StubAccountService::StubAccountService() : impl_(std::make_unique<Impl>()) {
    // No lock is needed yet, as the server thread does not exist.
    impl_->tools = Json::parse(R"([
      {"name": "velm_generate_image", "description": "Make an image from a prompt",
       "inputSchema": {"type": "object", "properties": {"prompt": {"type": "string"}}}},
      {"name": "velm_get_generation", "description": "Status of a generation",
       "inputSchema": {"type": "object", "properties": {"generation_id": {"type": "string"}}}},
      {"name": "mail_search", "description": "Search the linked mailbox",
       "inputSchema": {"type": "object"}}
    ])");
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    // Both patterns match any path, which leaves routing to handle(). Methods such as PUT have no
    // handler and do not reach the log.
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    // One request for each connection, so idle clients do not keep server threads busy at
    // shutdown.
    impl_->server.set_keep_alive_max_count(1);
    // Binding before the thread starts makes the port known, and base_url() usable, once the
    // constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only ends a loop that runs, so the destructor waits for it to start.
    for (int i = 0; i < 1000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

StubAccountService::~StubAccountService() {
    // Must come first: a handler still waiting on a held answer would keep the server thread from
    // finishing, and join() would hang.
    release_holds();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string StubAccountService::base_url() const {
    return impl_->base();
}

void StubAccountService::set_registration(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->registration = on;
}
void StubAccountService::set_revocation(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->revocation = on;
}
// Answers for one path queue up and are used in the order they were added, one for each request.
void StubAccountService::answer_next(const std::string& path, ScriptedAnswer answer) {
    std::lock_guard lock(impl_->mu);
    impl_->next[path].push_back(std::move(answer));
}
void StubAccountService::release_holds() {
    {
        // The flag changes under the lock, so a handler cannot check it, miss the notification and
        // then sleep on.
        std::lock_guard lock(impl_->mu);
        impl_->released = true;
    }
    impl_->held.notify_all();
}
void StubAccountService::deny_next_authorize(const std::string& error) {
    std::lock_guard lock(impl_->mu);
    impl_->deny = error;
}
void StubAccountService::set_expires_in(std::optional<long long> seconds) {
    std::lock_guard lock(impl_->mu);
    impl_->expires_in = seconds;
}
void StubAccountService::add_access_token(const std::string& token) {
    std::lock_guard lock(impl_->mu);
    impl_->access.insert(token);
}
void StubAccountService::add_refresh_token(const std::string& client_id, const std::string& token) {
    std::lock_guard lock(impl_->mu);
    impl_->refresh[token] = client_id;
}
// Expects an array of objects, since a tool call reads "name" from each entry.
void StubAccountService::set_tools(Json tools) {
    std::lock_guard lock(impl_->mu);
    impl_->tools = std::move(tools);
}
std::vector<ServiceRequest> StubAccountService::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}
std::vector<ServiceRequest> StubAccountService::requests_to(const std::string& path) const {
    std::vector<ServiceRequest> out;
    // Works on the copy from requests(), which does its own locking; taking mu here too would
    // deadlock.
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}
// Empties the log alone; tokens, scripted answers and the counter stay.
void StubAccountService::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->seen.clear();
}

}  // namespace vantrel::peers

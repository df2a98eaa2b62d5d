/*
 * Runs a loopback HTTP server on its own thread that plays the Google and Microsoft sign-in, token
 * and calendar endpoints for tests. The path of a request decides the provider; the request is
 * logged in parsed form and then passed to the authorize, token or events step. Authorization
 * leaves a code, the token step trades it for tokens or renews them, and the calendar step accepts
 * only the calendar access token of its provider. Test calls and server threads share the state in
 * Impl under one mutex. Two helpers at the end act as the browser that opens the sign-in URL.
 */
#include "peers/stub_mail_provider.hpp"

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::peers {
namespace {

using Json = nlohmann::json;

constexpr const char* kGoogleAuthorize = "/o/oauth2/v2/auth";
constexpr const char* kGoogleToken = "/token";
constexpr const char* kMicrosoftAuthorize = "/common/oauth2/v2.0/authorize";
constexpr const char* kMicrosoftToken = "/common/oauth2/v2.0/token";
constexpr const char* kGraphView = "/v1.0/me/calendarView";
constexpr const char* kGoogleEvents = "/calendar/v3/calendars/primary/events";
// Compared as one whole string, so the order and spacing of the scopes matter.
constexpr const char* kMsMail =
    "offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
    "https://outlook.office.com/SMTP.Send";
// A refresh request must ask for either this or the mail scopes; one token does not cover both.
constexpr const char* kMsCalendar = "offline_access https://graph.microsoft.com/Calendars.Read";

struct ScriptedReply {
    int status;
    std::string body;
    std::string type;
};

// The provider is part of the grant, so a code issued by one cannot be redeemed at the other.
struct PendingGrant {
    std::string provider, redirect_uri, challenge;
};

// Splits a query or form body into decoded pairs, keeping order and duplicates. "a=1&&b=x+y&c"
// gives (a, 1), (b, x y) and (c, empty).
std::vector<std::pair<std::string, std::string>> parse_pairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto amp = text.find('&', pos);
        std::string part =
            text.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        // After the last piece the position becomes the text size, which ends the loop.
        pos = amp == std::string::npos ? text.size() : amp + 1;
        if (part.empty()) continue;
        // Splits at the first equals sign, so "a=b=c" gives the value "b=c". Without one, the
        // whole piece is the key.
        auto eq = part.find('=');
        // Plus signs become spaces before percent-decoding, so an encoded %2B still comes out as a
        // plus. The false argument keeps decode_url from converting pluses itself.
        auto decode = [](std::string s) {
            for (auto& c : s)
                if (c == '+') c = ' ';
            return httplib::detail::decode_url(s, false);
        };
        out.emplace_back(decode(part.substr(0, eq)),
                         eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
    }
    return out;
}

// Returns the first match. A missing key and an empty value both give an empty string, so callers
// cannot tell them apart.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs,
                     const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return {};
}

// The final dot ends an empty signature, which keeps the three-part form of a JWT. A client that
// insists on a signature would refuse it.
std::string unsigned_jwt(const Json& claims) {
    return util::base64url_encode(std::string(R"({"alg":"none"})")) + "." +
           util::base64url_encode(claims.dump()) + ".";
}

std::string error_json(const std::string& e) {
    return Json{{"error", e}}.dump();
}

}  // namespace

struct StubMailProvider::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Not recursive: record() and the three route methods each lock it themselves, one after the
    // other.
    mutable std::mutex mu;
    std::vector<MailProviderRequest> seen;                   // guarded by mu
    std::map<std::string, Json> identity;                    // guarded by mu
    std::optional<std::string> authorize_error;              // guarded by mu
    // Takes precedence over authorize_error.
    bool silent = false;                                     // guarded by mu
    // Affects the code exchange alone; refresh answers do not look at it.
    bool offline = true;                                     // guarded by mu
    // Kept as JSON so a test can send a value of another type; null leaves the field out. Used by
    // the refresh grant, while the code exchange has its own fixed value.
    Json expires_in = 3599;                                  // guarded by mu
    std::map<std::string, std::deque<ScriptedReply>> token_next;  // guarded by mu
    std::map<std::string, PendingGrant> codes;                // guarded by mu
    std::map<std::string, std::string> refresh;        // provider -> last issued; guarded by mu
    std::map<std::string, std::string> valid_refresh;  // token -> provider; guarded by mu
    // Replies here are not used up: each calendar request gets the same one until it is replaced.
    std::map<std::string, ScriptedReply> calendar;          // guarded by mu
    // Shared by codes and refresh tokens of both providers, so a first Google sign-in gives
    // code-google-1 and then rt-google-2.
    int issued = 0;                                    // guarded by mu

    MailProviderRequest record(const httplib::Request& req) {
        MailProviderRequest r;
        r.method = req.method;
        r.path = req.path;
        // The path comes without its query, so the pairs are taken from the raw target.
        auto q = req.target.find('?');
        if (q != std::string::npos) r.query = parse_pairs(req.target.substr(q + 1));
        if (req.method == "POST") r.form = parse_pairs(req.body);
        for (const auto& [k, v] : req.headers) {
            // Names are lowered so that lookups, such as "authorization" in events(), work however
            // the client wrote them.
            std::string name = k;
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // httplib adds these entries itself to describe the connection; they are dropped
            // because the client did not send them.
            if (name == "remote_addr" || name == "remote_port" || name == "local_addr" ||
                name == "local_port")
                continue;
            // A header sent twice keeps its last value.
            r.headers[name] = v;
        }
        std::lock_guard lock(mu);
        seen.push_back(r);
        return r;
    }

    void authorize(const std::string& provider, const MailProviderRequest& r,
                   httplib::Response& res) {
        std::lock_guard lock(mu);
        // Shows a page and never redirects, like a user who leaves the sign-in open: the client's
        // callback is not called.
        if (silent) {
            res.status = 200;
            res.set_content("<p>Sign in</p>", "text/html");
            return;
        }
        std::string redirect = value_of(r.query, "redirect_uri");
        std::string state = value_of(r.query, "state");
        std::string location = redirect + "?";
        // The error stays in force for later requests until set_authorize_error() clears it. The
        // state is returned on this path too, so the client can match the answer to its request.
        if (authorize_error) {
            location += "error=" + httplib::detail::encode_query_param(*authorize_error) +
                        "&state=" + httplib::detail::encode_query_param(state);
        } else {
            std::string code = "code-" + provider + "-" + std::to_string(++issued);
            // The redirect and challenge are stored as they come, without a check; the token step
            // compares them.
            codes[code] = {provider, redirect, value_of(r.query, "code_challenge")};
            location += "code=" + code + "&state=" + httplib::detail::encode_query_param(state);
        }
        res.status = 302;
        res.set_header("Location", location);
    }

    void token(const std::string& provider, const MailProviderRequest& r, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto& script = token_next[provider];
        // A scripted reply comes before all checks, so the code or refresh token in that request
        // is not used up and works on a retry.
        if (!script.empty()) {
            auto s = script.front();
            script.pop_front();
            res.status = s.status;
            res.set_content(s.body, s.type);
            return;
        }
        auto bad = [&](const std::string& e) {
            res.status = 400;
            res.set_content(error_json(e), "application/json");
        };
        const bool google = provider == "google";
        // Both providers need a client id, but only Google's endpoint here also demands a secret.
        // The values themselves are not compared.
        if (value_of(r.form, "client_id").empty()) return bad("invalid_client");
        if (google && value_of(r.form, "client_secret").empty()) return bad("invalid_client");
        std::string grant = value_of(r.form, "grant_type");
        Json answer = {{"token_type", "Bearer"}};
        if (grant == "authorization_code") {
            auto it = codes.find(value_of(r.form, "code"));
            if (it == codes.end() || it->second.provider != provider) return bad("invalid_grant");
            // Copied before the erase invalidates the iterator. The code is gone before the
            // remaining checks, so a wrong redirect or verifier spends it as well.
            PendingGrant pc = it->second;
            codes.erase(it);
            if (pc.redirect_uri != value_of(r.form, "redirect_uri")) return bad("invalid_grant");
            auto digest = util::sha256(value_of(r.form, "code_verifier"));
            // PKCE: the hash of the verifier, in base64url, must equal the challenge seen at
            // authorization.
            if (util::base64url_encode(digest) != pc.challenge) return bad("invalid_grant");
            // The Microsoft exchange must repeat "openid email " and the mail scopes exactly,
            // while the Google exchange must send no scope.
            if (!google && value_of(r.form, "scope") != std::string("openid email ") + kMsMail)
                return bad("invalid_scope");
            if (google && !value_of(r.form, "scope").empty()) return bad("invalid_scope");
            std::string rt = "rt-" + provider + "-" + std::to_string(++issued);
            // Stored even when offline access is off; only the answer then lacks the token, and
            // refresh_token() still reports it.
            refresh[provider] = rt;
            valid_refresh[rt] = provider;
            answer["access_token"] = access_token(provider);
            answer["expires_in"] = 3599;
            if (offline) answer["refresh_token"] = rt;
            answer["id_token"] = unsigned_jwt(identity[provider]);
        } else if (grant == "refresh_token") {
            // A token of the other provider is refused like an unknown one and stays valid where
            // it belongs.
            auto known = valid_refresh.find(value_of(r.form, "refresh_token"));
            if (known == valid_refresh.end() || known->second != provider)
                return bad("invalid_grant");
            std::string scope = value_of(r.form, "scope");
            bool calendar = false;
            if (google) {
                // A Google refresh keeps the scope of the grant, so naming one is refused.
                if (!scope.empty()) return bad("invalid_scope");
            } else if (scope == kMsCalendar) {
                calendar = true;
            } else if (scope != kMsMail) {
                return bad("invalid_scope");
            }
            answer["access_token"] = access_token(provider, calendar);
            if (!expires_in.is_null()) answer["expires_in"] = expires_in;
            // Microsoft refreshes rotate: the old token stops working and the answer has a new
            // one. Google's token stays valid and the answer names none.
            if (!google) {
                valid_refresh.erase(known);
                refresh[provider] = "rt-" + provider + "-" + std::to_string(++issued);
                // Both maps must change together: this one decides what is accepted, the other
                // what refresh_token() reports.
                valid_refresh[refresh[provider]] = provider;
                answer["refresh_token"] = refresh[provider];
            }
        } else {
            return bad("unsupported_grant_type");
        }
        res.status = 200;
        res.set_content(answer.dump(), "application/json");
    }

    void events(const std::string& provider, const MailProviderRequest& r, httplib::Response& res) {
        std::lock_guard lock(mu);
        auto auth = r.headers.find("authorization");
        // The Microsoft mail token "at-microsoft" gets 401 here, since the calendar token is a
        // different string. Google has one token for both uses.
        if (auth == r.headers.end() || auth->second != "Bearer " + access_token(provider, true)) {
            res.status = 401;
            res.set_content(error_json("unauthorized"), "application/json");
            return;
        }
        auto it = calendar.find(provider);
        // With nothing set, the answer is an empty JSON object with status 200.
        ScriptedReply s = it == calendar.end() ? ScriptedReply{200, "{}", "application/json"} : it->second;
        res.status = s.status;
        res.set_content(s.body, "application/json");
    }
};

StubMailProvider::StubMailProvider() : impl_(std::make_unique<Impl>()) {
    // Claims for the id_token. The two providers name the address differently, so a client has to
    // read both forms.
    impl_->identity["google"] = {{"email", "owner@example.test"}};
    impl_->identity["microsoft"] = {{"preferred_username", "ms.user@example.test"}};
    // Registers a path for GET and POST alike and logs the request before the step runs. A path
    // not registered below gets httplib's 404 and is not logged.
    auto on = [this](const char* path, auto fn) {
        auto handler = [this, fn](const httplib::Request& req, httplib::Response& res) {
            auto r = impl_->record(req);
            fn(r, res);
        };
        impl_->server.Get(path, handler);
        impl_->server.Post(path, handler);
    };
    on(kGoogleAuthorize, [this](auto& r, auto& res) { impl_->authorize("google", r, res); });
    on(kMicrosoftAuthorize, [this](auto& r, auto& res) { impl_->authorize("microsoft", r, res); });
    on(kGoogleToken, [this](auto& r, auto& res) { impl_->token("google", r, res); });
    on(kMicrosoftToken, [this](auto& r, auto& res) { impl_->token("microsoft", r, res); });
    on(kGoogleEvents, [this](auto& r, auto& res) { impl_->events("google", r, res); });
    on(kGraphView, [this](auto& r, auto& res) { impl_->events("microsoft", r, res); });
    // One request for each connection, so an idle client does not hold up the shutdown.
    impl_->server.set_keep_alive_max_count(1);
    // Bound before the thread starts, so the port is final before another thread can read it, and
    // base_url() needs no lock.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    // The loop below waits up to 1000 times 2 ms, about two seconds, for the server to run,
    // because stop() has no effect on one that has not started.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    for (int i = 0; i < 1000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

StubMailProvider::~StubMailProvider() {
    impl_->server.stop();
    // The thread uses impl_, so it must end before the members are destroyed.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string StubMailProvider::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Replaces the whole set of claims, so a claim left out is missing from the next id_token.
void StubMailProvider::set_identity(const std::string& provider, Json claims) {
    std::lock_guard lock(impl_->mu);
    impl_->identity[provider] = std::move(claims);
}
void StubMailProvider::set_authorize_error(std::optional<std::string> error) {
    std::lock_guard lock(impl_->mu);
    impl_->authorize_error = std::move(error);
}
void StubMailProvider::set_authorize_silent(bool silent) {
    std::lock_guard lock(impl_->mu);
    impl_->silent = silent;
}
void StubMailProvider::answer_token_next(const std::string& provider, int status, std::string body,
                                         std::string type, int times) {
    std::lock_guard lock(impl_->mu);
    // Adds the same reply several times behind those already queued; zero or less adds nothing.
    for (int i = 0; i < times; ++i) impl_->token_next[provider].push_back({status, body, type});
}
void StubMailProvider::set_offline_access(bool allowed) {
    std::lock_guard lock(impl_->mu);
    impl_->offline = allowed;
}
void StubMailProvider::set_expires_in(Json value) {
    std::lock_guard lock(impl_->mu);
    impl_->expires_in = std::move(value);
}
void StubMailProvider::set_calendar(const std::string& provider, int status, std::string body) {
    std::lock_guard lock(impl_->mu);
    impl_->calendar[provider] = {status, std::move(body), "application/json"};
}
// Gives the latest token issued to the provider, or an empty string before the first code
// exchange.
std::string StubMailProvider::refresh_token(const std::string& provider) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->refresh.find(provider);
    return it == impl_->refresh.end() ? "" : it->second;
}
// Fixed strings, so a test can predict them and events() can compare without a token store. It
// touches no shared state and may be called with mu held.
std::string StubMailProvider::access_token(const std::string& provider, bool calendar) {
    if (provider == "google") return "at-google";
    return calendar ? "at-microsoft-calendar" : "at-microsoft";
}
std::vector<MailProviderRequest> StubMailProvider::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}
std::vector<MailProviderRequest> StubMailProvider::requests_to(const std::string& path) const {
    std::vector<MailProviderRequest> out;
    // Filters the copy made by requests(), which has already released the lock.
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}
void StubMailProvider::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->seen.clear();
}

namespace {

// Sends one GET. An empty optional means the URL has no scheme; a failed connection shows up as a
// false Result inside it, so callers test both.
std::optional<httplib::Result> browser_get(const std::string& u) {
    auto scheme = u.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    auto slash = u.find('/', scheme + 3);
    std::string origin = u.substr(0, slash);
    std::string target = slash == std::string::npos ? "/" : u.substr(slash);
    httplib::Client c(origin);
    // Redirects are left to the callers, which need the 302 and its Location header.
    c.set_follow_location(false);
    c.set_read_timeout(30, 0);
    return c.Get(target);
}

}  // namespace

// Stops at the redirect, so a test can read the code and state without a listener at the redirect
// address. A failed request and a status other than 302 both give nullopt.
std::optional<std::string> StubMailProvider::authorize_location(const std::string& url) {
    auto r = browser_get(url);
    if (!r || !*r || (*r)->status != 302) return std::nullopt;
    return (*r)->get_header_value("Location");
}

int StubMailProvider::follow_in_browser(const std::string& url) {
    auto get = [](const std::string& u) { return browser_get(u); };
    auto first = get(url);
    if (!first || !*first) return -1;
    // A page without a redirect, such as the silent sign-in, ends here with its own status.
    if ((*first)->status != 302) return (*first)->status;
    // Follows a single hop, normally to the client's loopback listener. An empty Location has no
    // scheme, so it ends as -1 like a failed connection.
    auto second = get((*first)->get_header_value("Location"));
    if (!second || !*second) return -1;
    return (*second)->status;
}

}  // namespace vantrel::peers

/*
 * Plays an account service in memory: handle() takes a parsed request and returns the response, or
 * nothing if the path belongs to someone else. It first records the request, then serves a
 * scripted answer if one is queued, and otherwise passes the request to route(). Sign-in by
 * password, refresh or browser code ends in sign_in_answer(), which issues a new token pair that
 * later requests are checked against. Setters let a test expire tokens or change answers between
 * requests. One non-recursive mutex guards the state, so public methods take it and the private
 * helpers they call rely on it being held.
 */
#include "peers/stub_account_auth.hpp"

#include <chrono>
#include <thread>

#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::peers {
namespace {

using Json = nlohmann::json;

AuthResponse json_answer(int status, const Json& body) {
    return {status, body.dump(), "application/json", {}};
}

// Every refusal has the form {"error":{"code":...,"message":...}}, so a client can tell cases with
// the same status apart by code.
AuthResponse error_answer(int status, const std::string& code, const std::string& message) {
    return json_answer(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// A missing parameter reads as an empty string, so callers cannot tell it from one sent empty.
std::string param(const std::multimap<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// Keeps letters, digits and - _ . ~ and writes every other byte as % and two hex digits: a space
// (0x20) becomes "%20", since 0x20 >> 4 is 2 and 0x20 & 15 is 0.
std::string form_escape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: as a negative char, a byte above 127 would be an invalid argument
    // to isalnum and would index before the start of hex.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The Anthropic event stream of a one-line reply, with the route's credits event.
std::string sse_reply(const std::string& text, long long credits) {
    // The blank line ends an event. dump() without an indent escapes newlines inside strings, so
    // the data always fits on its one line.
    auto ev = [](const char* name, const Json& data) {
        return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
    };
    std::string out;
    out += ev("message_start",
              {{"type", "message_start"},
               {"message",
                {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                 {"content", Json::array()}, {"stop_reason", nullptr},
                 {"usage", {{"input_tokens", 7}, {"output_tokens", 0}}}}}});
    out += ev("content_block_start", {{"type", "content_block_start"},
                                      {"index", 0},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}});
    out += ev("content_block_delta",
              {{"type", "content_block_delta"},
               {"index", 0},
               {"delta", {{"type", "text_delta"}, {"text", text}}}});
    out += ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    out += ev("message_delta", {{"type", "message_delta"},
                                {"delta", {{"stop_reason", "end_turn"}}},
                                {"usage", {{"output_tokens", 2}}}});
    // Sent ahead of message_stop, so a client that stops reading there has already seen the
    // charge.
    out += ev("quorvane", {{"type", "quorvane"}, {"creditsCharged", credits}});
    out += ev("message_stop", {{"type", "message_stop"}});
    return out;
}

}  // namespace

StubAccountAuth::StubAccountAuth()
    : summary_(Json{{"email", "ada@example.com"},
                    {"plan", "free"},
                    {"credits", {{"remaining", 12345}, {"total", 20000}}}}) {}

Json StubAccountAuth::ada() {
    return Json{{"id", "u-ada"},
                {"email", "ada@example.com"},
                {"name", "Ada Lovelace"},
                {"profileImageThumbnail", nullptr}};
}

// Also becomes the value of current_refresh_token(), as if it had just been handed out.
void StubAccountAuth::accept_refresh_token(const std::string& token) {
    std::lock_guard lock(mu_);
    refresh_tokens_.insert(token);
    last_refresh_ = token;
}
void StubAccountAuth::set_refresh_delay_ms(int ms) {
    std::lock_guard lock(mu_);
    refresh_delay_ms_ = ms;
}
// Refresh tokens are left alone, so a client can recover from the resulting 401 through
// "/auth/refresh".
void StubAccountAuth::expire_access_tokens() {
    std::lock_guard lock(mu_);
    access_tokens_.clear();
}
// Access tokens already given out keep working. Combined with expire_access_tokens(), this leaves
// a client no way on but a new sign-in.
void StubAccountAuth::refuse_refresh_tokens() {
    std::lock_guard lock(mu_);
    refresh_tokens_.clear();
}
void StubAccountAuth::set_me_wrapped(bool wrapped) {
    std::lock_guard lock(mu_);
    me_wrapped_ = wrapped;
}
void StubAccountAuth::set_summary(Json summary) {
    std::lock_guard lock(mu_);
    summary_ = std::move(summary);
}
void StubAccountAuth::set_provider_error(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    provider_error_ = std::move(error);
}
void StubAccountAuth::set_cloud_token(std::optional<std::string> token) {
    std::lock_guard lock(mu_);
    cloud_token_ = std::move(token);
}
void StubAccountAuth::set_thumbnail(std::optional<std::string> url) {
    std::lock_guard lock(mu_);
    // The avatar record names the same image.
    avatar_["imageUrl"] = url ? Json(*url) : Json(nullptr);
    // Moved from last, because the avatar line above still reads url.
    thumbnail_ = std::move(url);
}
void StubAccountAuth::set_credits_charged(long long credits) {
    std::lock_guard lock(mu_);
    credits_charged_ = credits;
}
// Adds to the end of the path's queue, after answers scripted earlier. Scripted answers bypass
// route(), so they issue and use up no tokens; a times of 0 queues nothing.
void StubAccountAuth::script(const std::string& path, int status, std::string body, int times) {
    std::lock_guard lock(mu_);
    for (int i = 0; i < times; ++i)
        scripted_[path].push_back({status, body, "application/json", {}});
}
// Includes requests that got a scripted answer, since handle() counts before it looks at the
// queue.
int StubAccountAuth::count(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}
std::string StubAccountAuth::last_body(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = last_bodies_.find(path);
    return it == last_bodies_.end() ? std::string() : it->second;
}
std::string StubAccountAuth::current_refresh_token() const {
    std::lock_guard lock(mu_);
    return last_refresh_;
}

// The locking form for callers outside the class. Code that already holds mu_ must use bearer_ok()
// instead, as locking twice would deadlock.
bool StubAccountAuth::bearer_accepted(const AuthRequest& req) const {
    std::lock_guard lock(mu_);
    return bearer_ok(req);
}

bool StubAccountAuth::bearer_ok(const AuthRequest& req) const {
    auto it = req.headers.find("authorization");
    if (it == req.headers.end() || !it->second.starts_with("Bearer ")) return false;
    // "Bearer " is 7 characters, so "Bearer at-3" is looked up as "at-3".
    return access_tokens_.contains(it->second.substr(7));
}

Json StubAccountAuth::sign_in_answer() {
    // The serial is shared with the browser codes: after "code-1", the exchange hands out "at-2"
    // and "rt-2". Numbers are not reused, so a new token never equals an earlier one from here.
    ++serial_;
    std::string access = "at-" + std::to_string(serial_);
    std::string refresh = "rt-" + std::to_string(serial_);
    // Adds to the accepted tokens without withdrawing older ones, so several sign-ins can be live
    // together.
    access_tokens_.insert(access);
    refresh_tokens_.insert(refresh);
    last_refresh_ = refresh;
    return Json{{"accessToken", access}, {"refreshToken", refresh}, {"user", user()}};
}

Json StubAccountAuth::user() const {
    Json u = ada();
    if (thumbnail_) u["profileImageThumbnail"] = *thumbnail_;
    return u;
}

std::optional<AuthResponse> StubAccountAuth::handle(const AuthRequest& req) {
    static const std::set<std::string> kPaths = {
        "/auth/login",         "/auth/refresh",      "/auth/logout",     "/auth/desktop/apple",
        "/auth/desktop/google", "/auth/desktop/token", "/users/me",        "/users/me/avatar",
        "/api/agent/account",  "/api/agent/messages"};
    // Paths not listed are neither counted nor recorded. A route added to route() must be listed
    // here too, or it is never reached.
    if (!kPaths.contains(req.path)) return std::nullopt;
    int delay = 0;
    {
        // The lock covers this block only. route() takes mu_ itself, so holding it further would
        // deadlock.
        std::lock_guard lock(mu_);
        ++counts_[req.path];
        last_bodies_[req.path] = req.body;
        auto& queue = scripted_[req.path];
        if (!queue.empty()) {
            AuthResponse r = queue.front();
            queue.erase(queue.begin());
            return r;
        }
        // Copied out under the lock, as a test may change the delay meanwhile.
        if (req.path == "/auth/refresh") delay = refresh_delay_ms_;
    }
    // Sleeping unlocked lets several refreshes overlap, and lets a test see the count rise while
    // one is still waiting.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return route(req);
}

// Holds mu_ for the whole request, so checking a token and replacing it cannot interleave with
// another request.
std::optional<AuthResponse> StubAccountAuth::route(const AuthRequest& req) {
    std::lock_guard lock(mu_);
    // With exceptions turned off, an empty or malformed body gives a discarded value. That is not
    // an object, so the is_object() checks below also cover bad JSON.
    Json body = Json::parse(req.body, nullptr, false);
    const std::string& path = req.path;

    if (path == "/auth/login") {
        if (req.method != "POST" || !body.is_object())
            return error_answer(400, "BAD_REQUEST", "Bad request");
        if (body.value("email", "") != "ada@example.com" ||
            body.value("password", "") != kAdaPassword)
            return error_answer(401, "INVALID_CREDENTIALS", "Wrong password");
        return json_answer(200, sign_in_answer());
    }
    if (path == "/auth/refresh") {
        std::string token = body.is_object() ? body.value("refreshToken", "") : "";
        // erase() returns how many entries it removed, so the check and the use are one step.
        // Sending "rt-1" removes it and returns a new pair; sending "rt-1" again removes nothing
        // and gets 401.
        if (!refresh_tokens_.erase(token))
            return error_answer(401, "INVALID_REFRESH_TOKEN", "Refresh token is not valid");
        Json answer = sign_in_answer();
        // A refresh answers with the two tokens only; the user is part of the full sign-in
        // answers.
        answer.erase("user");
        return json_answer(200, answer);
    }
    if (path == "/auth/logout") {
        // An unknown or missing token changes nothing, and the answer is ok all the same.
        if (body.is_object()) refresh_tokens_.erase(body.value("refreshToken", ""));
        return json_answer(200, Json{{"ok", true}});
    }
    if (path == "/auth/desktop/apple" || path == "/auth/desktop/google") {
        const std::string redirect = param(req.query, "redirect_uri");
        const std::string state = param(req.query, "state");
        // Only a loopback redirect with the S256 method is taken. Anything else gets a 400 here
        // instead of a redirect.
        if (!redirect.starts_with("http://127.0.0.1:") ||
            param(req.query, "code_challenge_method") != "S256")
            return error_answer(400, "BAD_REQUEST", "Bad sign-in request");
        std::string target = redirect + "?";
        if (provider_error_) {
            // The state goes back on errors as well, so the client can match the callback to its
            // request.
            target += "error=" + form_escape(*provider_error_) + "&state=" + form_escape(state);
        } else {
            std::string code = "code-" + std::to_string(++serial_);
            // The challenge is kept under the code until the token request proves knowledge of the
            // matching verifier.
            codes_[code] = param(req.query, "code_challenge");
            target += "code=" + code + "&state=" + form_escape(state);
        }
        return AuthResponse{302, "", "text/plain", target};
    }
    if (path == "/auth/desktop/token") {
        if (!body.is_object()) return error_answer(400, "BAD_REQUEST", "Bad request");
        auto it = codes_.find(body.value("code", ""));
        if (it == codes_.end()) return error_answer(400, "INVALID_CODE", "Unknown code");
        const std::string verifier = body.value("code_verifier", "");
        // The PKCE check: the base64url form of the verifier's SHA-256, 32 bytes long, must equal
        // the challenge sent at the start.
        const std::string challenge = util::base64url_encode(
            std::string_view(reinterpret_cast<const char*>(util::sha256(verifier).data()), 32));
        if (challenge != it->second) return error_answer(400, "INVALID_VERIFIER", "Bad verifier");
        // Only a successful exchange uses up the code; after a wrong verifier it can still be
        // tried with the right one.
        codes_.erase(it);
        return json_answer(200, sign_in_answer());
    }

    // The signed-in routes; the hosted token opens two of them.
    auto hosted = req.headers.find("x-agent-cloud-token");
    // The order of the tests matters, as cloud_token_ and hosted may be read only once they are
    // known to hold something. With no cloud token set, the header has no effect.
    const bool hosted_ok = cloud_token_ && hosted != req.headers.end() &&
                           hosted->second == *cloud_token_ &&
                           (path == "/api/agent/account" || path == "/api/agent/messages");
    // From here on a caller needs a live access token, unless the hosted token already matched.
    if (!hosted_ok && !bearer_ok(req))
        return error_answer(401, "UNAUTHORIZED", "Access token expired");
    if (path == "/users/me") return json_answer(200, me_wrapped_ ? Json{{"user", user()}} : user());
    if (path == "/users/me/avatar") {
        // update() merges by top-level key: a PATCH with one field leaves the others, such as
        // imageUrl, as they were. Other methods just read the record.
        if (req.method == "PATCH" && body.is_object()) avatar_.update(body);
        return json_answer(200, avatar_);
    }
    if (path == "/api/agent/account") return json_answer(200, summary_);
    // /api/agent/messages
    if (body.is_object() && body.value("stream", false))
        return AuthResponse{
            200, sse_reply("Hello from the cloud", credits_charged_), "text/event-stream", {}};
    // Carries the same text, token counts and charge as the streamed form, so a client should
    // arrive at the same result either way.
    return json_answer(
        200, Json{{"id", "msg_1"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"content", Json::array({{{"type", "text"}, {"text", "Hello from the cloud"}}})},
                  {"stop_reason", "end_turn"},
                  {"usage", {{"input_tokens", 7}, {"output_tokens", 2}}},
                  {"quorvane", {{"creditsCharged", credits_charged_}}}});
}

}  // namespace vantrel::peers

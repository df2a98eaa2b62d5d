/*
 * Sends GET requests to the skills part of the account service and hands back the JSON, or an
 * AppError made from the reply. skills_api_get checks the path, builds the address, sends it
 * through the one shared client and parses the body. A status outside 200 to 299 goes with that
 * body to api_error_from_body, which falls back on reason_phrase when the service gives no
 * message. Bodies keep their member order, and one that is empty or not JSON becomes null instead
 * of an error.
 */
#include "cloud/account_api.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"

namespace vantrel::cloud {
namespace {

using ojson = nlohmann::ordered_json;

// Fixed in the shared client and so the same for its requests, while the skills limit below is set
// on each request.
constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kSkillsTimeout = std::chrono::seconds(20);

// One client for the whole process, so requests share pooled connections.
const net::HttpClient& account_http_client() {
    // Built on the first call, once even when several threads arrive together; the options cannot
    // change afterwards.
    static const net::HttpClient client([] {
        net::HttpClientOptions opts;
        opts.user_agent = kDesktopUserAgent;
        opts.connect_timeout = kConnectTimeout;
        return opts;
    }());
    return client;
}

// Leaves out "/", ".", "%" and "?", so a slug can neither reach another path nor start a query.
bool is_slug_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The body as JSON in its own member order; null when it is empty or not JSON.
ojson parse_body(const std::string& body) {
    // With exceptions off, bad input gives a discarded value; turning it into null lets callers
    // test it like other JSON.
    ojson v = ojson::parse(body, nullptr, false);
    return v.is_discarded() ? ojson(nullptr) : v;
}

}  // namespace

// The standard reason phrases of the registered HTTP status codes.
std::optional<std::string_view> reason_phrase(int status) {
    static constexpr std::pair<int, std::string_view> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // 404 gives "Not Found"; a code not in the table, such as 306, gives none, and the caller
    // supplies its own words.
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return phrase;
    }
    return std::nullopt;
}

// The length limit covers the prefix as well. The prefix alone passes, since all_of holds for an
// empty slug; after it "my-skill-2" passes, while "My_skill" stops at "M" and "a/b" at the slash.
bool is_allowed_skills_path(std::string_view path) {
    if (!path.starts_with(kSkillsPrefix) || path.size() > kMaxSkillsPathBytes) return false;
    std::string_view slug = path.substr(kSkillsPrefix.size());
    return std::all_of(slug.begin(), slug.end(), is_slug_byte);
}

// Accepts members inside an "error" object or at the top level. For {"error": {"message": "Full"},
// "code": "X"} the message is "Full" and the code "X", each looked up on its own.
AppError api_error_from_body(int status, const ojson& body) {
    const ojson* error = nullptr;
    if (body.is_object()) {
        auto it = body.find("error");
        if (it != body.end() && it->is_object()) error = &*it;
    }
    // The member of the error object when it has one, else the top-level one.
    auto member = [&](const char* key) -> const ojson* {
        // Presence decides, not type: a numeric message in the error object hides a top-level
        // string, and the reason phrase is used.
        if (error) {
            auto it = error->find(key);
            if (it != error->end()) return &*it;
        }
        if (body.is_object()) {
            auto it = body.find(key);
            if (it != body.end()) return &*it;
        }
        return nullptr;
    };
    AppError e;
    e.status = static_cast<std::uint16_t>(status);
    const ojson* message = member("message");
    if (message && message->is_string()) {
        e.message = message->get<std::string>();
    } else {
        e.message = std::string(reason_phrase(status).value_or("Request failed"));
    }
    const ojson* code = member("code");
    if (code && code->is_string()) e.code = code->get<std::string>();
    if (error) {
        auto it = error->find("details");
        if (it != error->end() && !it->is_null()) {
            // Written out and parsed again to get from the ordered JSON type to the plain one,
            // which sorts object keys, so the service's member order is lost here.
            e.details = std::make_shared<const nlohmann::json>(nlohmann::json::parse(it->dump()));
        }
    }
    return e;
}

Result<ojson> skills_api_get(const core::AccountApi& api, std::string_view path,
                             const QueryPairs& query) {
    // Checked before the address is built, because the path is appended to the base as it stands.
    // Parameters have to come through query, as a "?" in the path is refused.
    if (!is_allowed_skills_path(path)) {
        return fail(AppError::make("PATH_NOT_ALLOWED", kPathNotAllowed, 400));
    }
    net::HttpClientRequest req;
    req.method = "GET";
    req.url = api.base_url + std::string(path);
    if (!query.empty()) req.url += "?" + net::form_urlencode(query);
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kSkillsTimeout);
    // A request that gets no reply returns here with the client's own error; the code below deals
    // with real replies.
    auto res = VTRY(account_http_client().send(std::move(req)));
    // A 204 carries no body, so parsing is skipped. Callers must expect null on success, also for
    // a 200 whose body is not JSON.
    ojson body = res.status() == 204 ? ojson(nullptr) : parse_body(res.body);
    if (res.status() < 200 || res.status() > 299)
        return fail(api_error_from_body(res.status(), body));
    return body;
}

}  // namespace vantrel::cloud

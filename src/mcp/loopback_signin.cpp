/*
 * Carries the browser half of an OAuth authorization-code sign-in with PKCE: it builds the
 * authorize URL, opens the browser and waits on a loopback port for the redirect. The listener has
 * to be bound first, because its port goes into the redirect URI and that into the authorize URL.
 * The state placed in the URL must also be the one given to the wait, since a request counts as
 * the callback only when the two match. Connections are then served one at a time, each judged by
 * its request line alone, until one yields a code or a provider error, or the limit or a cancel
 * ends the wait. The browser gets a small HTML page as its answer.
 */
#include "mcp/loopback_signin.hpp"

#include <boost/url.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <system_error>

#include "net/http_client.hpp"  // form_urlencode
#include "platform/opener.hpp"
#include "util/hash.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace vantrel::mcp {
namespace {

namespace jr = util::json_read;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

constexpr std::string_view kDefaultSuccessTitle = "Signed in";
constexpr std::string_view kDefaultSuccessBody = "You can close this tab and go back to Vantrel.";
constexpr std::string_view kDefaultErrorTitle = "Sign-in failed";
constexpr std::string_view kDefaultErrorBody = "Go back to Vantrel and try again.";

// The order is a contract: page_field maps the same indexes to members, and the array form of the
// page is read in this order.
constexpr std::array<std::string_view, 4> kPageKeys = {"successTitle", "successBody", "errorTitle",
                                                       "errorBody"};

// The default case takes index 3 and anything above it, so a key added to kPageKeys needs a case
// of its own here. The pointer goes into p and lives only as long as p does.
std::string* page_field(CallbackPage& p, std::size_t i) {
    switch (i) {
        case 0:
            return &p.success_title;
        case 1:
            return &p.success_body;
        case 2:
            return &p.error_title;
        default:
            return &p.error_body;
    }
}

// The limit counts characters in valid UTF-8 and bytes in anything else. Only an empty text gets
// the fallback; one made of spaces is kept as it is.
std::string prepared_text(std::string_view text, std::string_view fallback) {
    std::string_view cut = util::utf8_valid(text) ? util::utf8_cut_chars(text, kPageTextMaxChars)
                                                  : text.substr(0, kPageTextMaxChars);
    return std::string(cut.empty() ? fallback : cut);
}

// Decodes one application/x-www-form-urlencoded component ("+" is a space).
std::string form_decode(std::string_view s) {
    // Plus signs are turned into spaces before the percent decoding, so an escaped plus survives:
    // "a+b%2Bc" gives "a b+c". The other order would turn both into spaces.
    std::string plus(s);
    for (char& c : plus) {
        if (c == '+') c = ' ';
    }
    return util::utf8_lossy(util::percent_decode(plus));
}

// Compares by length, then over every byte without stopping early.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Gathers the differing bits of every byte pair; it stays 0 only when all the pairs are equal.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The first two words of the request line.
std::pair<std::string_view, std::string_view> method_and_target(std::string_view line) {
    // A missing word becomes an empty view, so "GET" alone gives "GET" and "". Both views point
    // into line and must not outlive it.
    std::string_view words[2];
    std::size_t i = 0;
    for (auto& w : words) {
        while (i < line.size() && is_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        w = line.substr(start, i - start);
    }
    return {words[0], words[1]};
}

// Reads the request line of one connection and answers it; the outcome when it was a
// valid callback.
std::optional<CallbackOutcome> serve(net::TcpStream& stream, const CallbackPage& page,
                                     std::string_view expected_state, std::size_t max_code_len) {
    // One deadline covers the whole request line, not each read, so a client sending a byte at a
    // time cannot stretch it. No other connection is accepted meanwhile.
    auto deadline = rt::after(kCallbackReadLimit);
    std::string got;
    char buf[1024];
    std::size_t line_end = std::string::npos;
    while (line_end == std::string::npos) {
        // The size is tested before each read, so the buffer can pass the limit by up to 1024
        // bytes, and a line that ends within that last read still counts.
        if (got.size() > kCallbackMaxRequestBytes) return std::nullopt;
        auto r = stream.read_some(buf, sizeof buf, deadline);
        if (r.end != net::TcpStream::ReadEnd::data) return std::nullopt;
        got.append(buf, r.bytes);
        // Searches from the start again, because "\r" may end one read and "\n" begin the next.
        line_end = got.find("\r\n");
    }
    std::string_view line(got.data(), line_end);
    if (!util::utf8_valid(line)) return std::nullopt;
    auto outcome = decide_callback(line, expected_state, max_code_len);
    if (!outcome) {
        // A wrong path, a wrong state and an overlong code all get this same answer, and the empty
        // result lets the caller go on waiting.
        write_http_reply(stream, "404 Not Found", render_callback_page("Not found", ""));
        return std::nullopt;
    }
    bool code = outcome->kind == CallbackOutcome::Kind::code;
    // A provider error is answered with 200 too, and its text is not shown on the page. The
    // outcome is returned even if the reply could not be written.
    write_http_reply(stream, "200 OK",
                     render_callback_page(code ? page.success_title : page.error_title,
                                          code ? page.success_body : page.error_body));
    return outcome;
}

}  // namespace

// One space-separated list built from adjacent literals: each piece but the last must end in a
// space, or two scopes would run together.
const std::string_view kConnectorScope =
    "image:generate video:generate speech:generate workflows:read workflows:execute "
    "storage:read mail:read mail:write calendar:read calendar:write contacts:read "
    "contacts:write notes:read notes:write tasks:read tasks:write forms:read forms:write "
    "docs:read docs:write sheets:read sheets:write slides:read slides:write search:read "
    "search:write social:read social:write billing:read billing:write news:read news:write "
    "offline_access";

// Takes either an array of exactly four values in kPageKeys order or an object with those keys;
// other keys of an object are ignored. The first problem met is returned. Lengths and empty texts
// are left to prepare_callback_page.
std::expected<CallbackPage, std::string> read_callback_page(const nlohmann::json& value) {
    CallbackPage page;
    if (value.is_array()) {
        if (value.size() != kPageKeys.size())
            return std::unexpected(
                jr::invalid_length(value.size(), "struct CallbackPage with 4 elements"));
        for (std::size_t i = 0; i < kPageKeys.size(); ++i) {
            if (auto err = jr::read_json(value[i], *page_field(page, i)))
                return std::unexpected(*err);
        }
        return page;
    }
    if (!value.is_object()) return std::unexpected(jr::invalid_type(value, "struct CallbackPage"));
    if (auto twice = jr::repeated_key(value)) return std::unexpected(*twice);
    for (std::size_t i = 0; i < kPageKeys.size(); ++i) {
        auto it = value.find(kPageKeys[i]);
        if (it == value.end()) return std::unexpected(jr::missing_field(kPageKeys[i]));
        if (auto err = jr::read_json(*it, *page_field(page, i))) return std::unexpected(*err);
    }
    return page;
}

CallbackPage prepare_callback_page(const CallbackPage& page) {
    return {prepared_text(page.success_title, kDefaultSuccessTitle),
            prepared_text(page.success_body, kDefaultSuccessBody),
            prepared_text(page.error_title, kDefaultErrorTitle),
            prepared_text(page.error_body, kDefaultErrorBody)};
}

AppError sign_in_timeout() {
    return AppError::make("SIGN_IN_TIMEOUT", kSignInTimeoutMessage, 408);
}
AppError sign_in_cancelled() {
    return AppError::make("SIGN_IN_CANCELLED", kSignInCancelledMessage, 499);
}

// The S256 transform of PKCE, which must agree with the code_challenge_method sent by
// build_authorize_url. The caller keeps the verifier, since the token exchange has to present it.
std::string pkce_challenge(std::string_view verifier) {
    return util::base64url_encode(util::sha256(verifier));
}

// Keeps a query the endpoint already has: "a=1" becomes "a=1&response_type=code&..." and so on.
// Parameters are appended, not replaced, so a name already present there would appear twice.
Result<std::string> build_authorize_url(std::string_view endpoint, std::string_view client_id,
                                        std::string_view redirect_uri, std::string_view state,
                                        std::string_view challenge, std::string_view resource) {
    auto parsed = boost::urls::parse_uri(endpoint);
    if (!parsed) return fail(AppError::internal(parsed.error().message()));
    boost::urls::url url(*parsed);
    std::string query(url.encoded_query());
    std::string added = net::form_urlencode({{"response_type", "code"},
                                             {"client_id", std::string(client_id)},
                                             {"redirect_uri", std::string(redirect_uri)},
                                             {"scope", std::string(kConnectorScope)},
                                             {"state", std::string(state)},
                                             {"code_challenge", std::string(challenge)},
                                             {"code_challenge_method", "S256"},
                                             {"resource", std::string(resource)}});
    if (!query.empty()) query += '&';
    query += added;
    // The query is already escaped at this point; set_query would escape its percent signs a
    // second time.
    url.set_encoded_query(query);
    return std::string(url.buffer());
}

Status open_browser(std::string_view url) {
    auto opened = platform::current_opener()->open_url(url);
    if (opened) return {};
    // Handlers quote the URL they failed on; its query holds the state and the challenge.
    std::string message = opened.error().message;
    std::string_view bare = url.substr(0, url.find('?'));
    // The search resumes after the inserted text, so a URL without a query, where bare equals url,
    // is not found again at the same place.
    for (auto at = message.find(url); at != std::string::npos;
         at = message.find(url, at + bare.size()))
        message.replace(at, url.size(), bare);
    return fail(AppError::make("BROWSER_OPEN_FAILED", message, 500));
}

// Port 0 lets the system pick a free port; the caller reads it back from the listener for
// callback_redirect_uri.
Result<net::TcpListener> bind_callback_listener() {
    return net::TcpListener::bind_loopback(0);
}

std::string callback_redirect_uri(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(kCallbackPath);
}

// Judges a request line without touching the connection; an empty result means "not our callback".
// With "s1" expected, the query "code=a%2Bb&state=s1" gives the code "a+b", while a state of "s2"
// gives nothing, whatever else is there.
std::optional<CallbackOutcome> decide_callback(std::string_view request_line,
                                               std::string_view expected_state,
                                               std::size_t max_code_len) {
    auto [method, target] = method_and_target(request_line);
    if (method != "GET" || target.empty()) return std::nullopt;
    // The request target holds only a path and a query, while parse_uri wants a full URI with a
    // scheme. The query views below point into this string, so it must outlive the loop.
    std::string full = "http://127.0.0.1" + std::string(target);
    auto parsed = boost::urls::parse_uri(full);
    if (!parsed || parsed->encoded_path() != kCallbackPath) return std::nullopt;

    std::optional<std::string> code, state, error;
    std::string_view query = parsed->encoded_query();
    // The condition does not change inside the loop: it only skips a target without a query, and
    // the break after the last pair ends it. Pairs are split before decoding, so an escaped "&" or
    // "=" stays part of its value.
    while (parsed->has_query()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            std::string key = form_decode(pair.substr(0, eq));
            // A key without "=" gets an empty value, so a bare "code" is refused below. When a key
            // repeats, its last value wins.
            std::string val = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
            // A callback carrying tokens is never ours: refuse it whatever else it holds.
            if (key == "accessToken" || key == "refreshToken") return std::nullopt;
            if (key == "code")
                code = std::move(val);
            else if (key == "state")
                state = std::move(val);
            else if (key == "error")
                error = std::move(val);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // An error ends the sign-in only with the right state too: any local process or page
    // that finds the port could abort it otherwise. Providers echo the state with errors.
    bool state_ok = state && same_secret(*state, expected_state);
    if (!state_ok) return std::nullopt;
    // An error takes precedence over a code in the same request.
    if (error) return CallbackOutcome{CallbackOutcome::Kind::error, *error};
    // The length is that of the decoded code in bytes; a code of exactly max_code_len passes.
    if (!code || code->empty() || code->size() > max_code_len) return std::nullopt;
    return CallbackOutcome{CallbackOutcome::Kind::code, *code};
}

// Owns the listener and closes it on every return. A stray request, such as a browser asking for
// an icon, is answered and the wait goes on; the deadline is fixed once, so such requests do not
// extend it.
Result<CallbackOutcome> wait_for_callback(net::TcpListener listener, const CallbackPage& page,
                                          std::chrono::nanoseconds limit,
                                          std::string_view expected_state,
                                          const core::SignInCancelReceiver& cancel,
                                          std::size_t max_code_len) {
    CallbackPage texts = prepare_callback_page(page);
    auto deadline = rt::Clock::now() + std::chrono::duration_cast<rt::Clock::duration>(limit);
    for (;;) {
        auto accepted = listener.accept(deadline, cancel.token());
        using End = net::TcpListener::AcceptEnd;
        switch (accepted.end) {
            case End::cancelled:
                listener.close();
                return fail(sign_in_cancelled());
            case End::timeout:
                listener.close();
                return fail(sign_in_timeout());
            case End::failed:
                // Out of descriptors, say: the connection stays queued and the listener
                // readable, so trying again at once would spin. A moment's pause first; the
                // signal and the limit still end the wait.
                (void)cancel.token().wait_until(std::min(deadline, rt::after(kAcceptRetryPause)));
                // Continues the outer loop, skipping serve, as there is no stream to read; the
                // break below only leaves the switch.
                continue;
            case End::connection:
                break;
        }
        auto outcome = serve(accepted.stream, texts, expected_state, max_code_len);
        // Needed for the paths where serve gives up without a reply; after a reply the stream has
        // been closed already.
        accepted.stream.close();
        if (outcome) {
            listener.close();
            return *outcome;
        }
    }
}

// Content-Length counts bytes, not characters. The no-store and no-referrer headers matter because
// the page's own URL carries the code and the state. The content policy permits inline styles and
// no scripts, so anything added to the page must fit it. The status is written as given and must
// hold no line breaks.
void write_http_reply(net::TcpStream& stream, std::string_view status, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                       "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                       "Connection: close\r\n\r\n";
    if (stream.write_all(head)) (void)stream.write_all(body);
    stream.shutdown_write();
    stream.close();
}

// Both texts are escaped here, so callers pass them raw; escaping them earlier would show the
// entities to the user.
std::string render_callback_page(std::string_view title, std::string_view body) {
    std::string t = html_escape(title);
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>" +
           t +
           "</title><style>body{margin:0;min-height:100vh;display:flex;align-items:center;"
           "justify-content:center;font-family:system-ui,-apple-system,'Segoe UI',sans-serif;"
           "background:#f7f5f3;color:#1c1c1e}main{max-width:420px;padding:32px;text-align:"
           "center}h1{font-size:20px;margin:0 0 8px}p{margin:0;font-size:14px;line-height:1.6;"
           "color:#5f5a56}@media (prefers-color-scheme: dark){body{background:#161514;color:"
           "#f2efec}p{color:#b3ada7}}</style></head><body><main><h1>" +
           t + "</h1><p>" + html_escape(body) + "</p></main></body></html>";
}

// Works in a single pass over the input, so the "&" of an entity just written is not escaped
// again: "a&b" becomes "a&amp;b". Quotes are covered as well, which makes the result usable inside
// attribute values. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace vantrel::mcp

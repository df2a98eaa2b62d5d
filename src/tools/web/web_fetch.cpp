/*
 * Fetches one web page and returns it as text of limited length. The typed address is encoded and
 * parsed, then each turn of a loop checks the scheme, resolves the host, refuses it unless every
 * address is public or listed in the hooks, and sends the request with those same addresses
 * attached. Redirects are followed by this loop and not by the HTTP client, so a Location target
 * passes the same checks as the first address. The hooks are process-wide state behind a mutex,
 * copied once per fetch, so a change reaches only later fetches.
 */
#include "tools/web/web_fetch.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>
#include <boost/url.hpp>
#include <nlohmann/json.hpp>

#include "rt/task.hpp"
#include "tools/args.hpp"
#include "tools/search/search.hpp"
#include "tools/tool_body.hpp"
#include "tools/web/html_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::web {
namespace {

using model::tool_error;
using model::tool_ok;

// Counts bytes as they reach on_body, while kMaxChars counts characters of the finished text.
constexpr std::size_t kMaxBody = 2'097'152;
constexpr std::size_t kMaxChars = 40'000;
constexpr int kMaxRedirects = 5;

std::mutex& hooks_mu() {
    static std::mutex m;
    return m;
}
// The reference may be used only while hooks_mu is held; current_hooks hands out a copy that needs
// no lock.
FetchHooks& hooks() {
    static FetchHooks h;
    return h;
}
FetchHooks current_hooks() {
    std::lock_guard lock(hooks_mu());
    return hooks();
}

// Visible ASCII and tabs only.
std::optional<std::string> clean_header(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    for (char c : *v) {
        const auto u = static_cast<unsigned char>(c);
        // One byte outside the range drops the whole value instead of being filtered out;
        // web_fetch then goes on with an empty content type.
        if (c != '\t' && (u < 0x21 || u > 0x7E) && c != ' ') return std::nullopt;
    }
    return std::string(*v);
}

std::string cancelled_text() {
    return "Cancelled";
}

// The lookup on the blocking pool; a cancelled run stops waiting for it.
Result<std::vector<std::string>> resolve(const FetchHooks& h, const std::string& host,
                                         std::uint16_t port, const rt::CancelToken& cancel) {
    // The job holds its own copies of the resolver, host and port, because after a cancel it may
    // still be running when this call has returned.
    auto fut = rt::BlockingPool::global().run([resolver = h.resolve, host, port] {
        return resolver ? resolver(host, port) : net::system_resolve(host, port);
    });
    // Waiting in slices of 20 ms bounds how long a cancel goes unnoticed.
    while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (cancel.cancelled()) return fail(AppError::cancelled());
    }
    return fut.get();
}

std::string finish_text(std::string decoded, const std::string& content_type) {
    // `lead` points into `decoded`, so it has to be read before `decoded` is assigned anew. A body
    // that begins with "<" is converted even when its type is missing or does not name HTML.
    const std::string_view lead = util::trim_start(decoded);
    if (content_type.find("html") != std::string::npos || lead.starts_with("<"))
        decoded = html_to_text(decoded);
    // The limit applies after the conversion, so markup does not use it up. The truncation note
    // comes on top of the 40,000 characters.
    if (util::utf8_count(decoded) > kMaxChars) {
        decoded = std::string(util::utf8_cut_chars(decoded, kMaxChars));
        decoded += "\n\xE2\x80\xA6 (truncated)";
    }
    return decoded;
}

bool url_plain_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Unreserved, sub-delims, and the delimiters that may stand inside a path or query.
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-encodes what may not stand as it is; "%" followed by two hex digits is an escape and
// stays.
std::string encode_part(std::string_view part) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        // "a b%20%zz" becomes "a%20b%20%25zz": the blank is encoded, the complete escape stays,
        // and the "%" without two hex digits is encoded itself. A "%" among the last two bytes
        // can't be an escape, which the bound on i + 2 covers.
        if (url_plain_char(c) ||
            (c == '%' && i + 2 < part.size() && hex_digit(part[i + 1]) && hex_digit(part[i + 2]))) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Works byte by byte, so a character of several UTF-8 bytes gives several escapes: C3 A9
        // becomes "%C3%A9".
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    return out;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII form of a host name (UTS #46, nontransitional, as browsers do); none when it has
// none.
std::optional<std::string> host_to_ascii(std::string_view host) {
    // ASCII hosts skip the IDNA checks and come back unchanged, among them bracketed IPv6
    // addresses and the empty host, which web_fetch refuses later.
    if (is_ascii(host)) return std::string(host);
    UErrorCode err = U_ZERO_ERROR;
    // Built on the first non-ASCII host and then shared by all calls; `err` receives the outcome
    // only on that first call.
    static const std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, err));
    if (!idna) return std::nullopt;
    // ICU functions return at once when handed a failure code, so the conversion starts with a
    // cleared one.
    err = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    idna->nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())), sink,
                           info, err);
    // ICU reports faults in the name itself through `info` and not through `err`, so both have to
    // be looked at.
    if (U_FAILURE(err) || info.hasErrors() || out.empty()) return std::nullopt;
    return out;
}

}  // namespace

namespace {

// What follows the scheme's ":" (or a whole relative reference): the authority with its host
// in ASCII form, and the rest percent-encoded where it may not stand as it is; the fragment
// is dropped. None when the host has no ASCII form.
std::optional<std::string> prepare_after_scheme(std::string_view rest) {
    std::string out;
    // The fragment goes first, so a "/", "?" or "@" inside it can't disturb the splits below. For
    // example, "//bücher.example:8080/a b#c" becomes "//xn--bcher-kva.example:8080/a%20b".
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with("//")) {
        out += "//";
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The last "@" ends the user part, so in "a@b@host" the host is "host" and the first "@"
        // stays in the user part.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            out += encode_part(authority.substr(0, at));
            out += '@';
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority, port;
        // The colons of a bracketed IPv6 address are not port separators, so such an authority is
        // passed on whole, port included.
        if (!authority.starts_with('[')) {
            if (const auto p = authority.rfind(':'); p != std::string_view::npos) {
                host = authority.substr(0, p);
                // Keeps its ":" and is copied as it stands, which leaves the check of the number
                // to the URL parser.
                port = authority.substr(p);
            }
        }
        auto ascii = host_to_ascii(host);
        if (!ascii) return std::nullopt;
        out += *ascii;
        out += port;
    }
    out += encode_part(rest);
    return out;
}

// The length of the scheme and its ":" (letters, digits, "+", "-" and "." after a letter), or
// 0 when the text does not begin with one.
std::size_t scheme_length(std::string_view url) {
    // "localhost:8080" therefore counts as having the scheme "localhost:", while in "/a:b" the
    // slash before the colon rules a scheme out.
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return 0;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))))
            return 0;
    }
    return colon + 1;
}

}  // namespace

std::optional<std::string> prepare_url_text(std::string_view text) {
    const std::string_view url = util::trim(text);
    const std::size_t scheme = scheme_length(url);
    // Text without a scheme is only trimmed; the absolute parse in web_fetch then rejects it as an
    // invalid URL.
    if (scheme == 0) return std::string(url);
    auto rest = prepare_after_scheme(url.substr(scheme));
    if (!rest) return std::nullopt;
    return std::string(url.substr(0, scheme)) + *rest;
}

std::optional<std::string> prepare_url_reference(std::string_view text) {
    const std::string_view ref = util::trim(text);
    if (scheme_length(ref) > 0) return prepare_url_text(ref);
    return prepare_after_scheme(ref);
}

void set_fetch_hooks(FetchHooks h) {
    std::lock_guard lock(hooks_mu());
    hooks() = std::move(h);
}

model::ToolOutput web_fetch(const std::string& url_text, const rt::CancelToken& cancel) {
    // What a person would type or paste (blanks around it, non-ASCII paths and host names, a
    // "|" in the query) is encoded first; every address check below looks at the result.
    const auto prepared = prepare_url_text(url_text);
    if (!prepared) return tool_error("Invalid URL");
    auto parsed = boost::urls::parse_absolute_uri(*prepared);
    if (!parsed) return tool_error("Invalid URL");
    boost::urls::url current(*parsed);
    current.normalize_scheme().normalize_authority();

    net::HttpClientOptions opts;
    opts.user_agent = kWebUserAgent;
    opts.timeout = std::chrono::seconds(20);
    opts.follow_redirects = false;
    // A proxy would open the connection to the site itself, and the vetted addresses would no
    // longer decide where the request goes.
    opts.proxy_from_environment = false;
    net::HttpClient client(opts);
    const FetchHooks h = current_hooks();

    int redirects = 0;
    while (true) {
        const std::string scheme = util::ascii_lower(current.scheme());
        if (scheme != "http" && scheme != "https")
            return tool_error("Only http and https URLs are allowed");
        if (!current.has_authority() || current.encoded_host().empty())
            return tool_error("URL has no host");
        const std::string host(current.encoded_host());
        std::uint16_t port = scheme == "https" ? 443 : 80;
        // Without a port in the URL the lookup gets the default one of the scheme, which a
        // redirect from http to https changes.
        if (current.has_port()) port = current.port_number();
        // The lookup takes the address without brackets.
        const std::string lookup = current.host_address();
        auto addrs = resolve(h, lookup, port, cancel);
        if (!addrs) {
            if (addrs.error().code == "CANCELLED") return tool_error(cancelled_text());
            return tool_error("Cannot resolve " + host + ": " + addrs.error().message);
        }
        // An empty answer is refused like a private one, and a single address that is neither
        // public nor listed refuses the whole host, even beside public ones.
        bool ok = !addrs->empty();
        for (const auto& a : *addrs) {
            const bool listed = std::find(h.public_addresses.begin(), h.public_addresses.end(),
                                          a) != h.public_addresses.end();
            if (!listed && !is_public_ip(a)) ok = false;
        }
        if (!ok)
            return tool_error(host +
                              " points to a private or local address; web_fetch only reads "
                              "public sites");

        net::HttpClientRequest req;
        req.url = std::string(current.buffer());
        // Hands over the very list that was just checked, since a second lookup of the same name
        // could answer differently.
        req.pinned_addresses = *addrs;
        req.cancel = cancel;
        std::string body;
        // A redirect's body is of no use here, so only the head is read.
        req.on_head = [](const net::HttpHead& head) {
            return head.status >= 300 && head.status <= 399 ? net::BodyMode::stop
                                                            : net::BodyMode::stream;
        };
        // `body` belongs to this turn of the loop, so nothing from an earlier hop can mix into the
        // page.
        req.on_body = [&body](std::string_view chunk) {
            body.append(chunk);
            return body.size() <= kMaxBody;
        };
        auto resp = client.send(std::move(req));
        if (!resp) {
            if (resp.error().code == "CANCELLED") return tool_error(cancelled_text());
            return tool_error(resp.error().message);
        }
        const int status = resp->status();
        // Every 3xx status takes this path, 304 included.
        if (status >= 300 && status <= 399) {
            const auto header = resp->head.header("Location");
            ++redirects;
            if (!header)
                return tool_ok("Redirect (" + std::to_string(status) +
                               ") to . Fetch that URL if you need it.");
            // The target is prepared as the first address was (blanks, non-ASCII paths and
            // host names); one that cannot be is an error, never an empty success.
            const std::string location = util::utf8_lossy(*header);
            const auto prepared = prepare_url_reference(location);
            if (!prepared) return tool_error("Bad redirect to " + location);
            // The count has already been raised, so five redirects are followed and the sixth ends
            // the call with a message that names its target.
            if (redirects > kMaxRedirects)
                return tool_ok("Redirect (" + std::to_string(status) + ") to " + *prepared +
                               ". Fetch that URL if you need it.");
            auto ref = boost::urls::parse_uri_reference(*prepared);
            if (!ref) return tool_error("Bad redirect to " + location);
            boost::urls::url next;
            // Resolved against the hop that sent the header, before `current` is replaced: "../z"
            // seen at path "/x/y" leads to "/z" on the same host.
            if (!boost::urls::resolve(current, *ref, next))
                return tool_error("Bad redirect to " + location);
            current = std::move(next);
            current.normalize_scheme().normalize_authority();
            // The new target starts again at the scheme check and gets its own lookup, even when
            // the host is the same.
            continue;
        }
        // Lower case lets finish_text find "html" in a value such as "Text/HTML".
        const std::string type =
            util::ascii_lower(clean_header(resp->head.header("Content-Type")).value_or(""));
        std::string text = finish_text(util::utf8_lossy(body), type);
        if (status >= 200 && status <= 299) return tool_ok(std::move(text));
        // The page text goes along with the error, as error pages often say what went wrong.
        return tool_error("HTTP " + std::to_string(status) + "\n" + text);
    }
}

void register_web_tools() {
    register_tool_body("web_fetch", [](const nlohmann::json& args, const CallContext& ctx) {
        return web_fetch(str_arg(args, "url"), ctx.run.cancel);
    });
    search::register_search_tool();
}

}  // namespace vantrel::tools::web

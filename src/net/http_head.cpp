#include "net/http_head.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace vantrel::net {

namespace {

bool is_tchar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return is_tchar(static_cast<unsigned char>(c));
    });
}

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// The next line of `bytes` from `at`: its text without the line end, and the offset after
// it; none while the line end has not arrived. A CR anywhere but before the LF is refused.
struct Line {
    std::string_view text;
    std::size_t next = 0;
    bool bad = false;
};
std::optional<Line> next_line(std::string_view bytes, std::size_t at) {
    auto nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view text = bytes.substr(at, nl - at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    Line l{text, nl + 1};
    l.bad = text.find('\r') != std::string_view::npos;
    return l;
}

HeadScan refused(int status) {
    HeadScan s;
    s.state = HeadState::refused;
    s.status = status;
    return s;
}

bool parse_request_line(std::string_view line, RequestHead& head) {
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty()) return false;
    for (unsigned char c : target)
        if (c <= 0x20 || c == 0x7f) return false;
    if (version == "HTTP/1.1")
        head.minor_version = 1;
    else if (version == "HTTP/1.0")
        head.minor_version = 0;
    else
        return false;
    head.method = std::string(method);
    head.target = std::string(target);
    return true;
}

// Whether a target begins with a URI scheme and "://": a target in absolute form.
bool looks_absolute(std::string_view target) {
    auto colon = target.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    for (unsigned char c : target.substr(0, colon))
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A target in absolute form (RFC 9112 3.2.2) becomes the origin form it stands for: its
// authority takes the place of the Host header, which the RFC has the server ignore, so that
// it is checked as a Host header is; the rest is the target. Refused (400) when it is no
// http address of a host, or names a user (RFC 9110 4.2.4); the Host it adds counts against
// the header limit (431). Other targets stay as sent.
int take_absolute_form(RequestHead& head, const HeadLimits& limits) {
    if (!looks_absolute(head.target)) return 0;
    auto uri = boost::urls::parse_absolute_uri(head.target);
    // After an authority, the path is empty or begins with "/" (RFC 3986 3.3); the parser
    // takes "http://h:1x" as a port and a path "x".
    if (!uri || !util::iequals_ascii(uri->scheme(), "http") || !uri->has_authority() ||
        uri->encoded_host().empty() || uri->has_userinfo() ||
        !(uri->encoded_path().empty() || uri->encoded_path().starts_with('/')))
        return 400;
    std::string origin = uri->encoded_path().empty() ? "/" : std::string(uri->encoded_path());
    if (uri->has_query()) origin.append("?").append(uri->encoded_query());
    std::string authority(uri->encoded_authority());
    std::erase_if(head.headers, [](const auto& h) { return util::iequals_ascii(h.first, "host"); });
    if (head.headers.size() >= limits.header_count) return 431;
    head.headers.emplace_back("Host", std::move(authority));
    head.target = std::move(origin);
    return 0;
}

}  // namespace

HeadScan scan_request_head(std::string_view bytes, const HeadLimits& limits) {
    std::size_t at = 0;
    // Empty lines before a request (a client's extra line end after a body) are skipped.
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) {
        if (bytes[at] == '\r' && (at + 1 >= bytes.size() || bytes[at + 1] != '\n')) {
            if (at + 1 >= bytes.size()) return {};
            return refused(400);
        }
        at += bytes[at] == '\r' ? 2 : 1;
        if (at > limits.request_line_bytes) return refused(400);
    }
    auto first = next_line(bytes, at);
    if (!first) return bytes.size() - at > limits.request_line_bytes ? refused(414) : HeadScan{};
    if (first->text.size() > limits.request_line_bytes) return refused(414);
    HeadScan scan;
    if (first->bad || !parse_request_line(first->text, scan.head)) return refused(400);

    const std::size_t headers_start = first->next;
    bool has_host = false;
    at = first->next;
    for (;;) {
        if (at - headers_start > limits.header_bytes) return refused(431);
        auto line = next_line(bytes, at);
        if (!line) {
            if (bytes.size() - headers_start > limits.header_bytes) return refused(431);
            // A line begun past the count can only be one more header (or the blank line's CR).
            std::string_view rest = bytes.substr(at);
            if (scan.head.headers.size() >= limits.header_count && !rest.empty() && rest != "\r")
                return refused(431);
            return {};
        }
        if (line->next - headers_start > limits.header_bytes) return refused(431);
        if (line->bad) return refused(400);
        at = line->next;
        if (line->text.empty()) break;
        if (scan.head.headers.size() >= limits.header_count) return refused(431);
        // A line that starts with white space continues the one before (obsolete folding):
        // refused, as is a name with white space before its colon.
        auto colon = line->text.find(':');
        if (colon == std::string_view::npos) return refused(400);
        std::string_view name = line->text.substr(0, colon);
        if (!is_token(name)) return refused(400);
        std::string_view value = trim(line->text.substr(colon + 1));
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f) return refused(400);
        // Two Host lines name two servers: which one is meant cannot be told (RFC 9112 3.2).
        if (util::iequals_ascii(name, "host") && has_host) return refused(400);
        has_host = has_host || util::iequals_ascii(name, "host");
        scan.head.headers.emplace_back(std::string(name), std::string(value));
    }
    if (int status = take_absolute_form(scan.head, limits)) return refused(status);
    scan.state = HeadState::complete;
    scan.size = at;
    return scan;
}

BodyFraming body_framing(const HeaderList& headers) {
    BodyFraming f;
    std::optional<std::size_t> length;
    bool chunked = false, encoded = false;
    for (const auto& [k, v] : headers) {
        if (util::iequals_ascii(k, "transfer-encoding")) {
            // Only "chunked", once: any other coding is not one this server reads.
            if (encoded || !util::iequals_ascii(trim(v), "chunked"))
                return {BodyFraming::none, 0, 400};
            encoded = chunked = true;
        } else if (util::iequals_ascii(k, "content-length")) {
            std::size_t n = 0;
            auto text = trim(v);
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size())
                return {BodyFraming::none, 0, 400};
            if (length && *length != n) return {BodyFraming::none, 0, 400};
            length = n;
        }
    }
    if (chunked && length) return {BodyFraming::none, 0, 400};
    if (chunked) f.kind = BodyFraming::chunked;
    if (length && *length > 0) {
        f.kind = BodyFraming::sized;
        f.length = *length;
    }
    return f;
}

std::size_t ChunkedReader::feed(std::string_view in, std::string& out) {
    constexpr std::size_t kSizeLine = 4096;
    std::size_t used = 0;
    while (used < in.size() && state_ != State::done && state_ != State::failed) {
        if (state_ == State::data) {
            std::size_t n = std::min(left_, in.size() - used);
            out.append(in.substr(used, n));
            used += n;
            left_ -= n;
            if (left_ == 0) state_ = State::data_end;
            continue;
        }
        // The other states read whole lines.
        auto nl = in.find('\n', used);
        std::size_t take = (nl == std::string_view::npos ? in.size() : nl + 1) - used;
        line_.append(in.substr(used, take));
        used += take;
        std::size_t cap = state_ == State::trailer ? trailer_left_ : kSizeLine;
        if (line_.size() > cap) {
            state_ = State::failed;
            break;
        }
        if (line_.back() != '\n') continue;
        std::string_view text(line_);
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (state_ == State::size) {
            std::string_view digits = text.substr(0, text.find(';'));
            digits = trim(digits);
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
                state_ = State::failed;
                break;
            }
            left_ = n;
            state_ = n == 0 ? State::trailer : State::data;
        } else if (state_ == State::data_end) {
            if (!text.empty()) {
                state_ = State::failed;
                break;
            }
            state_ = State::size;
        } else {  // trailer: read past, up to its limit
            trailer_left_ -= std::min(trailer_left_, line_.size());
            if (text.empty()) state_ = State::done;
        }
        line_.clear();
    }
    return used;
}

std::string decode_path(std::string_view s) {
    return util::percent_decode(s);
}

std::string decode_query_part(std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return util::percent_decode(plus);
}

HeaderList parse_query(std::string_view query) {
    HeaderList out;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string_view k = part.substr(0, eq);
        std::string_view v =
            eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        out.emplace_back(decode_query_part(k), decode_query_part(v));
    }
    return out;
}

bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (util::iequals_ascii(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace vantrel::net

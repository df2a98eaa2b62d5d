/*
 * Speaks the client side of IMAP over a TLS stream and picks values out of the answers. A session
 * starts with imap_connect, then signs in, then runs commands; each command takes a new tag from
 * the session and reads responses until one carries that tag. All reading of responses goes
 * through imap_read_response, which counts bytes in the session's data_read against the limit in
 * the options. The functions after that work on collected responses or header text and do no I/O.
 */
#include "mail/imap.hpp"

#include <charconv>

#include "mail/mime.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mail {
namespace {

std::string strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return util::utf8_lossy(line);
}

// Digits only, so a sign or a blank gives nothing; a number too large for 64 bits fails in
// from_chars and gives nothing as well.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// The length a line announces with a trailing {n} or {n+}, if any.
std::optional<std::uint64_t> literal_length(std::string_view raw) {
    if (!util::utf8_valid(raw)) return std::nullopt;
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    if (!raw.ends_with('}')) return std::nullopt;
    raw.remove_suffix(1);
    // The last brace counts, since only the end of the line can announce a literal: "BODY[]
    // {310+}" gives 310.
    auto open = raw.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    auto inner = raw.substr(open + 1);
    while (!inner.empty() && inner.back() == '+') inner.remove_suffix(1);
    return parse_u64(inner);
}

// Takes off copies that follow each other directly; in "NO NO x" it stops at the blank after the
// first.
std::string_view strip_repeated(std::string_view s, std::string_view word) {
    while (s.starts_with(word)) s.remove_prefix(word.size());
    return s;
}

}  // namespace

MailResult<ImapSession> imap_connect(std::string_view host, std::uint16_t port,
                                     const MailOptions& options) {
    auto tcp = mail_tcp_connect(host, port, options);
    if (!tcp) return std::unexpected(tcp.error());
    auto tls = mail_tls_connect(host, std::move(*tcp), options);
    if (!tls) return std::unexpected(tls.error());
    ImapSession session(MailStream(std::move(*tls), options));
    auto greeting = session.stream().read_line();
    if (!greeting) return std::unexpected(greeting.error());
    // PREAUTH is the greeting of a server that already regards the connection as signed in; any
    // other greeting, BYE included, ends the attempt.
    if (!greeting->starts_with("* OK") && !greeting->starts_with("* PREAUTH"))
        return std::unexpected(kNotImap);
    return session;
}

// One response may span several lines: a line that announces a literal is followed by its bytes
// and then by more of the same response, so the loop ends at the first line without an
// announcement. The text of all the lines is joined without a separator.
MailResult<ImapResponse> imap_read_response(ImapSession& session) {
    ImapResponse response;
    auto& stream = session.stream();
    const auto& opts = stream.options();
    for (;;) {
        auto raw = stream.read_line();
        if (!raw) return std::unexpected(raw.error());
        session.data_read += raw->size();
        // This check also keeps the subtraction below from wrapping, as data_read is at most the
        // limit once it has passed.
        if (session.data_read > opts.max_command_data) return std::unexpected(kTooMuchData);
        auto n = literal_length(*raw);
        response.text += strip_line_end(*raw);
        if (!n) return response;
        // The server names the size: bound what it may make us keep and read.
        if (*n > opts.max_command_data - session.data_read) return std::unexpected(kTooMuchData);
        session.data_read += *n;
        std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(*n, kLiteralKeep));
        auto kept = stream.read_exact(keep);
        if (!kept) return std::unexpected(kept.error());
        response.literals.push_back(std::move(*kept));
        // The rest must still be taken off the stream, or the next read_line would start inside
        // the literal. Of 2,000,000 announced bytes, 1,114,112 are kept and 885,888 discarded.
        if (*n > keep) {
            if (auto d = stream.discard(static_cast<std::size_t>(*n - keep)); !d)
                return std::unexpected(d.error());
        }
    }
}

MailResult<std::vector<ImapResponse>> imap_command(ImapSession& session, std::string_view command) {
    std::string tag = session.next_tag();
    std::string line = tag + " " + std::string(command) + "\r\n";
    if (auto w = session.stream().write_all(line); !w) return std::unexpected(w.error());
    // The bound is per command, across all its responses, so the count starts again here.
    session.data_read = 0;
    // The blank belongs to the prefix: without it, "p1" would also match a line that begins with
    // "p12".
    std::string prefix = tag + " ";
    std::vector<ImapResponse> responses;
    for (;;) {
        auto r = imap_read_response(session);
        if (!r) return std::unexpected(r.error());
        if (r->text.starts_with(prefix)) {
            std::string_view rest = std::string_view(r->text).substr(prefix.size());
            if (rest.starts_with("OK")) return responses;
            // Any completion other than OK is an error whose text is the server's reason, without
            // the NO or BAD in front.
            rest = strip_repeated(rest, "NO");
            rest = strip_repeated(rest, "BAD");
            return std::unexpected(std::string(util::trim(rest)));
        }
        responses.push_back(std::move(*r));
    }
}

MailResult<void> imap_authenticate_xoauth2(ImapSession& session, std::string_view user,
                                           std::string_view token) {
    std::string tag = session.next_tag();
    std::string line =
        tag + " AUTHENTICATE XOAUTH2 " + xoauth2_initial_response(user, token) + "\r\n";
    if (auto w = session.stream().write_all(line); !w) return std::unexpected(w.error());
    session.data_read = 0;
    std::string prefix = tag + " ";
    for (;;) {
        auto r = imap_read_response(session);
        if (!r) return std::unexpected(r.error());
        // In XOAUTH2 a server reports a refused token in a continuation and waits for an empty
        // line before it sends the tagged NO. Without that answer both sides would wait.
        if (!r->text.empty() && r->text.front() == '+') {
            if (auto w = session.stream().write_all("\r\n"); !w) return std::unexpected(w.error());
            continue;
        }
        if (r->text.starts_with(prefix)) {
            std::string_view rest = std::string_view(r->text).substr(prefix.size());
            if (rest.starts_with("OK")) return {};
            return std::unexpected("Sign-in failed: " +
                                   std::string(util::trim(strip_repeated(rest, "NO"))));
        }
    }
}

// Gathers the numbers of all SEARCH responses in the order the server gave them, unsorted: "*
// SEARCH 4 9" adds 4 and 9. Words that are not numbers are passed over.
std::vector<std::uint64_t> imap_search_uids(const std::vector<ImapResponse>& responses) {
    std::vector<std::uint64_t> uids;
    for (const auto& r : responses) {
        if (!r.text.starts_with("* SEARCH")) continue;
        std::string_view rest = std::string_view(r.text).substr(8);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
            std::size_t start = i;
            while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
            if (auto v = parse_u64(rest.substr(start, i - start))) uids.push_back(*v);
        }
    }
    return uids;
}

// Pairs each response's first literal with its UID. The UID is looked for in the text, which
// leaves literals out, so "UID 5" inside a message cannot be taken for it. Responses without a
// literal or a UID are dropped.
std::vector<std::pair<std::uint64_t, std::string>> fetched_literals_by_uid(
    std::vector<ImapResponse> responses) {
    static const auto pattern = util::Regex::compile(R"(UID (\d+))");
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (auto& r : responses) {
        if (r.literals.empty() || !pattern) continue;
        auto m = pattern->find(r.text);
        if (!m || !*m) continue;
        auto uid = parse_u64((*m)->group(r.text, 1));
        if (!uid) continue;
        out.emplace_back(*uid, std::move(r.literals.front()));
    }
    return out;
}

std::optional<std::uint64_t> fetched_message_size(const std::vector<ImapResponse>& responses) {
    static const auto pattern = util::Regex::compile(R"(RFC822\.SIZE (\d+))");
    for (const auto& r : responses) {
        if (r.literals.empty() || !pattern) continue;
        auto m = pattern->find(r.text);
        // The first response with a literal decides: when it names no size, later ones are not
        // tried.
        if (!m || !*m) return std::nullopt;
        return parse_u64((*m)->group(r.text, 1));
    }
    return std::nullopt;
}

// Decoding comes after unfolding, so encoded words split over folded lines are decoded together.
std::string header_field(std::string_view header_block, std::string_view name) {
    return decode_encoded_words(raw_header_field(header_block, name));
}

std::string raw_header_field(std::string_view header_block, std::string_view name) {
    std::string text = util::utf8_lossy(header_block);
    std::string value;
    bool open = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto lf = text.find('\n', pos);
        std::string_view line(text.data() + pos,
                              (lf == std::string::npos ? text.size() : lf) - pos);
        // One past the size ends the loop; the size itself still allows one last, empty line after
        // a final line feed.
        pos = lf == std::string::npos ? text.size() + 1 : lf + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A folded line counts only while the wanted field is open, so the continuation of another
        // field is not added. "Subject: a" followed by a line of tab and "b" gives "a b".
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && open) {
            value.push_back(' ');
            value.append(util::trim(line));
            continue;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos && util::iequals_ascii(line.substr(0, colon), name)) {
            // Assigned, not appended: a repeated field starts over, which makes the last one win.
            value = std::string(util::trim(line.substr(colon + 1)));
            open = true;
        } else {
            open = false;
        }
    }
    return value;
}

// Escapes as it copies: a"b becomes "a\"b" with the outer quotes.
std::string imap_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace vantrel::mail

#include "mail/message.hpp"

#include <utility>
#include <vector>

#include "mail/field_scan.hpp"
#include "mail/mime.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mail {
namespace {

std::string_view trim_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

bool auth_domain_matches(std::string_view value, std::string_view domain) {
    auto strip = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '(' ||
               c == ')' || c == ';';
    };
    while (!value.empty() && strip(value.front())) value.remove_prefix(1);
    while (!value.empty() && strip(value.back())) value.remove_suffix(1);
    if (auto at = value.rfind('@'); at != std::string_view::npos) value = value.substr(at + 1);
    if (value.empty()) return false;
    if (value == domain) return true;
    auto sub_of = [](std::string_view longer, std::string_view shorter) {
        return longer.size() > shorter.size() + 1 && longer.ends_with(shorter) &&
               longer[longer.size() - shorter.size() - 1] == '.';
    };
    return sub_of(domain, value) || sub_of(value, domain);
}

bool any_word_matches(std::string_view piece, std::initializer_list<std::string_view> keys,
                      std::string_view domain) {
    for (auto word : split_words(piece))
        for (auto key : keys)
            if (word.starts_with(key) && auth_domain_matches(word.substr(key.size()), domain))
                return true;
    return false;
}

bool is_authenticated(const HeaderList& headers, std::string_view from_address) {
    auto header = find_header(headers, "authentication-results");
    if (!header) return false;
    auto at = from_address.rfind('@');
    if (at == std::string_view::npos || at + 1 == from_address.size()) return false;
    std::string_view domain = from_address.substr(at + 1);
    std::string value = util::ascii_lower(*header);
    std::size_t pos = 0;
    while (pos <= value.size()) {
        auto semi = value.find(';', pos);
        std::string_view piece = util::trim(std::string_view(value).substr(
            pos, semi == std::string::npos ? std::string::npos : semi - pos));
        pos = semi == std::string::npos ? value.size() + 1 : semi + 1;
        if (piece.starts_with("dmarc=pass")) {
            // A verdict that names no header.from domain says nothing about this sender.
            for (auto word : split_words(piece)) {
                if (!word.starts_with("header.from=")) continue;
                if (auth_domain_matches(word.substr(12), domain)) return true;
                break;
            }
        } else if (piece.starts_with("dkim=pass")) {
            if (any_word_matches(piece, {"header.d=", "header.i="}, domain)) return true;
        } else if (piece.starts_with("spf=pass")) {
            if (any_word_matches(piece, {"smtp.mailfrom="}, domain)) return true;
        }
    }
    return false;
}

bool is_automatic(const HeaderList& headers, std::string_view from_address) {
    if (auto v = find_header(headers, "auto-submitted");
        v && !util::iequals_ascii(util::trim(*v), "no"))
        return true;
    if (auto v = find_header(headers, "precedence")) {
        std::string p = util::ascii_lower(util::trim(*v));
        if (p == "bulk" || p == "list" || p == "junk" || p == "auto_reply") return true;
    }
    for (auto name : {"list-id", "list-unsubscribe", "x-autoreply"})
        if (find_header(headers, name)) return true;
    std::string_view local = from_address.substr(0, from_address.find('@'));
    return local == "postmaster" || local == "mailer-daemon" || local.starts_with("noreply") ||
           local.starts_with("no-reply") || local.starts_with("donotreply");
}

using ScanKind = FieldScanner::Kind;

// The first mailbox of a From: where it begins and ends, and its angle address's '<' and
// '>' (npos without one).
struct MailboxSpan {
    std::size_t begin, end;
    std::size_t lt = std::string_view::npos, gt = std::string_view::npos;
};

// A From may name several mailboxes ("Ann <a@x.test>, Bob <b@x.test>"): the first is the
// sender. Commas in quoted strings, comments, encoded words and angle brackets separate
// nothing; a group's display name ("Team: a@x.test;") is no mailbox, its first member is; an
// empty group ("Undisclosed recipients:;") or an empty entry (", b@x.test") has none and the
// next one is looked at. The angle address is the first '<' outside quoted strings, comments
// and encoded words (RFC 5322 3.4: a quoted string is text of the display name, RFC 2047 5:
// an encoded word is one word of it) and the '>' that closes it.
MailboxSpan first_mailbox(std::string_view from) {
    constexpr auto npos = std::string_view::npos;
    MailboxSpan span{0, from.size()};
    bool filled = false;  // the entry holds more than white space and comments
    int angle = 0;
    FieldScanner scan(from, true);
    while (!scan.done()) {
        const auto item = scan.next();
        if (item.kind == ScanKind::Blank || item.kind == ScanKind::Comment) continue;
        if (item.kind != ScanKind::Char) {
            filled = true;
            continue;
        }
        const char c = from[item.begin];
        if (angle == 0 && (c == ':' || c == ',' || c == ';')) {
            if (c != ':' && filled) {
                span.end = item.begin;
                return span;
            }
            span = {item.end, from.size()};
            filled = false;
            continue;
        }
        filled = true;
        if (c == '<') {
            if (angle++ == 0 && span.lt == npos) span.lt = item.begin;
        } else if (c == '>') {
            if (angle > 0 && --angle == 0 && span.lt != npos && span.gt == npos)
                span.gt = item.begin;
        }
        // An address holds no phrase, so no encoded word.
        scan.read_encoded_words(angle == 0);
    }
    return span;
}

// An address as written between its angle brackets: comments are no part of it, nor the
// white space beside its '@' (RFC 5322 3.4.1: "eve (home) @ x.test" is eve@x.test).
std::string angle_address(std::string_view text) {
    std::string out;
    bool after_at = false;
    FieldScanner scan(text, false);
    while (!scan.done()) {
        const auto item = scan.next();
        const std::string_view piece = text.substr(item.begin, item.end - item.begin);
        if (item.kind == ScanKind::Comment) continue;
        if (item.kind == ScanKind::Blank) {
            if (!after_at) out.append(piece);
            continue;
        }
        after_at = item.kind == ScanKind::Char && piece == "@";
        if (after_at) out.resize(util::trim_end(out).size());
        out.append(piece);
    }
    return std::string(util::trim(out));
}

// A bare address ("a@x.test", no angle brackets) ends with its domain: what follows it after
// white space, a comment, a quote or a '<' is no part of it ("a@x.test \"<b@y.test>\"" is
// a@x.test). Comments are no part of it either, nor white space beside its '@'; '<' and '>'
// around it go.
std::string bare_address(std::string_view text) {
    std::string out;
    FieldScanner scan(text, true);
    // The local part: up to the first '@' outside quoted strings.
    bool at = false;
    while (!scan.done() && !at) {
        const auto item = scan.next();
        const std::string_view piece = text.substr(item.begin, item.end - item.begin);
        if (item.kind == ScanKind::Comment) continue;
        if (item.kind == ScanKind::Char && (piece == "<" || piece == ">") &&
            util::trim(out).empty())
            continue;
        at = item.kind == ScanKind::Char && piece == "@";
        out.append(piece);
    }
    if (!at) {
        std::string_view all = util::trim(out);
        while (!all.empty() && (all.back() == '<' || all.back() == '>')) all.remove_suffix(1);
        return std::string(util::trim(all));
    }
    std::string local =
        std::string(util::trim_end(std::string_view(out).substr(0, out.size() - 1)));
    std::size_t pos = skip_cfws(text, scan.position());
    std::string_view rest = text.substr(pos);
    std::string_view domain;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        domain = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
    } else {
        domain = rest.substr(0, rest.find_first_of(" \t\r\n\"<>("));
    }
    return std::string(util::trim(local)) + "@" + std::string(domain);
}

// Sender address and display name, of the From's first mailbox. The address is read from
// the From as written, before any decoding: an encoded word must never be able to supply or
// hide an address. Comments are no part of the address ("a@b.example (Ann)" is a@b.example).
void read_sender(std::string_view raw, ParsedMail& mail) {
    const MailboxSpan span = first_mailbox(raw);
    if (span.lt != std::string_view::npos && span.gt != std::string_view::npos) {
        std::string inside = angle_address(raw.substr(span.lt + 1, span.gt - span.lt - 1));
        std::string_view address = inside;
        // An obsolete source route ("<@relay.test,@other.test:a@x.test>") names the relays
        // the mail went through, not the sender.
        if (address.starts_with('@'))
            if (const auto colon = address.find(':'); colon != std::string_view::npos)
                address = util::trim(address.substr(colon + 1));
        mail.from_address = util::ascii_lower(address);
        // The display name as written, comments included.
        std::string name =
            decode_encoded_words(util::trim(raw.substr(span.begin, span.lt - span.begin)));
        mail.from_name = std::string(util::trim(trim_quotes(util::trim(name))));
        return;
    }
    mail.from_address =
        util::ascii_lower(bare_address(raw.substr(span.begin, span.end - span.begin)));
}

bool is_email_char_ok(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f || c == '"' || c == ',' || c == ';' || c == '<' || c == '>')
            return false;
        if (c == 0xc2 && i + 1 < text.size()) {
            auto d = static_cast<unsigned char>(text[i + 1]);
            if ((d >= 0x80 && d <= 0xa0)) return false;  // C1 controls and NBSP
        }
    }
    // Other Unicode white space (U+1680, U+2000.., U+3000 ...).
    if (!util::utf8_valid(text)) return true;
    for (std::size_t i = 0; i < text.size();) {
        if (util::is_white_space(util::utf8_next(text, i))) return false;
    }
    return true;
}

}  // namespace

bool is_valid_mail_domain(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    if (text.front() == '.' || text.front() == '-') return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool is_valid_email(std::string_view text) {
    auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view domain = text.substr(at + 1);
    if (!is_valid_mail_domain(domain)) return false;
    if (domain.find('.') == std::string_view::npos) return false;
    if (text.size() > 254) return false;
    return is_email_char_ok(text);
}

std::string strip_reply_prefixes(std::string_view subject) {
    static constexpr std::string_view kPrefixes[] = {"re:",
                                                     "fwd:",
                                                     "fw:",
                                                     "aw:",
                                                     "\xeb\x8b\xb5\xec\x9e\xa5:",   // 답장:
                                                     "\xed\x9a\x8c\xec\x8b\xa0:"};  // 회신:
    std::string_view current = util::trim(subject);
    for (;;) {
        std::string lower = util::ascii_lower(current);
        std::size_t cut = 0;
        for (auto p : kPrefixes) {
            if (std::string_view(lower).starts_with(p)) {
                cut = p.size();
                break;
            }
        }
        if (cut == 0) return std::string(current);
        current = util::trim_start(current.substr(cut));
    }
}

std::string clean_reply_text(std::string_view text) {
    std::string kept;
    std::size_t pos = 0;
    bool first = true;
    std::string normal;
    normal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normal.push_back(text[i]);
    }
    std::string_view all(normal);
    while (pos <= all.size()) {
        auto lf = all.find('\n', pos);
        std::string_view line =
            all.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? all.size() + 1 : lf + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view t = util::trim(line);
        if (!t.empty()) {
            if (t.front() == '>') continue;
            if (t.starts_with("On ") && t.size() >= 6 && t.ends_with("wrote:")) break;
            if (line == "-- ") break;
            if (t.size() >= 26 && t.starts_with("-----Original Message-----")) break;
        }
        if (!first) kept.push_back('\n');
        kept.append(util::trim_end(line));
        first = false;
    }
    return std::string(util::trim(kept));
}

ParsedMail parse_mail_message(std::string_view raw) {
    auto [head, body] = split_header_block(raw);
    HeaderList headers = parse_header_block(head);
    ParsedMail mail;
    read_sender(find_header(headers, "from").value_or(""), mail);
    mail.subject =
        std::string(util::trim(decode_encoded_words(find_header(headers, "subject").value_or(""))));
    mail.message_id = std::string(util::trim(find_header(headers, "message-id").value_or("")));
    mail.references = std::string(util::trim(find_header(headers, "references").value_or("")));
    auto text = mime_body_text(headers, body, 0);
    mail.text = clean_reply_text(text ? text->text : std::string());
    mail.authenticated = is_authenticated(headers, mail.from_address);
    mail.automatic = is_automatic(headers, mail.from_address);
    return mail;
}

}  // namespace vantrel::mail

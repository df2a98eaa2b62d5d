/*
 * Carries out the mail tools on the user's accounts and turns each result into plain text for the
 * caller. run_mail_tool loads the accounts and picks a handler by name; search, read and draft
 * then choose an account, open a signed-in IMAP session, run their commands and log out when they
 * succeed. Failures travel up as error strings, and the provider set by install_mail_tools turns
 * them into tool errors. Sessions are not shared: each handler opens its own, and a search opens
 * one for each account it visits.
 */
#include "mail/mail_tools.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "mail/calendar.hpp"
#include "mail/draft.hpp"
#include "mail/message.hpp"
#include "mail/mime.hpp"
#include "mail/stream.hpp"
#include "mail/tokens.hpp"
#include "tools/mail_definitions.hpp"
#include "tools/providers.hpp"
#include "util/random.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::mail {
namespace {

using nlohmann::json;
using Cancel = std::optional<rt::CancelToken>;

// Counted in characters, not bytes, like kReadChars below.
constexpr std::size_t kBodyMax = 50'000;
constexpr std::size_t kReadChars = 12'000;
constexpr std::size_t kDateScan = 65'536;
// The same number is written out in the FETCH of mail_read; change both together. It lies below
// kLiteralKeep, so the response reader does not shorten the literal further.
constexpr std::size_t kReadBytes = 262'144;  // the most of a message mail_read fetches
// With a query the filter runs here and not on the server, so more headers than the result limit
// are fetched to find matches among them.
constexpr std::size_t kQueryFetch = 200;

// Answers a missing key, or arguments that are no object, with a shared null, so callers need only
// test the type. The reference may point into args and must not outlive it.
const json& member(const json& args, const char* key) {
    static const json null;
    if (!args.is_object()) return null;
    auto it = args.find(key);
    return it == args.end() ? null : *it;
}

// An empty string is still a value here; only a missing or non-string argument gives nothing.
std::optional<std::string> text_arg(const json& args, const char* key) {
    const auto& v = member(args, key);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_arg(const json& args, const char* key) {
    const auto& v = member(args, key);
    return v.is_boolean() && v.get<bool>();
}

std::string join_uids(const std::vector<std::uint64_t>& uids) {
    std::string out;
    for (auto u : uids) {
        if (!out.empty()) out += ",";
        out += std::to_string(u);
    }
    return out;
}

// The result is dropped on purpose: by now the caller has what it needs, and a failed goodbye
// should not turn that into an error.
void logout(ImapSession& session) {
    (void)imap_command(session, "LOGOUT");
}

// Visits the selected accounts in order, newest mail first in each, until the limit is reached.
// The limit is shared by all of them, so an early account can use it up and later ones are then
// not opened. An error in one account ends the whole search.
MailResult<std::string> mail_search(const std::vector<MailAccount>& accounts, const json& args,
                                    const Cancel& cancel) {
    auto selected = resolve_mail_account(accounts, text_arg(args, "account"));
    if (!selected) return std::unexpected(selected.error());
    std::int64_t days = clamped_int_arg(args, "days", 2, 1, 30);
    bool unread = flag_arg(args, "unread_only");
    std::string query;
    // A query of blanks only becomes empty and means no filter.
    if (auto q = text_arg(args, "query")) query = util::to_lower(util::trim(*q));
    std::size_t limit = 15;
    // An out-of-range limit is moved to the nearest bound: 0 gives 1 and 100 gives 25.
    if (auto l = unsigned_arg(args, "limit")) limit = std::clamp<std::uint64_t>(*l, 1, 25);

    std::string criteria = "SINCE " + imap_since_date(std::time(nullptr) - days * 86'400);
    if (unread) criteria += " UNSEEN";
    std::vector<std::string> lines;
    for (const auto& account : *selected) {
        auto session = open_account_imap(account, cancel);
        if (!session) return std::unexpected(session.error());
        // EXAMINE opens the mailbox read-only, and BODY.PEEK below does not set the seen flag, so
        // a search leaves unread mail unread.
        if (auto r = imap_command(*session, "EXAMINE INBOX"); !r) return std::unexpected(r.error());
        auto found = imap_command(*session, "UID SEARCH " + criteria);
        if (!found) return std::unexpected(found.error());
        auto uids = imap_search_uids(*found);
        // Sorting through reverse iterators puts the largest UID first. UIDs grow as mail arrives,
        // so the cut on the next line keeps the newest.
        std::sort(uids.rbegin(), uids.rend());
        uids.resize(std::min(uids.size(), query.empty() ? limit : kQueryFetch));
        // A FETCH needs at least one UID; an empty list would be a syntax error.
        if (uids.empty()) continue;
        auto fetched =
            imap_command(*session, "UID FETCH " + join_uids(uids) +
                                       " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])");
        if (!fetched) return std::unexpected(fetched.error());
        logout(*session);
        auto pairs = fetched_literals_by_uid(std::move(*fetched));
        // Sorted again because a server may send FETCH responses in an order other than the one
        // asked for.
        std::sort(pairs.begin(), pairs.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [uid, header] : pairs) {
            std::string from = header_field(header, "from");
            std::string subject = header_field(header, "subject");
            // The query is already in lower case, so only the decoded sender and subject are
            // lowered here; a match may run across the blank between them.
            if (!query.empty() &&
                util::to_lower(from + " " + subject).find(query) == std::string::npos)
                continue;
            // Decoded words may hold line breaks: each value stays on its one line.
            lines.push_back(account.email + " | uid " + std::to_string(uid) + " | " +
                            blank_control_chars(header_field(header, "date")) + " | " +
                            blank_control_chars(from) + " | " + blank_control_chars(subject));
            if (lines.size() >= limit) break;
        }
        if (lines.size() >= limit) break;
    }
    if (lines.empty()) return std::string(kNoMatchingEmails);
    std::string out = kContentNotice;
    for (const auto& l : lines) out += "\n" + l;
    return out;
}

// Reads one message from the first selected account. Only a leading part is fetched, so a huge
// message costs no more than kReadBytes, and the note at the end tells the reader when something
// is missing.
MailResult<std::string> mail_read(const std::vector<MailAccount>& accounts, const json& args,
                                  const Cancel& cancel) {
    auto selected = resolve_mail_account(accounts, text_arg(args, "account"));
    if (!selected) return std::unexpected(selected.error());
    const auto& account = selected->front();
    auto uid = unsigned_arg(args, "uid");
    if (!uid) return std::unexpected(kUidRequired);
    auto session = open_account_imap(account, cancel);
    if (!session) return std::unexpected(session.error());
    if (auto r = imap_command(*session, "EXAMINE INBOX"); !r) return std::unexpected(r.error());
    auto fetched = imap_command(
        *session, "UID FETCH " + std::to_string(*uid) + " (UID RFC822.SIZE BODY.PEEK[]<0.262144>)");
    if (!fetched) return std::unexpected(fetched.error());
    logout(*session);
    // Must come before the next line, which moves the responses away.
    const auto size = fetched_message_size(*fetched);
    auto pairs = fetched_literals_by_uid(std::move(*fetched));
    // A UID that does not exist is no IMAP error: the command completes with OK and simply brings
    // no literal.
    if (pairs.empty()) return std::unexpected(kEmailNotFound);
    // With a size of 300,000 and 262,144 bytes read, the message is cut; with a size equal to what
    // was read, it is whole even at exactly the limit.
    const std::string& raw = pairs.front().second;
    // Without the size, a literal as long as the limit is taken as cut.
    const bool cut = size ? *size > raw.size() : raw.size() >= kReadBytes;
    ParsedMail mail = parse_mail_message(raw);
    // The header block only: a body line (or an attached message) that reads "Date: ..." is
    // not the message's date.
    auto head = split_header_block(std::string_view(raw).substr(0, kDateScan)).first;
    std::string date = header_field(head, "date");
    std::string body(util::utf8_cut_chars(mail.text, kReadChars));
    // Decoded words may hold line breaks: each header value stays on its one line.
    return std::string(kContentNotice) + "\nFrom: " + blank_control_chars(mail.from_name) + " <" +
           blank_control_chars(mail.from_address) +
           ">\nSubject: " + blank_control_chars(mail.subject) +
           "\nDate: " + blank_control_chars(date) +
           "\nMessage-ID: " + blank_control_chars(mail.message_id) + "\n\n" + body +
           (cut ? message_longer_note(raw.size(), size) : std::string());
}

// The APPEND exchange: the line, the continuation, the message, the tagged completion.
MailResult<void> append_draft(ImapSession& session, const std::string& folder,
                              const std::string& message) {
    std::string tag = session.next_tag();
    // The announced size covers the message alone. The line end sent after it closes the APPEND
    // command and is not part of the stored draft.
    std::string line = tag + " APPEND " + imap_quote(folder) + " (\\Draft) {" +
                       std::to_string(message.size()) + "}\r\n";
    if (auto w = mail_write_all(session.stream(), line); !w) return std::unexpected(w.error());
    // The announcement has no '+', so the server must agree before the message goes out; a
    // refusal, such as an unknown folder, arrives here instead and its reason is passed on.
    auto first = imap_read_response(session);
    if (!first) return std::unexpected(first.error());
    if (!first->text.starts_with("+")) {
        std::string_view reason = first->text;
        while (reason.starts_with(tag + " ")) reason.remove_prefix(tag.size() + 1);
        return std::unexpected("Could not save the draft: " + std::string(util::trim(reason)));
    }
    if (auto w = mail_write_all(session.stream(), message + "\r\n"); !w)
        return std::unexpected(w.error());
    for (;;) {
        auto r = imap_read_response(session);
        if (!r) return std::unexpected(r.error());
        // Untagged news about the mailbox may come before the completion and is passed over.
        if (!r->text.starts_with(tag + " ")) continue;
        std::string_view rest = std::string_view(r->text).substr(tag.size() + 1);
        if (rest.starts_with("OK")) return {};
        while (rest.starts_with("NO")) rest.remove_prefix(2);
        return std::unexpected("Could not save the draft: " + std::string(util::trim(rest)));
    }
}

// Checks the arguments before it opens a session, so a bad recipient or an empty body costs no
// token and no connection. The body is trimmed only for the test and stored with its blanks.
MailResult<std::string> mail_draft(const std::vector<MailAccount>& accounts, const json& args,
                                   const Cancel& cancel) {
    auto selected = resolve_mail_account(accounts, text_arg(args, "account"));
    if (!selected) return std::unexpected(selected.error());
    const auto& account = selected->front();
    std::string to = util::ascii_lower(util::trim(text_arg(args, "to").value_or("")));
    if (!is_valid_email(to)) return std::unexpected(kOneRecipient);
    std::string subject(util::trim(text_arg(args, "subject").value_or("")));
    std::string body = text_arg(args, "body").value_or("");
    if (subject.empty() || util::trim(body).empty() || util::utf8_count(body) > kBodyMax)
        return std::unexpected(kSubjectAndBody);
    auto session = open_account_imap(account, cancel);
    if (!session) return std::unexpected(session.error());

    std::optional<DraftReply> reply;
    // Fetches just the two fields that threading needs. When the parent is not found or has no
    // Message-ID, reply stays empty and the draft is saved as a new message.
    if (auto parent = unsigned_arg(args, "reply_to_uid")) {
        if (auto r = imap_command(*session, "EXAMINE INBOX"); !r) return std::unexpected(r.error());
        auto fetched = imap_command(*session, "UID FETCH " + std::to_string(*parent) +
                                                  " (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID "
                                                  "REFERENCES)])");
        if (!fetched) return std::unexpected(fetched.error());
        auto pairs = fetched_literals_by_uid(std::move(*fetched));
        if (!pairs.empty()) {
            // Read raw: a decoded encoded word could smuggle a line break (and a header)
            // into the draft.
            std::string id =
                strip_control_chars(raw_header_field(pairs.front().second, "message-id"));
            std::string refs =
                strip_control_chars(raw_header_field(pairs.front().second, "references"));
            if (!id.empty()) reply = DraftReply{std::move(id), std::move(refs)};
        }
    }
    std::string message_id = "<" + util::uuid_v4() + "@quorvane-agent>";
    std::string message =
        compose_draft(account.email, to, subject, body, reply, rfc2822_now(), message_id);
    // The folder name depends on the provider. APPEND names its target itself, so it does not
    // matter that INBOX may be open read-only in this session.
    const std::string folder = provider_endpoints(account.provider).drafts_folder;
    if (auto st = append_draft(*session, folder, message); !st) return std::unexpected(st.error());
    logout(*session);
    return "Saved a draft to " + to + " in " + account.email + " (" + folder +
           "). It was not sent.";
}

}  // namespace

// Out-of-range integers are moved to the nearest bound, while a missing or non-integer value gives
// the fallback. For days in a search, 90 becomes 30, and 2.5 or "7" becomes 2.
std::int64_t clamped_int_arg(const json& args, const char* key, std::int64_t fallback,
                             std::int64_t lo, std::int64_t hi) {
    const auto& v = member(args, key);
    if (!v.is_number_integer()) return fallback;
    // Converted to signed, such a number would turn negative and end up at the lower bound.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return fallback;
    return std::clamp(v.get<std::int64_t>(), lo, hi);
}

// The JSON library keeps signed and unsigned integers apart, so a signed value that is not
// negative is accepted too. Negative numbers, fractions and strings give nothing.
std::optional<std::uint64_t> unsigned_arg(const json& args, const char* key) {
    const auto& v = member(args, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// With 262144 read and a size of 300000 it says "its first 262144 bytes of 300000 were read";
// without a size the total is left out.
std::string message_longer_note(std::size_t read, std::optional<std::uint64_t> size) {
    std::string note = "\n\n(The message is longer than what was read: only its first " +
                       std::to_string(read) + " bytes";
    if (size) note += " of " + std::to_string(*size);
    return note + " were read, so its text may end early.)";
}

// The counterpart for text limited by characters, where no total is given.
std::string message_cut_note(std::size_t chars) {
    return "\n\n(The message is longer than what was read: only its first " +
           std::to_string(chars) + " characters were read, so its text may end early.)";
}

// IMAP wants English month names, so they come from a table and not from the locale. The day is
// taken in UTC and has no leading zero: 0 gives "1-Jan-1970".
std::string imap_since_date(std::int64_t unix_seconds) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::to_string(tm.tm_mday) + "-" + kMonths[tm.tm_mon] + "-" +
           std::to_string(tm.tm_year + 1900);
}

// Gets the token first, so an account that cannot sign in opens no connection. The cancel token
// goes to both the token request and the connection options. The session comes back signed in but
// with no mailbox open, so callers that read must send EXAMINE first.
MailResult<ImapSession> open_account_imap(const MailAccount& account, const Cancel& cancel) {
    auto endpoints = provider_endpoints(account.provider);
    auto token = mail_access_token(account, TokenPurpose::mail, cancel);
    if (!token) return std::unexpected(token.error());
    MailOptions options;
    options.cancel = cancel;
    auto session = imap_connect(endpoints.imap_host, endpoints.imap_port, options);
    if (!session) return std::unexpected(session.error());
    if (auto st = imap_authenticate_xoauth2(*session, account.email, *token); !st)
        return std::unexpected(st.error());
    return session;
}

MailResult<std::string> run_mail_tool(const core::Core& core, std::string_view name,
                                      const json& args, const Cancel& cancel) {
    auto accounts = load_mail_accounts(core);
    // Called on the spot, so that every handler's result, and the unknown name too, passes the
    // check for a Stop below. A result that succeeded is kept even if the Stop came meanwhile.
    auto out = [&]() -> MailResult<std::string> {
        if (name == "mail_search") return mail_search(accounts, args, cancel);
        if (name == "mail_read") return mail_read(accounts, args, cancel);
        if (name == "mail_draft") return mail_draft(accounts, args, cancel);
        if (name == "calendar_events") return calendar_events(accounts, args, cancel);
        return std::unexpected("Unknown tool " + std::string(name));
    }();
    // Whatever a stopped wait answered (a closed connection, an aborted request), the call
    // ended because of the Stop.
    if (!out && cancel && cancel->cancelled()) return std::unexpected(std::string(kMailStopped));
    return out;
}

// May be called repeatedly: the flag lets only the first call that completes register the
// providers. The tool function checks for a missing core before it dereferences it.
void install_mail_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tools::ToolProviders p;
        p.mail_definitions = [] { return tools::mail_tool_definitions(); };
        p.mail_tool = [](const std::shared_ptr<core::Core>& core, const rt::CancelToken& cancel,
                         const std::string& name,
                         const store::JsonValue& args) -> model::ToolOutput {
            if (!core) return tools::not_available(name);
            auto out = run_mail_tool(*core, name, *args, cancel);
            return out ? model::tool_ok(std::move(*out)) : model::tool_error(out.error());
        };
        tools::set_tool_providers(std::move(p));
    });
}

}  // namespace vantrel::mail

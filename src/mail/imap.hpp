// The IMAP client: a session over TLS from the first byte, tagged commands (p1, p2, ...)
// with their untagged responses, literals, XOAUTH2, and readers of response data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/stream.hpp"

namespace vantrel::mail {

inline constexpr const char* kNotImap = "The server did not answer like an IMAP server";
inline constexpr std::size_t kLiteralKeep = 1'114'112;

struct ImapResponse {
    std::string text;                   // the lines, CR/LF removed, literals left out
    std::vector<std::string> literals;  // each at most kLiteralKeep bytes
};

class ImapSession {
  public:
    explicit ImapSession(MailStream stream) : stream_(std::move(stream)) {}
    MailStream& stream() { return stream_; }
    // The next tag ("p" + counter), for commands and for callers that write their own.
    std::string next_tag() { return "p" + std::to_string(++tag_counter_); }

    // Data counted against the per-command bound; reset by each command.
    std::size_t data_read = 0;

  private:
    MailStream stream_;
    std::uint32_t tag_counter_ = 0;
};

MailResult<ImapSession> imap_connect(std::string_view host, std::uint16_t port,
                                     const MailOptions& options = {});
MailResult<void> imap_authenticate_xoauth2(ImapSession& session, std::string_view user,
                                           std::string_view token);
// The responses before the tagged completion; a NO or BAD gives its reason.
MailResult<std::vector<ImapResponse>> imap_command(ImapSession& session, std::string_view command);
MailResult<ImapResponse> imap_read_response(ImapSession& session);

std::vector<std::uint64_t> imap_search_uids(const std::vector<ImapResponse>& responses);
std::vector<std::pair<std::uint64_t, std::string>> fetched_literals_by_uid(
    std::vector<ImapResponse> responses);
// The RFC822.SIZE of the first response that carries a literal, when it gives one.
std::optional<std::uint64_t> fetched_message_size(const std::vector<ImapResponse>& responses);
// The value of the field in a header block (last occurrence, folded lines joined, encoded
// words decoded); empty when absent.
std::string header_field(std::string_view header_block, std::string_view name);
// The same without decoding encoded words: for identifiers copied into new headers.
std::string raw_header_field(std::string_view header_block, std::string_view name);

// A quoted string for a command argument: backslash and double quote escaped.
std::string imap_quote(std::string_view text);

}  // namespace vantrel::mail

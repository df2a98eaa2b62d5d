// The facts of one fetched message: sender, subject, thread ids, readable text and the
// two trust flags; and the address and subject helpers shared by the mail code.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::mail {

struct ParsedMail {
    std::string from_address;  // ASCII lower-case; empty when the From has none
    std::string from_name;
    std::string subject;
    std::string message_id;
    std::string references;
    std::string text;
    bool authenticated = false;  // the receiving server's topmost verdict passes for the sender
    bool automatic = false;      // auto-reply, list, bulk, bounce or no-reply sender
};

// The sender is the From's first mailbox; a message cut short reads as far as it goes.
ParsedMail parse_mail_message(std::string_view raw);
bool is_valid_email(std::string_view text);
bool is_valid_mail_domain(std::string_view text);
std::string strip_reply_prefixes(std::string_view subject);
// Keeps what the sender wrote above the quoted message, signature and attribution.
std::string clean_reply_text(std::string_view text);

}  // namespace vantrel::mail

// Reads mail messages for the differential check against Python's email package
// (tests/mail/mime_differential.py). Standard input: one JSON object per line, {"raw": the
// message in base64}. Standard output: one JSON line per
// message with what the mail tools take from it: the sender's address and name, the subject,
// the date of the header block and the body text (null when there is none).
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "mail/imap.hpp"
#include "mail/message.hpp"
#include "mail/mime.hpp"
#include "util/encoding.hpp"

int main() {
    using namespace vantrel::mail;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto in = nlohmann::json::parse(line);
        auto bytes = vantrel::util::base64_decode(in["raw"].get<std::string>());
        if (!bytes) return 2;
        std::string raw(bytes->begin(), bytes->end());
        ParsedMail mail = parse_mail_message(raw);
        auto [head, body] = split_header_block(raw);
        auto text = mime_body_text(parse_header_block(head), body, 0);
        nlohmann::json out = {{"from_address", mail.from_address},
                              {"from_name", mail.from_name},
                              {"subject", mail.subject},
                              {"date", header_field(head, "date")},
                              {"body", text ? nlohmann::json(text->text) : nlohmann::json()},
                              {"plain", text && text->is_plain}};
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
}

// A received mail message: header block, encoded words, parameters, transfer encodings,
// charsets and the readable text of a (multipart) body.
//
// Fuzzed: 10,154,553 executions on 2026-12-17 in two runs (2,154,553 in an earlier one, then
// 8,000,000 by 2 workers on one corpus with -entropic=0; make fuzz, ASan and UBSan), and
// 1,429,437 on 2026-12-19 with the reading of messages cut short, and 3,825,251 by 2 workers
// on 2026-12-19 with Base64 read as RFC 2045 6.8 reads it, the From's first mailbox and
// adjacent encoded words joined, then 2,502,096 by 2 workers with encoded words as words of
// the From, and 562,453 on 2026-12-24 with parameters read as tokens and quoted strings and
// an '=' that starts no quoted-printable escape kept, and 3,665,547 by 2 workers on
// 2026-12-25 with one scanner for quoted strings, comments and encoded words and tokens that
// end at a blank or a comment, no finding.
#include "harness.hpp"
#include "mail/imap.hpp"
#include "mail/message.hpp"
#include "mail/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    std::string_view raw = fuzz::as_text(data, size);
    (void)mail::parse_mail_message(raw);
    auto [block, body] = mail::split_header_block(raw);
    auto headers = mail::parse_header_block(block);
    for (const auto& h : headers) {
        (void)mail::decode_encoded_words(h.value);
        (void)mail::header_param(h.value, "charset");
    }
    (void)mail::header_field(block, "subject");
    (void)mail::mime_body_text(headers, body);
    return 0;
}

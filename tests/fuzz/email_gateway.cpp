// A mail the e-mail gateway takes from the INBOX: the parsed message turned into the chat
// text, the verdict and the chat handler's record, then the reply threaded under it. The
// reply's header block stays one field per line whatever the mail's subject and ids hold.
//
// Fuzzed: 10,050,000 executions on 2026-12-17 in two runs (3,500,000 by 2 workers on one corpus,
// then 6,550,000 by one; -entropic=0; make fuzz, ASan and UBSan), and 1,127,060 on 2026-12-19
// with the From's first mailbox as the sender, no finding.
#include <cstdint>
#include <string>

#include "gateway/email/email_loop.hpp"
#include "gateway/email/email_reply.hpp"
#include "harness.hpp"
#include "mail/message.hpp"

namespace {

// Every line of the header block is a field or its folded continuation, ended by CR LF.
bool one_field_per_line(std::string_view message) {
    auto end = message.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    std::string_view block = message.substr(0, end + 2);
    while (!block.empty()) {
        auto crlf = block.find("\r\n");
        if (crlf == std::string_view::npos) return false;
        std::string_view line = block.substr(0, crlf);
        if (line.find_first_of("\r\n") != std::string_view::npos) return false;
        auto colon = line.find(": ");
        if (colon == 0 || colon == std::string_view::npos) return false;
        for (char c : line.substr(0, colon))
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
        block.remove_prefix(crlf + 2);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    using namespace vantrel::gateway::email;
    mail::ParsedMail parsed = mail::parse_mail_message(fuzz::as_text(data, size));
    std::string text = email_chat_text(parsed);
    auto verdict = decide_mail(parsed, text, "bot@example.org",
                               [](std::string_view a) { return a.size() % 2 == 0; });
    if (verdict == MailVerdict::drop) return 0;
    FUZZ_CHECK(!parsed.from_address.empty() && !parsed.automatic);
    if (verdict == MailVerdict::notice) (void)unverified_notice(parsed.from_address);
    auto inbound = inbound_from_mail(parsed, text, 42);
    FUZZ_CHECK(inbound.chat_id == parsed.from_address && !inbound.message_id.empty());

    ReplyMail reply;
    reply.own_address = "bot@example.org";
    reply.recipient = reply_recipient(inbound.chat_id);
    reply.thread = mail::ReplyThread{parsed.subject, parsed.message_id, parsed.references};
    reply.text = text;
    reply.date = "Thu, 17 Dec 2026 12:00:00 +0000";
    reply.message_id = "<00000000-0000-4000-8000-000000000000@quorvane-agent>";
    FUZZ_CHECK(one_field_per_line(build_reply_message(reply)));
    return 0;
}

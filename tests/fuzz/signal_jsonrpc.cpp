// What the signal-cli daemon sends over its socket: one JSON-RPC line per input line, read by
// the link's line reader (reply or notification), and each notification given to the
// gateway's "receive" reader with a list of the gateway's own send timestamps.
//
// Fuzzed: 11,226,998 executions on 2026-12-17 in three runs (3,500,000 and 679,449, each by 2
// workers on one corpus, then 7,047,549 by 3; -entropic=0; make fuzz, ASan and UBSan), no finding.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/signal_daemon.hpp"
#include "gateway/signal_gateway.hpp"
#include "harness.hpp"

namespace {

void line(std::string_view text, const std::vector<std::int64_t>& sent) {
    using namespace vantrel::gateway;
    SignalLine l = read_signal_line(text);
    switch (l.kind) {
        case SignalLine::Kind::ignored:
            FUZZ_CHECK(!l.value && !l.error);
            return;
        case SignalLine::Kind::reply:
            FUZZ_CHECK((l.value != nullptr) != l.error.has_value());
            return;
        case SignalLine::Kind::notification:
            break;
    }
    FUZZ_CHECK(l.value != nullptr);
    auto m = read_signal_notification(*l.value, sent);
    if (!m) return;
    FUZZ_CHECK(m->platform == "signal");
    FUZZ_CHECK(!m->chat_id.empty() && !m->user_id.empty());
    FUZZ_CHECK(m->is_direct);
    if (m->chat_id != "self") FUZZ_CHECK(m->title == m->sender_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::int64_t> sent{1700000000000, 1700000000001, 0};
    std::string_view text = vantrel::fuzz::as_text(data, size);
    while (!text.empty()) {
        auto lf = text.find('\n');
        line(text.substr(0, lf), sent);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    return 0;
}

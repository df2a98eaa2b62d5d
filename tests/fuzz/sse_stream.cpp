// A streamed model reply: SSE framing over the body cut into chunks at points taken from the
// input, then the events fed to the Anthropic and the OpenAI stream assembly. The events do
// not depend on where the body was cut.
//
// Fuzzed: 10,018,577 executions on 2026-12-17 in three runs (1,957,035 in two earlier ones, then
// 8,061,542 by 2 workers on one corpus with -entropic=0, stopped there; make fuzz, ASan and UBSan),
// no finding.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "native/anthropic_stream.hpp"
#include "native/openai_stream.hpp"
#include "net/sse.hpp"

namespace {

using vantrel::net::SseEvent;

std::vector<SseEvent> frame(std::string_view body, std::uint8_t step) {
    vantrel::net::SseBuffer buffer;
    std::vector<SseEvent> events;
    std::size_t at = 0;
    std::size_t n = step == 0 ? body.size() : step;
    while (at < body.size()) {
        auto piece = body.substr(at, n);
        vantrel::net::push_sse_bytes(buffer, piece, events);
        at += piece.size();
        n = n % 7 + 1;  // uneven cuts after the first
    }
    if (auto last = vantrel::net::flush_sse_buffer(buffer)) events.push_back(std::move(*last));
    return events;
}

bool same(const std::vector<SseEvent>& a, const std::vector<SseEvent>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].event != b[i].event || a[i].data != b[i].data) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size == 0) return 0;
    std::uint8_t step = data[0];
    std::string_view body = fuzz::as_text(data + 1, size - 1);

    auto whole = frame(body, 0);
    auto cut = frame(body, step);
    FUZZ_CHECK(same(whole, cut));

    native::AnthropicStreamState anthropic;
    std::string text;
    native::TextSink sink = [&](std::string_view piece) { text.append(piece); };
    native::OpenAiStreamState openai;
    for (const auto& e : whole) {
        native::apply_anthropic_stream_event(anthropic, sink, e.data);
        if (!openai.done) native::apply_openai_stream_delta(openai, e.data);
    }
    auto a = native::finish_anthropic_stream(std::move(anthropic));
    if (a) (void)a->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto o = native::finish_openai_stream(std::move(openai));
    if (o) (void)o->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}

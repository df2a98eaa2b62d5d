// Framing of a 10 MB event stream fed in 1-byte, 64-byte and 16 KiB chunks. The 1-byte feed
// should stay within 10x of the 16 KiB one, and 16 KiB should reach 1 GB/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/sse.hpp"

namespace {

const std::string& body() {
    static const std::string b = [] {
        std::string out;
        const std::string ev =
            "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":1,"
            "\"delta\":{\"type\":\"text_delta\",\"text\":\"some streamed words of the reply, "
            "Grüße\"}}\n\n";
        while (out.size() < 10u * 1000 * 1000) out += ev;
        return out;
    }();
    return b;
}

void BM_SseFraming(benchmark::State& state) {
    const std::string& b = body();
    const std::size_t step = static_cast<std::size_t>(state.range(0));
    std::vector<vantrel::net::SseEvent> events;
    std::size_t count = 0;
    for (auto _ : state) {
        vantrel::net::SseBuffer buf;
        for (std::size_t i = 0; i < b.size(); i += step) {
            events.clear();
            vantrel::net::push_sse_bytes(buf, std::string_view(b).substr(i, step), events);
            count += events.size();
        }
        benchmark::DoNotOptimize(vantrel::net::flush_sse_buffer(buf));
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_SseFraming)->Arg(1)->Arg(64)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

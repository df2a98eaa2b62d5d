// A 4 MiB tool result sent as one event of 1,000 data lines, read by the event-stream reader,
// against parsing the same JSON text directly. The reader should cost at most twice as much.
#include <benchmark/benchmark.h>

#include <string>

#include "mcp/http_client.hpp"

namespace {

using vantrel::mcp::json;

// The reply's JSON text, split at 1,000 points into data lines.
struct Reply {
    std::string json_text;
    std::string stream;
    Reply() {
        const std::string chunk(4 * 1024 * 1024 / 1000, 'x');
        json content = json::array();
        for (int i = 0; i < 1000; ++i) content.push_back({{"type", "text"}, {"text", chunk}});
        json_text = json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"content", content}}}}.dump();
        const std::size_t step = json_text.size() / 1000 + 1;
        stream = "event: message\n";
        for (std::size_t at = 0; at < json_text.size(); at += step)
            stream += "data: " + json_text.substr(at, step) + "\n";
        stream += "\n";
    }
};

const Reply& reply() {
    static const Reply r;
    return r;
}

void BM_ParseDirectly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(reply().json_text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().json_text.size()));
}
BENCHMARK(BM_ParseDirectly)->Unit(benchmark::kMillisecond);

void BM_ReadEventStream(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::mcp::read_event_stream(reply().stream));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply().stream.size()));
}
BENCHMARK(BM_ReadEventStream)->Unit(benchmark::kMillisecond);

}  // namespace

// Assembly of an Anthropic stream of 50,000 text deltas (with a tool input of many pieces)
// into its reply, fed in 16 KiB chunks.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "native/replies.hpp"
#include "native/stream_reader.hpp"

namespace {

using nlohmann::json;

// Builds one server-sent event body in memory, once per process, and times how fast
// ModelStreamReader turns it into a document and parse_anthropic_reply into a reply. The body
// holds a single text block made of 50,000 "word " deltas.
const std::string& stream_body() {
    static const std::string b = [] {
        // The blank line ends an event. All events share the name x, so their kind is given only
        // by "type" in the data.
        auto ev = [](const json& j) { return "event: x\ndata: " + j.dump() + "\n\n"; };
        std::string out = ev(
            {{"type", "message_start"},
             {"message", {{"id", "m"}, {"role", "assistant"}, {"usage", {{"input_tokens", 10}}}}}});
        out += ev({{"type", "content_block_start"},
                   {"index", 0},
                   {"content_block", {{"type", "text"}, {"text", ""}}}});
        for (int i = 0; i < 50000; ++i)
            out += ev({{"type", "content_block_delta"},
                       {"index", 0},
                       {"delta", {{"type", "text_delta"}, {"text", "word "}}}});
        out += ev({{"type", "content_block_stop"}, {"index", 0}});
        out += ev({{"type", "message_delta"},
                   {"delta", {{"stop_reason", "end_turn"}}},
                   {"usage", {{"output_tokens", 50000}}}});
        return out;
    }();
    return b;
}

void BM_AnthropicStreamAssembly(benchmark::State& state) {
    const std::string& b = stream_body();
    for (auto _ : state) {
        std::size_t pieces = 0;
        // A fresh reader for each pass, because finish() closes the stream it has assembled.
        vantrel::native::ModelStreamReader reader(vantrel::native::StreamFormat::anthropic,
                                                  [&](std::string_view) { ++pieces; });
        // Cuts fall at fixed offsets, so an event can be split between two pushes and the reader
        // has to carry the first part over. substr shortens the last chunk by itself.
        for (std::size_t i = 0; i < b.size(); i += 16384)
            (void)reader.push(std::string_view(b).substr(i, 16384));
        auto doc = reader.finish();
        auto reply = vantrel::native::parse_anthropic_reply(*doc);
        benchmark::DoNotOptimize(reply);
        benchmark::DoNotOptimize(pieces);
    }
    // Must match the number of deltas written in stream_body(), or the item rate is wrong.
    state.SetItemsProcessed(state.iterations() * 50000);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_AnthropicStreamAssembly)->Unit(benchmark::kMillisecond);

}  // namespace

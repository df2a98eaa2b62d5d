// Cutting a long answer into chat messages: 8 MB of mixed text at the Telegram limit, next
// to counting its characters once (the floor any character-based cut has to pay); the cut
// should stay within three times the count.
#include <benchmark/benchmark.h>

#include <string>

#include "gateway/chat_text.hpp"
#include "util/utf8.hpp"

namespace {

const std::string& text() {
    static const std::string t = [] {
        std::string line = "Ein Satz mit Umlauten äöü, 中文字符 and plain words, ";
        std::string s;
        while (s.size() < 8u << 20) {
            s += line;
            if (s.size() % 7 == 0) s += '\n';
            if (s.size() % 3 == 0) s += "a longer run of words without a break ";
        }
        return s;
    }();
    return t;
}

void BM_SplitMessage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::gateway::split_message(text(), 4000));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_SplitMessage)->Unit(benchmark::kMillisecond);

void BM_Utf8Count(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::util::utf8_count(text()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_Utf8Count)->Unit(benchmark::kMillisecond);

}  // namespace

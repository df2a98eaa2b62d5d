// html_to_text on a plain 2 MiB article beside hostile 2 MiB pages (unclosed blocks, stray
// "<", unclosed titles and articles) that make backtracking patterns quadratic; the result
// page scanner on a page of unfinished result links.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/search/search.hpp"
#include "tools/web/html_text.hpp"

namespace {

// Lower bound for every page: whole units are appended, so a page may end a few bytes above it.
constexpr std::size_t kSize = 2 * 1024 * 1024;

// The head counts towards kSize. The unit must not be empty, or the loop would never end. With the
// 9-byte unit "<title>x " and no head, 233017 units give 2097153 bytes, one over the bound.
std::string repeat_to_size(const std::string& head, const std::string& unit) {
    std::string s = head;
    while (s.size() < kSize) s += unit;
    return s;
}

// The closing tags come after the size is reached, so every block opened in the head is closed at
// the very end.
std::string plain_article() {
    return repeat_to_size(
               "<html><head><title>Plain</title><style>p{}</style></head><body>"
               "<nav><a href=\"/\">Home</a></nav><article>",
               "<p>Words of an ordinary article, with <b>bold</b> and <a "
               "href=\"/x\">links</a> &amp; entities.</p>\n") +
           "</article><footer>f</footer></body></html>";
}

std::string hostile(int kind) {
    switch (kind) {
        // The closed title leaves only the nav tags unfinished; none of them ever gets its ">".
        case 0:
            return repeat_to_size("<title>t</title>", "<nav x ");
        case 1:
            return repeat_to_size("", "<script a=1 ");
        case 2:
            return repeat_to_size("", "< ");
        // Here each start tag is complete, but no "</title>" follows anywhere.
        case 3:
            return repeat_to_size("", "<title>x ");
        case 4:
            return repeat_to_size("", "<article><main>\n");
        // Kind 5 lands here; the unit also brings a character reference and a run of blank lines.
        default:
            return repeat_to_size("", "<header><form><aside>&#x41;\n\n\n");
    }
}

void BM_PlainArticle(benchmark::State& state) {
    const std::string page = plain_article();
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::tools::web::html_to_text(page));
    // The real page size is used, not kSize, because of the overshoot.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PlainArticle)->Unit(benchmark::kMillisecond);

void BM_HostilePage(benchmark::State& state) {
    const std::string page = hostile(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::tools::web::html_to_text(page));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
// 0 unclosed nav, 1 unclosed script, 2 stray "<", 3 unclosed title, 4 unclosed article and
// main, 5 unclosed furniture blocks.
BENCHMARK(BM_HostilePage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_HostileResultPage(benchmark::State& state) {
    // Each link's start tag is whole and only "</a>" is missing, so a search for the end of any
    // link finds nothing.
    const std::string page = repeat_to_size("", "<a class=\"result__a\" href=\"https://x/\">t ");
    for (auto _ : state)
        benchmark::DoNotOptimize(vantrel::tools::search::parse_result_page(
            page, vantrel::tools::search::ResultPageKind::html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HostileResultPage)->Unit(benchmark::kMillisecond);

}  // namespace

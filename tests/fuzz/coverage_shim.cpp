// Coverage for libFuzzer from g++: g++ instruments with -fsanitize-coverage=trace-pc (one
// call per basic block) and trace-cmp (the comparison hooks libFuzzer reads directly). The
// runtime no longer takes trace-pc calls, so this file folds each calling address into an
// 8-bit counter table and hands the table to the runtime as inline counters.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kCounters = 1u << 18;
alignas(64) std::uint8_t g_counters[kCounters];

struct Register {
    __attribute__((no_sanitize_coverage)) Register() {
        __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
    }
} g_register;

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    auto& c = g_counters[(pc ^ (pc >> 18)) & (kCounters - 1)];
    c = static_cast<std::uint8_t>(c + 1);
}

// g++ also reports floating-point comparisons, which the runtime does not take.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

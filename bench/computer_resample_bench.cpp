// Shrinking a screen capture to the 1280x720 screenshot: ours against stb_image_resize's
// triangle filter on the same pixels (ours is meant to stay within twice its time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "computer/screenshot.hpp"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace {

// Shrinks the same generated RGBA picture to 1280x720 with resample_rgba and with stb's triangle
// filter. screen() fills the colour bytes from a fixed seed, so every run sees identical, noisy
// pixels, and sets each fourth byte, the alpha, to 255. The two sizes shrink each side by 1.5 and
// by 3.
std::vector<std::uint8_t> screen(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < px.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
    return px;
}

void ours(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const auto src = screen(w, h);
    for (auto _ : state) {
        auto out = vantrel::computer::resample_rgba(src, w, h, 1280, 720);
        benchmark::DoNotOptimize(out.data());
    }
}

void stb_triangle(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto src = screen(w, h);
    // Allocated once outside the timing, whereas resample_rgba returns its own result on every
    // pass.
    std::vector<std::uint8_t> out(1280 * 720 * 4);
    for (auto _ : state) {
        // Strides are in bytes, 1920 * 4 = 7680 for the smaller source. With no alpha channel
        // named, all four channels are filtered alike, and the linear setting skips any sRGB
        // conversion.
        stbir_resize_uint8_generic(src.data(), w, h, w * 4, out.data(), 1280, 720, 1280 * 4, 4,
                                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                   STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(ours)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(stb_triangle)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

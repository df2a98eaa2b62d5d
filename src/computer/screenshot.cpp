/*
 * Captures a display as a PNG and remembers what a later pointer action needs to map back to it.
 * take_screenshot lists the displays, picks one, captures it through the display worker, shrinks
 * the pixels when the longer side is over the limit and saves the file. Only after the save does
 * it store the display, image size and layout signature in the conversation's record, which
 * planning reads. The signature lets planning notice that the monitors were rearranged between the
 * screenshot and the action.
 */
#include "computer/screenshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "computer/state.hpp"
#include "computer/worker.hpp"
#include "platform/paths.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace vantrel::computer {
namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four words of SipHash state. The caller XORs a message word into v3 before round() and into
// v0 after it; the order of the steps inside round() is part of the result.
struct Sip {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The indexes and normalised weights of one target sample along one axis.
struct Taps {
    // Source index that weights[0] applies to; the other weights follow for consecutive samples.
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// Each target centre is projected onto the source, and the triangle's half-width s grows with the
// reduction, so shrinking averages the covered samples instead of skipping some. For 4 samples to
// 2, r = s = 2: target 0 has centre 1 and takes samples 0 to 2 with raw weights 0.75, 0.75 and
// 0.25; dividing by their sum 1.75 gives about 0.43, 0.43 and 0.14. s_len must be at least 1, or
// the clamp bounds cross.
std::vector<Taps> axis_taps(std::uint32_t s_len, std::uint32_t t_len) {
    std::vector<Taps> out(t_len);
    const double r = double(s_len) / double(t_len);
    const double s = std::max(r, 1.0);
    for (std::uint32_t t = 0; t < t_len; ++t) {
        const double c = r * (t + 0.5);
        auto a = static_cast<std::int64_t>(std::floor(c - s));
        a = std::clamp<std::int64_t>(a, 0, s_len - 1);
        auto b = static_cast<std::int64_t>(std::ceil(c + s));
        b = std::clamp<std::int64_t>(b, a + 1, s_len);
        Taps& tap = out[t];
        tap.first = static_cast<std::uint32_t>(a);
        float sum = 0;
        for (auto i = a; i < b; ++i) {
            const float w = std::max(0.0f, 1.0f - std::fabs(float((i + 0.5 - c) / s)));
            tap.weights.push_back(w);
            sum += w;
        }
        if (sum > 0)
            for (float& w : tap.weights) w /= sum;
    }
    return out;
}

// Adding 0.5 makes the truncating cast round to nearest; clamping first means 255 + 0.5 still ends
// as 255.
std::uint8_t to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(v + 0.5f);
}

std::string utc_stamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    char milli[8];
    std::snprintf(milli, sizeof milli, "%03d", static_cast<int>(ms.count() % 1000));
    return std::string(buf) + milli;
}

}  // namespace

std::uint64_t siphash13(const void* data, std::size_t size) {
    Sip s{0x736f6d6570736575ull, 0x646f72616e646f6dull, 0x6c7967656e657261ull,
          0x7465646279746573ull};
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t m = 0;
        for (int k = 0; k < 8; ++k) m |= std::uint64_t(p[i + k]) << (8 * k);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The last word holds the length's low byte on top and the 0 to 7 leftover bytes below. For 10
    // bytes the loop takes 8, the other two fill bits 0 to 15, and the value 10 goes into bits 56
    // to 63.
    std::uint64_t b = std::uint64_t(size & 0xFF) << 56;
    for (std::size_t k = 0; i + k < size; ++k) b |= std::uint64_t(p[i + k]) << (8 * k);
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xFF;
    for (int k = 0; k < 3; ++k) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Shrinks but never enlarges, with one factor for both sides to keep the proportions: 2560x1440
// has factor 0.5 and gives 1280x720, while 1024x768 stays as it is.
Size screenshot_target_size(std::int32_t width, std::int32_t height) {
    const std::int64_t w = width, h = height;
    const std::int64_t m = std::max(w, h);
    if (m <= kMaxShotSide)
        return {static_cast<std::uint32_t>(std::max<std::int64_t>(w, 1)),
                static_cast<std::uint32_t>(std::max<std::int64_t>(h, 1))};
    const double f = double(kMaxShotSide) / double(m);
    const auto side = [f](std::int64_t v) {
        double r = std::round(double(v) * f);
        r = std::clamp(r, 0.0, 4294967295.0);
        auto out = static_cast<std::uint32_t>(r);
        // The short side of a very thin display can round to nothing: for 10000x3 the factor is
        // 0.128, so 3 becomes 0.384, rounds to 0 and is raised to 1.
        if (out == 0) out = 1;
        return std::min(out, kMaxShotSide);
    };
    return {side(w), side(h)};
}

// src must hold sw * sh * 4 bytes; this is not checked. The first pass builds an image of sw x th
// in floats and the second reduces its width, so rounding to bytes happens once, at the end. Alpha
// is filtered like the colours.
std::vector<std::uint8_t> resample_rgba(const std::vector<std::uint8_t>& src, std::uint32_t sw,
                                        std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
    // Columns: every source column to the target height.
    const auto vt = axis_taps(sh, th);
    const std::size_t row_len = std::size_t(sw) * 4;
    std::vector<float> mid(row_len * th, 0.0f);
    for (std::uint32_t t = 0; t < th; ++t) {
        float* out = mid.data() + row_len * t;
        const Taps& tap = vt[t];
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const float w = tap.weights[k];
            const std::uint8_t* in = src.data() + row_len * (tap.first + k);
            for (std::size_t x = 0; x < row_len; ++x) out[x] += w * float(in[x]);
        }
    }
    // Rows: every intermediate row to the target width.
    const auto ht = axis_taps(sw, tw);
    std::vector<std::uint8_t> dst(std::size_t(tw) * th * 4);
    for (std::uint32_t y = 0; y < th; ++y) {
        const float* in = mid.data() + row_len * y;
        std::uint8_t* out = dst.data() + std::size_t(tw) * 4 * y;
        for (std::uint32_t t = 0; t < tw; ++t) {
            const Taps& tap = ht[t];
            float acc[4] = {0, 0, 0, 0};
            const float* px = in + std::size_t(tap.first) * 4;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float w = tap.weights[k];
                acc[0] += w * px[0];
                acc[1] += w * px[1];
                acc[2] += w * px[2];
                acc[3] += w * px[3];
                px += 4;
            }
            for (int c = 0; c < 4; ++c) out[4 * t + c] = to_byte(acc[c]);
        }
    }
    return dst;
}

// Covers name, position, size, scale and primary flag, so a change in one of them is enough for
// planning to ask for a new screenshot. Sorting pointers leaves the caller's list untouched, and
// the stable sort keeps displays of equal name in list order.
std::uint64_t display_layout_signature(const std::vector<DisplayInfo>& displays) {
    std::vector<const DisplayInfo*> order;
    for (const auto& d : displays) order.push_back(&d);
    std::ranges::stable_sort(order, [](const DisplayInfo* a, const DisplayInfo* b) {
        return a->name < b->name;  // std::string compares bytes as unsigned char
    });
    std::string bytes;
    for (const DisplayInfo* d : order) {
        bytes += d->name;
        // 0xFF does not occur in UTF-8 text, so it marks the end of the variable-length name
        // before the fixed-width numbers.
        bytes.push_back(static_cast<char>(0xFF));
        put_le(bytes, static_cast<std::uint32_t>(d->left), 4);
        put_le(bytes, static_cast<std::uint32_t>(d->top), 4);
        put_le(bytes, static_cast<std::uint32_t>(d->width), 4);
        put_le(bytes, static_cast<std::uint32_t>(d->height), 4);
        put_le(bytes, std::bit_cast<std::uint64_t>(d->scale), 8);
        bytes.push_back(d->primary ? 1 : 0);
    }
    return siphash13(bytes.data(), bytes.size());
}

Outcome<DisplayInfo> choose_display(const std::vector<DisplayInfo>& displays,
                                    const std::optional<std::string>& wanted) {
    if (displays.empty()) return refuse(computer_error("No display found."));
    // A missing or blank name expresses no wish and goes on to the primary display; a name that
    // matches nothing is an error, not a fallback.
    const std::string name = wanted ? std::string(util::trim(*wanted)) : std::string();
    if (!name.empty()) {
        for (const auto& d : displays)
            if (util::iequals_ascii(d.name, name)) return d;
        std::string names;
        for (const auto& d : displays) names += (names.empty() ? "" : ", ") + d.name;
        return refuse(computer_error("Unknown display \"" + name + "\". Displays: " + names + "."));
    }
    for (const auto& d : displays)
        if (d.primary) return d;
    return displays.front();
}

std::string screenshot_file_name() {
    return "shot-" + utc_stamp() + "-" + util::uuid_v4().substr(0, 6) + ".png";
}

Outcome<std::filesystem::path> save_png(const std::filesystem::path& folder,
                                        const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                        std::uint32_t h) {
    if (auto made = platform::ensure_dir(folder); !made)
        return refuse(computer_error("Creating the screenshot folder failed: " + made.error().message));
    std::filesystem::path path;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        path = folder / screenshot_file_name();
        // O_EXCL makes the call fail when the name exists, so an earlier screenshot is not
        // overwritten. That clash alone gets a new name, up to 16 tries in all; another error,
        // such as a missing permission, returns at once.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return refuse(computer_error(std::string("Saving the screenshot failed: ") +
                                         std::strerror(errno)));
    }
    if (fd < 0)
        return refuse(computer_error("Saving the screenshot failed: no free file name"));
    std::string png;
    stbi_write_png_compression_level = 1;
    const int ok = stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
        },
        &png, static_cast<int>(w), static_cast<int>(h), 4, rgba.data(), static_cast<int>(w * 4));
    // From here failures are gathered instead of returned, so the descriptor still reaches
    // close(). The first error is the one reported.
    std::string error;
    if (!ok) error = "the PNG encoder failed";
    for (std::size_t off = 0; error.empty() && off < png.size();) {
        const ssize_t n = ::write(fd, png.data() + off, png.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
        } else {
            off += static_cast<std::size_t>(n);
        }
    }
    // close() can report a write failure that came late, so its result counts too.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) return refuse(computer_error("Saving the screenshot failed: " + error));
    return path;
}

Outcome<std::vector<DisplayInfo>> request_displays() {
    return on_display<std::vector<DisplayInfo>>(
        [](platform::x11::Connection& c) -> Outcome<std::vector<DisplayInfo>> {
            const double scale = platform::x11::xft_scale(c);
            std::vector<DisplayInfo> out;
            for (auto& m : platform::x11::monitors(c)) {
                DisplayInfo d;
                // Unnamed monitors are numbered by their place in the list, so the first becomes
                // DISPLAY1.
                d.name = m.name.empty() ? "DISPLAY" + std::to_string(out.size() + 1) : m.name;
                d.left = m.x;
                d.top = m.y;
                // At least 1, so that the extent - 1 limit in the planner's mapping does not fall
                // below 0.
                d.width = std::max(1, m.width);
                d.height = std::max(1, m.height);
                d.scale = scale;
                d.primary = m.primary;
                out.push_back(std::move(d));
            }
            if (out.empty()) return refuse(computer_error("No display found."));
            return out;
        });
}

Outcome<Screenshot> take_screenshot(const std::string& session_id,
                                    const std::optional<std::string>& display,
                                    const std::filesystem::path& folder) {
    auto displays = request_displays();
    if (!displays) return refuse(displays.error());
    auto chosen = choose_display(*displays, display);
    if (!chosen) return refuse(chosen.error());
    const DisplayInfo d = *chosen;
    auto image = on_display<platform::x11::Image>(
        [d](platform::x11::Connection& c) -> Outcome<platform::x11::Image> {
            auto shot = platform::x11::capture(c, d.left, d.top, d.width, d.height);
            if (!shot) return refuse(computer_error(shot.error()));
            return std::move(*shot);
        });
    if (!image) return refuse(image.error());
    const Size target = screenshot_target_size(d.width, d.height);
    std::vector<std::uint8_t> pixels;
    if (image->width == target.width && image->height == target.height)
        pixels = std::move(image->rgba);
    else
        pixels = resample_rgba(image->rgba, image->width, image->height, target.width,
                               target.height);
    auto path = save_png(folder, pixels, target.width, target.height);
    if (!path) return refuse(path.error());
    // Must come before the list is moved into the result below. It uses the same list the display
    // was chosen from, so the signature matches the recorded position and size.
    const std::uint64_t signature = display_layout_signature(*displays);
    {
        auto guard = lock_computer_state();
        // Replaces the conversation's previous screenshot record, or creates the record when there
        // is none. The failure returns above leave the earlier screenshot in force for planning.
        guard->record(session_id).last_screenshot =
            ScreenshotRecord{d, target.width, target.height, signature};
    }
    Screenshot out;
    out.path = *path;
    out.display_name = d.name;
    out.displays = std::move(*displays);
    out.width = target.width;
    out.height = target.height;
    return out;
}

}  // namespace vantrel::computer

/*
 * Reads the pixel size of a JPEG, PNG, GIF or WebP image from its headers, without decoding the
 * picture. image_pixel_size tells the format from the first bytes: JPEG is walked segment by
 * segment on the stream, the others are read from a buffer of at most 30 bytes. Unknown, cut-off
 * or zero-sized input gives no size. JPEG sizes are given as displayed, with the EXIF orientation
 * applied.
 */
#include "store/image_size.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <istream>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::store {
namespace {

// A JPEG whose frame header has not come after this many segments is not read further:
// real files put it within the first few dozen.
constexpr int kMaxJpegSegments = 512;

using Byte = unsigned char;

bool read_exact(std::istream& in, Byte* out, std::size_t n) {
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n);
}

// High byte first: 01 2C gives 300. Widening before the shift keeps the arithmetic unsigned.
std::uint32_t be16(const Byte* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}
std::uint32_t le16(const Byte* p) {
    return (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t be32(const Byte* p) {
    return (be16(p) << 16) | be16(p + 2);
}
std::uint32_t le24(const Byte* p) {
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t le32(const Byte* p) {
    return (le16(p + 2) << 16) | le16(p);
}

// Compares s.size() bytes with no bound of its own, so callers check the length beforehand.
bool starts_with(const Byte* p, std::string_view s) {
    return std::memcmp(p, s.data(), s.size()) == 0;
}

std::optional<PixelSize> sized(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return std::nullopt;
    return PixelSize{w, h};
}

// The EXIF orientation of an APP1 segment's body, 1 (as stored) when it says none.
int exif_orientation(const Byte* p, std::size_t n) {
    // 14 is the six-byte Exif prefix plus the eight-byte TIFF header. The explicit length 6 keeps
    // the two zero bytes, which a plain literal would end at.
    if (n < 14 || !starts_with(p, std::string_view("Exif\0\0", 6))) return 1;
    const Byte* tiff = p + 6;
    const std::size_t size = n - 6;
    bool little;
    if (starts_with(tiff, "II"))
        little = true;
    else if (starts_with(tiff, "MM"))
        little = false;
    else
        return 1;
    // Offsets count from the TIFF header, not the segment. These readers check no bounds, so each
    // use needs a range check before it.
    auto u16 = [&](std::size_t at) { return little ? le16(tiff + at) : be16(tiff + at); };
    auto u32 = [&](std::size_t at) { return little ? le32(tiff + at) : be32(tiff + at); };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    // Testing ifd > size first keeps the unsigned subtraction from wrapping; two bytes must remain
    // for the entry count.
    if (ifd > size || size - ifd < 2) return 1;
    const std::size_t entries = u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        // The entry count comes from the file, so each 12-byte entry is checked to fit before it
        // is read.
        if (at > size || size - at < 12) return 1;
        // Orientation: one SHORT, held in the entry itself.
        if (u16(at) == 0x0112 && u16(at + 2) == 3) {
            const auto v = static_cast<int>(u16(at + 8));
            return v >= 1 && v <= 8 ? v : 1;
        }
    }
    return 1;
}

bool is_frame_header(Byte marker) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<PixelSize> jpeg_size(std::istream& in) {
    int orientation = 1;
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        Byte b = 0;
        if (!read_exact(in, &b, 1) || b != 0xFF) return std::nullopt;
        // Fill bytes: any number of FF before the marker.
        while (b == 0xFF)
            if (!read_exact(in, &b, 1)) return std::nullopt;
        const Byte marker = b;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or data with no frame
        Byte len[2];
        if (!read_exact(in, len, 2)) return std::nullopt;
        const std::uint32_t length = be16(len);
        // The length counts its own two bytes, so a smaller value would wrap the subtraction
        // below.
        if (length < 2) return std::nullopt;
        const std::uint32_t body = length - 2;
        if (is_frame_header(marker)) {
            Byte f[5];
            if (body < 5 || !read_exact(in, f, 5)) return std::nullopt;
            // f[0] is the sample precision; height comes before width.
            std::uint32_t h = be16(f + 1);
            std::uint32_t w = be16(f + 3);
            // Orientations 5 to 8 turn the picture onto its side: stored as 4000 by 3000 with
            // orientation 6, it is reported as 3000 by 4000.
            if (orientation >= 5) std::swap(w, h);
            return sized(w, h);
        }
        // Once an orientation other than 1 is found, later APP1 segments are skipped, so one
        // without EXIF data, such as XMP, cannot reset it.
        if (marker == 0xE1 && orientation == 1) {
            std::vector<Byte> buf(body);
            if (!read_exact(in, buf.data(), body)) return std::nullopt;
            orientation = exif_orientation(buf.data(), body);
            continue;
        }
        // A seek past the end may still succeed on a file; the next read_exact then fails.
        in.seekg(body, std::ios::cur);
        if (!in) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PixelSize> webp_size(const Byte* h, std::size_t n) {
    // VP8X needs all 30 bytes: its height ends at d + 9, which is byte 29.
    if (n < 30) return std::nullopt;
    const Byte* d = h + 20;  // the first chunk's data
    // VP8X stores each side less one, in 24 bits.
    if (starts_with(h + 12, "VP8X")) return sized(le24(d + 4) + 1, le24(d + 7) + 1);
    if (starts_with(h + 12, "VP8L")) {
        if (d[0] != 0x2F) return std::nullopt;
        // Two 14-bit fields, each a side less one, width lowest: 0x77C27F holds 639 and 479,
        // giving 640 by 480.
        const std::uint32_t bits = le32(d + 1);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (starts_with(h + 12, "VP8 ")) {
        // A key frame: three bytes of frame tag, the start code, then the two sizes.
        if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return std::nullopt;
        // The low 14 bits are the size; the top two are a scaling hint and are masked off.
        return sized(le16(d + 6) & 0x3FFF, le16(d + 8) & 0x3FFF);
    }
    return std::nullopt;
}

}  // namespace

std::optional<PixelSize> image_pixel_size(std::istream& in) {
    std::array<Byte, 30> head{};
    // Only two bytes are read at first, because jpeg_size must start right after the FF D8 and the
    // stream is not rewound.
    in.read(reinterpret_cast<char*>(head.data()), 2);
    if (in.gcount() != 2) return std::nullopt;
    if (head[0] == 0xFF && head[1] == 0xD8) return jpeg_size(in);
    in.read(reinterpret_cast<char*>(head.data()) + 2,
            static_cast<std::streamsize>(head.size() - 2));
    // A file shorter than 30 bytes is no error here; n holds what was read, and each format checks
    // it against its own need.
    const auto n = static_cast<std::size_t>(in.gcount()) + 2;
    const Byte* h = head.data();
    // 24 covers the signature, the chunk length and name, and both four-byte sizes.
    if (n >= 24 && starts_with(h, "\x89PNG\r\n\x1a\n") && starts_with(h + 12, "IHDR"))
        return sized(be32(h + 16), be32(h + 20));
    if (n >= 10 && (starts_with(h, "GIF87a") || starts_with(h, "GIF89a")))
        return sized(le16(h + 6), le16(h + 8));
    if (n >= 16 && starts_with(h, "RIFF") && starts_with(h + 8, "WEBP")) return webp_size(h, n);
    return std::nullopt;
}

// A file that cannot be opened gives the same empty result as an unknown format.
std::optional<PixelSize> image_pixel_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return image_pixel_size(in);
}

}  // namespace vantrel::store

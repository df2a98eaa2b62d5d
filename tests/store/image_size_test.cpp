#include "store/image_size.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb_image.h>

namespace vantrel::store {
namespace {
namespace fs = std::filesystem;

const fs::path kImages = fs::path(VANTREL_FIXTURES) / "store" / "images";

std::string image_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<PixelSize> size_of(const std::string& bytes) {
    std::istringstream in(bytes);
    return image_pixel_size(in);
}

// stb_image's reading of the same head: an implementation of its own.
std::optional<PixelSize> stb_size(const std::string& bytes) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                               static_cast<int>(bytes.size()), &w, &h, &comp))
        return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::string be16(unsigned v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A JPEG segment: marker, length, body.
std::string segment(unsigned char marker, const std::string& body) {
    return std::string("\xFF") + static_cast<char>(marker) + be16(body.size() + 2) + body;
}

// An APP1 EXIF segment whose first IFD holds entries before an orientation tag.
std::string exif(bool little, int orientation) {
    auto u16 = little ? le16 : be16;
    auto u32 = [&](unsigned v) {
        return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8);
    tiff += u16(2);
    tiff += u16(0x010F) + u16(2) + u32(4) + std::string("Cam\0", 4);  // Make: ASCII, inline
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
    tiff += u32(0);
    return segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

// The file's bytes with extra segments put right after the start-of-image marker.
std::string with_segments(const std::string& jpeg, const std::string& extra) {
    return jpeg.substr(0, 2) + extra + jpeg.substr(2);
}

TEST(ImagePixelSize, EveryFormatFromItsHead) {
    struct Case {
        const char* file;
        PixelSize size;
    } cases[] = {
        {"tall.png", {19, 37}},   {"wide.jpg", {41, 23}},   {"progressive.jpg", {41, 23}},
        {"anim.gif", {13, 7}},    {"lossy.webp", {33, 17}}, {"lossless.webp", {33, 17}},
        {"alpha.webp", {33, 17}},
    };
    for (const auto& c : cases) {
        const auto bytes = image_bytes(kImages / c.file);
        EXPECT_EQ(image_pixel_size(kImages / c.file), c.size) << c.file;
        if (!fs::path(c.file).extension().string().ends_with("webp")) {
            EXPECT_EQ(size_of(bytes), stb_size(bytes)) << c.file;
        }
        // A head cut anywhere reads as nothing, never as another size.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            const auto cut = size_of(bytes.substr(0, n));
            EXPECT_TRUE(!cut || *cut == c.size) << c.file << " cut at " << n;
        }
    }
    EXPECT_EQ(image_pixel_size(kImages / "missing.png"), std::nullopt);
    for (std::string other : {std::string(), std::string("GIF8"), std::string("<svg/>"),
                              std::string("RIFF\0\0\0\0WAVEfmt ", 16)})
        EXPECT_EQ(size_of(other), std::nullopt);
}

TEST(ImagePixelSize, JpegSegmentsBeforeTheFrame) {
    const auto jpeg = image_bytes(kImages / "wide.jpg");
    // A long comment, an ICC-like APP2 and fill bytes before a marker are passed over, as
    // stb_image passes them.
    const std::string extra = segment(0xFE, std::string(65'000, 'c')) +
                              segment(0xE2, std::string(3'000, 'i')) + "\xFF\xFF";
    const auto padded = with_segments(jpeg, extra);
    EXPECT_EQ(size_of(padded), (PixelSize{41, 23}));
    EXPECT_EQ(size_of(padded), stb_size(padded));
    // A segment whose length runs past the end, or a scan before any frame, is no size.
    EXPECT_EQ(size_of(with_segments(jpeg, "\xFF\xFE\xFF\xF0")), std::nullopt);
    EXPECT_EQ(size_of(with_segments(jpeg, segment(0xDA, "x"))), std::nullopt);
}

TEST(ImagePixelSize, JpegOrientationThatTurnsItSwapsTheSides) {
    const auto jpeg = image_bytes(kImages / "wide.jpg");
    for (bool little : {true, false}) {
        for (int o = 1; o <= 8; ++o) {
            const PixelSize drawn = o >= 5 ? PixelSize{23, 41} : PixelSize{41, 23};
            EXPECT_EQ(size_of(with_segments(jpeg, exif(little, o))), drawn)
                << (little ? "II " : "MM ") << o;
        }
        // Values outside 1-8 mean nothing.
        EXPECT_EQ(size_of(with_segments(jpeg, exif(little, 9))), (PixelSize{41, 23}));
    }
    // An EXIF body cut short inside its entries is read as no orientation.
    auto cut = exif(true, 6);
    cut = segment(0xE1, cut.substr(4, 20));
    EXPECT_EQ(size_of(with_segments(jpeg, cut)), (PixelSize{41, 23}));
}

}  // namespace
}  // namespace vantrel::store

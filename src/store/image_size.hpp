// The size a picture is drawn at, read from the head of its file (PNG, JPEG, GIF, WebP): the
// page gives an attached picture its room before the picture itself has loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>

namespace vantrel::store {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const PixelSize&) const = default;
};

// Width and height as a browser draws the picture: a JPEG's EXIF orientation that turns it a
// quarter swaps them. None for another format, a damaged head or a zero side. Reads only the
// head: for a JPEG the segments before its frame header, skipped over, not read.
std::optional<PixelSize> image_pixel_size(std::istream& in);
std::optional<PixelSize> image_pixel_size(const std::filesystem::path& file);

}  // namespace vantrel::store

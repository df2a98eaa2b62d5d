// Screenshots: the display list, the target size (longer side at most 1280), the triangle
// resampler, the layout signature, the PNG file and the conversation's record of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "computer/types.hpp"

namespace vantrel::computer {

inline constexpr std::uint32_t kMaxShotSide = 1280;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The saved image's size for a display of width x height.
Size screenshot_target_size(std::int32_t width, std::int32_t height);

// Separable triangle filter, columns first, RGBA in and out.
std::vector<std::uint8_t> resample_rgba(const std::vector<std::uint8_t>& src, std::uint32_t sw,
                                        std::uint32_t sh, std::uint32_t tw, std::uint32_t th);

// SipHash-1-3 of the displays ordered by name; independent of the list's order.
std::uint64_t display_layout_signature(const std::vector<DisplayInfo>& displays);
// SipHash-1-3 with both keys 0 (exposed for its test vector).
std::uint64_t siphash13(const void* data, std::size_t size);

// The display a request names ("Unknown display ..." when none), else the primary one,
// else the first.
Outcome<DisplayInfo> choose_display(const std::vector<DisplayInfo>& displays,
                                    const std::optional<std::string>& wanted);

// "shot-{%Y%m%d-%H%M%S%3f}-{6 hex}.png" for this moment.
std::string screenshot_file_name();

// Creates the folder and a new file in it (a fresh suffix on a clash), writes the PNG.
Outcome<std::filesystem::path> save_png(const std::filesystem::path& folder,
                                        const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                        std::uint32_t h);

// The displays from the worker: RandR monitors with Xft scale.
Outcome<std::vector<DisplayInfo>> request_displays();

// The back end's take_screenshot.
Outcome<Screenshot> take_screenshot(const std::string& session_id,
                                    const std::optional<std::string>& display,
                                    const std::filesystem::path& folder);

}  // namespace vantrel::computer

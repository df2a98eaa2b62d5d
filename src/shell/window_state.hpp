// Window position and size kept between runs, as a JSON file of our own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantrel::shell {

struct SavedWindow {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;
    bool operator==(const SavedWindow&) const = default;
};

using WindowStates = std::map<std::string, SavedWindow, std::less<>>;

// A missing or unreadable file reads as no saved windows; entries of the wrong shape are
// skipped.
WindowStates load_window_states(const std::filesystem::path& file);
// Writes through a temporary file, so a crash never leaves half a file.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace vantrel::shell

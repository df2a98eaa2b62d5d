// Small pieces the file tools share.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::tools::files {

inline constexpr std::uint64_t kMaxReadBytes = 2'097'152;
inline constexpr std::size_t kBinaryProbeBytes = 8000;

// Text for the file tools: no NUL among the first 8000 bytes.
inline bool looks_binary(std::string_view data) {
    const std::size_t n = std::min(data.size(), kBinaryProbeBytes);
    return n > 0 && std::memchr(data.data(), 0, n) != nullptr;
}

inline std::string cannot_read(const std::filesystem::path& path, const std::string& why) {
    return "Cannot read " + path.string() + ": " + why;
}

}  // namespace vantrel::tools::files

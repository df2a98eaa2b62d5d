// Path arguments of tool calls: lexical normalisation and resolution against the run's
// working folder. Pure functions; the file system is not consulted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::native {

inline constexpr const char* kPathRequired = "path is required";
inline constexpr const char* kNoWorkdirUseAbsolute =
    "No working folder is open. Use an absolute path.";

// "." dropped, ".." applied to what came before; never climbs above the root.
std::filesystem::path normalize_path(const std::filesystem::path& path);

struct ResolvedPath {
    std::filesystem::path path;
    bool outside = false;  // not under the working folder (always true without one)
};

// Trims the text, joins a relative path to the working folder and normalises. The error is
// the text the tool call answers with.
std::expected<ResolvedPath, std::string> resolve_tool_path(
    const std::optional<std::filesystem::path>& workdir, std::string_view text);

// True when path lies under root (or is root), compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vantrel::native

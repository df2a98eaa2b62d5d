// The application's per-user folders (XDG base directories).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::platform {

inline constexpr std::string_view kAppIdentifier = "kr.quorvane.agent";

struct AppPaths {
    std::filesystem::path data;     // $XDG_DATA_HOME/<id>, else ~/.local/share/<id>
    std::filesystem::path config;   // $XDG_CONFIG_HOME/<id>, else ~/.config/<id>
    std::filesystem::path cache;    // $XDG_CACHE_HOME/<id>, else ~/.cache/<id>
    std::filesystem::path runtime;  // $XDG_RUNTIME_DIR/<id>, else <tmp>/<id>-<uid>
    bool runtime_is_fallback = false;
};

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Pure resolution from an environment. Relative XDG values are ignored, as the base
// directory rules require. `home` is used when HOME is unset or relative.
AppPaths resolve_app_paths(const EnvLookup& env, const std::filesystem::path& home_fallback,
                           unsigned uid, std::string_view identifier = kAppIdentifier);

// The folders of this process's environment (not created).
AppPaths app_paths();

// Each returns the folder, creating it (mode 0700) when missing.
Result<std::filesystem::path> data_dir();
Result<std::filesystem::path> config_dir();
Result<std::filesystem::path> cache_dir();
// The runtime folder must be private: a fallback folder that exists but is not a
// directory owned by this user, or is reachable by others, is refused.
Result<std::filesystem::path> runtime_dir();

// Creates `dir` and its parents with mode 0700 for the new ones.
Status ensure_dir(const std::filesystem::path& dir);
// Creates or checks a folder that only this user may use (not a symlink, owned by `uid`,
// no group or other access).
Status ensure_private_dir(const std::filesystem::path& dir, unsigned uid);

}  // namespace vantrel::platform

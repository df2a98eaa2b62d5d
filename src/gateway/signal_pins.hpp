// The signal-cli release this build installs, and the SHA-256 of its archive
// (signal-cli-<version>.tar.gz). Updated with each release of the application: the daemon
// flags need a release whose daemon knows --ignore-avatars and --ignore-stickers.
#pragma once

namespace vantrel::gateway {

inline constexpr const char* kPinnedSignalCliVersion = "0.13.22";
// Empty until the release step records the digest of the archive it checked; an empty pin
// refuses every install instead of running an unchecked download.
inline constexpr const char* kPinnedSignalCliSha256 = "";

}  // namespace vantrel::gateway

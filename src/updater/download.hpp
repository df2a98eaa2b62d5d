// The verified download of a release archive into the "updates" folder, with progress.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "updater/state.hpp"
#include "util/app_error.hpp"

namespace vantrel::updater {

inline constexpr const char* kBadUpdateUrl = "Bad update URL";
inline constexpr const char* kVerifyFailed = "The downloaded file did not match the release";
inline constexpr std::uint64_t kProgressStep = 262'144;

// The archive's file name: the url's last segment before any "?" or "#", not decoded;
// VALIDATION_ERROR "Bad update URL" when it is empty, "." or "..", or holds "\" or ":".
Result<std::string> update_file_name(std::string_view url);

// The "updates" folder: the configured one, else <cache folder>/updates. Created.
Result<std::filesystem::path> updates_folder(const UpdaterConfig& config);

// Whether `file` (read from its start) is exactly `size` bytes with the SHA-512 `sha512`.
bool file_matches(int fd, std::uint64_t size, std::string_view sha512);

// Downloads the manifest's archive into "<name>.part", verifies size and SHA-512, then
// renames it to "<name>". Sends "update-progress" {received, total} on the way. Call with
// the state's transfer lock held.
Result<std::filesystem::path> download_update(const UpdaterState& state, const AppPort& app,
                                              const Manifest& manifest);

// The cached manifest (else a fresh one) when it is newer than this program, else
// UPDATE_NOT_AVAILABLE.
Result<Manifest> pending_update_manifest(UpdaterState& state);

// update_download: refuses a second call while one runs; downloads unless the archive of
// the pending release is already here; records it.
Status start_update_download(UpdaterState& state, const AppPort& app);

}  // namespace vantrel::updater

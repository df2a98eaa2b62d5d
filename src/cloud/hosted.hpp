// The hosted copy: its latest export (fetched, opened, saved to a file), status, power,
// logs, a new export, and the offer pages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cloud/bundle.hpp"
#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

inline constexpr const char* kDefaultStoragePrefix = "https://storage.googleapis.com/";
inline constexpr std::uint64_t kMaxDownloadBytes = 1ull << 30;

// Upload and download addresses must begin with it; VANTREL_ENDPOINT_STORAGE replaces it.
// Always ends in "/".
std::string storage_prefix();
// Tests: replaces the prefix (empty: back to the environment's or the built-in one).
void set_storage_prefix(std::string prefix);

// "Download failed (403 Forbidden)" style text: the status, a space and its reason phrase.
std::string status_text(int status);

// GET the latest export's address and key, download it (at most 1 GiB), open and read it.
Result<Bundle> fetch_latest_export(const core::CoreRef& core);
// Writes the export as an indented document with "secrets" null: a 0600 temporary file in
// the target folder renamed over the path, so a failure leaves the old file as it was.
Status cloud_save_export(const core::CoreRef& core, const std::filesystem::path& path);
// The file writing step alone.
Status save_export_file(const Bundle& bundle, const std::filesystem::path& path);

Result<nlohmann::json> cloud_status(const core::CoreRef& core);
Result<nlohmann::json> cloud_power(const core::CoreRef& core, std::string_view action);
Result<nlohmann::json> cloud_logs(const core::CoreRef& core, std::uint64_t after);
Result<nlohmann::json> cloud_request_export(const core::CoreRef& core);

// The page address when it is an absolute https address; none otherwise.
bool is_openable_page(const nlohmann::json& answer);
Result<nlohmann::json> cloud_checkout(const core::CoreRef& core);
Result<nlohmann::json> cloud_portal(const core::CoreRef& core);
Result<nlohmann::json> cloud_activate(const core::CoreRef& core);

}  // namespace vantrel::cloud

// Installing signal-cli and a private Java runtime under <data>/signal: the release
// answers, streamed downloads with SHA-256 and progress events ("signal-setup"), checked
// unpacking with libarchive, and the install command's flow.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
class AppHandle;
}  // namespace vantrel::core

namespace vantrel::gateway {

inline constexpr const char* kInstallerUserAgent = "quorvane-agent-desktop";
inline constexpr const char* kSignalInstallFailedCode = "SIGNAL_INSTALL_FAILED";
inline constexpr const char* kStopBotBeforeUpdating = "Stop the Signal bot before updating";
inline constexpr const char* kAlreadyInstalling = "Signal is already being installed";
inline constexpr const char* kNoJavaRuntime = "Could not find a Java runtime for this computer";
inline constexpr const char* kJavaCorrupted =
    "The Java download was corrupted (checksum mismatch). Try again.";
inline constexpr const char* kSignalCliCorrupted =
    "The signal-cli download was corrupted (checksum mismatch). Try again.";
inline constexpr const char* kNoSignalRelease = "Could not find the latest signal-cli release";
inline constexpr const char* kNoSignalDigest =
    "The latest signal-cli release gives no checksum to check its download against, so it was "
    "not installed. Try again later.";
// The GitHub path of signal-cli's latest release.
inline constexpr const char* kSignalCliLatestPath = "/repos/AsamK/signal-cli/releases/latest";
inline constexpr const char* kDownloadedNotFound =
    "signal-cli was downloaded but could not be found. Try again.";

struct JavaPackage {
    std::string link;
    std::string checksum;  // lower case
};
struct SignalRelease {
    std::string version;
    std::string url;
    // The archive's SHA-256 (lower-case hex) from the asset's "digest" ("sha256:<hex>");
    // empty when the release gives none or one of another kind.
    std::string sha256;
};
// The hex of a "sha256:<64 hex digits>" digest, lower-cased; empty for anything else.
std::string sha256_of_digest(const nlohmann::json& digest);

// The first element of the Adoptium answer whose binary package name ends with `suffix`.
std::optional<JavaPackage> pick_java_package(const nlohmann::json& answer, std::string_view suffix);
// The "signal-cli-<version>.tar.gz" asset of a GitHub release answer, with its digest.
std::optional<SignalRelease> pick_signal_cli_asset(const nlohmann::json& answer);
// "x64" or "aarch64" (uname's machine, in Adoptium's words).
std::string java_architecture();

// Stage, percent (none: null) and text of one "signal-setup" event.
using SetupEmitter =
    std::function<void(std::string_view stage, std::optional<int> percent, std::string_view text)>;
// Sends {"stage","percent","text"} to every window; failures are dropped.
void emit_signal_setup(core::AppHandle* app, std::string_view stage, std::optional<int> percent,
                       std::string_view text);

// GET with a 30 s limit; the JSON, or "<url> answered <status>", or the client's text.
std::expected<nlohmann::json, std::string> fetch_json(const std::string& url);
// Streams the body into `target` while hashing it; the SHA-256 as lower-case hex.
std::expected<std::string, std::string> download_with_progress(const std::string& url,
                                                               const std::filesystem::path& target,
                                                               std::string_view stage,
                                                               std::string_view label,
                                                               const SetupEmitter& emit);
// Replaces `dest` with the archive's content. Absolute paths, "..", writes through links,
// hard links out of the folder, devices and FIFOs are refused; set-id bits are dropped.
std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                const std::filesystem::path& dest);

// True while an install runs in this process.
bool signal_install_running();
// The command's body: the installed version.
Result<std::string> signal_install(const core::CoreRef& core);

}  // namespace vantrel::gateway

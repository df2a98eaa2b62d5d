// The updater's shared state and the release documents it works with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::core {
class AppHandle;
}

namespace vantrel::updater {

// The release document.
struct Manifest {
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha512;                  // standard base64 with padding, 88 characters
    std::optional<std::string> deb_url;  // kept, used by nothing
    bool operator==(const Manifest&) const = default;
};

// The archive of one release that passed verification.
struct DownloadedUpdate {
    std::string version;
    std::filesystem::path path;
};

// Where the updater looks and what it trusts. The program fills it once from the build and
// the environment (updater_config_from_environment); tests set it directly.
struct UpdaterConfig {
    std::string current_version;
    // The manifest's address; none when AGENT_UPDATE_MANIFEST_URL held something that is
    // not valid text (the built-in address is then used).
    std::string manifest_url;
    // Raw 32-byte Ed25519 public key that signs the manifest; empty: nothing verifies.
    std::vector<std::uint8_t> public_key;
    // The "updates" folder; resolved from the cache folder when empty.
    std::filesystem::path updates_dir;
    // The installed program's folder; the folder of /proc/self/exe when empty.
    std::filesystem::path program_dir;
    // A transfer slower than min_rate bytes per second for `stall_window` is aborted.
    std::chrono::milliseconds stall_window{60'000};
    std::uint64_t min_rate = 1024;
    std::chrono::milliseconds manifest_timeout{20'000};
};

// What the updater needs of the window shell.
struct AppPort {
    std::function<void(std::string_view event, std::string payload_json)> emit;
    std::function<void(int code)> exit;  // exit_app
};

struct UpdaterState {
    UpdaterConfig config;

    std::mutex downloaded_mu;
    std::optional<DownloadedUpdate> downloaded_update;  // guarded by downloaded_mu
    std::mutex manifest_mu;
    std::optional<Manifest> latest_manifest;  // guarded by manifest_mu
    std::atomic<bool> downloading{false};
    std::atomic<bool> installing{false};
    // One transfer at a time: a download and an install share it, so an install waits for
    // a running download and then reuses its file.
    std::mutex transfer_mu;
};

// The build's settings with the environment's overrides: AGENT_UPDATE_MANIFEST_URL, and
// AGENT_UPDATE_PUBLIC_KEY only together with it (a developer channel).
UpdaterConfig updater_config_from_environment();

// The process's managed updater state: registered once by the run step, before setup.
void manage_updater_state(std::shared_ptr<UpdaterState> state);
// Null until registered.
std::shared_ptr<UpdaterState> updater_state();

// The restart that follows an install: the program to start once the event loop ended
// cleanly, with the process's own arguments. main() asks for it after run() returned.
void request_restart(std::filesystem::path program);
std::optional<std::filesystem::path> restart_requested();

}  // namespace vantrel::updater

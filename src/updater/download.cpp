/*
 * Downloads an update into the updates folder and returns its path only when size and SHA-512
 * digest match the manifest. start_update_download guards the whole run with the `downloading`
 * flag, picks the manifest and skips the transfer when an installer of that version is already
 * there. download_update streams the body into a ".part" file and renames it after the checks.
 * Meanwhile a StallWatch thread reads the shared byte counter and cancels the transfer token when
 * too little arrives.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "rt/cancel.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::updater {
namespace fs = std::filesystem;

namespace {

AppError download_failed(std::string_view message) {
    return AppError::make("UPDATE_DOWNLOAD_FAILED", message, 502);
}

// Reads errno, so it must run straight after the failed call and before any cleanup that could
// overwrite it.
AppError errno_error(std::string_view what, const fs::path& path) {
    return AppError::internal(std::string(what) + " " + path.string() + ": " +
                              std::strerror(errno));
}

// Aborts a transfer whose rate stays below `min_rate` bytes per second for a whole window,
// the way curl's low-speed limit does.
class StallWatch {
  public:
    // Keeps a reference to the counter, which must outlive this object. The thread starts in the
    // constructor body, when all the members it reads are ready.
    StallWatch(const UpdaterConfig& c, const std::atomic<std::uint64_t>& received,
               rt::CancelToken transfer)
        : window_(c.stall_window),
          min_rate_(c.min_rate),
          received_(received),
          transfer_(std::move(transfer)) {
        thread_ = std::thread([this] { watch(); });
    }
    ~StallWatch() {
        // Cancelling `done_` ends the sleep in watch(), so the join does not have to wait out a
        // whole tick.
        done_.cancel();
        thread_.join();
    }
    bool stalled() const { return stalled_; }
    std::string message() const {
        return "Operation too slow. Less than " + std::to_string(min_rate_) +
               " bytes/sec transferred the last " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window_).count()) +
               " seconds";
    }

  private:
    void watch() {
        using Clock = std::chrono::steady_clock;
        // Takes eight samples per window, but never ticks faster than every 5 ms when the window
        // is tiny.
        auto tick = std::max<std::chrono::milliseconds>(window_ / 8, std::chrono::milliseconds(5));
        std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
        // The zero sample marks the start, so no stall can be reported before one full window has
        // passed.
        samples.emplace_back(Clock::now(), 0);
        // For example, 10 bytes per second over a window of 30 seconds need 300 bytes.
        double need = double(min_rate_) * std::chrono::duration<double>(window_).count();
        while (rt::sleep_for(tick, done_)) {
            auto now = Clock::now();
            std::uint64_t got = received_.load();
            samples.emplace_back(now, got);
            while (samples.size() > 1 && samples[1].first <= now - window_) samples.pop_front();
            // The trimming above leaves at the front the newest sample that is at least one window
            // old, so the difference covers a full window and a short pause alone does not end the
            // transfer.
            if (samples.front().first <= now - window_ &&
                double(got - samples.front().second) < need) {
                // Set before the cancel, so that whoever sees the transfer end because of it also
                // finds stalled() true.
                stalled_ = true;
                transfer_.cancel();
                return;
            }
        }
    }

    std::chrono::milliseconds window_;
    std::uint64_t min_rate_;
    const std::atomic<std::uint64_t>& received_;
    rt::CancelToken transfer_;
    rt::CancelToken done_;
    std::atomic<bool> stalled_{false};
    std::thread thread_;
};

std::string progress_json(std::uint64_t received, std::uint64_t total) {
    // The ordered variant writes the keys in the order they are set.
    nlohmann::ordered_json p;
    p["received"] = received;
    p["total"] = total;
    return p.dump();
}

}  // namespace

Result<std::string> update_file_name(std::string_view url) {
    std::string_view base = url.substr(0, url.find_first_of("?#"));
    auto slash = base.rfind('/');
    std::string_view name = slash == std::string_view::npos ? base : base.substr(slash + 1);
    // The name is joined to the updates folder, so "." and ".." are refused. "/a/app-2.bin?x=1"
    // gives "app-2.bin"; an address that ends in "/" gives an empty name and fails.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("\\:") != std::string_view::npos) {
        return fail(AppError::validation(kBadUpdateUrl));
    }
    return std::string(name);
}

Result<fs::path> updates_folder(const UpdaterConfig& config) {
    fs::path dir = config.updates_dir;
    if (dir.empty()) dir = VTRY(platform::cache_dir()) / "updates";
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::from_io(ec, dir.string()));
    return dir;
}

// Expects `sha512` in base64, not hex. After a complete read the offset is back at the start for
// the caller; the early returns leave it where it was.
bool file_matches(int fd, std::uint64_t size, std::string_view sha512) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    util::Hasher h(util::HashKind::sha512);
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buf(1 << 16);
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        total += std::uint64_t(n);
        // A file that is too long is given up at once instead of being read to its end.
        if (total > size) return false;
        h.update(std::span<const std::uint8_t>(buf.data(), std::size_t(n)));
    }
    bool good = total == size && util::base64_encode(h.finish()) == sha512;
    ::lseek(fd, 0, SEEK_SET);
    return good;
}

Result<fs::path> download_update(const UpdaterState& state, const AppPort& app,
                                 const Manifest& manifest) {
    const UpdaterConfig& config = state.config;
    std::string name = VTRY(update_file_name(manifest.url));
    if (!is_acceptable_update_url(manifest.url)) {
        return fail(download_failed("The update address must use https, or http to this computer"));
    }
    fs::path dir = VTRY(updates_folder(config));
    fs::path path = dir / name;
    // Lies in the same folder as the final name, so the rename stays within one file system.
    fs::path part = dir / (name + ".part");

    net::HttpClientOptions opts;  // no overall time limit; the stall watch ends a dead transfer
    opts.follow_redirects = true;
    opts.https_only_redirects = true;
    net::HttpClient client(opts);

    // Atomic because the StallWatch thread reads it while the body callback writes it.
    std::atomic<std::uint64_t> received{0};
    std::uint64_t reported = 0;
    std::optional<AppError> failure;
    bool over = false;
    int fd = -1;
    util::Hasher hasher(util::HashKind::sha512);
    rt::CancelToken transfer;

    net::HttpClientRequest req;
    req.url = manifest.url;
    req.cancel = transfer;
    req.on_head = [&](const net::HttpHead& head) {
        if (head.status >= 400 && head.status <= 599) {
            auto phrase = core::reason_phrase(head.status);
            failure = download_failed("HTTP status " + std::to_string(head.status) + " " +
                                      std::string(phrase.value_or("<unknown status code>")) +
                                      " for url (" + head.url + ")");
            return net::BodyMode::stop;
        }
        // Opened only once the status is accepted, so an error page never lands on disk. O_TRUNC
        // drops what an earlier attempt left, and O_NOFOLLOW makes the open fail when the name is
        // a symbolic link.
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            failure = errno_error("Cannot create", part);
            return net::BodyMode::stop;
        }
        return net::BodyMode::stream;
    };
    req.on_body = [&](std::string_view chunk) {
        std::uint64_t now = received.load() + chunk.size();
        received.store(now);
        // Tested before the write, so the file never grows past the size in the manifest.
        if (now > manifest.size) {
            over = true;  // the chunk that passes the size is neither digested nor written
            return false;
        }
        hasher.update(chunk);
        std::size_t off = 0;
        // write() may take fewer bytes than asked, so the loop goes on from `off` until the chunk
        // is used up.
        while (off < chunk.size()) {
            ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = errno_error("Cannot write", part);
                return false;
            }
            off += std::size_t(n);
        }
        // Reports once per kProgressStep bytes, and at the full size even when the last step is
        // shorter.
        if (now - reported >= kProgressStep || now == manifest.size) {
            reported = now;
            if (app.emit) app.emit("update-progress", progress_json(now, manifest.size));
        }
        return true;
    };

    std::optional<std::string> stall;
    Result<net::HttpClientResponse> resp = [&] {
        // Created before send, so the time spent connecting counts towards the window as well. Its
        // destructor joins the thread when this lambda returns, and for that reason the message is
        // copied out first.
        StallWatch watch(config, received, transfer);
        auto r = client.send(std::move(req));
        if (watch.stalled()) stall = watch.message();
        return r;
    }();

    auto discard = [&] {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove(part, ec);
    };
    // A stall or a failure noted in a callback also cuts the request short, so both are looked at
    // before `resp`, whose own error would hide the real reason.
    if (stall) {
        discard();
        return fail(download_failed(*stall));
    }
    if (failure) {
        discard();
        return fail(*failure);
    }
    if (!resp) {
        discard();
        return fail(download_failed(resp.error().message));
    }
    if (fd < 0) return fail(download_failed("No response body"));
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(fd) != 0) {
        auto e = errno_error("Cannot flush", part);
        discard();
        return fail(e);
    }
    ::close(fd);
    // Keeps discard() from closing the same number again, which by then could belong to another
    // open file.
    fd = -1;
    std::string digest = util::base64_encode(hasher.finish());
    if (over || received.load() != manifest.size || digest != manifest.sha512) {
        discard();
        return fail(AppError::make("UPDATE_VERIFY_FAILED", kVerifyFailed, 502));
    }
    std::error_code ec;
    // Replaces an older file of that name in one step, so `path` shows either the old file or the
    // complete new one.
    fs::rename(part, path, ec);
    if (ec) {
        discard();
        return fail(AppError::from_io(ec, path.string()));
    }
    return path;
}

Result<Manifest> pending_update_manifest(UpdaterState& state) {
    std::optional<Manifest> cached;
    {
        // Held only for the copy; a fetch over the network runs without the lock.
        std::lock_guard lock(state.manifest_mu);
        cached = state.latest_manifest;
    }
    Manifest m = cached ? std::move(*cached) : VTRY(fetch_update_manifest(state));
    // Applies to a cached manifest too, which may be no newer than the running version.
    if (!version_is_newer(m.version, state.config.current_version)) {
        return fail(AppError::make("UPDATE_NOT_AVAILABLE", "Already on the latest version", 409));
    }
    return m;
}

Status start_update_download(UpdaterState& state, const AppPort& app) {
    // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
    // only one goes on.
    if (state.downloading.exchange(true)) {
        return fail(AppError::make("UPDATE_IN_PROGRESS", "An update is already downloading", 409));
    }
    // The early returns, those inside VTRY included, leave only this lambda, so the flag is
    // cleared on each of them. Returning from the function itself would leave it set and refuse
    // all later downloads.
    auto result = [&]() -> Status {
        if (!updates_enabled(state.config)) return fail(updates_off());
        // What could not be installed is not downloaded.
        VTRY_VOID(check_program_folder_writable(state.config));
        Manifest m = VTRY(pending_update_manifest(state));
        // Held from the check for an existing installer until the result is recorded, with
        // downloaded_mu taken inside it only for the short assignment. Keep that order of locks.
        std::lock_guard transfer(state.transfer_mu);
        if (downloaded_installer_for(state, m.version)) return {};
        fs::path path = VTRY(download_update(state, app, m));
        std::lock_guard lock(state.downloaded_mu);
        state.downloaded_update = DownloadedUpdate{m.version, std::move(path)};
        return {};
    }();
    state.downloading.store(false);
    return result;
}

}  // namespace vantrel::updater

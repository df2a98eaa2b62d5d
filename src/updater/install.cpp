/*
 * Unpacks a verified release archive into a temporary folder inside the program's folder and
 * renames its files over the installed ones, undoing the renames when one fails. install_update
 * drives this: it admits one install at a time, gets the archive, verifies it on an open
 * descriptor and hands that descriptor to install_release, whose callback asks for the restart. A
 * process-wide gate ties this to the quit: install_release registers there before it touches a
 * file, and the exit path raises a stop flag and waits until no replacement is registered.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "updater/download.hpp"
#include "updater/manifest.hpp"

namespace vantrel::updater {
namespace fs = std::filesystem;

namespace {

AppError install_failed(std::string_view message) {
    return AppError::make("UPDATE_INSTALL_FAILED", message, 500);
}

constexpr const char* kQuitting = "The application is quitting";

// A replacement of the program's files and the program's quit exclude each other: the quit
// waits for a replacement under way, and none starts once the quit has begun.
struct ReplacementGate {
    std::mutex mu;
    std::condition_variable cv;
    bool quitting = false;          // guarded by mu
    int replacing = 0;              // guarded by mu
    // Set together with quitting. unpack polls it before each member and each block of up to 64
    // KiB, so a quit is noticed in the middle of a large file.
    std::atomic<bool> stop{false};  // read while unpacking, without the lock
};

ReplacementGate& gate() {
    static ReplacementGate g;
    return g;
}

// Reads errno, so it must run right after the failing call, before a close or a roll-back can
// overwrite it.
std::string sys_text(std::string_view what, const fs::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// A member name made relative ("./a/b" -> "a/b"); empty when it is unsafe.
std::string safe_member(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with("/")) name.remove_suffix(1);
    // The archive's own top folder, such as "./", comes out as "." and is skipped by unpack.
    if (name.empty() || name == ".") return ".";
    if (name.starts_with("/") || name.find('\\') != std::string_view::npos) return {};
    std::string_view rest = name;
    while (true) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Parts are tested one by one: "a/../b" and "a//b" are refused, while "a/..b" passes
        // because "..b" is an ordinary name.
        if (part.empty() || part == "." || part == "..") return {};
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::string(name);
}

// Frees the reader on each return from unpack. The descriptor stays open, since
// archive_read_open_fd does not take it over; install_update closes it.
struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

// Unpacks into `dir` (ours, fresh); the regular files in archive order.
Result<std::vector<std::string>> unpack(int fd, const fs::path& dir) {
    ArchiveReader r;
    archive_read_support_filter_gzip(r.a);
    archive_read_support_filter_xz(r.a);
    archive_read_support_format_tar(r.a);
    archive_read_support_format_gnutar(r.a);
    if (archive_read_open_fd(r.a, fd, 1 << 16) != ARCHIVE_OK)
        return fail(install_failed(std::string("Cannot read the release archive: ") +
                                   archive_error_string(r.a)));
    std::vector<std::string> files;
    archive_entry* e = nullptr;
    while (true) {
        if (gate().stop.load()) return fail(install_failed(kQuitting));
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        // A libarchive warning is not ARCHIVE_OK either, so it ends the install too.
        if (rc != ARCHIVE_OK)
            return fail(install_failed(std::string("Cannot read the release archive: ") +
                                       archive_error_string(r.a)));
        const char* raw = archive_entry_pathname(e);
        std::string name = safe_member(raw ? raw : "");
        auto type = archive_entry_filetype(e);
        bool link = archive_entry_hardlink(e) || archive_entry_symlink(e);
        if (name.empty() || link || (type != AE_IFREG && type != AE_IFDIR)) {
            return fail(install_failed(std::string("The release archive holds an unsafe member: ") +
                                       (raw ? raw : "")));
        }
        if (name == ".") continue;
        fs::path target = dir / name;
        std::error_code ec;
        // Drops the set-id and sticky bits and write access for group and others: 04775 becomes
        // 0755, and 0666 becomes 0644.
        mode_t mode = mode_t(archive_entry_perm(e)) & 0755;
        if (type == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec) return fail(install_failed(ec.message()));
            continue;
        }
        // An archive need not list a folder before the files in it, so the parents are made here
        // as well.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(install_failed(ec.message()));
        // O_EXCL makes a file listed twice fail instead of overwriting the first copy. The owner's
        // read and write bits are added only until fchmod sets the final mode.
        int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode | S_IRUSR | S_IWUSR);
        if (out < 0) return fail(install_failed(sys_text("Cannot create", target)));
        char buf[1 << 16];
        while (true) {
            if (gate().stop.load()) {
                ::close(out);
                return fail(install_failed(kQuitting));
            }
            la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) {
                ::close(out);
                return fail(install_failed(std::string("Cannot read the release archive: ") +
                                           archive_error_string(r.a)));
            }
            // write may take less than it was given: if it accepts 40000 of 65536 bytes, the next
            // turn sends the other 25536.
            for (la_ssize_t off = 0; off < n;) {
                ssize_t w = ::write(out, buf + off, std::size_t(n - off));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    auto text = sys_text("Cannot write", target);
                    ::close(out);
                    return fail(install_failed(text));
                }
                off += w;
            }
        }
        // fchmod is needed because the umask cut the mode given to open. fsync puts the contents
        // on disk before the file can replace an installed one.
        bool flushed = ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
        auto text = sys_text("Cannot write", target);
        ::close(out);
        if (!flushed) return fail(install_failed(text));
        files.push_back(name);
    }
    bool has_program = false;
    // The whole name must match, so the program has to sit at the top of the archive: "vantrel"
    // counts, "bin/vantrel" does not.
    for (const auto& f : files) has_program = has_program || f == kProgramName;
    if (!has_program)
        return fail(install_failed(std::string("The release archive holds no ") + kProgramName));
    return files;
}

// Renames each unpacked file over the installed one; the replaced ones are kept as hard
// links under `backup`, so a failure part-way puts them back.
Status replace_files(const fs::path& staged, const fs::path& program_dir,
                     const std::vector<std::string>& files, const fs::path& backup) {
    struct Done {
        fs::path dest;
        // Empty when nothing was installed under this name; undoing then means removing the new
        // file.
        std::optional<fs::path> old;
    };
    std::vector<Done> done;
    auto roll_back = [&] {
        // Newest first, ignoring errors, so that one file that cannot be put back does not stop
        // the others.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            std::error_code ec;
            if (it->old)
                fs::rename(*it->old, it->dest, ec);
            else
                fs::remove(it->dest, ec);
        }
    };
    std::error_code ec;
    fs::create_directories(backup, ec);
    if (ec) return fail(install_failed(ec.message()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::path dest = program_dir / files[i];
        fs::create_directories(dest.parent_path(), ec);
        if (ec) {
            roll_back();
            return fail(install_failed(ec.message()));
        }
        Done d{dest, std::nullopt};
        struct stat st {};
        if (::lstat(dest.c_str(), &st) == 0) {
            // Named by index, which keeps the backup folder flat: "a/x" and "b/x" become "0" and
            // "1" instead of clashing.
            fs::path old = backup / std::to_string(i);
            // A second name for the old file, not a move, so dest stays present until the rename
            // below swaps it in one step.
            if (::link(dest.c_str(), old.c_str()) != 0) {
                auto text = sys_text("Cannot replace", dest);
                roll_back();
                return fail(install_failed(text));
            }
            d.old = old;
        }
        if (::rename((staged / files[i]).c_str(), dest.c_str()) != 0) {
            auto text = sys_text("Cannot replace", dest);
            roll_back();
            return fail(install_failed(text));
        }
        // Recorded only after the rename, so a roll-back touches just the files that were really
        // replaced.
        done.push_back(std::move(d));
    }
    return {};
}

}  // namespace

Result<fs::path> program_folder(const UpdaterConfig& config) {
    if (!config.program_dir.empty()) return config.program_dir;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(install_failed(ec.message()));
    return exe.parent_path();
}

Status check_program_folder_writable(const UpdaterConfig& config) {
    fs::path dir = VTRY(program_folder(config));
    if (::access(dir.c_str(), W_OK) == 0) return {};
    return fail(AppError::make(
        "UPDATE_NOT_IN_PLACE",
        sys_text("Cannot write to the program folder", dir) +
            ". This copy of Vantrel is updated by whatever installed it, such as the system's "
            "package manager.",
        409));
}

Status install_release(int fd, const fs::path& program_dir,
                       const std::function<void()>& on_installed) {
    {
        std::lock_guard lock(gate().mu);
        // The test and the count share one lock: a quit either came first and is seen here, or
        // comes later and waits for this replacement.
        if (gate().quitting) return fail(install_failed(kQuitting));
        ++gate().replacing;
    }
    auto result = [&]() -> Status {
        if (::access(program_dir.c_str(), W_OK) != 0)
            return fail(
                install_failed(sys_text("Cannot write to the program folder", program_dir)));
        // Placed beside the installed files because rename and link cannot cross file systems.
        // mkdtemp writes the real name over the X's.
        std::string tmpl = (program_dir / ".vantrel-update-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return fail(
                install_failed(sys_text("Cannot write to the program folder", program_dir)));
        fs::path temp = tmpl;
        auto replaced = [&]() -> Status {
            auto files = VTRY(unpack(fd, temp / "new"));
            return replace_files(temp / "new", program_dir, files, temp / "old");
        }();
        std::error_code ec;
        // Must follow replace_files, whose roll-back moves the old files out of this folder. A
        // failed removal does not change the result.
        fs::remove_all(temp, ec);
        return replaced;
    }();
    {
        std::lock_guard lock(gate().mu);
        // Runs under the lock, so a quit cannot begin between this test and the restart request.
        // The callback must not use the gate itself: the mutex is not recursive.
        if (result && on_installed && !gate().quitting) on_installed();
        --gate().replacing;
    }
    gate().cv.notify_all();
    return result;
}

void finish_replacement_for_exit() {
    std::unique_lock lock(gate().mu);
    gate().quitting = true;
    gate().stop.store(true);
    // Waiting releases the mutex, which install_release needs to lower its count.
    gate().cv.wait(lock, [] { return gate().replacing == 0; });
}

void allow_replacement_after_exit() {
    std::lock_guard lock(gate().mu);
    gate().quitting = false;
    gate().stop.store(false);
}

Status install_update(UpdaterState& state, const AppPort& app) {
    // exchange sets the flag and returns its old value in one step, so only one of two
    // simultaneous calls goes on. The refused call leaves the flag alone.
    if (state.installing.exchange(true)) {
        return fail(
            AppError::make("UPDATE_IN_PROGRESS", "An update is already being installed", 409));
    }
    auto result = [&]() -> Status {
        if (!updates_enabled(state.config)) return fail(updates_off());
        // A packaged install is not ours to change: say so before fetching anything.
        VTRY_VOID(check_program_folder_writable(state.config));
        Manifest m = VTRY(pending_update_manifest(state));
        fs::path dir = VTRY(program_folder(state.config));
        // download_update needs this lock; it is kept until the install ends, so another holder
        // cannot change the archive meanwhile.
        std::lock_guard transfer(state.transfer_mu);
        auto found = downloaded_installer_for(state, m.version);
        fs::path archive = found ? *found : VTRY(download_update(state, app, m));
        // One descriptor serves both the check and the unpacking, so a file renamed to this path
        // afterwards is not what gets installed.
        int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fail(install_failed(sys_text("Cannot open", archive)));
        // The file on disk may have changed since it was verified: verify what is read.
        if (!file_matches(fd, m.size, m.sha512)) {
            ::close(fd);
            return fail(AppError::make("UPDATE_VERIFY_FAILED", kVerifyFailed, 502));
        }
        auto installed = install_release(fd, dir, [&] { request_restart(dir / kProgramName); });
        ::close(fd);
        return installed;
    }();
    // Each return in the lambda, including those made by VTRY, leads here; otherwise later
    // installs would be refused.
    state.installing.store(false);
    return result;
}

}  // namespace vantrel::updater

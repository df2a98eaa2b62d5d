/*
 * Moves files between a caller and a private folder on disk: uploaded bytes become files whose
 * paths are returned, and reserved download paths are later read back and removed. Each transfer
 * gets a randomly named slot under a run folder named after the process and made on first use, so
 * equal names do not collide and deleting a slot ends one transfer. Whole and pieced uploads both
 * go through begin_upload, append_to and finish_upload; a pieced one waits in uploads_ between
 * pieces, where the reaper thread ends it once idle too long. mu_ guards the maps and run_, and is
 * not held while upload bytes are written.
 */
#include "shell/tab_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "rt/task.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::shell {
namespace fs = std::filesystem;

namespace {

AppError too_large(std::string_view name) {
    return AppError::make("FILE_TOO_LARGE",
                          std::string(name) + " is larger than " +
                              std::to_string(kTabFileLimit / (1024 * 1024)) + " MB",
                          413);
}

// The run folders left by runs that ended without removing theirs ("<pid>-<token>").
void remove_ended_runs(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        std::string name = entry.path().filename().string();
        int pid = 0;
        auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // "4321-abc" gives pid 4321 with `end` on the dash; an entry without a positive number and
        // a dash is not a run folder and stays.
        if (err != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0)
            continue;
        // Signal 0 sends nothing and just tests the pid. ESRCH alone proves the run has ended;
        // EPERM means a live process of another user, so its folder is kept.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
    }
}

AppError longer_than_its_size(std::string_view name) {
    return AppError::validation("The data of " + std::string(name) + " is longer than its size");
}

AppError not_base64() {
    return AppError::validation("The file's data is not valid base64");
}

// Must be called straight after the failed call and its result kept before cleaning up, since
// close or remove_all may overwrite errno.
AppError io_error() {
    return AppError::from_io(std::error_code(errno, std::generic_category()));
}

// Adds bytes at the end of a file made for an upload (never through a link put there).
Status append_to(const fs::path& file, std::span<const std::uint8_t> bytes) {
    // Without O_CREAT, a piece that arrives after clear() has removed the folder fails here
    // instead of making the file anew.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(io_error());
    std::size_t off = 0;
    // write may take fewer bytes than asked, so the loop goes on from `off` until all are in.
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = io_error();
            ::close(fd);
            return fail(e);
        }
        off += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the bytes count as stored only
    // once this succeeds.
    if (::close(fd) != 0) return fail(io_error());
    return {};
}

}  // namespace

// Makes any name a single path component: "../x" becomes ".._x", and a name that ends up empty,
// "." or ".." becomes "file". Slots rely on this, since the file's parent folder is what gets
// deleted.
std::string tab_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) out.push_back(c == '/' || c == '\0' ? '_' : c);
    std::string trimmed(util::trim(out));
    trimmed = std::string(util::utf8_cut_bytes(trimmed, 255));
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return "file";
    return trimmed;
}

fs::path user_home() {
    // A relative HOME is ignored, because typed_folder needs an absolute path after putting the
    // home in place of "~".
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

Result<std::string> typed_folder(std::string_view typed, const fs::path& home) {
    std::string text(util::trim(typed));
    // With home /home/u, "~/docs" becomes "/home/u/docs". "~bob" is not expanded and so is refused
    // below as not absolute.
    if (text == "~" || text.starts_with("~/")) text = home.string() + text.substr(1);
    fs::path path(text);
    if (text.empty() || !path.is_absolute())
        return fail(AppError::make("FOLDER_NOT_ABSOLUTE",
                                   "Type the whole path of the folder, starting with /", 400));
    // Works on the text alone: "/a/link/../b" becomes "/a/b" even where `link` points elsewhere. A
    // trailing slash survives this and is stripped next, except for "/" itself.
    path = path.lexically_normal();
    std::string shown = path.string();
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    std::error_code ec;
    // Follows links, so a link to a folder is accepted and returned under its own path. A folder
    // that cannot be examined is reported as not found.
    auto st = fs::status(shown, ec);
    if (ec || !fs::exists(st))
        return fail(AppError::make("FOLDER_NOT_FOUND", "No folder at " + shown, 404));
    if (!fs::is_directory(st))
        return fail(AppError::make("NOT_A_FOLDER", shown + " is not a folder", 400));
    return shown;
}

TabFiles::TabFiles(fs::path root, std::chrono::milliseconds upload_idle)
    : root_(std::move(root)), upload_idle_(upload_idle) {}

TabFiles::~TabFiles() {
    {
        // Setting the flag under mu_ keeps the reaper from missing it between its check and its
        // sleep. The lock is released before the join because the reaper needs it to wake and
        // leave.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    clear();
}

void TabFiles::clear() {
    std::lock_guard lock(mu_);
    // An empty run_ means no slot was made since the start or the last clear. After a clear, the
    // next new_slot makes a fresh run folder.
    if (run_.empty()) return;
    std::error_code ec;
    fs::remove_all(run_, ec);
    run_.clear();
    downloads_.clear();
    uploads_.clear();
    finished_.clear();
}

Result<fs::path> TabFiles::new_slot() {
    std::lock_guard lock(mu_);
    std::error_code ec;
    if (run_.empty()) {
        fs::create_directories(root_, ec);
        if (ec) return fail(AppError::from_io(ec));
        ::chmod(root_.c_str(), 0700);
        remove_ended_runs(root_);
        fs::path run = root_ / (std::to_string(::getpid()) + "-" + util::random_token());
        // mkdir fails on a name that already exists, so a folder put there by someone else is not
        // adopted. run_ is set only after success, so a failed first call is tried again in full
        // by the next.
        if (::mkdir(run.c_str(), 0700) != 0)
            return fail(AppError::from_io(std::error_code(errno, std::generic_category())));
        run_ = std::move(run);
    }
    fs::path slot = run_ / util::random_token();
    if (::mkdir(slot.c_str(), 0700) != 0)
        return fail(AppError::from_io(std::error_code(errno, std::generic_category())));
    return slot;
}

struct TabFiles::Upload {
    std::string id;
    std::string name;  // as it is kept
    fs::path file;
    std::uint64_t size = 0;
    // Also the offset the next piece must have; it never exceeds `size`.
    std::uint64_t received = 0;
    util::Hasher hash{util::HashKind::sha256};
    std::chrono::steady_clock::time_point idle_since;  // when it began to wait for a piece
};

void TabFiles::end_idle_uploads() {
    rt::set_thread_name("tab-uploads");
    std::unique_lock lock(mu_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        // The longest sleep, used when no upload is waiting; an earlier due time shortens it.
        auto next = now + upload_idle_;
        std::vector<std::shared_ptr<Upload>> idle;
        for (auto it = uploads_.begin(); it != uploads_.end();) {
            auto due = it->second->idle_since + upload_idle_;
            if (due <= now) {
                idle.push_back(std::move(it->second));
                it = uploads_.erase(it);
            } else {
                next = std::min(next, due);
                ++it;
            }
        }
        if (!idle.empty()) {
            // Files are deleted without the lock so that other calls need not wait for the disk.
            // The uploads are already out of the map, so no piece can find them. Afterwards the
            // loop starts over, as uploads_ and stopping_ may have changed meanwhile.
            lock.unlock();
            for (const auto& up : idle) drop_upload(*up);
            lock.lock();
            continue;
        }
        // A later upload is due later than `next`: only the object's end needs waking us.
        wake_.wait_until(lock, next, [&] { return stopping_; });
    }
}

// Checks the declared size before touching the disk, then makes the empty file in its own slot.
// The upload is not yet in uploads_; upload_piece puts it there if more pieces are to come.
Result<std::shared_ptr<TabFiles::Upload>> TabFiles::begin_upload(std::string_view name,
                                                                 std::uint64_t size) {
    auto up = std::make_shared<Upload>();
    up->name = tab_file_name(name);
    if (size > kTabFileLimit) return fail(too_large(up->name));
    fs::path slot = VTRY(new_slot());
    up->file = slot / up->name;
    int fd = ::open(up->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0) {
        auto e = io_error();
        std::error_code ec;
        fs::remove_all(slot, ec);
        return fail(e);
    }
    up->id = util::random_token();
    up->size = size;
    return up;
}

void TabFiles::drop_upload(const Upload& up) {
    std::error_code ec;
    fs::remove_all(up.file.parent_path(), ec);
}

// The upload's file is whole: the first upload of the same name and bytes stands for it
// while it is still there.
Result<std::string> TabFiles::finish_upload(Upload& up) {
    // The hex digest holds no newline, so the last one always parts name from digest. The same
    // bytes under another name make another key and keep their own file.
    std::string key = up.name + '\n' + util::hex_encode(up.hash.finish());
    std::string earlier;
    {
        std::lock_guard lock(mu_);
        auto [it, added] = finished_.try_emplace(key, up.file.string());
        if (!added) {
            std::error_code ec;
            // symlink_status does not follow links, so a link now standing at the old path does
            // not count as the earlier file, and the entry moves to the new one.
            if (fs::is_regular_file(fs::symlink_status(it->second, ec)) &&
                fs::file_size(it->second, ec) == up.size && !ec)
                earlier = it->second;
            else
                it->second = up.file.string();
        }
    }
    if (earlier.empty()) return up.file.string();
    drop_upload(up);
    return earlier;
}

Result<TabUploadStep> TabFiles::write_piece(const std::shared_ptr<Upload>& up, std::uint64_t offset,
                                            std::string_view base64) {
    if (offset != up->received)
        return fail(AppError::validation("The pieces of " + up->name + " came out of order"));
    std::uint64_t left = up->size - up->received;
    // Far too long for what is left is refused before it is decoded.
    if (base64.size() > (left + 2) / 3 * 4 + 4) return fail(longer_than_its_size(up->name));
    auto bytes = util::base64_decode(base64);
    if (!bytes) return fail(not_base64());
    // The check before decoding is loose: with 10 bytes left it lets 20 characters through, which
    // can decode to 15 bytes. This one is exact and keeps `received` within `size`.
    if (bytes->size() > left) return fail(longer_than_its_size(up->name));
    VTRY_VOID(append_to(up->file, *bytes));
    // Hash and count move on only after the bytes are in the file, so all three agree.
    up->hash.update(*bytes);
    up->received += bytes->size();
    // An id in the step means more is expected; an empty id comes with the finished path. An
    // upload of size 0 finishes with its first, empty piece.
    if (up->received < up->size) return TabUploadStep{up->id, {}};
    return TabUploadStep{{}, VTRY(finish_upload(*up))};
}

Result<TabUploadStep> TabFiles::upload_piece(const TabPiece& piece) {
    std::shared_ptr<Upload> up;
    if (piece.upload.empty()) {
        if (piece.offset != 0)
            return fail(AppError::validation("The pieces of " + tab_file_name(piece.name) +
                                             " came out of order"));
        up = VTRY(begin_upload(piece.name, piece.size));
    } else {
        // Taken out while its piece is written: a second piece of it at the same time finds
        // no upload.
        std::lock_guard lock(mu_);
        // Name and size were fixed by the first piece; those sent with later pieces are not looked
        // at.
        auto it = uploads_.find(piece.upload);
        if (it == uploads_.end()) return fail(AppError::not_found("No such upload"));
        up = std::move(it->second);
        uploads_.erase(it);
    }
    auto step = write_piece(up, piece.offset, piece.base64);
    if (!step) {
        // Any failed piece ends the whole upload: it is out of uploads_ and its slot is deleted,
        // so the sender must begin again at offset 0.
        drop_upload(*up);
        return fail(step.error());
    }
    if (!step->upload.empty()) {
        std::lock_guard lock(mu_);
        up->idle_since = std::chrono::steady_clock::now();
        uploads_.emplace(up->id, up);
        // The reaper starts with the first upload that has to wait. Testing and starting under mu_
        // keeps it to one thread.
        if (!reaper_.joinable() && !stopping_)
            reaper_ = std::thread([this] { end_idle_uploads(); });
    }
    return step;
}

Result<std::string> TabFiles::upload(std::string_view name, std::string_view base64) {
    std::string file_name = tab_file_name(name);
    if (base64.size() > (kTabFileLimit + 2) / 3 * 4) return fail(too_large(file_name));
    auto bytes = util::base64_decode(base64);
    if (!bytes) return fail(not_base64());
    // Base64 works in groups of three bytes, so text within the length bound can still decode to
    // slightly more than the limit.
    if (bytes->size() > kTabFileLimit) return fail(too_large(file_name));
    auto up = VTRY(begin_upload(name, bytes->size()));
    if (auto written = append_to(up->file, *bytes); !written) {
        drop_upload(*up);
        return fail(written.error());
    }
    // finish_upload builds its key from this hash, so the bytes must go in first.
    up->hash.update(*bytes);
    up->received = bytes->size();
    return finish_upload(*up);
}

// Makes the slot but not the file: the caller gets a path to have the download written to, and
// take_download accepts it later.
Result<std::string> TabFiles::reserve_download(std::string_view name) {
    fs::path slot = VTRY(new_slot());
    std::string path = (slot / tab_file_name(name)).string();
    std::lock_guard lock(mu_);
    downloads_.insert(path);
    return path;
}

Result<TabSaved> TabFiles::take_download(std::string_view path) {
    std::lock_guard lock(mu_);
    // Only a path handed out by reserve_download, spelled exactly so, is read; no other file can
    // be fetched this way.
    auto it = downloads_.find(std::string(path));
    if (it == downloads_.end()) return fail(AppError::not_found("No such download"));
    fs::path file(path);
    std::ifstream in(file, std::ios::binary);
    // The entry stays when the file cannot be opened, so a download not yet written can be asked
    // for again.
    if (!in) return fail(AppError::not_found("No such download"));
    std::ostringstream body;
    // For an empty file this sets the fail bit on `body`, which is not checked, so the result is
    // simply an empty body.
    body << in.rdbuf();
    TabSaved saved{file.filename().string(), std::move(body).str()};
    in.close();
    // A download can be taken once: its entry and its slot go as soon as the content is in memory.
    downloads_.erase(it);
    std::error_code ec;
    fs::remove_all(file.parent_path(), ec);
    return saved;
}

}  // namespace vantrel::shell

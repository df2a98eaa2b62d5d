#include "tools/files/safe_write.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fd.hpp"
#include "util/random.hpp"

namespace vantrel::tools::files {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

using platform::Fd;

// Follows a chain of links to the file that is actually written; a dangling link names
// the file to create.
std::error_code resolve_target(fs::path& p) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
        std::error_code ec;
        fs::path to = fs::read_symlink(p, ec);
        if (ec) return ec;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return {ELOOP, std::generic_category()};
}

// Writes everything at the current offset. A descriptor opened without blocking (a pipe) is
// waited on until it takes more, or until the token fires.
std::error_code write_all(int fd, std::string_view bytes, const rt::CancelToken* cancel) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return last_error();
        if (cancel && cancel->cancelled()) return {ECANCELED, std::generic_category()};
        pollfd p{fd, POLLOUT, 0};
        // Short rounds, so a Stop is seen soon while the reader takes its time.
        if (::poll(&p, 1, 100) < 0 && errno != EINTR) return last_error();
    }
    return {};
}

// A name beside `target` that nothing has, made with `mode` (less the umask).
std::pair<Fd, fs::path> make_temp(const fs::path& target, mode_t mode) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stem = "." + target.filename().string() + ".vantrel-";
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path tmp = dir / (stem + util::random_token().substr(0, 12));
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd) return {std::move(fd), std::move(tmp)};
        if (errno != EEXIST) break;
    }
    return {Fd(), fs::path()};
}

bool has_extended_attributes(int fd) {
    const ssize_t n = ::flistxattr(fd, nullptr, 0);
    return n > 0;
}

// Gives the new file the target's owner, group and mode; false when the user may not (the
// owner of another user's file, a group the user is not in).
bool take_identity(int tmp, const struct stat& st) {
    struct stat now {};
    if (::fstat(tmp, &now) != 0) return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        ::fchown(tmp, st.st_uid, st.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits.
    return ::fchmod(tmp, st.st_mode & 07777) == 0;
}

struct Overwrite {
    std::error_code ec;
    bool touched = false;  // the file's text may have changed
};

// Copies the text into the file itself: every name of it sees the new text. The space is
// reserved first where the file system can, so a full disk refuses before anything changes.
Overwrite write_over(int fd, std::string_view bytes, const struct stat& st) {
    const auto size = static_cast<off_t>(bytes.size());
    if (size > st.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return {last_error(), false};
    if (::lseek(fd, 0, SEEK_SET) != 0) return {last_error(), false};
    if (auto ec = write_all(fd, bytes, nullptr)) return {ec, true};
    if (::ftruncate(fd, size) != 0) return {last_error(), true};
    if (::fsync(fd) != 0) return {last_error(), true};
    return {};
}

// Nothing is at the path: the file is made whole under a temporary name and renamed.
WriteFailure create_new(const fs::path& target, std::string_view bytes) {
    // The mode a plain create gives: 0666 less the umask.
    auto [fd, tmp] = make_temp(target, 0666);
    if (!fd) return {last_error(), {}};
    std::error_code ec = write_all(fd.get(), bytes, nullptr);
    if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
    if (auto cec = fd.close(); !ec) ec = cec;
    if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = last_error();
    if (ec) ::unlink(tmp.c_str());
    return {ec, {}};
}

}  // namespace

std::string WriteFailure::message() const {
    std::string text = code.message();
    if (!kept_at.empty())
        text += "; the file may be incomplete, the new text is kept in " + kept_at.string();
    return text;
}

WriteFailure replace_file_contents(const fs::path& path, std::string_view bytes,
                                   const rt::CancelToken* cancel) {
    fs::path target = path;
    if (auto ec = resolve_target(target)) return {ec, {}};
    // Opening the file for writing is the shell's test: a file the user may not write, a
    // read-only file system, a folder or a pipe without a reader is refused here. Nothing
    // is truncated yet.
    Fd file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return create_new(target, bytes);
        return {last_error(), {}};
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return {last_error(), {}};
    if (!S_ISREG(st.st_mode)) {
        std::error_code ec = write_all(file.get(), bytes, cancel);
        if (auto cec = file.close(); !ec) ec = cec;
        return {ec, {}};
    }

    // Readable by the user alone until it takes the target's mode.
    auto [tmp_fd, tmp] = make_temp(target, 0600);
    if (!tmp_fd) {
        // A writable file in a folder the user may not create files in is written in place.
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            std::error_code ec = write_over(file.get(), bytes, st).ec;
            if (auto cec = file.close(); !ec) ec = cec;
            return {ec, {}};
        }
        return {last_error(), {}};
    }
    std::error_code ec = write_all(tmp_fd.get(), bytes, nullptr);
    if (!ec && ::fsync(tmp_fd.get()) != 0) ec = last_error();
    const bool in_place = !ec && (st.st_nlink > 1 || has_extended_attributes(file.get()) ||
                                  !take_identity(tmp_fd.get(), st));
    if (auto cec = tmp_fd.close(); !ec) ec = cec;
    if (ec) {
        ::unlink(tmp.c_str());
        return {ec, {}};
    }
    if (!in_place) {
        file.reset();
        if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
        ec = last_error();
        ::unlink(tmp.c_str());
        return {ec, {}};
    }
    auto over = write_over(file.get(), bytes, st);
    if (auto cec = file.close(); !over.ec && cec) over = {cec, true};
    // A failure before the first byte was written (the reservation) leaves the old text;
    // after it, the new text stays beside the file.
    if (!over.ec || !over.touched) {
        ::unlink(tmp.c_str());
        return {over.ec, {}};
    }
    return {over.ec, tmp};
}

}  // namespace vantrel::tools::files

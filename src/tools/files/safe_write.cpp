#include "tools/files/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/random.hpp"

namespace vantrel::tools::files {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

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

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code write_in_place(const fs::path& p, std::string_view bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    std::error_code ec = write_all(fd, bytes);
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

}  // namespace

std::error_code replace_file_contents(const fs::path& path, std::string_view bytes) {
    fs::path target = path;
    if (auto ec = resolve_target(target)) return ec;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return {EISDIR, std::generic_category()};
    // Devices and pipes are written, not replaced.
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, bytes);

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stem = "." + target.filename().string() + ".vantrel-";
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = dir / (stem + util::random_token().substr(0, 12));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // A writable file in a folder we may not create files in is still written, in place.
        if (exists && (errno == EACCES || errno == EPERM)) return write_in_place(target, bytes);
        return last_error();
    }
    std::error_code ec;
    if (exists) {
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)!::fchown(fd, st.st_uid, st.st_gid);  // only permitted for some callers
        if (::fchmod(fd, st.st_mode & 07777) != 0) ec = last_error();
    }
    if (!ec) ec = write_all(fd, bytes);
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = last_error();
    if (ec) ::unlink(tmp.c_str());
    return ec;
}

}  // namespace vantrel::tools::files

#include "store/checkpoint_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/whole_file.hpp"
#include "util/hash.hpp"

namespace vantrel::store::detail {
namespace fs = std::filesystem;
using platform::Fd;

bool is_other_than_regular(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::error_code copy_contents(const Opened& in, const Fd& out) {
    constexpr std::size_t kChunk = 1 << 20;
    bool kernel_copy = true;
    std::vector<char> buf;
    for (;;) {
        ssize_t n = 0;
        if (kernel_copy) {
            n = ::copy_file_range(in.fd.get(), nullptr, out.get(), nullptr, kChunk, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                kernel_copy = false;  // the offsets stay where the kernel left them
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(128 * 1024);
            n = ::read(in.fd.get(), buf.data(), buf.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w =
                    ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno_code(errno);
                done += w;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_code(errno);
        if (n == 0) break;
    }
    if (::fchmod(out.get(), in.st.st_mode & 07777) != 0) return errno_code(errno);
    return {};
}

std::string restore_temp_name(std::string_view place) {
    return std::string(kRestoreTempPrefix) + util::sha256_hex(place).substr(0, 16);
}

namespace {

constexpr std::uint64_t kWriteBehindBytes = 16u << 20;
constexpr std::size_t kWriteBehindFiles = 16;

// Hands the copy to `behind`, its writing started, or starts and leaves it.
void write_behind(const Fd& out, std::uint64_t bytes, WriteBehind* behind) {
    (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (behind) behind->add(Fd(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0)), bytes);
}

// Writes the copy in place: the target keeps its inode, so every other name of it (a hard
// link) and a link that leads to it see the copy.
std::error_code copy_in_place(const Opened& in, const fs::path& target, WriteBehind* behind,
                              const InPlaceNotice* notice) {
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    // ENXIO: a named pipe without a reader, or a socket.
    if (!out)
        return errno == ENXIO ? std::make_error_code(std::errc::not_supported) : errno_code(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return errno_code(errno);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    if (notice && notice->starting) notice->starting();
    if (::ftruncate(out.get(), 0) != 0) return errno_code(errno);
    auto ec = copy_contents(in, out);
    if (ec) return ec;
    if (!notice) {
        write_behind(out, static_cast<std::uint64_t>(in.st.st_size), behind);
        return {};
    }
    // Whoever was told it started hears that it ended only once it is on disk.
    if (::fdatasync(out.get()) != 0) return errno_code(errno);
    if (notice->done) notice->done();
    return {};
}

// The folder allows no new name in it: read-only for this user, immutable, append-only.
bool refuses_new_names(int e) {
    return e == EACCES || e == EPERM;
}

// Makes the whole copy under a name of its own beside the target, then renames it over the
// target: a cut (a crash, the end of the quit's wait) leaves the target as it was or as the
// copy, never part of it. The copy is first an unnamed file of the folder, named only once
// whole; where the file system has none, it is written under its name at once. Either way
// the name is `temp_name`, which a rewind finished later removes. A folder that allows no
// new name gets the copy written into the target in place, when there is one.
std::error_code copy_whole(const Opened& in, const fs::path& target, std::string_view temp_name,
                           const struct stat* was, WriteBehind* behind,
                           const InPlaceNotice* notice) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path temp = dir / std::string(temp_name);
    auto in_place = [&](std::error_code ec) {
        if (!was || !refuses_new_names(ec.value())) return ec;
        if (::lseek(in.fd.get(), 0, SEEK_SET) != 0) return errno_code(errno);
        return copy_in_place(in, target, behind, notice);
    };
    Fd out(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool unnamed = static_cast<bool>(out);
    if (!unnamed) {
        if (refuses_new_names(errno)) return in_place(errno_code(errno));
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return errno_code(errno);
        ::unlink(temp.c_str());  // what an earlier cut left
        out = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out) return in_place(errno_code(errno));
    }
    auto give_up = [&](std::error_code ec) {
        out.reset();
        ::unlink(temp.c_str());
        return ec;
    };
    // The owner of the file it replaces, where the user may give it (the mode is the copy's).
    if (was && (was->st_uid != ::geteuid() || was->st_gid != ::getegid()))
        (void)::fchown(out.get(), was->st_uid, was->st_gid);
    if (auto ec = copy_contents(in, out)) return give_up(ec);
    write_behind(out, static_cast<std::uint64_t>(in.st.st_size), behind);
    if (unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(out.get());
        ::unlink(temp.c_str());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return in_place(give_up(errno_code(errno)));
    }
    if (auto ec = out.close()) return give_up(ec);
    // What is no regular file is never replaced, also when it took the name meanwhile.
    struct stat now {};
    if (::lstat(target.c_str(), &now) == 0 ? !S_ISREG(now.st_mode) : errno != ENOENT)
        return give_up(std::make_error_code(std::errc::not_supported));
    if (::rename(temp.c_str(), target.c_str()) != 0) return in_place(give_up(errno_code(errno)));
    return {};
}

}  // namespace

std::error_code copy_over(const fs::path& blob, const fs::path& target, std::string_view temp_name,
                          WriteBehind* behind, const InPlaceNotice* notice) {
    Opened in = open_regular(blob);
    if (!in.fd)
        return in.not_regular ? std::make_error_code(std::errc::not_supported)
                              : errno_code(in.error);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno_code(errno);
        return copy_whole(in, target, temp_name, nullptr, behind, notice);
    }
    if (S_ISLNK(st.st_mode)) {
        // A link is kept: the copy goes to the file it leads to, as the tool wrote it.
        if (is_other_than_regular(target)) return std::make_error_code(std::errc::not_supported);
        return copy_in_place(in, target, behind, notice);
    }
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    // A file with other names stays one file with them.
    if (st.st_nlink > 1) return copy_in_place(in, target, behind, notice);
    return copy_whole(in, target, temp_name, &st, behind, notice);
}

namespace {

// Both opened as regular files, with the same bytes.
bool opened_alike(const Opened& x, const Opened& y) {
    if (!x.fd || !y.fd || x.st.st_size != y.st.st_size) return false;
    std::vector<char> bx(64 * 1024), by(64 * 1024);
    for (;;) {
        ssize_t n = ::read(x.fd.get(), bx.data(), bx.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t got = 0; got < n;) {
            ssize_t k = ::read(y.fd.get(), by.data() + got, static_cast<std::size_t>(n - got));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            got += k;
        }
        if (std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(n)) != 0) return false;
    }
}

struct AlikeModes {
    mode_t a, b;
};

// The permission bits of `a` and `b`, taken from the very files compared, when the two hold
// the same bytes.
std::optional<AlikeModes> alike_modes(const fs::path& a, const fs::path& b) {
    Opened x = open_regular(a), y = open_regular(b);
    if (!opened_alike(x, y)) return std::nullopt;
    return AlikeModes{x.st.st_mode & 07777, y.st.st_mode & 07777};
}

}  // namespace

bool same_content(const fs::path& a, const fs::path& b) {
    return alike_modes(a, b).has_value();
}

std::error_code put_back(const fs::path& blob, const fs::path& target, std::string_view temp_name,
                         WriteBehind* behind, const InPlaceNotice* notice) {
    const auto modes = alike_modes(blob, target);
    if (!modes) return copy_over(blob, target, temp_name, behind, notice);
    if (modes->a == modes->b) return {};
    if (::chmod(target.c_str(), modes->a) != 0) return errno_code(errno);
    return {};
}

std::optional<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

void WriteBehind::add(Fd fd, std::uint64_t bytes) {
    if (!fd) return;
    under_way_.emplace_back(std::move(fd), bytes);
    bytes_ += bytes;
    while (bytes_ > kWriteBehindBytes || under_way_.size() > kWriteBehindFiles) wait_oldest();
}

void WriteBehind::wait_oldest() {
    auto& [fd, bytes] = under_way_.front();
    (void)::sync_file_range(
        fd.get(), 0, 0,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    bytes_ -= bytes;
    under_way_.pop_front();
}

void WriteBehind::drain() {
    while (!under_way_.empty()) wait_oldest();
}

void sync_folder(const fs::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
}

void sync_file_system(const fs::path& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::syncfs(dir.get());
}

std::error_code write_file_durably(const fs::path& file, std::string_view text) {
    return platform::write_whole_file(file, text, 0600, platform::WholeFileMode::always);
}

std::error_code remove_file_durably(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return errno_code(errno);
    sync_folder(file.has_parent_path() ? file.parent_path() : fs::path("."));
    return {};
}

}  // namespace vantrel::store::detail

#include "store/checkpoint_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vantrel::store::detail {
namespace fs = std::filesystem;
using platform::Fd;

Opened open_regular(const fs::path& path, bool open) {
    Opened o;
    if (::stat(path.c_str(), &o.st) != 0) {
        o.error = errno;
        return o;
    }
    if (!S_ISREG(o.st.st_mode)) {
        o.not_regular = true;
        return o;
    }
    if (!open) return o;
    o.fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!o.fd) {
        o.error = errno;
        return o;
    }
    if (::fstat(o.fd.get(), &o.st) != 0) {
        o.error = errno;
        o.fd.reset();
        return o;
    }
    if (!S_ISREG(o.st.st_mode)) {
        o.not_regular = true;
        o.fd.reset();
    }
    return o;
}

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

std::error_code copy_over(const fs::path& blob, const fs::path& target) {
    Opened in = open_regular(blob);
    if (!in.fd)
        return in.not_regular ? std::make_error_code(std::errc::not_supported)
                              : errno_code(in.error);
    if (is_other_than_regular(target)) return std::make_error_code(std::errc::not_supported);
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    // ENXIO: a named pipe without a reader, or a socket.
    if (!out)
        return errno == ENXIO ? std::make_error_code(std::errc::not_supported) : errno_code(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return errno_code(errno);
    if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
    if (::ftruncate(out.get(), 0) != 0) return errno_code(errno);
    return copy_contents(in, out);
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

std::error_code put_back(const fs::path& blob, const fs::path& target) {
    const auto modes = alike_modes(blob, target);
    if (!modes) return copy_over(blob, target);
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

}  // namespace vantrel::store::detail

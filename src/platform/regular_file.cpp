/*
 * Checks a path by name, opens it once that shows a regular file, then checks the descriptor
 * itself.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>

#include <cerrno>

namespace vantrel::platform {

Opened open_regular(const std::filesystem::path& path, bool open) {
    Opened o;
    if (::stat(path.c_str(), &o.st) != 0) {
        o.error = errno;
        return o;
    }
    o.looked = true;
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
    // Replaces what the first look stored in st, since the name may lead to another file by the
    // time of the open.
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

}  // namespace vantrel::platform

/*
 * Builds the new content in a temporary file, sets its owner and mode, syncs and closes it, and
 * then renames it over the target, in that order, so the name does not lead to unfinished content.
 * Once the temporary exists, a failure up to and including the rename goes through one lambda that
 * closes and unlinks it.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fd.hpp"
#include "util/random.hpp"

namespace vantrel::platform {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code write_whole_file(const fs::path& path, std::string_view bytes, mode_t mode,
                                 WholeFileMode how) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat was {};
    const bool replaces =
        how == WholeFileMode::keep && ::stat(path.c_str(), &was) == 0 && S_ISREG(was.st_mode);
    fs::path temp;
    Fd out;
    for (int attempt = 0; attempt < 8 && !out; ++attempt) {
        temp = dir / ("." + path.filename().string() + std::string(kWholeFileTempMark) +
                      util::random_token().substr(0, 12));
        out = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // EEXIST means the random name is taken, so another is drawn, up to eight times.
        if (!out && errno != EEXIST) return last_error();
    }
    if (!out) return last_error();
    // The error code is built before this runs, because closing and unlinking may change errno.
    auto give_up = [&](std::error_code ec) {
        out.reset();
        ::unlink(temp.c_str());
        return ec;
    };
    if (replaces) {
        // The owner first: giving a file away clears its set-id bits.
        if (was.st_uid != ::geteuid() || was.st_gid != ::getegid())
            (void)::fchown(out.get(), was.st_uid, was.st_gid);
        if (::fchmod(out.get(), was.st_mode & 07777) != 0) return give_up(last_error());
    }
    // A short write goes round again with the rest; empty input skips the loop and gives an empty
    // file.
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = ::write(out.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up(last_error());
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(out.get()) != 0) return give_up(last_error());
    if (auto ec = out.close()) return give_up(ec);
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(last_error());
    // The new name on disk too: else a power cut could bring the old file back.
    const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is already in place here, so a failed folder sync is not reported.
    if (folder) (void)::fsync(folder.get());
    return {};
}

}  // namespace vantrel::platform

// move_path and delete_path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native/tool_paths.hpp"
#include "tools/files/file_tools.hpp"

namespace vantrel::tools::files {
namespace {

using model::tool_error;
using model::tool_ok;

// Moves and deletes paths through POSIX calls and turns the outcome into a tool answer. move_path
// settles the refusals first, then tries a rename, and falls back to copying and unlinking when
// source and destination lie on different file systems. delete_path refuses roots and the working
// folder, then chooses unlink, rmdir or remove_tree by what lstat finds. System call failures
// travel through errno, so errno_code has to run before another call can overwrite it.
std::error_code errno_code() {
    return {errno, std::generic_category()};
}

// Removes the folder and everything in it, links not followed, checking the token before
// each entry. operation_canceled when it fired.
std::error_code remove_tree(const fs::path& dir, const rt::CancelToken& cancel) {
    std::error_code ec;
    // increment(ec) reports a failed step through ec instead of throwing; the loop then ends and
    // the check after it returns the error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (cancel.cancelled()) return std::make_error_code(std::errc::operation_canceled);
        const fs::path entry = it->path();
        std::error_code sec;
        // is_directory follows links, so the second test is what sends a link to a folder to
        // unlink, which removes the link and leaves its target alone.
        if (it->is_directory(sec) && !it->is_symlink(sec)) {
            if (auto e = remove_tree(entry, cancel)) return e;
        } else if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
            return errno_code();
        }
    }
    if (ec) return ec;
    // rmdir takes only an empty folder, so it must follow the loop. ENOENT counts as success here
    // and above: the entry is gone already.
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return errno_code();
    return {};
}

}  // namespace

ToolOutput move_path(const fs::path& from, const fs::path& to, bool overwrite) {
    const std::string f = from.string(), t = to.string();
    struct stat from_st {};
    if (::stat(from.c_str(), &from_st) != 0) return tool_error(f + " does not exist");
    struct stat to_st {};
    const bool to_exists = ::stat(to.c_str(), &to_st) == 0;
    // Both names lead to one file (the same path, a link to it, another hard link): the
    // step that clears the destination would delete the file being moved.
    if (to_exists && to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino)
        return tool_error(f + " and " + t + " are the same file; nothing was moved");
    if (to_exists && !overwrite)
        return tool_error(t + " already exists; set overwrite to replace it");
    std::error_code ec;
    // Parent folders are made after the refusals above, so a refused move leaves no new folders
    // behind.
    if (to.has_parent_path()) {
        fs::create_directories(to.parent_path(), ec);
        if (ec) return tool_error(ec.message());
    }
    if (to_exists && S_ISREG(to_st.st_mode) && ::unlink(to.c_str()) != 0)
        return tool_error(errno_code().message());
    if (::rename(from.c_str(), to.c_str()) == 0) return tool_ok("Moved " + f + " to " + t);
    // Saved at once, because building the message below may change errno.
    const std::error_code rename_ec = errno_code();
    const std::string cannot = "Cannot move " + f + " to " + t + ": ";
    if (rename_ec.value() != EXDEV) return tool_error(cannot + rename_ec.message());
    if (S_ISDIR(from_st.st_mode))
        return tool_error(cannot + "cannot move a folder across file systems");
    // Another file system: copy (with the mode), then delete the source.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return tool_error(cannot + ec.message());
    }
    // The copy is complete by now, so a failure here leaves the file at both paths.
    if (::unlink(from.c_str()) != 0) return tool_error(cannot + errno_code().message());
    return tool_ok("Moved " + f + " to " + t);
}

ToolOutput delete_path(const fs::path& path, bool recursive, const std::optional<fs::path>& workdir,
                       const rt::CancelToken& cancel) {
    std::size_t parts = 0;
    for (const auto& part : path)
        if (!part.empty()) ++parts;
    // "/" has one part and is refused; "/etc" has two, "/" and "etc", and passes. A trailing slash
    // adds an empty part, which is not counted.
    if (!path.has_parent_path() || path.parent_path() == path || parts < 2)
        return tool_error("Refusing to delete a drive or file system root");
    if (workdir && native::normalize_path(path) == native::normalize_path(*workdir))
        return tool_error("Refusing to delete the working folder itself");
    const std::string p = path.string();
    struct stat st {};
    // lstat does not follow links, so a link to a folder takes the unlink branch and its target
    // stays.
    if (::lstat(path.c_str(), &st) != 0)
        return tool_error("Cannot delete " + p + ": " + errno_code().message());
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return tool_error(errno_code().message());
        return tool_ok("Deleted " + p);
    }
    if (recursive) {
        if (auto ec = remove_tree(path, cancel)) {
            if (ec == std::errc::operation_canceled)
                return tool_error("Stopped. Part of " + p + " was deleted already.");
            return tool_error(ec.message());
        }
    } else if (::rmdir(path.c_str()) != 0) {
        return tool_error(p + " is a folder that is not empty; set recursive to delete it (" +
                          errno_code().message() + ")");
    }
    return tool_ok("Deleted folder " + p);
}

}  // namespace vantrel::tools::files

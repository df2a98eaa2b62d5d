/*
 * Works out the per-user folders from the environment and creates them on request.
 * resolve_app_paths does the path arithmetic without touching the disk; app_paths feeds it the
 * real environment, the password entry's home and the user id. The four folder getters resolve
 * afresh on each call and then make the folder. A runtime folder inside a shared temporary folder
 * takes the stricter ensure_private_dir instead of ensure_dir.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_var(const EnvLookup& env, const char* name) {
    auto v = env(name);
    // An empty value counts as unset, so the caller's default applies.
    if (!v || v->empty()) return std::nullopt;
    fs::path p(*v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

fs::path passwd_home() {
    // The entry's strings point into this buffer, so the path is built from them before it goes
    // out of scope.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* out = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir)
        return fs::path(out->pw_dir);
    return fs::path("/");
}

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

AppPaths resolve_app_paths(const EnvLookup& env, const fs::path& home_fallback, unsigned uid,
                           std::string_view identifier) {
    fs::path home = absolute_var(env, "HOME").value_or(home_fallback);
    std::string id(identifier);
    AppPaths p;
    p.data = absolute_var(env, "XDG_DATA_HOME").value_or(home / ".local" / "share") / id;
    p.config = absolute_var(env, "XDG_CONFIG_HOME").value_or(home / ".config") / id;
    p.cache = absolute_var(env, "XDG_CACHE_HOME").value_or(home / ".cache") / id;
    if (auto rt = absolute_var(env, "XDG_RUNTIME_DIR")) {
        p.runtime = *rt / id;
    } else {
        // With neither variable set, user 1000 gets /tmp/<id>-1000. The user id keeps users apart
        // there, and the flag makes runtime_dir check the owner and mode.
        fs::path tmp = absolute_var(env, "TMPDIR").value_or("/tmp");
        p.runtime = tmp / (id + "-" + std::to_string(uid));
        p.runtime_is_fallback = true;
    }
    return p;
}

AppPaths app_paths() {
    return resolve_app_paths(process_env, passwd_home(), getuid());
}

Status ensure_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // Parents come first, since mkdir makes one level only. The recursion stops at the root, which
    // is its own parent.
    if (dir.has_parent_path() && dir.parent_path() != dir) VTRY_VOID(ensure_dir(dir.parent_path()));
    // Another process may create the folder between the look above and this call, so EEXIST is no
    // error; the check below rejects a plain file of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(
            AppError::from_io(std::error_code(errno, std::generic_category()), dir.string()));
    if (!fs::is_directory(dir, ec))
        return fail(AppError::internal("Not a folder: " + dir.string()));
    return {};
}

Status ensure_private_dir(const fs::path& dir, unsigned uid) {
    if (dir.has_parent_path()) VTRY_VOID(ensure_dir(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(
            AppError::from_io(std::error_code(errno, std::generic_category()), dir.string()));
    struct stat st {};
    // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(
            AppError::from_io(std::error_code(errno, std::generic_category()), dir.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid)
        return fail(AppError::internal("The runtime folder " + dir.string() +
                                       " is not a folder owned by this user"));
    // Any group or other bit refuses the folder: 0750 leaves 050 here, 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return fail(
            AppError::internal("The runtime folder " + dir.string() + " is open to other users"));
    return {};
}

Result<fs::path> data_dir() {
    auto p = app_paths().data;
    VTRY_VOID(ensure_dir(p));
    return p;
}

Result<fs::path> config_dir() {
    auto p = app_paths().config;
    VTRY_VOID(ensure_dir(p));
    return p;
}

Result<fs::path> cache_dir() {
    auto p = app_paths().cache;
    VTRY_VOID(ensure_dir(p));
    return p;
}

Result<fs::path> runtime_dir() {
    auto paths = app_paths();
    if (paths.runtime_is_fallback) {
        VTRY_VOID(ensure_private_dir(paths.runtime, getuid()));
    } else {
        VTRY_VOID(ensure_dir(paths.runtime));
    }
    return paths.runtime;
}

}  // namespace vantrel::platform

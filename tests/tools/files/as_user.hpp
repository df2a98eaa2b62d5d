// Runs a piece of a test as an ordinary user, so that the file system's permission checks
// apply: tests run as root in CI, and root may write a read-only file. The body runs in a
// forked child that starts in a given folder and, when the test runs as root, drops to the
// user "nobody" (no supplementary groups) first. Paths in the body are relative to that
// folder, so the folders above it need not be open to that user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vantrel::tools::files::testing {

struct UserIds {
    uid_t uid;
    gid_t gid;
};

// Whom as_user runs as: nobody under root, else the test's own user.
inline UserIds plain_user() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
    return {65534, 65534};
}

// Hands `path` (and what is below it) to plain_user().
inline void give_to_plain_user(const std::filesystem::path& path) {
    const UserIds u = plain_user();
    if (::geteuid() != 0) return;
    [[maybe_unused]] int rc = ::lchown(path.c_str(), u.uid, u.gid);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path))
        rc = ::lchown(e.path().c_str(), u.uid, u.gid);
}

// The body's answer, or a text that says why the child gave none.
inline std::string as_user(const std::filesystem::path& dir,
                           const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "(no pipe)";
    const pid_t pid = ::fork();
    if (pid < 0) return "(no fork)";
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer;
        const UserIds u = plain_user();
        if (::chdir(dir.c_str()) != 0) {
            answer = "(chdir failed)";
        } else if (::geteuid() == 0 &&
                   (::setgroups(0, nullptr) != 0 || ::setresgid(u.gid, u.gid, u.gid) != 0 ||
                    ::setresuid(u.uid, u.uid, u.uid) != 0)) {
            answer = "(could not drop to nobody)";
        } else {
            answer = body();
        }
        for (std::size_t off = 0; off < answer.size();) {
            const ssize_t n = ::write(fds[1], answer.data() + off, answer.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace vantrel::tools::files::testing

#include "shell/single_instance.hpp"

#include "util/json_parse.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <thread>

namespace vantrel::shell {

namespace fs = std::filesystem;

struct InstanceLock::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    fs::path socket_path;
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceLock::~InstanceLock() {
    if (impl_->listen_fd >= 0) {
        ::shutdown(impl_->listen_fd, SHUT_RDWR);
        std::error_code ec;
        fs::remove(impl_->socket_path, ec);
    }
    if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
}

namespace {

bool fill_addr(sockaddr_un& addr, const fs::path& p) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string s = p.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

bool write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

Status hand_over(const fs::path& socket_path, const std::vector<std::string>& args,
                 const std::string& cwd) {
    sockaddr_un addr;
    if (!fill_addr(addr, socket_path)) return fail(AppError::internal("socket path too long"));
    // The first instance may still be binding its socket: try for a short while.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // Arguments and folder names need not be UTF-8 here.
            std::string msg = nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                              "\n";
            bool ok = write_all(fd, msg);
            ::close(fd);
            if (ok) return {};
            break;
        }
        ::close(fd);
        ::usleep(20000);
    }
    return fail(AppError::internal("the running instance does not answer"));
}

}  // namespace

void InstanceLock::listen(SecondInstanceFn fn) {
    int fd = impl_->listen_fd;
    std::thread([fd, fn = std::move(fn)] {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            bool same_user = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                             cred.uid == ::getuid();
            std::string data;
            char buf[4096];
            ssize_t n;
            while (same_user && data.size() < (1u << 20) && (n = ::read(c, buf, sizeof buf)) > 0)
                data.append(buf, static_cast<std::size_t>(n));
            ::close(c);
            if (!same_user) continue;
            auto parsed = util::parse_json(data);
            nlohmann::json j = parsed ? std::move(*parsed) : nlohmann::json();
            std::vector<std::string> args;
            std::string cwd;
            if (j.is_object()) {
                if (j.contains("args") && j["args"].is_array())
                    for (const auto& a : j["args"])
                        if (a.is_string()) args.push_back(a.get<std::string>());
                if (j.contains("cwd") && j["cwd"].is_string()) cwd = j["cwd"].get<std::string>();
            }
            fn(std::move(args), std::move(cwd));
        }
    }).detach();
}

Result<InstanceOutcome> acquire_instance(const fs::path& dir, const std::vector<std::string>& args,
                                         const std::string& cwd) {
    fs::path lock_path = dir / "instance.lock", socket_path = dir / "instance.sock";
    int lfd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lfd < 0)
        return fail(
            AppError::from_io(std::error_code(errno, std::generic_category()), "instance lock"));
    if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lfd);
        VTRY_VOID(hand_over(socket_path, args, cwd));
        InstanceOutcome out;
        out.handed_over = true;
        return out;
    }
    auto impl = std::make_unique<InstanceLock::Impl>();
    impl->lock_fd = lfd;
    impl->socket_path = socket_path;
    std::error_code ec;
    fs::remove(socket_path, ec);  // left by a process that ended without cleaning up
    sockaddr_un addr;
    int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sfd < 0 || !fill_addr(addr, socket_path) ||
        ::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(sfd, 8) != 0) {
        if (sfd >= 0) ::close(sfd);
        return fail(AppError::internal("cannot listen on the instance socket"));
    }
    ::chmod(socket_path.c_str(), 0600);
    impl->listen_fd = sfd;
    InstanceOutcome out;
    out.lock = std::make_unique<InstanceLock>(std::move(impl));
    return out;
}

}  // namespace vantrel::shell

#include "shell/single_instance.hpp"

#include "platform/process.hpp"
#include "util/hash.hpp"
#include "util/json_parse.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

namespace vantrel::shell {

namespace fs = std::filesystem;

namespace {

// What the holder tells a later start; read by the listener thread, set by the owner.
struct Described {
    std::mutex mu;
    bool window = true;                  // guarded by mu
    std::optional<std::string> address;  // guarded by mu
};

// How long a later start waits for the holder: its socket may not be bound yet, and its
// answer comes from a thread of its own, not from its busy main loop.
constexpr auto kConnectFor = std::chrono::seconds(2);
constexpr auto kAnswerFor = std::chrono::seconds(5);
// A start's message: its arguments and folder.
constexpr std::size_t kMaxMessage = 1u << 20;

}  // namespace

struct InstanceLock::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    bool listening = false;
    fs::path socket_path;
    std::shared_ptr<Described> described = std::make_shared<Described>();
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceLock::~InstanceLock() {
    if (impl_->listen_fd >= 0) {
        std::error_code ec;
        fs::remove(impl_->socket_path, ec);
        // The listener thread wakes from accept and closes the socket itself.
        ::shutdown(impl_->listen_fd, SHUT_RDWR);
        if (!impl_->listening) ::close(impl_->listen_fd);
    }
    if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
}

void InstanceLock::serve_headless() {
    std::lock_guard lock(impl_->described->mu);
    impl_->described->window = false;
}

void InstanceLock::set_address(std::string address) {
    std::lock_guard lock(impl_->described->mu);
    impl_->described->window = false;
    impl_->described->address = std::move(address);
}

namespace {

// The address of a socket file for bind or connect. A path longer than an address holds
// (a runtime folder deep in a temporary folder) is reached through a descriptor of its
// folder, /proc/self/fd/<n>/<name>, open while the address lives.
class UnixAddress {
  public:
    explicit UnixAddress(const fs::path& p) {
        std::memset(&addr_, 0, sizeof addr_);
        addr_.sun_family = AF_UNIX;
        std::string s = p.string();
        if (s.size() >= sizeof addr_.sun_path) {
            dir_fd_ = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir_fd_ < 0) return;
            s = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + p.filename().string();
            if (s.size() >= sizeof addr_.sun_path) return;
        }
        std::memcpy(addr_.sun_path, s.c_str(), s.size() + 1);
        ok_ = true;
    }
    ~UnixAddress() {
        if (dir_fd_ >= 0) ::close(dir_fd_);
    }
    UnixAddress(const UnixAddress&) = delete;
    UnixAddress& operator=(const UnixAddress&) = delete;

    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }

  private:
    sockaddr_un addr_;
    int dir_fd_ = -1;
    bool ok_ = false;
};

bool write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::string dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The socket of the data folder's holder: in the runtime folder, named after the data
// folder, so that its path stays short however deep the data folder lies.
fs::path socket_path_for(const fs::path& data_dir, const fs::path& runtime_dir) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(data_dir, ec);
    if (ec) real = data_dir;
    return runtime_dir / ("instance-" + util::sha256_hex(real.string()).substr(0, 16) + ".sock");
}

long read_pid(int fd) {
    char buf[32] = {0};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    long pid = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, pid);
    return ec == std::errc() && pid > 0 ? pid : 0;
}

void write_pid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
}

// Reads what is left to read of `fd` into `out` until the peer's end, `limit` bytes or
// `deadline`; false when the deadline passed first.
bool read_until_end(int fd, std::string& out, std::size_t limit,
                    std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    while (out.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        if (r < 0) return true;  // nothing more can be read
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Tells the holder of this start and reads its answer; what it said, or nothing.
std::optional<nlohmann::json> tell_holder(const fs::path& socket_path,
                                          const std::vector<std::string>& args,
                                          const std::string& cwd) {
    const UnixAddress addr(socket_path);
    if (!addr.ok()) return std::nullopt;
    const auto connect_until = std::chrono::steady_clock::now() + kConnectFor;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        if (::connect(fd, addr.get(), addr.size()) == 0) {
            // Only a holder of this user is told anything.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                cred.uid != ::getuid()) {
                ::close(fd);
                return std::nullopt;
            }
            // Arguments and folder names need not be UTF-8 here.
            bool sent = write_all(fd, dump({{"args", args}, {"cwd", cwd}}) + "\n");
            ::shutdown(fd, SHUT_WR);
            std::string answer;
            if (sent)
                read_until_end(fd, answer, 64 * 1024,
                               std::chrono::steady_clock::now() + kAnswerFor);
            ::close(fd);
            auto parsed = util::parse_json(answer);
            if (sent && parsed && parsed->is_object()) return std::move(*parsed);
            return std::nullopt;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= connect_until) return std::nullopt;
        ::usleep(20000);
    }
}

void answer_start(int c, const std::shared_ptr<Described>& described, const SecondInstanceFn& fn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
        return;
    std::string data;
    // A start that never ends its message does not hold the listener.
    read_until_end(c, data, kMaxMessage, std::chrono::steady_clock::now() + kAnswerFor);
    nlohmann::json reply = {{"pid", static_cast<long>(::getpid())}};
    {
        std::lock_guard lock(described->mu);
        reply["window"] = described->window;
        reply["address"] = described->address ? nlohmann::json(*described->address) : nullptr;
    }
    (void)write_all(c, dump(reply) + "\n");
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
    if (fn) fn(std::move(args), std::move(cwd));
}

}  // namespace

void InstanceLock::listen(SecondInstanceFn fn) {
    if (impl_->listening || impl_->listen_fd < 0) return;
    impl_->listening = true;
    int fd = impl_->listen_fd;
    std::thread([fd, described = impl_->described, fn = std::move(fn)] {
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;
            }
            answer_start(c, described, fn);
            ::close(c);
        }
        ::close(fd);
    }).detach();
}

Result<InstanceOutcome> acquire_instance(const fs::path& data_dir, const fs::path& runtime_dir,
                                         const std::vector<std::string>& args,
                                         const std::string& cwd) {
    const fs::path lock_path = data_dir / "instance.lock";
    const fs::path socket_path = socket_path_for(data_dir, runtime_dir);
    int lfd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lfd < 0)
        return fail(
            AppError::from_io(std::error_code(errno, std::generic_category()), "instance lock"));
    if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
        RunningInstance running;
        running.pid = read_pid(lfd);
        ::close(lfd);
        if (auto said = tell_holder(socket_path, args, cwd)) {
            running.answered = true;
            if (auto pid = said->find("pid"); pid != said->end() && pid->is_number_integer())
                running.pid = pid->get<long>();
            if (auto w = said->find("window"); w != said->end() && w->is_boolean())
                running.window = w->get<bool>();
            if (auto a = said->find("address"); a != said->end() && a->is_string())
                running.address = a->get<std::string>();
        }
        InstanceOutcome out;
        out.running = std::move(running);
        return out;
    }
    write_pid(lfd);
    auto impl = std::make_unique<InstanceLock::Impl>();
    impl->lock_fd = lfd;
    impl->socket_path = socket_path;
    std::error_code ec;
    fs::remove(socket_path, ec);  // left by a process that ended without cleaning up
    const UnixAddress addr(socket_path);
    int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sfd >= 0 && addr.ok() && ::bind(sfd, addr.get(), addr.size()) == 0 &&
        ::listen(sfd, 8) == 0) {
        ::chmod(socket_path.c_str(), 0600);
        impl->listen_fd = sfd;
    } else if (sfd >= 0) {
        // The folder is still this process's: later starts are refused without an answer.
        ::close(sfd);
    }
    InstanceOutcome out;
    out.lock = std::make_unique<InstanceLock>(std::move(impl));
    return out;
}

int end_second_start(const RunningInstance& running, const fs::path& data_dir, bool window,
                     std::ostream& err) {
    if (window && running.answered && running.window) return 0;
    std::string text = "Vantrel is already running for " + data_dir.string();
    if (running.pid > 0) text += " (process " + std::to_string(running.pid) + ")";
    if (running.answered && running.window) {
        text += " in a window";
    } else if (running.address) {
        text += " at " + *running.address;
    } else if (running.answered) {
        text += " without a window";
    }
    err << text << "; only one Vantrel can use a data folder at a time\n";
    err.flush();
    return 1;
}

std::vector<std::string> own_arguments() {
    return platform::process_arguments(::getpid());
}

std::string own_folder() {
    char cwd[PATH_MAX] = {0};
    if (!::getcwd(cwd, sizeof cwd)) return {};
    return cwd;
}

}  // namespace vantrel::shell

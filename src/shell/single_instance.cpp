#include "shell/single_instance.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/hash.hpp"
#include "util/json_parse.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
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
    int folder_fd = -1;  // the data folder itself, locked beside the lock file
    off_t note_end = 0;  // the length of what the lock file says (see write_note)
    int listen_fd = -1;
    bool listening = false;
    fs::path socket_path;
    // The socket file as bound: a start whose data folder took this one's old path binds
    // one of the same name after this one's folder was renamed, and that file is not ours.
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    std::shared_ptr<Described> described = std::make_shared<Described>();
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceLock::~InstanceLock() {
    if (impl_->listen_fd >= 0) {
        struct stat st {};
        if (::lstat(impl_->socket_path.c_str(), &st) == 0 && st.st_dev == impl_->socket_dev &&
            st.st_ino == impl_->socket_ino)
            ::unlink(impl_->socket_path.c_str());
        // The listener thread wakes from accept and closes the socket itself.
        ::shutdown(impl_->listen_fd, SHUT_RDWR);
        if (!impl_->listening) ::close(impl_->listen_fd);
    }
    if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
    if (impl_->folder_fd >= 0) ::close(impl_->folder_fd);
}

namespace {

// The lock file says who holds the folder, for a later start that cannot reach the holder's
// socket (its own runtime folder differs or is unusable): "<pid>", then "window" or
// "headless", "socket <path>" when a socket listens, and later "address <url>", a line each.
// The first lines are written at once over an emptied file and the address is added after
// them, so a reader sees nothing, the first lines, or all; only whole lines count.
constexpr std::string_view kSocketLine = "socket ";
constexpr std::string_view kAddressLine = "address ";

bool one_line(std::string_view text) {
    return text.find('\n') == std::string_view::npos;
}

bool append_note(int fd, off_t& end, const std::string& lines) {
    if (::pwrite(fd, lines.data(), lines.size(), end) != static_cast<ssize_t>(lines.size()))
        return false;
    end += static_cast<off_t>(lines.size());
    return true;
}

void write_note(int fd, off_t& end, bool window, const std::optional<fs::path>& socket) {
    std::string text = std::to_string(::getpid()) + "\n" + (window ? "window\n" : "headless\n");
    if (socket && one_line(socket->native()))
        text += std::string(kSocketLine) + socket->native() + "\n";
    end = 0;
    if (::ftruncate(fd, 0) == 0) (void)append_note(fd, end, text);
}

// What a holder's lock file says; `complete` once its mode line is there.
struct HolderNote {
    long pid = 0;
    bool complete = false;
    std::optional<bool> window;
    std::optional<fs::path> socket;
    std::optional<std::string> address;
};

HolderNote read_note(int fd) {
    HolderNote note;
    char buf[8192];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0) return note;
    std::string_view text(buf, static_cast<std::size_t>(n));
    bool first = true;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        const std::string_view line = text.substr(0, end);
        if (first) {
            first = false;
            long pid = 0;
            auto [at, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
            if (ec != std::errc() || at != line.data() + line.size() || pid <= 0) return note;
            note.pid = pid;
        } else if (line == "window" || line == "headless") {
            note.complete = true;
            note.window = line == "window";
        } else if (line.starts_with(kSocketLine)) {
            note.socket = fs::path(std::string(line.substr(kSocketLine.size())));
        } else if (line.starts_with(kAddressLine)) {
            note.address = std::string(line.substr(kAddressLine.size()));
        }
    }
    return note;
}

bool alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// How long a later start waits for the holder's lock file to say who it is: the holder
// writes it right after taking the lock, and the file may still name an earlier holder
// that ended without clearing it.
constexpr auto kNoteFor = std::chrono::seconds(2);

// `holder`, when not 0, is the process known to hold the data folder: a note naming another
// is not its note.
HolderNote wait_for_note(int fd, long holder) {
    const auto until = std::chrono::steady_clock::now() + kNoteFor;
    for (;;) {
        HolderNote note = read_note(fd);
        if ((note.complete && alive(note.pid) && (holder == 0 || note.pid == holder)) ||
            std::chrono::steady_clock::now() >= until)
            return note;
        ::usleep(5000);
    }
}

// The process holding an exclusive flock() on what `fd` is open on, as /proc/locks lists
// it ("<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", the device numbers
// in hex); 0 when none is listed or the list cannot be read.
long flock_holder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        if (!(fields >> id >> kind >> mode >> access >> pid >> file)) continue;
        // A waiter's line ("<n>: -> FLOCK ...") never names the holder.
        if (kind != "FLOCK" || access != "WRITE" || file != want) continue;
        long value = 0;
        auto [at, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
        if (ec == std::errc() && at == pid.data() + pid.size() && value > 0) return value;
    }
    return 0;
}

}  // namespace

void InstanceLock::set_address(std::string address) {
    std::lock_guard lock(impl_->described->mu);
    impl_->described->window = false;
    if (one_line(address))
        (void)append_note(impl_->lock_fd, impl_->note_end,
                          std::string(kAddressLine) + address + "\n");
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

// Tells the holder of this start and reads its answer; what it said, or nothing. `holder`,
// when not 0, is the process known to hold the data folder: a socket that another process
// listens on (one that took the name after the folder was renamed) is told nothing.
std::optional<nlohmann::json> tell_holder(const fs::path& socket_path, long holder,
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
                cred.uid != ::getuid() || (holder != 0 && cred.pid != holder)) {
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

namespace {

std::string error_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// A lock file that cannot be taken: the start does not run, since nothing else would keep a
// second Vantrel off the folder's database.
AppError lock_failure(const fs::path& lock_path, std::string_view what, int code) {
    std::string text = "Vantrel cannot start: the lock file " + lock_path.string() + " cannot be " +
                       std::string(what) + " (" + error_text(code) + ")";
    if (code == ENOLCK || code == EOPNOTSUPP)
        text += "; the data folder's file system keeps no file locks";
    return AppError::internal(text +
                              "; without the lock a second Vantrel could use the same data folder");
}

int lock_now(int fd) {
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return locked == 0 ? 0 : errno;
}

// `lfd` is the lock file as this start found it, `holder` the process that /proc/locks says
// holds the data folder (0 when not known). `holders_file` tells whether the lock file can
// be the holder's: not when this start could lock it (the holder's was removed or replaced),
// and then only a copy of the holder's note that names the holder is taken, without waiting.
RunningInstance ask_holder(int lfd, bool holders_file, long holder, const fs::path& data_dir,
                           const std::optional<fs::path>& runtime_dir,
                           const std::vector<std::string>& args, const std::string& cwd) {
    HolderNote note = holders_file ? wait_for_note(lfd, holder) : read_note(lfd);
    if (holder != 0 && !(note.complete && note.pid == holder)) {
        note = HolderNote{};
        note.pid = holder;
    }
    RunningInstance running;
    running.pid = note.pid;
    running.window = note.window;
    running.address = note.address;
    // The holder's socket as its lock file names it; a holder that says nothing of one has
    // none. A lock file that never said more than a pid is an earlier build's, and one that
    // says nothing of the holder is not its own: its socket is where this start's runtime
    // folder puts it.
    std::optional<fs::path> socket = note.socket;
    if (!note.complete && runtime_dir) socket = socket_path_for(data_dir, *runtime_dir);
    if (!socket) return running;
    if (auto said = tell_holder(*socket, holder, args, cwd)) {
        running.answered = true;
        // The holder's pid as the kernel gives it stands over what it says of itself.
        if (auto pid = said->find("pid");
            holder == 0 && pid != said->end() && pid->is_number_integer())
            running.pid = pid->get<long>();
        if (auto w = said->find("window"); w != said->end() && w->is_boolean())
            running.window = w->get<bool>();
        if (auto a = said->find("address"); a != said->end() && a->is_string())
            running.address = a->get<std::string>();
    }
    return running;
}

}  // namespace

Result<InstanceOutcome> acquire_instance(const fs::path& data_dir,
                                         const std::optional<fs::path>& runtime_dir, bool window,
                                         const std::vector<std::string>& args,
                                         const std::string& cwd) {
    const fs::path lock_path = data_dir / "instance.lock";
    // The data folder itself is locked too: the lock file's name can be removed, or another
    // file renamed over it, under a running holder, and a lock on the new file says nothing.
    // The folder cannot be replaced while it holds the database. Earlier builds lock only
    // the file, so both are taken, the file first (the folder first when there is no file).
    const int folder_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_open_code = folder_fd < 0 ? errno : 0;
    InstanceOutcome out;
    int lfd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    const int lock_open_code = lfd < 0 ? errno : 0;
    auto refuse = [&](bool holders_file) {
        long holder = folder_fd >= 0 ? flock_holder(folder_fd) : 0;
        if (holder == 0 && holders_file) holder = flock_holder(lfd);
        out.running = ask_holder(lfd, holders_file, holder, data_dir, runtime_dir, args, cwd);
        if (lfd >= 0) ::close(lfd);
        if (folder_fd >= 0) ::close(folder_fd);
        return std::move(out);
    };
    if (lfd < 0 && lock_open_code == ENOENT) {
        // No lock file: the holder's may have been removed under it. A start the folder's
        // holder refuses makes none, so that a later start's file is its own, never one left
        // empty beside a running holder.
        if (folder_fd >= 0 && lock_now(folder_fd) == EWOULDBLOCK) return refuse(false);
        lfd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (lfd < 0) {
        const int code = lock_open_code == ENOENT ? errno : lock_open_code;
        if (folder_fd >= 0) ::close(folder_fd);
        return fail(lock_failure(lock_path, "opened", code));
    }
    if (const int code = lock_now(lfd); code != 0) {
        if (code == EWOULDBLOCK) return refuse(true);
        ::close(lfd);
        if (folder_fd >= 0) ::close(folder_fd);
        return fail(lock_failure(lock_path, "locked", code));
    }
    const int folder_code = folder_fd >= 0 ? lock_now(folder_fd) : folder_open_code;
    if (folder_code == EWOULDBLOCK) return refuse(false);
    if (folder_code != 0) {
        // A file system that locks files but not folders (a network one): the lock file
        // alone holds the folder, as it did before.
        out.warning = "single instance: the data folder " + data_dir.string() +
                      " cannot be locked (" + error_text(folder_code) +
                      "); only its lock file keeps a second Vantrel off it, while that file is "
                      "there";
    }
    auto impl = std::make_unique<InstanceLock::Impl>();
    impl->lock_fd = lfd;
    if (folder_code == 0) {
        impl->folder_fd = folder_fd;
    } else if (folder_fd >= 0) {
        ::close(folder_fd);
    }
    impl->described->window = window;
    std::optional<fs::path> listening;
    if (runtime_dir) {
        const fs::path socket_path = socket_path_for(data_dir, *runtime_dir);
        std::error_code ec;
        fs::remove(socket_path, ec);  // left by a process that ended without cleaning up
        const UnixAddress addr(socket_path);
        int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sfd >= 0 && addr.ok() && ::bind(sfd, addr.get(), addr.size()) == 0 &&
            ::listen(sfd, 8) == 0) {
            ::chmod(socket_path.c_str(), 0600);
            impl->listen_fd = sfd;
            impl->socket_path = socket_path;
            if (struct stat st{}; ::lstat(socket_path.c_str(), &st) == 0) {
                impl->socket_dev = st.st_dev;
                impl->socket_ino = st.st_ino;
            }
            listening = socket_path;
        } else if (sfd >= 0) {
            // The folder is still this process's: later starts are refused without an answer.
            ::close(sfd);
        }
    }
    write_note(lfd, impl->note_end, window, listening);
    out.lock = std::make_unique<InstanceLock>(std::move(impl));
    return out;
}

int end_second_start(const RunningInstance& running, const fs::path& data_dir, bool window,
                     std::ostream& err) {
    if (window && running.answered && running.window == true) return 0;
    std::string text = "Vantrel is already running for " + data_dir.string();
    if (running.pid > 0) text += " (process " + std::to_string(running.pid) + ")";
    if (running.window == true) {
        text += " in a window";
    } else if (running.address) {
        text += " at " + *running.address;
    } else if (running.window == false) {
        text += " without a window";
    }
    err << text << "; only one Vantrel can use a data folder at a time\n";
    err.flush();
    return 1;
}

DataFolderClaim claim_data_folder(bool window, std::ostream& err) {
    DataFolderClaim claim;
    claim.exit_code = 1;
    auto data = platform::data_dir();
    if (!data) {
        err << "Vantrel cannot start: its data folder cannot be made: " << data.error().message
            << "\n";
        return claim;
    }
    claim.data_dir = *data;
    auto runtime = platform::runtime_dir();
    std::optional<fs::path> runtime_dir;
    if (runtime) runtime_dir = *runtime;
    auto got = acquire_instance(*data, runtime_dir, window, own_arguments(), own_folder());
    if (!got) {
        err << got.error().message << "\n";
        return claim;
    }
    if (got->running) {
        claim.exit_code = end_second_start(*got->running, *data, window, err);
        return claim;
    }
    if (got->warning) err << *got->warning << "\n";
    // Only a window is handed over to: later starts learn where a headless one runs from its
    // lock file alone.
    if (!runtime && window)
        err << "single instance: a later start is refused, not handed over to this one: "
            << runtime.error().message << "\n";
    claim.lock = std::move(got->lock);
    claim.exit_code = 0;
    return claim;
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

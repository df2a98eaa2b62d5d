#include "platform/process.hpp"

#include "platform/open_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/process_internal.hpp"
#include "rt/task.hpp"

extern char** environ;

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace detail {

// The fields after the name in a /proc/<pid>/stat text: state, ppid, pgrp, session, ...
// starttime is the 20th of these. The name is skipped up to the last ')', as it may hold
// any byte.
std::optional<ProcEntry> parse_proc_stat(pid_t pid, std::string_view text) {
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    std::string_view fields[20];
    std::size_t n = 0;
    while (n < 20) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields[n++] = rest.substr(0, end);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (n < 20) return std::nullopt;
    auto number = [](std::string_view f, auto& out) {
        return std::from_chars(f.data(), f.data() + f.size(), out).ec == std::errc{};
    };
    ProcEntry e;
    e.pid = pid;
    e.state = fields[0].empty() ? '?' : fields[0][0];
    if (!number(fields[1], e.ppid) || !number(fields[2], e.pgrp) || !number(fields[3], e.sid) ||
        !number(fields[19], e.start))
        return std::nullopt;
    return e;
}

// Read with plain system calls: a process can end between open and read, which makes the
// read fail with ESRCH (a stream would throw).
std::optional<ProcEntry> read_proc_stat(pid_t pid, int dir) {
    char path[48];
    const int len = dir >= 0 ? std::snprintf(path, sizeof path, "%d/stat", pid)
                             : std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    if (len <= 0) return std::nullopt;
    const int fd =
        dir >= 0 ? ::openat(dir, path, O_RDONLY | O_CLOEXEC) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];  // a stat line is a few hundred bytes; the name is at most 64
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return parse_proc_stat(pid, std::string_view(buf, got));
}

std::vector<ProcEntry> scan_processes() {
    std::vector<ProcEntry> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    const int dir = ::dirfd(proc);
    while (const dirent* e = ::readdir(proc)) {
        const std::string_view name(e->d_name);
        pid_t pid = 0;
        const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc{} || ptr != name.data() + name.size()) continue;
        if (auto st = read_proc_stat(pid, dir)) out.push_back(*st);
    }
    ::closedir(proc);
    return out;
}

Children& children() {
    static auto* c = new Children;  // used by tasks that may still run while the process ends
    return *c;
}

std::vector<Root> roots_of(const std::map<pid_t, KnownChild>& list) {
    std::vector<Root> out;
    out.reserve(list.size());
    for (const auto& [pid, k] : list) out.push_back(Root{pid, k.pidfd, k.spared, k.owner_stops});
    return out;
}

std::vector<Root> known_roots() {
    auto& c = children();
    std::lock_guard lock(c.mu);
    return roots_of(c.list);
}

}  // namespace detail

namespace {

// The search path when none is set.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The open-files limit the process started with, for its children, once it raised its own.
// Written once at start, before any child is started.
rlimit g_started_files{};
std::atomic<bool> g_files_raised{false};

AppError errno_error(std::string_view context) {
    return AppError::from_io(std::error_code(errno, std::generic_category()), context);
}

AppError timeout_error() {
    return AppError{"Timed out waiting for the process", "TIMEOUT", std::nullopt, nullptr};
}

// Wakes a poll when the token is cancelled.
class Waker {
  public:
    explicit Waker(const rt::CancelToken* token) {
        if (!token) return;
        fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int fd = fd_;
        reg_ = token->on_cancel([fd] {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
        });
    }
    ~Waker() {
        reg_ = {};
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    rt::CancelRegistration reg_;
};

enum class PollResult { ready, timeout, cancelled, failed };

// Waits until one of `fds` has `events`, the deadline passes or the token fires.
PollResult wait_fds(std::vector<pollfd>& fds, rt::Deadline deadline,
                    const rt::CancelToken* cancel) {
    Waker waker(cancel);
    const std::size_t n = fds.size();
    if (waker.fd() >= 0) fds.push_back({waker.fd(), POLLIN, 0});
    while (true) {
        if (cancel && cancel->cancelled()) {
            fds.resize(n);
            return PollResult::cancelled;
        }
        int timeout = -1;
        if (deadline != rt::never()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::Clock::now());
            if (left.count() <= 0) {
                fds.resize(n);
                return PollResult::timeout;
            }
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
        }
        int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            fds.resize(n);
            return PollResult::failed;
        }
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any = any || fds[i].revents != 0;
        if (any) {
            fds.resize(n);
            return PollResult::ready;
        }
    }
}

// wait_fds as a Status: ready is success, the other outcomes their errors.
Status await_fds(std::vector<pollfd>& fds, rt::Deadline deadline, const rt::CancelToken* cancel) {
    switch (wait_fds(fds, deadline, cancel)) {
        case PollResult::ready:
            return {};
        case PollResult::timeout:
            return fail(timeout_error());
        case PollResult::cancelled:
            return fail(AppError::cancelled());
        case PollResult::failed:
            break;
    }
    return fail(errno_error("poll"));
}

using detail::children;
using detail::KnownChild;
using detail::ProcEntry;
using detail::read_proc_stat;
using detail::scan_processes;

std::vector<ProcEntry> scan_descendants(const std::vector<pid_t>& roots) {
    std::multimap<pid_t, ProcEntry> kids;
    std::deque<pid_t> queue(roots.begin(), roots.end());
    for (const auto& e : scan_processes()) kids.emplace(e.ppid, e);
    std::vector<ProcEntry> out;
    while (!queue.empty()) {
        pid_t p = queue.front();
        queue.pop_front();
        auto [a, b] = kids.equal_range(p);
        for (auto it = a; it != b; ++it) {
            out.push_back(it->second);
            queue.push_back(it->second.pid);
        }
    }
    return out;
}

// A child that closes its input must give the writer EPIPE, not end the application.
void ignore_sigpipe_once() {
    static const bool done = [] {
        struct sigaction old {};
        if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction sa {};
            sa.sa_handler = SIG_IGN;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGPIPE, &sa, nullptr);
        }
        return true;
    }();
    (void)done;
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void forget_child(pid_t pid) {
    auto& c = children();
    std::lock_guard lock(c.mu);
    auto it = c.list.find(pid);
    if (it == c.list.end()) return;
    detail::root_forgotten(pid, it->second);
    if (it->second.pidfd >= 0) ::close(it->second.pidfd);
    c.list.erase(it);
}

void mark_child(pid_t pid, bool KnownChild::*flag) {
    auto& c = children();
    std::lock_guard lock(c.mu);
    if (auto it = c.list.find(pid); it != c.list.end()) it->second.*flag = true;
}

// Forks on a thread of its own that lives as long as the process. A child's parent-death
// signal fires when the thread that forked it ends, not the process, and the threads that
// call spawn (a run's task, a tool call) end long before their children do.
class Forker {
  public:
    // Runs `fork_once` (which forks and answers the pid) on the forker thread; none when
    // that thread could not be started.
    std::optional<pid_t> run(const std::function<pid_t()>& fork_once) {
        std::unique_lock lock(mu_);
        if (!started_) {
            started_ = true;
            try {
                std::thread([this] { loop(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
                running_ = false;
            }
        }
        if (!running_) return std::nullopt;
        job_ = &fork_once;
        done_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_; });
        return result_;
    }

  private:
    [[noreturn]] void loop() {
        // Signals are for the other threads; the children start with none blocked.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        rt::set_thread_name("process-forker");
        std::unique_lock lock(mu_);
        while (true) {
            cv_.wait(lock, [&] { return job_ != nullptr; });
            result_ = (*job_)();
            job_ = nullptr;
            done_ = true;
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;                         // guarded by mu_
    bool running_ = false;                         // guarded by mu_
    const std::function<pid_t()>* job_ = nullptr;  // guarded by mu_
    bool done_ = false;                            // guarded by mu_
    pid_t result_ = -1;                            // guarded by mu_
};

Forker& forker() {
    static auto* f = new Forker;  // its thread runs until the process ends
    return *f;
}

}  // namespace

std::string exit_text(const ExitStatus& s) {
    if (s.code) return "exit code " + std::to_string(*s.code);
    if (s.signal) {
        const char* abbrev = sigabbrev_np(*s.signal);
        std::string text = "killed by signal " + std::to_string(*s.signal);
        if (abbrev) text += std::string(" (SIG") + abbrev + ")";
        return text;
    }
    return "still running";
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_var) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        auto colon = path_var.find(':');
        std::string_view dir = path_var.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        path_var.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view name) {
    const char* path = ::getenv("PATH");
    return find_program(name, path ? path : kDefaultPath);
}

std::set<pid_t> live_process_groups() {
    std::set<pid_t> out;
    for (const auto& e : scan_processes())
        if (e.state != 'Z' && e.state != 'X') out.insert(e.pgrp);
    return out;
}

std::vector<pid_t> descendants_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& e : scan_descendants({pid})) out.push_back(e.pid);
    return out;
}

std::uint64_t raise_open_files_limit() {
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
    if (now.rlim_cur != RLIM_INFINITY &&
        (now.rlim_max == RLIM_INFINITY || now.rlim_cur < now.rlim_max)) {
        rlimit raised = now;
        raised.rlim_cur = now.rlim_max;
        bool ok = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        if (!ok) {
            // An unlimited hard limit is still bounded by the kernel's own ceiling.
            unsigned long ceiling = 0;
            if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "r")) {
                if (std::fscanf(f, "%lu", &ceiling) != 1) ceiling = 0;
                std::fclose(f);
            }
            if (ceiling > now.rlim_cur &&
                (now.rlim_max == RLIM_INFINITY || ceiling < now.rlim_max)) {
                raised.rlim_cur = ceiling;
                ok = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
            }
        }
        if (ok) {
            if (!g_files_raised.load()) g_started_files = now;
            g_files_raised = true;
            now = raised;
        }
    }
    return now.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(now.rlim_cur);
}

void restore_open_files_limit() {
    if (g_files_raised.exchange(false)) ::setrlimit(RLIMIT_NOFILE, &g_started_files);
}

Result<Process> Process::spawn(const ProcessSpec& spec) {
    if (spec.argv.empty()) return fail(AppError::validation("No program to start"));

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::map<std::string, std::string> env;
    if (!spec.clear_env)
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string_view::npos)
                env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
        }
    for (const auto& k : spec.env_remove) env.erase(k);
    for (const auto& [k, v] : spec.env_set) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::optional<fs::path> program;
    if (spec.argv[0].find('/') != std::string::npos) {
        program = spec.argv[0];
    } else {
        auto path_it = env.find("PATH");
        program = find_program(spec.argv[0], path_it != env.end() ? path_it->second : kDefaultPath);
    }
    if (!program)
        return fail(AppError::from_io(std::make_error_code(std::errc::no_such_file_or_directory),
                                      spec.argv[0]));
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return fail(errno_error("/dev/null"));
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, err, report})
            for (int i = 0; i < 2; ++i) close_fd(p[i]);
        close_fd(null_fd);
    };
    if ((spec.stdin_io == Io::pipe && ::pipe2(in, O_CLOEXEC) != 0) ||
        (spec.stdout_io == Io::pipe && ::pipe2(out, O_CLOEXEC) != 0) ||
        (spec.stderr_io == Io::pipe && ::pipe2(err, O_CLOEXEC) != 0) ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        auto e = errno_error("pipe");
        cleanup();
        return fail(e);
    }
    auto child_fd = [&](Io io, int pipe_end, int inherit) {
        return io == Io::pipe ? pipe_end : io == Io::null ? null_fd : inherit;
    };
    const int child_in = child_fd(spec.stdin_io, in[0], 0);
    const int child_out = child_fd(spec.stdout_io, out[1], 1);
    const int child_err = child_fd(spec.stderr_io, err[1], 2);

    // The list's lock is held across the fork: a child is listed before an exit sweep
    // can look, and none starts once the sweep has begun.
    auto& known = children();
    std::unique_lock known_lock(known.mu);
    if (known.refused) {
        cleanup();
        return fail(AppError::make("CANCELLED", "The application is quitting", 499));
    }
    // Orphans of what it starts come to this process, which can then still end them.
    detail::become_subreaper();
    const pid_t parent = ::getpid();
    // The child dies with this process, crash included, unless it is the user's program.
    bool death_signal = !spec.spare;
    int fork_errno = 0;
    const std::function<pid_t()> fork_once = [&]() -> pid_t {
        const pid_t forked = ::fork();
        if (forked < 0) fork_errno = errno;
        if (forked != 0) return forked;
        // Child: dispositions set to ignore survive exec; give the program the defaults.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        // The parent may have ended before the signal was asked for.
        if (death_signal && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(127);
        ::setsid();
        if (g_files_raised.load(std::memory_order_relaxed))
            ::setrlimit(RLIMIT_NOFILE, &g_started_files);
        // Report: which step failed (1 folder, 2 pipes, 3 exec) and its errno.
        int failure[2] = {0, 0};
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) failure[0] = 1, failure[1] = errno;
        if (!failure[0]) {
            // Move the sources above 2 first so one dup2 cannot clobber another.
            int src[3] = {child_in, child_out, child_err};
            for (int& s : src)
                if (s >= 0 && s <= 2) s = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
            for (int i = 0; i < 3; ++i)
                if (::dup2(src[i], i) < 0) failure[0] = 2, failure[1] = errno;
        }
        if (!failure[0]) {
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
            ::execve(program->c_str(), argv.data(), envp.data());
            failure[0] = 3;
            failure[1] = errno;
        }
        [[maybe_unused]] auto n = ::write(report[1], failure, sizeof failure);
        ::_exit(127);
    };
    std::optional<pid_t> forked = forker().run(fork_once);
    if (!forked) {
        // Without the forker thread the calling thread forks, and its end must not end the
        // child.
        death_signal = false;
        forked = fork_once();
    }
    const pid_t pid = *forked;
    if (pid < 0) {
        errno = fork_errno;
        auto e = errno_error("fork");
        cleanup();
        return fail(e);
    }

    // Safe from pid reuse: the child is ours and not reaped yet.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    known.list[pid] =
        KnownChild{pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3) : -1, spec.spare, false};
    known_lock.unlock();

    close_fd(report[1]);
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(null_fd);
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        forget_child(pid);
        if (pidfd >= 0) ::close(pidfd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        cleanup();
        errno = failure[1];
        return fail(errno_error(failure[0] == 1 ? "working folder " + cwd : spec.argv[0]));
    }

    Process p;
    p.pid_ = pid;
    p.pidfd_ = pidfd;
    p.stdin_ = in[1];
    p.stdout_ = out[0];
    p.stderr_ = err[0];
    p.spare_group_ = spec.spare;
    for (int fd : {p.stdin_, p.stdout_, p.stderr_})
        if (fd >= 0) set_nonblocking(fd);
    return p;
}

Process::Process(Process&& o) noexcept {
    *this = std::move(o);
}

Process& Process::operator=(Process&& o) noexcept {
    if (this == &o) return *this;
    std::swap(pid_, o.pid_);
    std::swap(pidfd_, o.pidfd_);
    std::swap(stdin_, o.stdin_);
    std::swap(stdout_, o.stdout_);
    std::swap(stderr_, o.stderr_);
    std::swap(line_buf_, o.line_buf_);
    std::swap(line_head_, o.line_head_);
    std::swap(line_scan_, o.line_scan_);
    std::swap(exit_, o.exit_);
    std::swap(reaped_, o.reaped_);
    std::swap(detached_, o.detached_);
    std::swap(spare_group_, o.spare_group_);
    std::swap(tree_fds_, o.tree_fds_);
    std::swap(tree_partial_, o.tree_partial_);
    return *this;
}

Process::~Process() {
    if (pid_ > 0 && !detached_ && !reaped_) {
        if (!try_wait()) {
            kill_tree();
            (void)wait(rt::after(std::chrono::seconds(5)));
        } else if (!spare_group_) {
            // The child is gone but what it started may not be (a shell's background jobs, a
            // daemon). The unreaped child keeps its group and session ids ours.
            detail::kill_tree_of(pid_, pidfd_);
        } else {
            // What came over from its tree when it ended is placed in it (and so spared)
            // while the child is still listed.
            (void)detail::take_census(detail::known_roots());
        }
        forget_child(pid_);
        siginfo_t info{};
        if (pidfd_ >= 0) ::waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED | WNOHANG);
        reaped_ = true;
    }
    close_all();
}

void Process::close_all() {
    close_fd(stdin_);
    close_fd(stdout_);
    close_fd(stderr_);
    close_fd(pidfd_);
    drop_tree_watch();
}

void Process::detach() {
    if (pid_ > 0 && !detached_ && !reaped_) forget_child(pid_);
    detached_ = true;
}

void Process::spare_group() {
    spare_group_ = true;
    if (pid_ > 0 && !detached_ && !reaped_) mark_child(pid_, &KnownChild::spared);
}

void Process::owner_stops_at_exit() {
    if (pid_ > 0 && !detached_ && !reaped_) mark_child(pid_, &KnownChild::owner_stops);
}

Status Process::write_stdin(std::string_view bytes, rt::Deadline deadline,
                            const rt::CancelToken* cancel) {
    ignore_sigpipe_once();
    while (!bytes.empty()) {
        if (stdin_ < 0) return fail(AppError::internal("The process's input is closed"));
        auto n = ::write(stdin_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE)
            return fail(AppError::make(kInputClosed, "The process closed its input", 500));
        if (n < 0 && errno != EAGAIN) return fail(errno_error("write to the process"));
        std::vector<pollfd> fds{{stdin_, POLLOUT, 0}};
        VTRY_VOID(await_fds(fds, deadline, cancel));
    }
    return {};
}

void Process::close_stdin() {
    close_fd(stdin_);
}

Result<std::optional<std::string>> Process::read_fd(int& fd, rt::Deadline deadline,
                                                    const rt::CancelToken* cancel) {
    char buf[65536];
    while (fd >= 0) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n > 0) return std::optional<std::string>(std::string(buf, static_cast<std::size_t>(n)));
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(errno_error("read from the process"));
        std::vector<pollfd> fds{{fd, POLLIN, 0}};
        VTRY_VOID(await_fds(fds, deadline, cancel));
    }
    close_fd(fd);
    return std::optional<std::string>();
}

std::string Process::take_pending(int i) {
    std::string out = line_buf_[i].substr(line_head_[i]);
    line_buf_[i].clear();
    line_head_[i] = line_scan_[i] = 0;
    return out;
}

Result<std::optional<std::string>> Process::read_chunk(OutStream s, rt::Deadline deadline,
                                                       const rt::CancelToken* cancel) {
    const int i = s == OutStream::out ? 0 : 1;
    if (line_head_[i] < line_buf_[i].size()) return std::optional<std::string>(take_pending(i));
    return read_fd(s == OutStream::out ? stdout_ : stderr_, deadline, cancel);
}

Result<std::optional<std::string>> Process::read_line(OutStream s, rt::Deadline deadline,
                                                      const rt::CancelToken* cancel) {
    const int i = s == OutStream::out ? 0 : 1;
    auto& pending = line_buf_[i];
    auto& head = line_head_[i];
    auto& scan = line_scan_[i];
    int& fd = s == OutStream::out ? stdout_ : stderr_;
    while (true) {
        if (auto nl = pending.find('\n', std::max(head, scan)); nl != std::string::npos) {
            std::string line = pending.substr(head, nl - head);
            head = nl + 1;
            scan = head;
            if (head == pending.size()) pending.clear(), head = scan = 0;
            return std::optional<std::string>(std::move(line));
        }
        scan = pending.size();
        auto chunk = VTRY(read_fd(fd, deadline, cancel));
        if (!chunk) {
            if (head == pending.size()) return std::optional<std::string>();
            return std::optional<std::string>(take_pending(i));
        }
        // Drop what was handed out before growing, so the buffer holds one partial line.
        if (head > 0) {
            pending.erase(0, head);
            scan -= head;
            head = 0;
        }
        pending += *chunk;
    }
}

std::optional<PipeReader> Process::take_stream(OutStream s) {
    const int i = s == OutStream::out ? 0 : 1;
    int& fd = s == OutStream::out ? stdout_ : stderr_;
    if (fd < 0 && line_head_[i] == line_buf_[i].size()) return std::nullopt;
    PipeReader r(std::exchange(fd, -1), take_pending(i));
    return r;
}

std::optional<OutputChunk> Process::take_read_ahead() {
    for (int i = 0; i < 2; ++i)
        if (line_head_[i] < line_buf_[i].size())
            return OutputChunk{i == 0 ? OutStream::out : OutStream::err, take_pending(i)};
    return std::nullopt;
}

std::optional<OutputChunk> Process::read_ready() {
    char buf[65536];
    for (int* fd : {&stdout_, &stderr_}) {
        if (*fd < 0) continue;
        auto n = ::read(*fd, buf, sizeof buf);
        if (n > 0)
            return OutputChunk{fd == &stdout_ ? OutStream::out : OutStream::err,
                               std::string(buf, static_cast<std::size_t>(n))};
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(*fd);
    }
    return std::nullopt;
}

Result<std::optional<OutputChunk>> Process::read_some(rt::Deadline deadline,
                                                      const rt::CancelToken* cancel,
                                                      bool until_exit) {
    if (auto ahead = take_read_ahead()) return ahead;
    while (stdout_ >= 0 || stderr_ >= 0) {
        // The exit is looked at before the pipes: what the child wrote before it ended is in
        // them by then, so an empty look after it means nothing of the child's is left.
        const bool exited = until_exit && try_wait();
        if (auto chunk = read_ready()) return chunk;
        if (exited) break;
        std::vector<pollfd> fds;
        for (int fd : {stdout_, stderr_})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        if (fds.empty()) break;
        if (until_exit && pidfd_ >= 0) fds.push_back({pidfd_, POLLIN, 0});
        VTRY_VOID(await_fds(fds, deadline, cancel));
    }
    return std::optional<OutputChunk>();
}

Result<Captured> Process::collect(rt::Deadline deadline, const rt::CancelToken* cancel,
                                  std::size_t cap) {
    Captured c;
    while (auto chunk = VTRY(read_some(deadline, cancel))) {
        auto& dst = chunk->stream == OutStream::out ? c.out : c.err;
        std::size_t room = cap - std::min(cap, dst.size());
        if (chunk->bytes.size() > room) c.truncated = true;
        dst.append(chunk->bytes, 0, std::min(room, chunk->bytes.size()));
    }
    c.status = VTRY(wait(deadline, cancel));
    return c;
}

std::optional<ExitStatus> Process::try_wait() {
    if (exit_) return exit_;
    if (pidfd_ < 0) return std::nullopt;
    siginfo_t info{};
    // WNOWAIT keeps the child a zombie, so its pid and group id stay ours until the
    // destructor reaps it: a later kill_tree cannot reach a stranger.
    if (::waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return std::nullopt;
    ExitStatus s;
    if (info.si_code == CLD_EXITED)
        s.code = info.si_status;
    else
        s.signal = info.si_status;
    exit_ = s;
    return exit_;
}

Result<ExitStatus> Process::wait(rt::Deadline deadline, const rt::CancelToken* cancel) {
    while (true) {
        if (auto s = try_wait()) return *s;
        if (pidfd_ < 0) return fail(AppError::internal("The process is not running"));
        std::vector<pollfd> fds{{pidfd_, POLLIN, 0}};
        VTRY_VOID(await_fds(fds, deadline, cancel));
    }
}

Status Process::signal(int sig) {
    if (pidfd_ < 0) return fail(AppError::internal("The process is not running"));
    if (::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0 && errno != ESRCH)
        return fail(errno_error("signal"));
    return {};
}

void Process::kill_tree() {
    if (pid_ <= 0 || reaped_ || detached_) return;
    detail::kill_tree_of(pid_, pidfd_);
}

bool Process::tree_alive() {
    if (pid_ <= 0 || reaped_ || detached_) return false;
    if (!try_wait()) return true;
    return !detail::take_census(detail::known_roots()).members(pid_).empty();
}

void Process::drop_tree_watch() {
    for (int& fd : tree_fds_) close_fd(fd);
    tree_fds_.clear();
    tree_partial_ = false;
}

bool Process::watch_tree() {
    drop_tree_watch();
    for (const auto& e : detail::take_census(detail::known_roots()).members(pid_)) {
        if (tree_fds_.size() >= kMaxWatched) {
            tree_partial_ = true;
            break;
        }
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0));
        if (fd < 0) continue;
        auto again = read_proc_stat(e.pid);
        if (!again || again->start != e.start || !again->live()) {
            ::close(fd);
            continue;
        }
        tree_fds_.push_back(fd);
    }
    return !tree_fds_.empty() || tree_partial_;
}

Result<std::optional<OutputChunk>> Process::read_until_tree_ends(rt::Deadline deadline,
                                                                 const rt::CancelToken* cancel) {
    if (auto ahead = take_read_ahead()) return ahead;
    while (true) {
        // The tree is looked at before the pipes: what its processes wrote before they ended
        // is in them by then, so an empty look after it means nothing of theirs is left.
        const bool exited = try_wait().has_value();
        const bool alive = !exited || !tree_fds_.empty() || tree_partial_ || watch_tree();
        if (auto chunk = read_ready()) return chunk;
        if (!alive) return std::optional<OutputChunk>();
        std::vector<pollfd> fds;
        for (int fd : {stdout_, stderr_})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        const std::size_t pipes = fds.size();
        if (!exited && pidfd_ >= 0) fds.push_back({pidfd_, POLLIN, 0});
        if (exited)
            for (int fd : tree_fds_) fds.push_back({fd, POLLIN, 0});
        // Without a pidfd to wait on (none for the child, or more processes than are
        // watched), look again now and then.
        const bool look_again = tree_partial_ || (!exited && pidfd_ < 0);
        const auto until =
            look_again ? std::min(deadline, rt::after(std::chrono::seconds(1))) : deadline;
        auto woke = await_fds(fds, until, cancel);
        if (!woke) {
            if (woke.error().code != "TIMEOUT" || rt::Clock::now() >= deadline)
                return fail(woke.error());
            drop_tree_watch();
            continue;
        }
        for (std::size_t i = pipes; exited && i < fds.size(); ++i)
            if (fds[i].revents != 0) {
                drop_tree_watch();  // one has ended: look at the tree again
                break;
            }
    }
}

void kill_children_at_exit(ExitSweep sweep) {
    auto& c = children();
    std::lock_guard lock(c.mu);
    c.refused = true;
    // No child held and no process below this one (every descendant stays below it, as its
    // subreaper): there is no tree to end, and the look through all of /proc is spared.
    siginfo_t any{};
    if (c.list.empty() && ::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 &&
        errno == ECHILD)
        return;
    // Every tree that grew from a child spawn started, the orphans that came over to this
    // process from them included: not the user's programs, nor, in the first pass, those
    // their owner stops.
    const bool first = sweep == ExitSweep::all_but_owner_stopped;
    const auto roots = detail::roots_of(c.list);
    std::vector<detail::Root> leaders;
    for (const auto& r : roots)
        if (!r.spared && !(first && r.owner_stops)) leaders.push_back(r);
    detail::kill_chosen(roots, leaders, [first](const detail::ProcEntry&, const detail::Owner& o) {
        return !o.other && !o.spared && !(first && o.owner_stops);
    });
}

bool end_foreign_tree(pid_t pid, const std::function<bool(pid_t)>& is_it, rt::Deadline deadline,
                      const rt::CancelToken* cancel) {
    if (pid <= 0 || pid == ::getpid()) return false;
    {
        // A child this process holds a handle of is its owner's to end.
        auto& c = children();
        std::lock_guard lock(c.mu);
        if (c.list.contains(pid)) return false;
    }
    const int main_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (main_fd < 0) return false;
    auto first = read_proc_stat(pid);
    if (!first || !first->live() || !is_it(pid)) {
        ::close(main_fd);
        return false;
    }
    // Its session and group (a browser leads both) and what grew from them, held through
    // pidfds and stopped while they are gathered.
    std::map<pid_t, int> held{{pid, main_fd}};
    for (int round = 0; round < 16; ++round) {
        std::vector<pid_t> stopping;
        for (const auto& [p, fd] : held) {
            ::syscall(SYS_pidfd_send_signal, fd, SIGSTOP, nullptr, 0);
            stopping.push_back(p);
        }
        detail::await_stopped(stopping);
        std::multimap<pid_t, ProcEntry> kids;
        std::deque<pid_t> queue;
        const auto procs = scan_processes();
        for (const auto& e : procs) {
            kids.emplace(e.ppid, e);
            if (e.pid != pid && (e.sid == pid || e.pgrp == pid)) queue.push_back(e.pid);
        }
        for (const auto& [p, fd] : held) queue.push_back(p);
        std::set<pid_t> found;
        while (!queue.empty()) {
            const pid_t p = queue.front();
            queue.pop_front();
            if (!found.insert(p).second) continue;
            auto [a, b] = kids.equal_range(p);
            for (auto it = a; it != b; ++it) queue.push_back(it->second.pid);
        }
        bool added = false;
        for (const auto& e : procs) {
            if (!found.contains(e.pid) || held.contains(e.pid)) continue;
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0));
            if (fd < 0) continue;
            auto again = read_proc_stat(e.pid);
            if (!again || again->start != e.start) {
                ::close(fd);
                continue;
            }
            ::syscall(SYS_pidfd_send_signal, fd, SIGSTOP, nullptr, 0);
            held.emplace(e.pid, fd);
            added = true;
        }
        if (!added) break;
    }
    for (auto& [p, fd] : held) {
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        if (fd != main_fd) ::close(fd);
    }
    // A pidfd turns readable once its process has ended.
    std::vector<pollfd> fds{{main_fd, POLLIN, 0}};
    (void)wait_fds(fds, deadline, cancel);
    ::close(main_fd);
    return true;
}

void allow_spawn_after_exit_sweep() {
    auto& c = children();
    std::lock_guard lock(c.mu);
    c.refused = false;
}

PipeReader::PipeReader(int fd, std::string pending) : fd_(fd), pending_(std::move(pending)) {}

PipeReader::PipeReader(PipeReader&& o) noexcept {
    *this = std::move(o);
}

PipeReader& PipeReader::operator=(PipeReader&& o) noexcept {
    if (this == &o) return *this;
    std::swap(fd_, o.fd_);
    std::swap(pending_, o.pending_);
    std::swap(pending_at_, o.pending_at_);
    return *this;
}

PipeReader::~PipeReader() {
    close_fd(fd_);
}

int PipeReader::release() {
    pending_.clear();
    pending_at_ = 0;
    return std::exchange(fd_, -1);
}

Result<std::size_t> PipeReader::read(char* buf, std::size_t cap, rt::Deadline deadline,
                                     const rt::CancelToken* cancel) {
    if (cap == 0) return std::size_t{0};
    if (pending_at_ < pending_.size()) {
        const std::size_t n = std::min(cap, pending_.size() - pending_at_);
        std::memcpy(buf, pending_.data() + pending_at_, n);
        pending_at_ += n;
        if (pending_at_ == pending_.size()) pending_.clear(), pending_at_ = 0;
        return n;
    }
    while (fd_ >= 0) {
        if (cancel && cancel->cancelled()) return fail(AppError::cancelled());
        auto n = ::read(fd_, buf, cap);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(errno_error("read from the process"));
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        VTRY_VOID(await_fds(fds, deadline, cancel));
    }
    close_fd(fd_);
    return std::size_t{0};
}

std::vector<std::string> process_arguments(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    return out;
}

}  // namespace vantrel::platform

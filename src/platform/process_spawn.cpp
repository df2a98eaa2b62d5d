// Starting children: the environment and program are made before the fork, the fork runs
// on one long-lived thread, and every child is listed until its handle reaps it or lets go.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/open_files.hpp"
#include "platform/process.hpp"
#include "platform/process_internal.hpp"
#include "rt/task.hpp"

extern char** environ;

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace detail {

Children& children() {
    static auto* c = new Children;  // used by tasks that may still run while the process ends
    return *c;
}

std::vector<Root> roots_of(const std::map<pid_t, KnownChild>& list) {
    std::vector<Root> out;
    out.reserve(list.size());
    for (const auto& [pid, k] : list)
        out.push_back(Root{pid, k.pidfd, k.spared, k.owner_stops, k.tree, k.pipes});
    return out;
}

std::vector<Root> known_roots() {
    auto& c = children();
    std::lock_guard lock(c.mu);
    return roots_of(c.list);
}

void forget_child(pid_t pid) {
    auto& c = children();
    std::lock_guard lock(c.mu);
    auto it = c.list.find(pid);
    if (it == c.list.end()) return;
    root_forgotten(pid, it->second);
    if (it->second.pidfd >= 0) ::close(it->second.pidfd);
    c.list.erase(it);
}

void mark_child(pid_t pid, bool KnownChild::*flag) {
    auto& c = children();
    std::lock_guard lock(c.mu);
    if (auto it = c.list.find(pid); it != c.list.end()) it->second.*flag = true;
}

}  // namespace detail

namespace {

// The search path when none is set.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The open-files limit the process started with, for its children, once it raised its own.
// Written once at start, before any child is started.
rlimit g_started_files{};
std::atomic<bool> g_files_raised{false};

using detail::children;
using detail::close_fd;
using detail::errno_error;
using detail::KnownChild;

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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
    // What grows from the child carries the mark of its tree from its start.
    static std::atomic<std::uint64_t> trees{0};
    const std::uint64_t tree = ++trees;
    env[kTreeMarkVariable] = detail::tree_mark(tree);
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
    KnownChild listed{
        pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3) : -1, spec.spare, false, tree, {}};
    for (const int* end : {&in[0], &out[0], &err[0]}) {
        struct stat st {};
        if (*end >= 0 && ::fstat(*end, &st) == 0) listed.pipes.push_back(st.st_ino);
    }
    known.list[pid] = std::move(listed);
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
        detail::forget_child(pid);
        if (pidfd >= 0) ::close(pidfd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        cleanup();
        errno = failure[1];
        return fail(errno_error(failure[0] == 1 ? "working folder " + cwd : spec.argv[0]));
    }

    Process p;
    p.pid_ = pid;
    p.tree_ = tree;
    p.pidfd_ = pidfd;
    p.stdin_ = in[1];
    p.stdout_ = out[0];
    p.stderr_ = err[0];
    p.spare_group_ = spec.spare;
    for (int fd : {p.stdin_, p.stdout_, p.stderr_})
        if (fd >= 0) set_nonblocking(fd);
    return p;
}

void allow_spawn_after_exit_sweep() {
    auto& c = children();
    std::lock_guard lock(c.mu);
    c.refused = false;
}

}  // namespace vantrel::platform

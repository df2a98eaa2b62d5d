// The handle of a started child: its pipes, reads, waits and signals, and the watch of its
// tree once it has exited.
#include "platform/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/process_internal.hpp"

namespace vantrel::platform {

namespace detail {

// Reads errno, so it must run before any other call that could change it.
AppError errno_error(std::string_view context) {
    return AppError::from_io(std::error_code(errno, std::generic_category()), context);
}

// Leaves -1 behind, so a second close does nothing and cannot hit a descriptor that has since been
// given the same number.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace detail

namespace {

using detail::close_fd;
using detail::errno_error;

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
        // The registration goes before the descriptor: a callback running after the close could
        // write to whatever had been given that number.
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
    // The waker's entry sits behind the caller's `n` entries and is cut off again before each
    // return, so the caller gets back its own list with `revents` filled in.
    if (waker.fd() >= 0) fds.push_back({waker.fd(), POLLIN, 0});
    while (true) {
        // Looked at after the waker is registered and again after each wake-up, so a cancel that
        // came before the registration is seen as well. It wins over a passed deadline and over
        // ready descriptors.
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
            // The cast above drops fractions, so one is added: 2.7 ms left counts as 2 and polls
            // for 3 instead of waking early. The cap keeps the value within int; a longer wait
            // goes round the loop again.
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
        }
        int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            fds.resize(n);
            return PollResult::failed;
        }
        bool any = false;
        // Any event counts, hang-up and error included; the caller's next read or write finds out
        // which it was.
        for (std::size_t i = 0; i < n; ++i) any = any || fds[i].revents != 0;
        if (any) {
            fds.resize(n);
            return PollResult::ready;
        }
    }
}

}  // namespace

namespace detail {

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

}  // namespace detail

// Returns -1 with errno set on failure; otherwise the caller owns the descriptor and must close
// it.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Tells only that the process has ended: it reaps nothing and reads no exit status, so the process
// need not be a child of this one.
Status wait_pid_end(int pidfd, rt::Deadline deadline, const rt::CancelToken* cancel) {
    // A pidfd turns readable once its process has ended.
    std::vector<pollfd> fds{{pidfd, POLLIN, 0}};
    return detail::await_fds(fds, deadline, cancel);
}

namespace {

using detail::await_fds;
using detail::read_proc_stat;

// A child that closes its input must give the writer EPIPE, not end the application.
void ignore_sigpipe_once() {
    // The static initialiser runs once, even with several threads writing. Only the default action
    // is replaced, so a handler the application has installed stays.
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

}  // namespace

std::string exit_text(const ExitStatus& s) {
    if (s.code) return "exit code " + std::to_string(*s.code);
    if (s.signal) {
        // Signal 9 gives "killed by signal 9 (SIGKILL)"; a signal without an abbreviation, such as
        // a real-time one, is shown by number alone.
        const char* abbrev = sigabbrev_np(*s.signal);
        std::string text = "killed by signal " + std::to_string(*s.signal);
        if (abbrev) text += std::string(" (SIG") + abbrev + ")";
        return text;
    }
    return "still running";
}

Process::Process(Process&& o) noexcept {
    *this = std::move(o);
}

// Swaps everything, so the child this handle had before passes to `o` and is ended or reaped when
// `o` is destroyed, not at the assignment.
Process& Process::operator=(Process&& o) noexcept {
    if (this == &o) return *this;
    std::swap(pid_, o.pid_);
    std::swap(tree_, o.tree_);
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

// Ends and reaps the child unless it was detached. A running child is killed with its tree and
// given five seconds to end; for one that has exited, what remains of its tree is killed or, after
// spare_group, left running. try_wait leaves the child unreaped, so its pid is still its own
// during all of this.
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
        // Forgotten before it is reaped: from the reaping on, the pid may go to an unrelated
        // process, which must not be found under this entry.
        detail::forget_child(pid_);
        siginfo_t info{};
        // The one call without WNOWAIT, which therefore frees the pid. WNOHANG keeps the
        // destructor from blocking on a child that outlasted the five seconds.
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

// After this the destructor neither kills nor reaps the child, and the tree calls do nothing. The
// pipes and the pidfd are still closed with the handle, and wait and signal work until then.
void Process::detach() {
    if (pid_ > 0 && !detached_ && !reaped_) detail::forget_child(pid_);
    detached_ = true;
}

// The flag is read by the destructor, and there only for a child that has already exited; the mark
// goes on the child's entry among the known children, if it still has one.
void Process::spare_group() {
    spare_group_ = true;
    if (pid_ > 0 && !detached_ && !reaped_) detail::mark_child(pid_, &detail::KnownChild::spared);
}

void Process::owner_stops_at_exit() {
    if (pid_ > 0 && !detached_ && !reaped_)
        detail::mark_child(pid_, &detail::KnownChild::owner_stops);
}

// Writes first and waits only when the pipe is full, so the deadline and the token count only
// then. On an error, part of `bytes` may already have reached the child.
Status Process::write_stdin(std::string_view bytes, rt::Deadline deadline,
                            const rt::CancelToken* cancel) {
    ignore_sigpipe_once();
    while (!bytes.empty()) {
        // Checked inside the loop, so writing nothing to a closed input succeeds.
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

// Returns as soon as there are any bytes, without filling the buffer. At the end of the stream it
// closes `fd` through the reference, so later calls report the end at once; after an error or a
// timeout the descriptor stays open and the read can be tried again.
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

// Hands over what read_line has read but not returned, and resets both offsets with the buffer, as
// they would otherwise point past its end.
std::string Process::take_pending(int i) {
    std::string out = line_buf_[i].substr(line_head_[i]);
    line_buf_[i].clear();
    line_head_[i] = line_scan_[i] = 0;
    return out;
}

Result<std::optional<std::string>> Process::read_chunk(OutStream s, rt::Deadline deadline,
                                                       const rt::CancelToken* cancel) {
    const int i = s == OutStream::out ? 0 : 1;
    // Bytes left over from read_line are older than those in the pipe, so they go out first.
    if (line_head_[i] < line_buf_[i].size()) return std::optional<std::string>(take_pending(i));
    return read_fd(s == OutStream::out ? stdout_ : stderr_, deadline, cancel);
}

// `head` marks the first byte not yet returned and `scan` the place up to which no newline was
// found, so a long line is not searched again from its start with each chunk. With "ab\ncd"
// buffered, "ab" is returned and both become 3; the next call sets `scan` to 5, and when "e\n"
// arrives the buffer becomes "cde\n" with `scan` at 2. After a timeout the partial line stays for
// the next call.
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
            // At the end of the stream a last line without a newline is still returned; the call
            // after it reports the end.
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

// Moves the descriptor and the bytes read ahead into a reader that no longer depends on this
// handle. The stream then looks ended here, and a second call returns none. A closed stream with
// bytes left still gives a reader, which hands them out and then ends.
std::optional<PipeReader> Process::take_stream(OutStream s) {
    const int i = s == OutStream::out ? 0 : 1;
    int& fd = s == OutStream::out ? stdout_ : stderr_;
    if (fd < 0 && line_head_[i] == line_buf_[i].size()) return std::nullopt;
    PipeReader r(std::exchange(fd, -1), take_pending(i));
    return r;
}

// Gives one stream's leftover per call, output before errors, so callers ask again until none is
// left.
std::optional<OutputChunk> Process::take_read_ahead() {
    for (int i = 0; i < 2; ++i)
        if (line_head_[i] < line_buf_[i].size())
            return OutputChunk{i == 0 ? OutStream::out : OutStream::err, take_pending(i)};
    return std::nullopt;
}

// Tries each open pipe once without waiting. Errors are read only when the output pipe has
// nothing, so the order between the two streams is not kept.
std::optional<OutputChunk> Process::read_ready() {
    char buf[65536];
    for (int* fd : {&stdout_, &stderr_}) {
        if (*fd < 0) continue;
        auto n = ::read(*fd, buf, sizeof buf);
        if (n > 0)
            return OutputChunk{fd == &stdout_ ? OutStream::out : OutStream::err,
                               std::string(buf, static_cast<std::size_t>(n))};
        // A failed read is treated like the end of the stream; only "nothing yet" and an
        // interrupted read keep the pipe open.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(*fd);
    }
    return std::nullopt;
}

// Without `until_exit` the end comes when both pipes have closed, which a background process that
// inherited them can put off long after the child is gone. With it, the child's exit and one empty
// look at the pipes are enough.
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
        // Wakes the wait when the child exits while another process holds the pipes open and
        // silent.
        if (until_exit && pidfd_ >= 0) fds.push_back({pidfd_, POLLIN, 0});
        VTRY_VOID(await_fds(fds, deadline, cancel));
    }
    return std::optional<OutputChunk>();
}

// Reads to the end even when `cap` is reached and drops the rest, because a child facing a full
// pipe would block and not exit. The cap holds for each stream separately, and an error discards
// what was captured.
Result<Captured> Process::collect(rt::Deadline deadline, const rt::CancelToken* cancel,
                                  std::size_t cap) {
    Captured c;
    while (auto chunk = VTRY(read_some(deadline, cancel))) {
        auto& dst = chunk->stream == OutStream::out ? c.out : c.err;
        // With a cap of 10 and 8 bytes held, a chunk of 5 adds 2 and sets `truncated`.
        std::size_t room = cap - std::min(cap, dst.size());
        if (chunk->bytes.size() > room) c.truncated = true;
        dst.append(chunk->bytes, 0, std::min(room, chunk->bytes.size()));
    }
    c.status = VTRY(wait(deadline, cancel));
    return c;
}

// The first answer is kept in `exit_`, so later calls need no system call. None means still
// running, but also that there is no pidfd to ask.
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
    // WEXITED reports ended children only, so any code other than CLD_EXITED means death by a
    // signal.
    if (info.si_code == CLD_EXITED)
        s.code = info.si_status;
    else
        s.signal = info.si_status;
    exit_ = s;
    return exit_;
}

// The exit is looked at before the deadline, so a child that has ended gives its status even when
// the time is up. The pipes are not read here: a child blocked on a full one does not end, so read
// its output first.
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
    // Reaches the child alone, not its tree, and through the pidfd cannot hit a process that
    // reuses the pid. ESRCH means it has already ended, which counts as success.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0 && errno != ESRCH)
        return fail(errno_error("signal"));
    return {};
}

void Process::kill_tree() {
    // After a reap or a detach the pid may belong to a stranger, so nothing is killed then.
    if (pid_ <= 0 || reaped_ || detached_) return;
    detail::kill_tree_of(pid_, pidfd_);
}

bool Process::tree_alive() {
    if (pid_ <= 0 || reaped_ || detached_) return false;
    // While the child runs the answer is known without reading /proc; the census is needed only
    // for what outlives it.
    if (!try_wait()) return true;
    return !detail::take_census(detail::known_roots()).members(pid_).empty();
}

std::vector<pid_t> Process::tree_processes() {
    if (pid_ <= 0 || reaped_ || detached_) return {};
    // Listed from spawn until the destructor or detach, so the census holds its whole tree.
    std::vector<pid_t> out;
    const auto census = detail::take_census(detail::known_roots());
    // The child is added only while live: after its exit it stays a zombie under the same pid
    // until the destructor reaps it.
    for (const auto& e : census.procs)
        if (e.pid == pid_ && e.live()) out.push_back(pid_);
    for (const auto& e : census.members(pid_)) out.push_back(e.pid);
    return out;
}

// Clearing both fields makes read_until_tree_ends take a new census after the child's exit.
void Process::drop_tree_watch() {
    for (int& fd : tree_fds_) close_fd(fd);
    tree_fds_.clear();
    tree_partial_ = false;
}

// Opens a pidfd for each process left in the tree, so that a poll can wait for their ends. Returns
// true while there is something to wait for, be it a watched process or more of them than are
// watched.
bool Process::watch_tree() {
    drop_tree_watch();
    for (const auto& e : detail::take_census(detail::known_roots()).members(pid_)) {
        if (tree_fds_.size() >= kMaxWatched) {
            tree_partial_ = true;
            break;
        }
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0));
        if (fd < 0) continue;
        // The pid may have changed hands between the census and the open. The same start time,
        // read after the open, shows that the pidfd refers to the process that was listed.
        auto again = read_proc_stat(e.pid);
        if (!again || again->start != e.start || !again->live()) {
            ::close(fd);
            continue;
        }
        tree_fds_.push_back(fd);
    }
    return !tree_fds_.empty() || tree_partial_;
}

// Unlike read_some, it does not end when the pipes close: the end needs the child's exit, two
// censuses in a row without a member, and then empty pipes. The watch is kept between calls, so a
// busy stream does not cost a census per chunk.
Result<std::optional<OutputChunk>> Process::read_until_tree_ends(rt::Deadline deadline,
                                                                 const rt::CancelToken* cancel) {
    if (auto ahead = take_read_ahead()) return ahead;
    while (true) {
        // The tree is looked at before the pipes: what its processes wrote before they ended
        // is in them by then, so an empty look after it means nothing of theirs is left.
        const bool exited = try_wait().has_value();
        // Evaluated left to right, so watch_tree runs only once the child has exited and no watch
        // is in place.
        bool alive = !exited || !tree_fds_.empty() || tree_partial_ || watch_tree();
        // One look at /proc is not taken at one instant: a process forked while it read
        // could be missed if its parent ended meanwhile. A second look finds it.
        if (!alive) alive = watch_tree();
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
        // A partial watch would miss the end of an unwatched process, so the wait is cut to one
        // second at most.
        const auto until =
            look_again ? std::min(deadline, rt::after(std::chrono::seconds(1))) : deadline;
        auto woke = await_fds(fds, until, cancel);
        if (!woke) {
            // A timeout before the caller's own deadline is only the one-second look: the watch is
            // dropped and the tree listed again.
            if (woke.error().code != "TIMEOUT" || rt::Clock::now() >= deadline)
                return fail(woke.error());
            drop_tree_watch();
            continue;
        }
        // Once the child has exited its pidfd is not in the list, so the entries from `pipes` on
        // are exactly the tree's.
        for (std::size_t i = pipes; exited && i < fds.size(); ++i)
            if (fds[i].revents != 0) {
                drop_tree_watch();  // one has ended: look at the tree again
                break;
            }
    }
}

PipeReader::PipeReader(int fd, std::string pending) : fd_(fd), pending_(std::move(pending)) {}

PipeReader::PipeReader(PipeReader&& o) noexcept {
    *this = std::move(o);
}

// A swap, as for Process: a descriptor held here before is closed when `o` is destroyed.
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

// Bytes still pending are dropped, so read them first if they matter. The caller must close the
// returned descriptor, which is -1 if the stream had already ended.
int PipeReader::release() {
    pending_.clear();
    pending_at_ = 0;
    return std::exchange(fd_, -1);
}

// Returns up to `cap` bytes, often fewer; 0 means the end of the stream, or a `cap` of 0. Pending
// bytes go out first and on their own, without a look at the pipe, the deadline or the token.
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
        // Checked before each read, so a stream that always has data can still be cancelled; the
        // deadline counts only when the pipe is empty.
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

}  // namespace vantrel::platform

// Ending and reaping: the kill of a chosen set of processes that none can fork away from,
// the trees of listed children, the exit sweep, a foreign tree, and the reaper of the orphans
// that come over to this process once they have ended.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "platform/process_internal.hpp"
#include "rt/task.hpp"

namespace vantrel::platform {
namespace detail {

// SIGSTOP takes effect some time after it is sent, and until then the process can still
// fork. Waits briefly until each one is stopped, gone or a zombie.
void await_stopped(const std::vector<pid_t>& pids) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (pid_t p : pids) {
        while (std::chrono::steady_clock::now() < end) {
            auto st = read_proc_stat(p);
            if (!st || st->state == 'T' || st->state == 't' || !st->live()) break;
            const timespec pause{0, 200'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

void kill_chosen(const std::vector<Root>& roots, const std::vector<Root>& leaders,
                 const std::function<bool(const ProcEntry&, const Owner&)>& choose) {
    std::map<pid_t, int> held;
    auto is_leader = [&](pid_t p) {
        return std::any_of(leaders.begin(), leaders.end(),
                           [&](const Root& r) { return r.pid == p; });
    };
    for (int round = 0; round < 16; ++round) {
        std::vector<pid_t> stopping;
        for (const auto& l : leaders) {
            ::kill(-l.pid, SIGSTOP);
            stopping.push_back(l.pid);
        }
        for (const auto& [p, fd] : held) stopping.push_back(p);
        await_stopped(stopping);
        const Census census = take_census(roots);
        bool added = false;
        for (const auto& e : census.procs) {
            if (held.contains(e.pid) || is_leader(e.pid)) continue;
            auto o = census.owner.find(e.pid);
            if (o == census.owner.end() || !choose(e, o->second)) continue;
            const int fd = open_pidfd(e.pid);
            if (fd < 0) continue;
            auto again = read_proc_stat(e.pid);
            if (!again || again->start != e.start) {
                ::close(fd);
                continue;
            }
            send_signal(fd, SIGSTOP);
            held.emplace(e.pid, fd);
            added = true;
        }
        if (!added) break;
    }
    for (const auto& l : leaders) {
        ::kill(-l.pid, SIGKILL);
        if (l.pidfd >= 0) send_signal(l.pidfd, SIGKILL);
    }
    for (auto& [p, fd] : held) send_signal(fd, SIGKILL);
    // They end within moments (a pidfd turns readable then); those that came over to this
    // process as orphans are reaped at once, so that the tree is gone when this returns.
    std::vector<pollfd> pending;
    for (const auto& [p, fd] : held) pending.push_back({fd, POLLIN, 0});
    // The leaders too: what ends under a leader comes over once the leader has ended.
    for (const auto& l : leaders)
        if (l.pidfd >= 0) pending.push_back({l.pidfd, POLLIN, 0});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!pending.empty() && std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (::poll(pending.data(), pending.size(), static_cast<int>(left.count()) + 1) < 0 &&
            errno != EINTR)
            break;
        std::erase_if(pending, [](const pollfd& f) { return f.revents != 0; });
    }
    const pid_t self = ::getpid();
    for (auto& [p, fd] : held) {
        auto st = read_proc_stat(p);
        siginfo_t info{};
        if (st && st->ppid == self && !st->live())
            ::waitid(static_cast<idtype_t>(P_PIDFD), fd, &info, WEXITED | WNOHANG);
        ::close(fd);
    }
}

void kill_tree_of(pid_t pid, int pidfd) {
    auto roots = known_roots();
    if (std::none_of(roots.begin(), roots.end(), [&](const Root& r) { return r.pid == pid; }))
        roots.push_back(Root{pid, pidfd, false, false});
    kill_chosen(roots, {Root{pid, pidfd, false, false}},
                [pid](const ProcEntry&, const Owner& o) { return !o.other && o.root == pid; });
}

namespace {

// Reaps the orphans that came over to this process and have ended. The listed children are
// left to their handles, and the children other code started here (in this process's own
// session) to the code that waits for them, unless noted as launched for the user.
void reap_ended_orphans() {
    auto roots = known_roots();
    const Census census = take_census(roots);
    const pid_t self = ::getpid();
    const pid_t self_sid = ::getsid(0);
    for (const auto& e : census.procs) {
        if (e.ppid != self || e.live()) continue;
        if (std::any_of(roots.begin(), roots.end(), [&](const Root& r) { return r.pid == e.pid; }))
            continue;
        auto o = census.owner.find(e.pid);
        if (o == census.owner.end()) continue;
        if (o->second.other && o->second.root == 0 && e.sid == self_sid) continue;
        const int fd = open_pidfd(e.pid);
        if (fd < 0) continue;
        auto again = read_proc_stat(e.pid);
        siginfo_t info{};
        if (again && again->start == e.start && again->ppid == self)
            ::waitid(static_cast<idtype_t>(P_PIDFD), fd, &info, WEXITED | WNOHANG);
        ::close(fd);
    }
}

// Once a second: whether some child has ended (a look that reaps nothing), and if so, reaps
// the ended orphans among them. Every other second while children run, a look at their
// trees all the same: a process seen in a tree keeps it once it loses its parent (a
// daemon's first fork ends at once, but the command that started it often lives a while).
[[noreturn]] void reaper_loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    rt::set_thread_name("orphan-reaper");
    for (unsigned tick = 1;; ++tick) {
        const timespec second{1, 0};
        ::nanosleep(&second, nullptr);
        siginfo_t info{};
        const bool some_ended =
            ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
        if (some_ended) {
            reap_ended_orphans();
        } else if (tick % 2 == 0) {
            auto roots = known_roots();
            if (!roots.empty()) (void)take_census(roots);
        }
    }
}

}  // namespace

void become_subreaper() {
    static const bool done = [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        try {
            std::thread(reaper_loop).detach();
        } catch (const std::system_error&) {
            // Orphans that end stay zombies until the application ends; nothing else changes.
        }
        return true;
    }();
    (void)done;
}

}  // namespace detail

using detail::children;
using detail::ProcEntry;
using detail::read_proc_stat;
using detail::scan_processes;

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
    (void)wait_pid_end(main_fd, deadline, cancel);
    ::close(main_fd);
    return true;
}
}  // namespace vantrel::platform

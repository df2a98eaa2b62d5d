// The trees of processes that grew from the children spawn started, read from /proc.
//
// This process is the child subreaper of what it starts, so what leaves its parent's tree
// (a daemon's double fork, `setsid cmd &`, the jobs of a shell that has ended) comes to it
// instead of init, and every process that grew from its children stays among its
// descendants until it ends. A process under a started child belongs to that child's tree.
// One that came over as an orphan belongs to the tree a look saw it in before, else to the
// tree whose session or group it kept, else to the tree of the process whose end brought it
// over (of those that ended since the last look, the one started latest before it). One
// whose origin no look can tell belongs to no tree and is ended when the application quits.
// Children that other code of this process started (the web view's processes) stay in this
// process's own session and are never touched.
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
#include <cstring>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "platform/process_internal.hpp"
#include "rt/task.hpp"

namespace vantrel::platform {
namespace detail {
namespace {

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void send(int pidfd, int sig) {
    ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

// What the looks at /proc learnt of the trees: every process found in one (or found as an
// orphan of unknown origin), by pid with its start time, so that one which later loses its
// parent keeps its tree, and one that ended since is known to have ended.
struct Lineage {
    struct Known {
        unsigned long long start = 0;
        bool live = true;
        Owner owner;
    };
    std::mutex mu;                            // held for a whole look, so looks are in order
    std::unordered_map<pid_t, Known> by_pid;  // guarded by mu
};

Lineage& lineage() {
    static auto* l = new Lineage;  // used by tasks that may still run while the process ends
    return *l;
}

// Whether the last look saw `pid` with this start time.
bool seen(const std::unordered_map<pid_t, Lineage::Known>& learnt, pid_t pid,
          unsigned long long start) {
    auto it = learnt.find(pid);
    return it != learnt.end() && it->second.start == start;
}

}  // namespace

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

std::vector<ProcEntry> Census::members(pid_t root) const {
    std::vector<ProcEntry> out;
    for (const auto& e : procs) {
        if (e.pid == root || !e.live()) continue;
        auto it = owner.find(e.pid);
        if (it != owner.end() && !it->second.other && it->second.root == root) out.push_back(e);
    }
    return out;
}

Census take_census(const std::vector<Root>& roots) {
    std::lock_guard lock(lineage().mu);
    auto& learnt = lineage().by_pid;
    Census c;
    c.procs = scan_processes();
    const pid_t self = ::getpid();
    const pid_t self_sid = ::getsid(0);

    std::unordered_map<pid_t, const ProcEntry*> by_pid;
    std::unordered_multimap<pid_t, const ProcEntry*> kids;
    for (const auto& e : c.procs) {
        by_pid.emplace(e.pid, &e);
        kids.emplace(e.ppid, &e);
    }
    std::unordered_map<pid_t, Owner> root_owner;
    std::vector<const ProcEntry*> started;
    for (const auto& r : roots) {
        auto it = by_pid.find(r.pid);
        if (it == by_pid.end()) continue;
        root_owner[r.pid] = Owner{r.pid, false, r.spared, r.owner_stops};
        started.push_back(it->second);
    }

    // The processes of the trees that ended since the last look (a started child among them,
    // also one that came and went between two looks): their children came over to this
    // process as orphans when they ended.
    struct Ended {
        pid_t pid;
        unsigned long long start;
        Owner owner;
    };
    std::vector<Ended> ended;
    for (const auto& [pid, known] : learnt) {
        if (!known.live || (!known.owner.other && known.owner.root == 0)) continue;
        auto it = by_pid.find(pid);
        if (it == by_pid.end() || it->second->start != known.start || !it->second->live())
            ended.push_back(Ended{pid, known.start, known.owner});
    }
    for (const ProcEntry* r : started)
        if (!r->live() && !seen(learnt, r->pid, r->start))
            ended.push_back(Ended{r->pid, r->start, root_owner[r->pid]});

    // Sessions and groups of the processes placed so far (never this process's own session):
    // a process in one of them came from the same tree.
    std::unordered_map<pid_t, Owner> by_session, by_group;
    auto place = [&](const ProcEntry* top, const Owner& o) {
        std::deque<const ProcEntry*> queue{top};
        while (!queue.empty()) {
            const ProcEntry* e = queue.front();
            queue.pop_front();
            if (!c.owner.emplace(e->pid, o).second) continue;
            if (!o.other && o.root != 0) {
                if (e->sid != self_sid) by_session.emplace(e->sid, o);
                by_group.emplace(e->pgrp, o);
            }
            auto [a, b] = kids.equal_range(e->pid);
            for (auto k = a; k != b; ++k)
                if (!root_owner.contains(k->second->pid)) queue.push_back(k->second);
        }
    };
    auto remembered = [&](const ProcEntry& e) -> std::optional<Owner> {
        auto it = learnt.find(e.pid);
        if (it == learnt.end() || it->second.start != e.start) return std::nullopt;
        Owner o = it->second.owner;
        if (auto r = root_owner.find(o.root); r != root_owner.end() && !o.other) o = r->second;
        return o;
    };

    // The started children and what grew under them.
    for (const ProcEntry* r : started) place(r, root_owner[r->pid]);
    // What came over to this process as an orphan, oldest first.
    std::vector<const ProcEntry*> adopted;
    auto [a, b] = kids.equal_range(self);
    for (auto k = a; k != b; ++k)
        if (!c.owner.contains(k->second->pid)) adopted.push_back(k->second);
    std::sort(adopted.begin(), adopted.end(), [](const ProcEntry* x, const ProcEntry* y) {
        return std::pair(x->start, x->pid) < std::pair(y->start, y->pid);
    });
    for (const ProcEntry* e : adopted) {
        if (c.owner.contains(e->pid)) continue;
        Owner o;  // of no known tree: ended at exit, never with a tree
        if (e->sid == self_sid) {
            // Other code's child, or a program it opened for the user (noted at the launch).
            o = remembered(*e).value_or(Owner{0, true, false, false});
        } else if (auto known = remembered(*e)) {
            o = *known;
        } else if (auto s = by_session.find(e->sid); s != by_session.end()) {
            o = s->second;
        } else if (auto g = by_group.find(e->pgrp); g != by_group.end()) {
            o = g->second;
        } else {
            // New here: it came over when its parent ended, so since the last look. Its
            // parent is the process that ended then and started latest before it (or its
            // session's leader, when that is one of them).
            const Ended* parent = nullptr;
            for (const auto& d : ended) {
                if (d.start > e->start) continue;
                if (d.pid == e->sid || d.pid == e->pgrp) {
                    parent = &d;
                    break;
                }
                if (!parent || std::pair(d.start, d.pid) > std::pair(parent->start, parent->pid))
                    parent = &d;
            }
            if (parent) {
                o = parent->owner;
                if (auto r = root_owner.find(o.root); r != root_owner.end() && !o.other)
                    o = r->second;
            }
        }
        place(e, o);
    }
    // Members of a started child's session or group that are not below this process (it was
    // no subreaper when they left).
    for (const auto& e : c.procs) {
        if (c.owner.contains(e.pid)) continue;
        auto r = root_owner.find(e.sid);
        if (r == root_owner.end()) r = root_owner.find(e.pgrp);
        if (r != root_owner.end()) place(&e, r->second);
    }

    // Learn the trees for the next look (other code's processes too: what one of them leaves
    // when it ends is that code's), and a launched program's mark while it runs.
    std::unordered_map<pid_t, Lineage::Known> next;
    for (const auto& [pid, o] : c.owner) {
        const ProcEntry* e = by_pid.at(pid);
        next.emplace(pid, Lineage::Known{e->start, e->live(), o});
    }
    learnt = std::move(next);
    return c;
}

void root_forgotten(pid_t pid, const KnownChild& marks) {
    std::lock_guard lock(lineage().mu);
    for (auto& [p, known] : lineage().by_pid)
        if (!known.owner.other && known.owner.root == pid) {
            known.owner.spared = marks.spared;
            known.owner.owner_stops = marks.owner_stops;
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
            send(fd, SIGSTOP);
            held.emplace(e.pid, fd);
            added = true;
        }
        if (!added) break;
    }
    for (const auto& l : leaders) {
        ::kill(-l.pid, SIGKILL);
        if (l.pidfd >= 0) send(l.pidfd, SIGKILL);
    }
    for (auto& [p, fd] : held) send(fd, SIGKILL);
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

std::set<pid_t> roots_with_live_trees(const std::vector<pid_t>& wanted) {
    std::set<pid_t> out;
    if (wanted.empty()) return out;
    const Census census = take_census(known_roots());
    for (const auto& e : census.procs) {
        if (!e.live()) continue;
        auto o = census.owner.find(e.pid);
        if (o == census.owner.end() || o->second.other || o->second.root == e.pid) continue;
        if (std::find(wanted.begin(), wanted.end(), o->second.root) != wanted.end())
            out.insert(o->second.root);
    }
    return out;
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

void note_launched_for_user(pid_t pid) {
    if (pid <= 0) return;
    auto st = detail::read_proc_stat(pid);
    if (!st) return;
    std::lock_guard lock(detail::lineage().mu);
    detail::lineage().by_pid[pid] =
        detail::Lineage::Known{st->start, st->live(), detail::Owner{pid, true, true, false}};
}

}  // namespace vantrel::platform

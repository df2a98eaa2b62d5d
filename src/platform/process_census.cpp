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
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>

#include "platform/process.hpp"
#include "platform/process_internal.hpp"

namespace vantrel::platform {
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

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void send_signal(int pidfd, int sig) {
    ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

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

namespace {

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

}  // namespace detail

std::set<pid_t> live_process_groups() {
    std::set<pid_t> out;
    for (const auto& e : detail::scan_processes())
        if (e.state != 'Z' && e.state != 'X') out.insert(e.pgrp);
    return out;
}

std::vector<pid_t> descendants_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& e : detail::scan_descendants({pid})) out.push_back(e.pid);
    return out;
}

std::vector<std::string> process_arguments(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    return out;
}

void note_launched_for_user(pid_t pid) {
    if (pid <= 0) return;
    auto st = detail::read_proc_stat(pid);
    if (!st) return;
    std::lock_guard lock(detail::lineage().mu);
    detail::lineage().by_pid[pid] =
        detail::Lineage::Known{st->start, st->live(), detail::Owner{pid, true, true, false}};
}

}  // namespace vantrel::platform

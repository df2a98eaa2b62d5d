// The trees of processes that grew from the children spawn started, read from /proc.
//
// This process is the child subreaper of what it starts, so what leaves its parent's tree
// (a daemon's double fork, `setsid cmd &`, the jobs of a shell that has ended) comes to it
// instead of init, and every process that grew from its children stays among its
// descendants until it ends. Which tree a process belongs to is only ever what is certain:
//   - below a started child by parentage, its tree;
//   - come over as an orphan: the tree a look saw it in before (by pid and start time);
//     else the tree whose mark its environment carries (spawn marks every child, and what
//     grows from it inherits the mark from its start, however soon its parent ends);
//     else the tree that holds its session or group (ids stay taken while a process of them
//     lives, and a group is joined only within its session); else the tree whose standard
//     pipe it holds (spawn gives those pipes to that child alone).
// One that cleared its environment and whose parent ended before any look saw the two
// together, outside the sessions and pipes of every tree, belongs to no tree and is ended
// when the application quits. Children that other code of this process started (the web
// view's processes) stay in this process's own session and are never touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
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

// What the looks at /proc learnt of the trees: every process found in one, by pid with its
// start time, so that one which later loses its parent keeps its tree; and the trees of the
// user's programs whose child is no longer listed, by mark.
struct Lineage {
    struct Known {
        unsigned long long start = 0;
        bool live = true;
        Owner owner;
    };
    std::mutex mu;                                     // held for a whole look, in order
    std::unordered_map<pid_t, Known> by_pid;           // guarded by mu
    std::unordered_map<std::uint64_t, Owner> retired;  // guarded by mu
};

Lineage& lineage() {
    static auto* l = new Lineage;  // used by tasks that may still run while the process ends
    return *l;
}

// The inode of a pipe that /proc/<pid>/fd/<n> links to ("pipe:[123]"), or 0.
unsigned long pipe_inode(const char* link, ssize_t len) {
    const std::string_view text(link, static_cast<std::size_t>(len));
    if (!text.starts_with("pipe:[") || !text.ends_with("]")) return 0;
    unsigned long inode = 0;
    const auto digits = text.substr(6, text.size() - 7);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec != std::errc{})
        return 0;
    return inode;
}

// The listed child one of whose standard pipes the process holds open (it got the pipe from
// that child's tree: spawn gives a pipe to nothing else); 0 when it holds none of them.
pid_t holder_of_pipes(pid_t pid, const std::vector<Root>& roots) {
    char dir_path[48];
    std::snprintf(dir_path, sizeof dir_path, "/proc/%d/fd", pid);
    DIR* dir = ::opendir(dir_path);
    if (!dir) return 0;
    pid_t found = 0;
    // A process with more descriptors than this holds the pipe among its first ones (0-2).
    for (int looked = 0; found == 0 && looked < 256;) {
        const dirent* d = ::readdir(dir);
        if (!d) break;
        if (d->d_name[0] == '.') continue;
        ++looked;
        char link[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), d->d_name, link, sizeof link);
        const unsigned long inode = n > 0 ? pipe_inode(link, n) : 0;
        for (const auto& r : roots)
            if (inode != 0 && std::find(r.pipes.begin(), r.pipes.end(), inode) != r.pipes.end())
                found = r.pid;
    }
    ::closedir(dir);
    return found;
}

// The part of the tree mark that is this process's own: 16 hex digits.
const std::string& tree_mark_prefix() {
    static const std::string prefix = [] {
        std::uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
            bits = static_cast<std::uint64_t>(::getpid()) << 32 ^
                   static_cast<std::uint64_t>(::time(nullptr));
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
        return std::string(text);
    }();
    return prefix;
}

}  // namespace

std::string tree_mark(std::uint64_t tree) {
    return tree_mark_prefix() + "-" + std::to_string(tree);
}

std::optional<std::uint64_t> read_tree_mark(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The environment as the process was started with it; 1 MiB is past any real one.
    std::string env;
    char buf[65536];
    while (env.size() < (1u << 20)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        env.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::string key = std::string(kTreeMarkVariable) + "=";
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = std::min(env.find('\0', at), env.size());
        const std::string_view entry(env.data() + at, end - at);
        if (entry.starts_with(key)) {
            // Of this process only: "<prefix>-<number>".
            std::string_view value = entry.substr(key.size());
            const std::string& prefix = tree_mark_prefix();
            if (!value.starts_with(prefix) || value.size() <= prefix.size() + 1 ||
                value[prefix.size()] != '-')
                return std::nullopt;
            value.remove_prefix(prefix.size() + 1);
            std::uint64_t tree = 0;
            const auto [ptr, err] =
                std::from_chars(value.data(), value.data() + value.size(), tree);
            if (err != std::errc{} || ptr != value.data() + value.size() || tree == 0)
                return std::nullopt;
            return tree;
        }
        at = end + 1;
    }
    return std::nullopt;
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
    std::unordered_map<std::uint64_t, pid_t> root_of_tree;
    std::vector<const ProcEntry*> started;
    for (const auto& r : roots) {
        auto it = by_pid.find(r.pid);
        if (it == by_pid.end()) continue;
        root_owner[r.pid] =
            Owner{.root = r.pid, .spared = r.spared, .owner_stops = r.owner_stops, .tree = r.tree};
        if (r.tree != 0) root_of_tree[r.tree] = r.pid;
        started.push_back(it->second);
    }
    // The tree a mark names: its listed child's, or, once that child is no longer listed,
    // what is kept of it (a user's program), else a tree of this process that has ended.
    auto of_tree = [&](std::uint64_t tree) {
        if (auto r = root_of_tree.find(tree); r != root_of_tree.end()) return root_owner[r->second];
        if (auto t = lineage().retired.find(tree); t != lineage().retired.end()) return t->second;
        return Owner{.tree = tree};
    };
    // A process's owner from an earlier look, brought up to date; none for one that is new, or
    // whose origin no look could tell yet.
    auto remembered = [&](const ProcEntry& e) -> std::optional<Owner> {
        auto it = learnt.find(e.pid);
        if (it == learnt.end() || it->second.start != e.start) return std::nullopt;
        const Owner& o = it->second.owner;
        if (o.other) return o;
        if (o.tree != 0) return of_tree(o.tree);
        if (auto r = root_owner.find(o.root); o.root != 0 && r != root_owner.end())
            return r->second;
        return std::nullopt;
    };

    // Sessions and groups of the processes placed in a tree (never this process's own
    // session): a session or group id stays taken while a process of it lives, and a process
    // can join only a group of its own session, so one in them came from the same tree.
    std::unordered_map<pid_t, Owner> by_session, by_group;
    auto place = [&](const ProcEntry* top, const Owner& o) {
        std::deque<const ProcEntry*> queue{top};
        while (!queue.empty()) {
            const ProcEntry* e = queue.front();
            queue.pop_front();
            if (!c.owner.emplace(e->pid, o).second) continue;
            if (!o.other && (o.root != 0 || o.tree != 0)) {
                if (e->sid != self_sid) by_session.emplace(e->sid, o);
                by_group.emplace(e->pgrp, o);
            }
            auto [a, b] = kids.equal_range(e->pid);
            for (auto k = a; k != b; ++k)
                if (!root_owner.contains(k->second->pid)) queue.push_back(k->second);
        }
    };

    // The started children and what grew under them.
    for (const ProcEntry* r : started) place(r, root_owner[r->pid]);
    // What came over to this process as an orphan, oldest first (a session's leader before
    // what it started).
    std::vector<const ProcEntry*> adopted;
    auto [a, b] = kids.equal_range(self);
    for (auto k = a; k != b; ++k)
        if (!c.owner.contains(k->second->pid)) adopted.push_back(k->second);
    std::sort(adopted.begin(), adopted.end(), [](const ProcEntry* x, const ProcEntry* y) {
        return std::pair(x->start, x->pid) < std::pair(y->start, y->pid);
    });
    for (const ProcEntry* e : adopted) {
        if (c.owner.contains(e->pid)) continue;
        Owner o;  // of no tree that can be told: ended at exit, never with a tree
        if (e->sid == self_sid) {
            // Other code's child, or a program it opened for the user (noted at the launch).
            o = remembered(*e).value_or(Owner{.other = true});
        } else if (auto known = remembered(*e)) {
            o = *known;
        } else if (auto tree = read_tree_mark(e->pid)) {
            o = of_tree(*tree);
        } else if (auto s = by_session.find(e->sid); s != by_session.end()) {
            o = s->second;
        } else if (auto g = by_group.find(e->pgrp); g != by_group.end()) {
            o = g->second;
        } else if (const pid_t holder = holder_of_pipes(e->pid, roots); holder != 0) {
            if (auto r = root_owner.find(holder); r != root_owner.end()) o = r->second;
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

void root_forgotten(pid_t pid, const KnownChild& flags) {
    std::lock_guard lock(lineage().mu);
    const Owner retired{
        .spared = flags.spared, .owner_stops = flags.owner_stops, .tree = flags.tree};
    bool lives_on = false;
    for (auto& [p, known] : lineage().by_pid)
        if (!known.owner.other && known.owner.root == pid) {
            known.owner = retired;
            lives_on = lives_on || (p != pid && known.live);
        }
    // What is left of a user's program lives on after its handle: its tree stays spared,
    // also for what a look finds of it later by its mark. (A tree found ended is let go.)
    if (lives_on && flags.spared && flags.tree != 0) lineage().retired[flags.tree] = retired;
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

bool carries_tree_mark(pid_t pid, std::uint64_t tree) {
    return tree != 0 && detail::read_tree_mark(pid) == tree;
}

std::optional<ProcessIds> process_ids(pid_t pid) {
    auto st = detail::read_proc_stat(pid);
    if (!st) return std::nullopt;
    return ProcessIds{st->ppid, st->sid};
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
    detail::lineage().by_pid[pid] = detail::Lineage::Known{
        st->start, st->live(), detail::Owner{.root = pid, .other = true, .spared = true}};
}

}  // namespace vantrel::platform

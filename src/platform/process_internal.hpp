// What the process files of this folder share: reading /proc, the list of the children that
// spawn started, and the trees of processes that grew from them.
//
//   process.cpp          the handle: pipes, reads, waits, signals, the watch of a tree
//   process_spawn.cpp    starting a child and the list of the children started
//   process_census.cpp   /proc read into processes and the trees they belong to
//   process_reaping.cpp  ending trees (a tree, the exit sweep, a foreign tree) and reaping
//   process_groups.cpp   trees kept after their child exited
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::platform::detail {

// The error of a failed system call, from errno.
AppError errno_error(std::string_view context);
void close_fd(int& fd);
// Waits until one of `fds` has its events: TIMEOUT at the deadline, CANCELLED on the token.
Status await_fds(std::vector<pollfd>& fds, rt::Deadline deadline, const rt::CancelToken* cancel);

void send_signal(int pidfd, int sig);

// One line of /proc/<pid>/stat.
struct ProcEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t sid = 0;
    unsigned long long start = 0;  // clock ticks after boot: a pid used again has another
    char state = '?';              // 'R', 'S', 'T' (stopped), 'Z', ...
    bool live() const { return state != 'Z' && state != 'X'; }
};

std::optional<ProcEntry> parse_proc_stat(pid_t pid, std::string_view text);
// `dir` is an open /proc, or -1.
std::optional<ProcEntry> read_proc_stat(pid_t pid, int dir = -1);
// Every process /proc lists; one pass.
std::vector<ProcEntry> scan_processes();
// The processes below `roots` by parentage, children first (breadth-first).
std::vector<ProcEntry> scan_descendants(const std::vector<pid_t>& roots);

// Every child that spawn started and no handle has reaped or let go yet: what the exit sweep
// ends, whichever task owns the handle and whether or not its destructor ever runs (the
// process ends with _exit). An owner takes a child out before it reaps it, under the lock,
// so a listed pid is always still ours.
struct KnownChild {
    int pidfd = -1;            // our own duplicate, closed when the child leaves the list
    bool spared = false;       // the user's program (an opened file's application): never swept
    bool owner_stops = false;  // its owner ends it at exit its own way, before the last pass
    std::uint64_t tree = 0;    // the number of its tree mark
    std::vector<unsigned long> pipes;  // inodes of the pipes it was given as standard streams
};

struct Children {
    std::mutex mu;
    std::map<pid_t, KnownChild> list;  // guarded by mu
    bool refused = false;              // guarded by mu: the exit sweep has begun
};
Children& children();
// A child leaves the list (its handle reaps it or lets it go).
void forget_child(pid_t pid);
// Sets a mark of a listed child.
void mark_child(pid_t pid, bool KnownChild::*flag);

// A listed child as the trees see it.
struct Root {
    pid_t pid = 0;
    int pidfd = -1;  // the list's duplicate; valid while the caller holds children().mu
    bool spared = false;
    bool owner_stops = false;
    std::uint64_t tree = 0;
    std::vector<unsigned long> pipes;
};
// The listed children; takes children().mu.
std::vector<Root> known_roots();
// The same from the list the caller holds locked.
std::vector<Root> roots_of(const std::map<pid_t, KnownChild>& list);

// Whose tree a process belongs to.
struct Owner {
    pid_t root = 0;       // the listed child it grew from; 0 when none is (any more)
    bool other = false;   // started by other code of this process, not through spawn
    bool spared = false;  // the user's program, or what it started
    bool owner_stops = false;
    std::uint64_t tree = 0;  // the mark of its tree; 0 when no look could tell its tree
};

// Every child that spawn starts carries a mark of its tree in its environment
// (kTreeMarkVariable = "<prefix>-<number>", the prefix this process's own, the number the
// child's), and so does what grows from it unless it clears its environment.
std::string tree_mark(std::uint64_t tree);
// The number of the mark of this process that /proc/<pid>/environ holds; none for a process
// that carries none (its environment cleared or written over, another instance's mark) or
// whose environment cannot be read (another user's).
std::optional<std::uint64_t> read_tree_mark(pid_t pid);

// One look at /proc: every process, and for those that grew from this process, whose tree
// each belongs to. What a look learns of the trees is kept for the next.
struct Census {
    std::vector<ProcEntry> procs;
    std::unordered_map<pid_t, Owner> owner;  // the processes that grew from this process

    // The live processes of a child's tree, the child itself left out.
    std::vector<ProcEntry> members(pid_t root) const;
};
Census take_census(const std::vector<Root>& roots);

// Makes this process the child subreaper (what its children leave behind when they end comes
// to it, not to init) and starts the task that reaps those orphans once they end. Once.
void become_subreaper();

// SIGKILL to every process of the census that `choose` picks, and to each listed leader's
// group. Everything picked is stopped first and the trees looked at again until nothing new
// is found, so none can fork away meanwhile; each is held through a pidfd checked against
// the start time seen, so a recycled pid is never signalled.
void kill_chosen(const std::vector<Root>& roots, const std::vector<Root>& leaders,
                 const std::function<bool(const ProcEntry&, const Owner&)>& choose);

// Waits briefly (200 ms in all) until each of them is stopped, gone or a zombie: SIGSTOP
// takes effect some time after it is sent, and until then a process can still fork.
void await_stopped(const std::vector<pid_t>& pids);

// The tree of a listed child: its group, session and descendants, and what they left behind.
void kill_tree_of(pid_t pid, int pidfd);

// A child leaves the list: what is known of its tree keeps the child's flags, and a spared
// tree stays spared by its mark.
void root_forgotten(pid_t pid, const KnownChild& flags);

// The roots among `roots` with a live process in their trees besides themselves.
std::set<pid_t> roots_with_live_trees(const std::vector<pid_t>& roots);

}  // namespace vantrel::platform::detail

// Child processes: argv (never a shell string), pipes, own session and process group,
// whole-tree kill that cannot hit a recycled pid, waits with deadline and token.
//
// The application is the child subreaper of what it starts: a process that leaves its
// parent's tree (a daemon's double fork, `setsid cmd &`, the jobs of a shell that ended)
// comes to it, is counted with the tree it came from by what tells that for certain (the
// mark of its tree in its environment, its parentage seen earlier, its session; see
// process_census.cpp), is ended with that tree or at the latest when the application quits,
// and is reaped once it ends. Children get a parent-death signal, so a crash of the
// application ends them too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::platform {

enum class Io { pipe, null, inherit };
enum class OutStream { out, err };

// Looks a bare program name up in PATH (this process's, or `path_var`). Only absolute
// entries count: an empty or relative one would start a program from whatever the
// working folder is. A name holding "/" is not searched; none for a name not found as a
// regular executable file.
std::optional<std::filesystem::path> find_program(std::string_view name);
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_var);

// The variable of a child's environment that marks the tree it belongs to: spawn sets it in
// every child, and what a child starts inherits it unless it clears its environment.
inline constexpr const char* kTreeMarkVariable = "VANTREL_TREE";

// The error code of write_stdin when the child no longer reads its input.
inline constexpr const char* kInputClosed = "INPUT_CLOSED";

struct ProcessSpec {
    std::vector<std::string> argv;  // a bare argv[0] is looked up with find_program in the
                                    // child's PATH; one holding "/" is used as it is
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
    bool clear_env = false;  // start from an empty environment
    Io stdin_io = Io::null;
    Io stdout_io = Io::pipe;
    Io stderr_io = Io::pipe;
    // The user's program (what an opened file or address runs in): no parent-death signal,
    // and it outlives the handle and the application (see spare_group).
    bool spare = false;
};

struct ExitStatus {
    std::optional<int> code;    // set when the process exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code && *code == 0; }
};

// "exit code 3", "killed by signal 9 (SIGKILL)".
std::string exit_text(const ExitStatus& status);

struct OutputChunk {
    OutStream stream;
    std::string bytes;
};

struct Captured {
    std::string out;
    std::string err;
    ExitStatus status;
    bool truncated = false;  // output over the cap was dropped
};

// One output pipe of a child, taken out of its Process so that another task can read it.
// Owns the read end; closes it when destroyed.
class PipeReader {
  public:
    PipeReader() = default;
    PipeReader(int fd, std::string pending);
    PipeReader(PipeReader&& o) noexcept;
    PipeReader& operator=(PipeReader&& o) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    // Up to `cap` bytes into `buf`; 0 at the end of the stream. TIMEOUT at the deadline,
    // CANCELLED on the token.
    Result<std::size_t> read(char* buf, std::size_t cap, rt::Deadline deadline = rt::never(),
                             const rt::CancelToken* cancel = nullptr);
    // Gives the read end (non-blocking) to the caller, who closes it; -1 when none. Bytes
    // read ahead are dropped.
    int release();

  private:
    int fd_ = -1;
    std::string pending_;  // bytes the Process had read ahead, handed out first
    std::size_t pending_at_ = 0;
};

class Process {
  public:
    // The child runs in a new session (no controlling terminal) and its own process group,
    // and unless spared it is sent SIGKILL when the application ends, however it ends.
    static Result<Process> spawn(const ProcessSpec& spec);

    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Kills the tree of a child still running, or what is left of its tree when it has
    // exited (background jobs of a shell, a daemon it started), and reaps it.
    ~Process();

    pid_t pid() const { return pid_; }
    // The number of the child's tree mark (kTreeMarkVariable), for carries_tree_mark.
    std::uint64_t tree_mark() const { return tree_; }

    Status write_stdin(std::string_view bytes, rt::Deadline deadline = rt::never(),
                       const rt::CancelToken* cancel = nullptr);
    void close_stdin();

    // Bytes from either pipe as they come; none once both are at their end. With
    // `until_exit`, also none as soon as nothing is readable and the child has exited
    // (try_wait tells which), so one loop can follow both pipes, the exit and a token
    // while descendants still hold the pipes open.
    Result<std::optional<OutputChunk>> read_some(rt::Deadline deadline = rt::never(),
                                                 const rt::CancelToken* cancel = nullptr,
                                                 bool until_exit = false);
    // Bytes from either pipe as they come; none once the child has exited and no process of
    // its tree lives (what they wrote before is read first). The pipes may still be open
    // then, held by a process outside the tree.
    Result<std::optional<OutputChunk>> read_until_tree_ends(
        rt::Deadline deadline = rt::never(), const rt::CancelToken* cancel = nullptr);
    // True while the child or a process of its tree lives, read from /proc. The tree is what
    // the child started: its session and group, its descendants, and what left them.
    bool tree_alive();
    // The live processes of its tree, the child first while it lives: none once it has been
    // reaped or let go.
    std::vector<pid_t> tree_processes();
    // Reads one pipe only: the next chunk, or the next line without its "\n" (the last
    // line may lack one); none at the end.
    Result<std::optional<std::string>> read_chunk(OutStream s, rt::Deadline deadline = rt::never(),
                                                  const rt::CancelToken* cancel = nullptr);
    Result<std::optional<std::string>> read_line(OutStream s, rt::Deadline deadline = rt::never(),
                                                 const rt::CancelToken* cancel = nullptr);
    // Hands one output pipe, with what was read ahead of it, to the caller; none when the
    // stream is not a pipe or was taken already. The Process no longer reads it.
    std::optional<PipeReader> take_stream(OutStream s);
    // Reads both pipes to their end (keeping at most `cap` bytes of each), then waits.
    Result<Captured> collect(rt::Deadline deadline = rt::never(),
                             const rt::CancelToken* cancel = nullptr, std::size_t cap = SIZE_MAX);

    // Waits for the end: TIMEOUT at the deadline, CANCELLED on the token (the child is
    // left running; kill_tree ends it).
    Result<ExitStatus> wait(rt::Deadline deadline = rt::never(),
                            const rt::CancelToken* cancel = nullptr);
    std::optional<ExitStatus> try_wait();

    // SIGKILL to the child's tree: its group and session, its descendants and what left
    // them. Its processes are stopped first so none can fork away while it is gathered.
    void kill_tree();
    // Sends `sig` to the child only (through its pidfd).
    Status signal(int sig);
    // Gives up ownership: the destructor will neither kill nor reap.
    void detach();
    // Lets what the child started outlive the handle: the destructor still reaps an exited
    // child but leaves the rest of its tree alone (a launcher's opened program), and the
    // exit sweep leaves the whole tree alone.
    void spare_group();
    // Its owner ends it at exit in its own way (a graceful stop with a grace period): the
    // exit sweep's first pass leaves it alone, its last pass does not.
    void owner_stops_at_exit();

  private:
    Process() = default;
    Result<std::optional<std::string>> read_fd(int& fd, rt::Deadline deadline,
                                               const rt::CancelToken* cancel);
    void close_all();
    std::string take_pending(int i);  // the read-ahead of pipe i, emptied
    // What a read hands out first: the read-ahead of either pipe, else what one read of each
    // open pipe finds (a pipe at its end or failing is closed); nothing when neither has any.
    std::optional<OutputChunk> take_read_ahead();
    std::optional<OutputChunk> read_ready();
    // A pidfd of each live process of the tree (at most kMaxWatched); false when none lives.
    bool watch_tree();
    void drop_tree_watch();

    static constexpr std::size_t kMaxWatched = 256;

    pid_t pid_ = -1;
    std::uint64_t tree_ = 0;
    int pidfd_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    // Read-ahead of each pipe: bytes before line_head_ were handed out already, and no
    // line feed lies between line_head_ and line_scan_ (so read_line never rescans).
    std::string line_buf_[2];
    std::size_t line_head_[2] = {0, 0};
    std::size_t line_scan_[2] = {0, 0};
    std::optional<ExitStatus> exit_;  // known, child not yet reaped
    bool reaped_ = false;
    bool detached_ = false;
    bool spare_group_ = false;
    std::vector<int> tree_fds_;  // the watched processes of the tree, after the child's exit
    bool tree_partial_ = false;  // more lived than are watched
};

// The exit sweep: SIGKILL to the tree of every child that spawn started and no handle has
// reaped or let go (detach) yet, whichever task owns it, exited leaders whose trees live on
// included, and to every orphan that came over from such a tree, daemons included; not the
// spared ones and what they started, nor, in the first pass, those whose owner stops them.
// From the first pass on, spawn refuses to start anything ("The application is quitting").
enum class ExitSweep { all_but_owner_stopped, all };
void kill_children_at_exit(ExitSweep sweep);
// Lets spawn start children again after an exit sweep: for tests that run the exit
// clean-up inside a test process that goes on.
void allow_spawn_after_exit_sweep();

// A program that other code of this process launched for the user outside spawn (GIO's
// launch of an opened file's application): reaped when it ends, like the orphans of spawned
// trees, and never swept.
void note_launched_for_user(pid_t pid);

// Ends a process that no handle of this one holds (a browser that a crashed run of the
// application left) with its session and group and their descendants, if `is_it` holds for
// it while a pidfd holds the pid, and waits until it has ended (at most until the deadline
// or the token). Answers whether it was ended.
bool end_foreign_tree(pid_t pid, const std::function<bool(pid_t)>& is_it, rt::Deadline deadline,
                      const rt::CancelToken* cancel = nullptr);

// A pidfd of `pid`, or -1: it names that process until closed, however late a signal or a wait
// comes through it. Opened while the process cannot have been reaped (a child not waited for).
int open_pidfd(pid_t pid);
// Waits until the process of `pidfd` has ended: TIMEOUT at the deadline, CANCELLED on the token.
Status wait_pid_end(int pidfd, rt::Deadline deadline, const rt::CancelToken* cancel = nullptr);

// Pids of the descendants of `pid` found in /proc (children first, breadth-first).
std::vector<pid_t> descendants_of(pid_t pid);
// Whether the process carries the tree mark that a child of this process was started with
// (Process::tree_mark), read from /proc/<pid>/environ: what grew from that child does
// unless it cleared its environment, also after its parent ended.
bool carries_tree_mark(pid_t pid, std::uint64_t tree);
// The parent and session of a process (a zombie too), from /proc/<pid>/stat; none when it
// is gone.
struct ProcessIds {
    pid_t parent = 0;
    pid_t session = 0;
};
std::optional<ProcessIds> process_ids(pid_t pid);
// The process group ids that some live process (not a zombie) belongs to, from /proc.
std::set<pid_t> live_process_groups();

// Trees whose child has exited while other processes of them may live on: the jobs a shell
// command put in the background ("server &"). Such a tree is kept known, with its child
// unreaped so that its group and session ids cannot pass to another process, until none of
// it is left; the exit sweep ends what is left of every kept tree.
//
// Takes over an exited child and keeps its tree while it lives; a tree found ended (at this
// or a later look) is forgotten and its child reaped. With `stop`, cancelling that token
// ends the tree. Output pipes the leader still has open (a job
// writes to them) are read and the bytes dropped until every writer is gone, so a job
// neither blocks on a full pipe nor dies of a closed one.
void keep_process_group(Process&& leader, std::optional<rt::CancelToken> stop = std::nullopt);
// Forgets the trees that have ended; answers how many are still kept.
std::size_t kept_process_groups();
// Kills every kept tree and forgets them (at application exit).
void kill_kept_process_groups();

// The arguments a process was started with (/proc/<pid>/cmdline), each as it was given;
// none when they cannot be read.
std::vector<std::string> process_arguments(pid_t pid);

}  // namespace vantrel::platform

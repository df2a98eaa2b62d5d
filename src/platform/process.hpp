// Child processes: argv (never a shell string), pipes, own session and process group,
// whole-tree kill that cannot hit a recycled pid, waits with deadline and token.
#pragma once

#include <sys/types.h>

#include <filesystem>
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
    // The child runs in a new session (no controlling terminal) and its own process group.
    static Result<Process> spawn(const ProcessSpec& spec);

    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Kills the tree of a child still running, or what is left of its process group when it
    // has exited (background jobs of a shell), and reaps it.
    ~Process();

    pid_t pid() const { return pid_; }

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

    // SIGKILL to the child's group and to every descendant that left it. Descendants are
    // stopped first so none can fork away while the tree is gathered.
    void kill_tree();
    // Sends `sig` to the child only (through its pidfd).
    Status signal(int sig);
    // Gives up ownership: the destructor will neither kill nor reap.
    void detach();
    // Lets what the child started outlive the handle: the destructor still reaps an exited
    // child but leaves the rest of its group alone (a launcher's opened program), and the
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

    pid_t pid_ = -1;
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
};

// The exit sweep: SIGKILL to the tree of every child that spawn started and no handle has
// reaped or let go (detach) yet, whichever task owns it, exited leaders whose groups live on
// included; not the spared ones, nor, in the first pass, those whose owner stops them. From
// the first pass on, spawn refuses to start anything ("The application is quitting").
enum class ExitSweep { all_but_owner_stopped, all };
void kill_children_at_exit(ExitSweep sweep);
// Lets spawn start children again after an exit sweep: for tests that run the exit
// clean-up inside a test process that goes on.
void allow_spawn_after_exit_sweep();

// Pids of the descendants of `pid` found in /proc (children first, breadth-first).
std::vector<pid_t> descendants_of(pid_t pid);
// The process group ids that some live process (not a zombie) belongs to, from /proc.
std::set<pid_t> live_process_groups();

// Process groups whose leader has exited while other members may live on: the jobs a shell
// command put in the background ("server &"). Such a group is kept known, with its leader
// unreaped so that the group id cannot pass to another process, until no member is left;
// the exit sweep ends what is left of every kept group.
//
// Takes over an exited child and keeps its group while it has members; a group found empty
// (at a later look, at most a second on) is forgotten and its leader reaped. With `stop`,
// cancelling that token ends the group. Output pipes the leader still has open (a job
// writes to them) are read and the bytes dropped until every writer is gone, so a job
// neither blocks on a full pipe nor dies of a closed one.
void keep_process_group(Process&& leader, std::optional<rt::CancelToken> stop = std::nullopt);
// Forgets the groups that have become empty; answers how many are still kept.
std::size_t kept_process_groups();
// Kills every kept group with its members and forgets them (at application exit).
void kill_kept_process_groups();

}  // namespace vantrel::platform

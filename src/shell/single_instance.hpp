// One running instance per data folder: a lock file in the data folder and the folder itself,
// both locked while the process lives (the folder since the file's name can be removed or
// replaced under a running holder), and a unix socket in the runtime folder through which a later
// start tells the holder of itself and learns where the holder runs. The lock needs only the data
// folder; without a usable runtime folder later starts are refused, never handed over.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace vantrel::shell {

using SecondInstanceFn = std::function<void(std::vector<std::string> args, std::string cwd)>;

class InstanceLock {
  public:
    ~InstanceLock();
    // Starts a thread that answers each later start and then calls `fn` for it (on that
    // thread).
    void listen(SecondInstanceFn fn);
    // The address of this headless instance's page, told to later starts from now on.
    void set_address(std::string address);

    struct Impl;
    explicit InstanceLock(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

// What the holder of the data folder said of itself to a later start, through its socket or
// its lock file.
struct RunningInstance {
    long pid = 0;                        // 0 when not known
    bool answered = false;               // it answered through the socket (and was told)
    std::optional<bool> window;          // whether it runs with a window, when known
    std::optional<std::string> address;  // the page's address, when it runs headless
};

struct InstanceOutcome {
    std::unique_ptr<InstanceLock> lock;      // set when this process is the first instance
    std::optional<RunningInstance> running;  // set when another instance holds the folder
    // Set with the lock when the data folder itself could not be locked beside its lock file.
    std::optional<std::string> warning;
};

// Takes the data folder for this process, or tells its holder of this start. `window` is
// how this process runs, told to later starts. `runtime_dir`, a private folder of this user,
// holds the socket that later starts reach this one through; none when there is no usable
// one. An error, whose message names the lock file and what failed, when the lock cannot be
// taken: the file cannot be opened, or its file system keeps no locks.
Result<InstanceOutcome> acquire_instance(const std::filesystem::path& data_dir,
                                         const std::optional<std::filesystem::path>& runtime_dir,
                                         bool window, const std::vector<std::string>& args,
                                         const std::string& cwd);

// What this process tells a holder of the folder about its start: its own arguments (from
// /proc/self/cmdline) and its working folder ("" when it has none).
std::vector<std::string> own_arguments();
std::string own_folder();

// The exit code of a start that found the data folder held: 0 when this start wants a window
// and the holder, which has one, was told of it (its window comes forward); else 1, after
// the refusal, which says where the holder runs, is written to `err`.
int end_second_start(const RunningInstance& running, const std::filesystem::path& data_dir,
                     bool window, std::ostream& err);

// This start's hold on the data folder of its environment: the lock, or the exit code it
// ends with after saying why on `err` (another Vantrel holds the folder, or the lock cannot
// be taken). Always taken, whatever the runtime folder is; for a window, a runtime folder
// that cannot be used is only said on `err` (later starts are refused, not handed over).
struct DataFolderClaim {
    std::filesystem::path data_dir;
    std::unique_ptr<InstanceLock> lock;
    int exit_code = 0;  // meaningful without a lock
};
DataFolderClaim claim_data_folder(bool window, std::ostream& err);

}  // namespace vantrel::shell

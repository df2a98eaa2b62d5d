// Drives the real `vantrel --headless` as the page would: a private HOME, the launch
// address for the cookie, the start-up script's key, commands through /__shell/invoke and
// the "agent-event" stream of /__shell/events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <signal.h>

#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::e2e {

using Json = nlohmann::json;

// The program under test: $VANTREL_BIN.
std::filesystem::path vantrel_binary();

// A private folder that holds HOME and the runtime folder; removed with the object.
struct PrivateHome {
    std::filesystem::path root;
    PrivateHome();
    ~PrivateHome();
    std::filesystem::path home() const { return root / "home"; }
    std::filesystem::path runtime() const { return root / "run"; }
    // Where the program keeps agent.db (XDG data home under HOME).
    std::filesystem::path data_dir() const;
};

// One answer of /__shell/invoke: the value, or the rejection (AppError object or text).
struct Answer {
    bool ok = false;
    Json value;
};

// A process's resident memory ("VmRSS" of /proc/<pid>/status) in KiB; -1 when it is gone.
long resident_kib(int pid);
// The descriptors a process holds open (the entries of /proc/<pid>/fd); -1 when it is gone.
long open_files(int pid);
// The soft limit of open files of a process ("Max open files" of /proc/<pid>/limits).
long open_files_limit(int pid);

class HeadlessApp {
  public:
    HeadlessApp(const PrivateHome& home, std::vector<std::pair<std::string, std::string>> env);
    ~HeadlessApp();  // ends the program (SIGKILL when still running)

    // A program that starts vantrel in its place (its argv before vantrel's, such as
    // {"prlimit", "--nofile=1024:", "--"}); it must exec, so the pid stays the program's.
    void launch_through(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    // Starts the program, takes the cookie and key and opens the event stream; the stream
    // is known to deliver before this returns.
    Status start();
    // SIGINT (or `sig`) and the exit code; the event stream closes.
    Result<int> stop(int sig = SIGINT);
    // SIGKILL at once, no clean-up of any kind.
    void kill9();
    // The program started once more on the same home and environment with `args`, and what
    // it printed by the time it ended.
    Result<platform::Captured> run_another(const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout) const;
    // The same, left running: its output is the caller's to read.
    Result<platform::Process> launch_another(const std::vector<std::string>& args) const;

    Answer invoke(const std::string& cmd, const Json& args = Json::object());
    // The same with the arguments as JSON text, sent as they stand (a key given twice too).
    Answer invoke_text(const std::string& cmd, const std::string& args_text);
    // A whole message body as it stands, the key added by the caller through key().
    Answer invoke_body(const std::string& message);
    // The program's process id (0 before start).
    int pid() const { return process_ ? process_->pid() : 0; }
    // "http://127.0.0.1:<port>" and the session cookie ("name=value"), after start.
    const std::string& base_url() const { return base_; }
    const std::string& cookie() const { return cookie_; }
    // The page's command key and the port, after start.
    const std::string& key() const { return key_; }
    std::uint16_t port() const;

    // Whole HTTP requests for a raw socket, with the session's cookie (and key): a command,
    // and the opening of an event stream.
    std::string command_request(const std::string& cmd, const Json& args) const;
    // The argv of a curl that posts the whole message body in the file `ask` with the
    // session's cookie, writes the answer to `out` and takes it at `rate` (--limit-rate).
    std::vector<std::string> curl_command(const std::filesystem::path& ask,
                                          const std::filesystem::path& out,
                                          const std::string& rate) const;
    std::string events_request() const;

    // The "agent-event" payloads so far ({sessionId, event}), in arrival order.
    std::vector<Json> agent_events() const;
    // Waits until `done` holds for the events so far; false at the deadline.
    bool wait_events(const std::function<bool(const std::vector<Json>&)>& done,
                     std::chrono::milliseconds timeout) const;
    // Waits for the n-th (1-based) event of a type; its index, or none at the deadline.
    std::optional<std::size_t> wait_event(const std::string& type, std::size_t nth,
                                          std::chrono::milliseconds timeout) const;

  private:
    void read_events();
    platform::ProcessSpec spec(std::vector<std::string> args) const;

    const PrivateHome& home_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> launcher_;
    std::optional<platform::Process> process_;
    std::string base_;
    std::string cookie_;
    std::string key_;
    net::HttpClient http_;
    rt::CancelToken stream_stop_;
    std::thread stream_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Json> events_;  // guarded by mu_
    bool probe_seen_ = false;   // guarded by mu_
};

}  // namespace vantrel::e2e

// A stand-in for the companion browser, in-process: it points XDG_DATA_HOME and
// XDG_RUNTIME_DIR at folders of its own, writes control.json and control.token there and
// serves the bridge socket with newline-delimited JSON-RPC 2.0. Answers are scripted per
// method and per tool; a scripted answer can also stall, close the connection or send
// raw bytes. A child process that drops to "nobody" serves the socket for the other-user
// case.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

struct CompanionReply {
    nlohmann::json result;                // sent as "result" unless error is set
    std::optional<nlohmann::json> error;  // sent as "error"
    bool stall = false;                   // never answered
    bool close = false;                   // the connection is closed instead
    std::string raw;                      // these bytes are sent instead of a reply

    // tools/call results: {"content":[{"type":"text","text":...}],"isError":...}.
    static CompanionReply text(const std::string& text, bool is_error = false);
    // An error result whose text is {"code","message","details"}.
    static CompanionReply tool_error(const std::string& code, const std::string& message,
                                     const nlohmann::json& details = nullptr);
};

struct CompanionRequest {
    std::string method;
    nlohmann::json params;
    nlohmann::json id;   // null for notifications
    int connection = 0;  // 1 for the first accepted connection
};

class CompanionBrowserStub {
  public:
    // Makes `root`/data and `root`/run and points the XDG variables at them.
    explicit CompanionBrowserStub(const std::filesystem::path& root);
    ~CompanionBrowserStub();
    CompanionBrowserStub(const CompanionBrowserStub&) = delete;
    CompanionBrowserStub& operator=(const CompanionBrowserStub&) = delete;

    std::filesystem::path data_dir() const;  // .../Quorvane/Browser
    std::string channel() const;             // the socket path this user must use
    // {"pid": this process, "version": "9.1.0", "protocol": 1, "channel": channel(), ...}.
    nlohmann::json control() const;
    void write_control(const std::string& text);
    void write_control(const nlohmann::json& value) { write_control(value.dump()); }
    void write_token(const std::string& text);

    // Writes control.json and control.token and listens.
    void start();
    // Closes every connection and the listener.
    void stop();
    // Closes the open connections (the listener stays).
    void drop_connections();

    // Answers, first the queued ones (in order), then the standing one. Defaults:
    // hello {"protocolVersion":1}, initialize {}, task_start a new {"taskId":"task-N"},
    // any other tool "ok {name}".
    void queue_method(const std::string& method, CompanionReply reply);
    void queue_tool(const std::string& tool, CompanionReply reply);
    void set_tool(const std::string& tool, std::function<CompanionReply(const nlohmann::json&)> fn);

    std::vector<CompanionRequest> requests() const;
    std::vector<CompanionRequest> tool_calls(const std::string& tool) const;
    int connections() const;
    // Waits (at most 10 s) until `n` requests have arrived; false on time-out.
    bool wait_requests(std::size_t n) const;

    // Serves the socket from a child process running as "nobody" (root only); the child is
    // killed by stop().
    void start_as_nobody();

  private:
    void accept_loop();
    void serve(int fd, int number);
    CompanionReply answer(const CompanionRequest& req);

    std::filesystem::path root_;
    int listener_ = -1;
    pid_t child_ = -1;
    std::thread acceptor_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::thread> servers_;                                // guarded by mu_
    std::vector<int> open_fds_;                                       // guarded by mu_
    std::vector<CompanionRequest> seen_;                              // guarded by mu_
    std::map<std::string, std::deque<CompanionReply>> method_queue_;  // guarded by mu_
    std::map<std::string, std::deque<CompanionReply>> tool_queue_;    // guarded by mu_
    std::map<std::string, std::function<CompanionReply(const nlohmann::json&)>> tool_fn_;
    int connections_ = 0;  // guarded by mu_
    int tasks_ = 0;        // guarded by mu_
    bool stopping_ = false;
};

}  // namespace vantrel::peers

/*
 * Plays a companion browser on a Unix socket, speaking JSON-RPC with one message per line. The
 * constructor points the XDG variables at a private root, and start() writes the control and token
 * files there and listens. An accept thread gives each connection a thread running serve(), which
 * records every request and asks answer() for the reply. Tests steer replies through queues and
 * functions and read back what was seen, all under mu_. start_as_nobody() instead puts a silent
 * listener in a child process under another user id. stop() ends both kinds.
 */
#include "peers/companion_browser_stub.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vantrel::peers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serves as both the group id and the user id of the forked child.
constexpr uid_t kNobody = 65534;

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its closing zero byte, which the zeroed struct supplies. On
    // Linux sun_path has 108 bytes, so 107 characters fit.
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

int listen_at(const std::string& path) {
    // Built first, so a path that is too long throws before anything is removed or opened. The
    // unlink then clears a leftover socket file, which would make bind fail.
    const sockaddr_un addr = socket_address(path);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    }
    return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of a SIGPIPE that would end the process, and the rest is then dropped
// silently.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

CompanionReply CompanionReply::text(const std::string& text, bool is_error) {
    CompanionReply r;
    r.result = {{"content", json::array({{{"type", "text"}, {"text", text}}})},
                {"isError", is_error}};
    return r;
}

// The error travels as JSON text inside a normal result with isError set, not as a JSON-RPC error.
CompanionReply CompanionReply::tool_error(const std::string& code, const std::string& message,
                                          const json& details) {
    return text(json{{"code", code}, {"details", details}, {"message", message}}.dump(), true);
}

// The variables are set for the whole process and are not put back by the destructor. Build the
// stub before running code that looks them up.
CompanionBrowserStub::CompanionBrowserStub(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    fs::create_directories(data_dir());
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

CompanionBrowserStub::~CompanionBrowserStub() {
    stop();
}

fs::path CompanionBrowserStub::data_dir() const {
    return root_ / "data" / "Quorvane" / "Browser";
}

// The user id is part of the name: for uid 1000 it ends in "quorvane-browser-1000". The root's
// length counts toward the socket path limit.
std::string CompanionBrowserStub::channel() const {
    return (root_ / "run").string() + "/quorvane-browser-" + std::to_string(::getuid());
}

// The pid is that of the calling process, also when the forked child owns the socket.
json CompanionBrowserStub::control() const {
    return {{"pid", ::getpid()},
            {"version", "9.1.0"},
            {"protocol", 1},
            {"channel", channel()},
            {"startedAt", "2025-01-01T00:00:00Z"},
            {"deviceId", "dev-1"}};
}

// The stream is a temporary, so the file is flushed and closed before this returns.
void CompanionBrowserStub::write_control(const std::string& text) {
    std::ofstream(data_dir() / "control.json", std::ios::binary | std::ios::trunc) << text;
}

void CompanionBrowserStub::write_token(const std::string& text) {
    std::ofstream(data_dir() / "control.token", std::ios::binary | std::ios::trunc) << text;
}

void CompanionBrowserStub::start() {
    write_control(control());
    // The spaces and the line end are stored too, so a reader has to trim them to get the bare
    // token.
    write_token("  stub-token\r\n");
    listener_ = listen_at(channel());
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Needs the right to change user, normally root. Otherwise the child exits before listening and
// this throws. Nothing is recorded or answered in this mode.
void CompanionBrowserStub::start_as_nobody() {
    write_control(control());
    write_token("stub-token");
    const fs::path run = root_ / "run";
    fs::permissions(run, fs::perms::all);  // the child must be able to make its socket here
    // The path and address are prepared before the fork, so the child need not allocate memory.
    const std::string path = channel();
    const sockaddr_un addr = socket_address(path);
    ::unlink(path.c_str());
    // The child writes one byte once it listens, which lets the parent return only when connecting
    // can work.
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ == 0) {
        // Only system calls from here on: the parent has threads.
        ::close(ready[0]);
        // The group goes first, because after giving up the user id the process could no longer
        // change it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 16) != 0)
            ::_exit(4);
        (void)!::write(ready[1], "y", 1);
        // Accepts and drains one connection at a time without replying. The loop has no exit;
        // stop() kills the process.
        while (true) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            char buf[4096];
            while (::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child exits early, or the fork failed, no
    // writer is left and read returns 0 instead of blocking.
    const bool up = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!up) throw std::runtime_error("the nobody child did not listen");
}

// Works from the outside in: wake the connections, end the accept thread, join the servers, then
// remove the child. A second call returns at once, so the destructor may follow an explicit stop.
void CompanionBrowserStub::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        // Only shut down here, which wakes a blocked recv. Each serve() closes its own descriptor.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    // Once the accept thread has ended, no further server threads can be added, so the swap below
    // catches all of them.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> servers;
    {
        std::lock_guard lock(mu_);
        // Joined outside the lock, because serve() needs mu_ to record requests and to clean up
        // before it can end.
        servers.swap(servers_);
    }
    for (auto& t : servers) t.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

// Clients see their connection end, while the listener stays up and takes new ones.
void CompanionBrowserStub::drop_connections() {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void CompanionBrowserStub::accept_loop() {
    while (true) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // shut down
        }
        // The check and the registration share one lock, so a connection is either refused here or
        // listed in open_fds_ where stop() finds it.
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        const int number = ++connections_;
        open_fds_.push_back(fd);
        servers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

// Bytes gather in buf until a newline arrives, so a message may span several reads and one read
// may hold several. After "A\nB", A is handled and B waits for its newline.
void CompanionBrowserStub::serve(int fd, int number) {
    std::string buf;
    char chunk[4096];
    bool open = true;
    while (open) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while (open && (nl = buf.find('\n')) != std::string::npos) {
            const std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            json msg = json::parse(line, nullptr, false);
            // Such lines are skipped with no reply and are not recorded.
            if (msg.is_discarded() || !msg.is_object()) continue;
            CompanionRequest req{msg.value("method", ""), msg.value("params", json()),
                                 msg.value("id", json()), number};
            {
                // Recorded before the reply is chosen, so wait_requests() also sees requests that
                // are stalled or cut off.
                std::lock_guard lock(mu_);
                seen_.push_back(req);
            }
            cv_.notify_all();
            // Leaves before answer(), so a notification uses up no queued reply.
            if (req.id.is_null()) continue;  // a notification
            CompanionReply reply = answer(req);
            // Only this request goes unanswered; later ones on the same connection are still
            // served.
            if (reply.stall) continue;
            if (reply.close) {
                open = false;
                break;
            }
            // Sent exactly as given, with no newline added, so a test can send broken or partial
            // lines.
            if (!reply.raw.empty()) {
                write_all(fd, reply.raw);
                continue;
            }
            json out = {{"id", req.id}, {"jsonrpc", "2.0"}};
            if (reply.error)
                out["error"] = *reply.error;
            else
                out["result"] = reply.result;
            write_all(fd, out.dump() + "\n");
        }
    }
    // Unlisting and closing under one lock keeps stop() and drop_connections() from shutting down
    // a descriptor number that has since been reused.
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

// The first match wins: a reply queued for the method, the built-in handshake answers, a reply
// queued for the tool, the tool's function, then a default. A reply queued for "tools/call"
// therefore goes ahead of anything set for a single tool.
CompanionReply CompanionBrowserStub::answer(const CompanionRequest& req) {
    std::unique_lock lock(mu_);
    if (auto q = method_queue_.find(req.method); q != method_queue_.end() && !q->second.empty()) {
        CompanionReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    if (req.method == "quorvane/hello") return {json{{"protocolVersion", 1}}};
    if (req.method == "initialize") return {json::object()};
    if (req.method != "tools/call")
        return {nullptr, json{{"code", -32601}, {"message", "no such method"}}};
    const std::string tool = req.params.value("name", "");
    const json args = req.params.value("arguments", json::object());
    if (auto q = tool_queue_.find(tool); q != tool_queue_.end() && !q->second.empty()) {
        CompanionReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    if (auto fn = tool_fn_.find(tool); fn != tool_fn_.end()) {
        // Copied and called without the lock, so the function may block or use the stub's own
        // methods, and set_tool() may replace it meanwhile.
        auto f = fn->second;
        lock.unlock();
        return f(args);
    }
    if (tool == "task_start")
        return CompanionReply::text(json{{"taskId", "task-" + std::to_string(++tasks_)}}.dump());
    return CompanionReply::text("ok " + tool);
}

void CompanionBrowserStub::queue_method(const std::string& method, CompanionReply reply) {
    std::lock_guard lock(mu_);
    method_queue_[method].push_back(std::move(reply));
}

void CompanionBrowserStub::queue_tool(const std::string& tool, CompanionReply reply) {
    std::lock_guard lock(mu_);
    tool_queue_[tool].push_back(std::move(reply));
}

// Replaces any earlier function for the tool. Queued replies are still used first.
void CompanionBrowserStub::set_tool(const std::string& tool,
                                    std::function<CompanionReply(const json&)> fn) {
    std::lock_guard lock(mu_);
    tool_fn_[tool] = std::move(fn);
}

std::vector<CompanionRequest> CompanionBrowserStub::requests() const {
    std::lock_guard lock(mu_);
    return seen_;
}

// requests() takes mu_ itself, so it must not be held here.
std::vector<CompanionRequest> CompanionBrowserStub::tool_calls(const std::string& tool) const {
    std::vector<CompanionRequest> out;
    for (auto& r : requests())
        if (r.method == "tools/call" && r.params.value("name", "") == tool) out.push_back(r);
    return out;
}

int CompanionBrowserStub::connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

// Counts everything recorded so far, notifications included, and returns false after ten seconds.
bool CompanionBrowserStub::wait_requests(std::size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
}

}  // namespace vantrel::peers

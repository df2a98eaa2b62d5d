// How soon `vantrel --headless` ends after SIGTERM, against its own start in the same run
// (start to the first answered command), in four states:
// - nothing connected;
// - a page connected: the event stream open and an idle keep-alive connection;
// - a page connected after a turn against the stub model server;
// - a page connected while the start-up sign-in waits on an account service that accepts
//   and never answers (a refresh token in a private gnome-keyring).
// Each iteration is a new process with a new HOME; every exit must give code 0, and the next
// start must see every stored message with an intact database.
// A fifth case prints the threads and the resident memory of the program at rest after
// start, with the threads by name in its label.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core.hpp"
#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "platform/process.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantrel::e2e::Json;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void use_built_program() {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
}

// SIGTERM, then the time until the process has ended (through a pidfd, not a poll).
std::optional<double> time_exit(int pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    auto t0 = Clock::now();
    ::kill(pid, SIGTERM);
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 20000);
    double ms = ms_since(t0);
    ::close(fd);
    if (rc != 1) return std::nullopt;
    return ms;
}

// The stored messages and the database's own check, read after the program has ended.
struct Stored {
    long messages = -1;
    std::string integrity;
};
Stored read_database(const vantrel::e2e::PrivateHome& home) {
    Stored s;
    try {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        s.messages = db.execAndGet("SELECT COUNT(*) FROM messages").getInt64();
        s.integrity = db.execAndGet("PRAGMA integrity_check").getString();
    } catch (const std::exception& e) {
        s.integrity = e.what();
    }
    return s;
}

// A private session bus with an unlocked gnome-keyring that holds `refresh-token`, for the
// program's sign-in at start-up; ended with the object.
class PrivateKeyring {
  public:
    explicit PrivateKeyring(const std::string& refresh_token) {
        root_ = fs::temp_directory_path() / ("vantrel-bench-keyring-" + std::to_string(getpid()));
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        env_ = {{"HOME", (root_ / "home").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_DATA_HOME", (root_ / "home" / "data").string()}};
        vantrel::platform::ProcessSpec bus;
        bus.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
        bus.env_set = env_;
        auto b = vantrel::platform::Process::spawn(bus);
        if (!b) return;
        bus_.emplace(std::move(*b));
        auto address = bus_->read_line(vantrel::platform::OutStream::out, vantrel::rt::after(10s));
        if (!address || !*address) return;
        address_ = **address;
        env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", address_);

        vantrel::platform::ProcessSpec keyring;
        keyring.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
        keyring.env_set = env_;
        keyring.stdin_io = vantrel::platform::Io::pipe;
        keyring.stdout_io = vantrel::platform::Io::null;
        keyring.stderr_io = vantrel::platform::Io::null;
        auto k = vantrel::platform::Process::spawn(keyring);
        if (!k) return;
        keyring_.emplace(std::move(*k));
        (void)keyring_->write_stdin("bench");
        keyring_->close_stdin();

        // secret-tool waits for the keyring's name on the bus itself.
        vantrel::platform::ProcessSpec store;
        store.argv = {"secret-tool",
                      "store",
                      "--label=refresh-token",
                      "service",
                      "kr.quorvane.agent.desktop",
                      "account",
                      "refresh-token"};
        store.env_set = env_;
        store.stdin_io = vantrel::platform::Io::pipe;
        auto s = vantrel::platform::Process::spawn(store);
        if (!s) return;
        (void)s->write_stdin(refresh_token);
        s->close_stdin();
        auto done = s->collect(vantrel::rt::after(20s));
        ready_ = done && done->status.success();
    }
    ~PrivateKeyring() {
        keyring_.reset();
        bus_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    bool ready() const { return ready_; }
    const std::string& bus_address() const { return address_; }

  private:
    fs::path root_;
    Env env_;
    std::string address_;
    std::optional<vantrel::platform::Process> bus_;
    std::optional<vantrel::platform::Process> keyring_;
    bool ready_ = false;
};

// A page's idle keep-alive connection, as a browser tab holds one between requests: one
// request answered in full, then the connection stays open and quiet.
class KeepAlive {
  public:
    KeepAlive(const std::string& base_url, const std::string& cookie) {
        const std::string port = base_url.substr(base_url.rfind(':') + 1);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string request = "GET /__shell/init.js HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                    "\r\nCookie: " + cookie + "\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return;
        std::string got;
        char buf[4096];
        std::size_t want = std::string::npos;
        while (want == std::string::npos || got.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return;
            got.append(buf, static_cast<std::size_t>(n));
            auto end = got.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                static const std::regex length(R"(\r\n[Cc]ontent-[Ll]ength: *(\d+))");
                std::smatch m;
                std::string head = got.substr(0, end);
                if (!std::regex_search(head, m, length)) return;
                want = end + 4 + std::stoul(m[1]);
            }
        }
        ok_ = got.starts_with("HTTP/1.1 200");
    }
    ~KeepAlive() { ::close(fd_); }
    bool ok() const { return ok_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// A TCP listener that takes connections into its backlog and never reads or answers.
class SilentService {
  public:
    SilentService() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentService() {
        drop_callers();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool ok() const { return port_ != 0; }
    // Waits until the program has called; its connection is kept open and never answered.
    bool wait_for_caller(std::chrono::milliseconds bound) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        callers_.push_back(c);
        return true;
    }
    // Closes the calls of an earlier program, the answered and the still waiting ones.
    void drop_callers() {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            callers_.push_back(c);
        }
        for (int c : callers_) ::close(c);
        callers_.clear();
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> callers_;
};

// Start to the first answered command with nothing left connected afterwards: the launch
// address, the start-up script and app_info over one connection that is then closed.
struct BareStart {
    std::optional<vantrel::platform::Process> process;
    double start_ms = 0;
    std::string error;
};
BareStart start_bare(const vantrel::e2e::PrivateHome& home) {
    BareStart out;
    vantrel::platform::ProcessSpec spec;
    spec.argv = {vantrel::e2e::vantrel_binary().string(), "--headless"};
    spec.env_set = {{"HOME", home.home().string()},
                    {"XDG_RUNTIME_DIR", home.runtime().string()},
                    {"VANTREL_SECRET_STORE", "memory"}};
    spec.env_remove = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY",
                       "WAYLAND_DISPLAY"};
    spec.stderr_io = vantrel::platform::Io::inherit;
    auto t0 = Clock::now();
    auto p = vantrel::platform::Process::spawn(spec);
    if (!p) {
        out.error = p.error().message;
        return out;
    }
    out.process.emplace(std::move(*p));
    auto line = out.process->read_line(vantrel::platform::OutStream::out, vantrel::rt::after(20s));
    std::smatch m;
    static const std::regex re(
        R"(^Vantrel is running at http://127\.0\.0\.1:(\d+)(/\?launch=\S+)$)");
    std::string text = line && *line ? **line : "";
    if (!std::regex_match(text, m, re)) {
        out.error = "no ready line: " + text;
        return out;
    }
    {
        httplib::Client http("127.0.0.1", std::stoi(m[1]));
        auto launch = http.Get(m[2].str());
        std::string cookie;
        if (launch && launch->has_header("Set-Cookie")) {
            cookie = launch->get_header_value("Set-Cookie");
            cookie = cookie.substr(0, cookie.find(';'));
        }
        httplib::Headers h{{"Cookie", cookie}};
        auto init = http.Get("/__shell/init.js", h);
        std::string key;
        if (init) {
            auto at = init->body.find("\"key\":\"");
            if (at != std::string::npos) key = init->body.substr(at + 7, 20);
        }
        Json body = {{"cmd", "app_info"}, {"args", Json::object()}, {"key", key}};
        auto answer = http.Post("/__shell/invoke", h, body.dump(), "application/json");
        if (!answer || answer->status != 200 || !answer->body.starts_with("{\"ok\":"))
            out.error = "the first command was not answered";
    }
    out.start_ms = ms_since(t0);
    return out;
}

void report(benchmark::State& state, const std::vector<double>& starts,
            const std::vector<double>& exits) {
    state.counters["start_ms"] = median(starts);
    state.counters["exit_ms"] = median(exits);
    state.counters["exit_over_start"] = median(starts) > 0 ? median(exits) / median(starts) : 0;
}

void BM_ExitNothingConnected(benchmark::State& state) {
    use_built_program();
    std::vector<double> starts, exits;
    for (auto _ : state) {
        vantrel::e2e::PrivateHome home;
        auto started = start_bare(home);
        if (!started.error.empty()) {
            state.SkipWithError(started.error.c_str());
            break;
        }
        auto exit_ms = time_exit(started.process->pid());
        auto status = started.process->wait(vantrel::rt::after(20s));
        if (!exit_ms || !status || !status->success()) {
            state.SkipWithError("the program did not end with code 0 after SIGTERM");
            break;
        }
        starts.push_back(started.start_ms);
        exits.push_back(*exit_ms);
        state.SetIterationTime(*exit_ms / 1000.0);
    }
    report(state, starts, exits);
}
BENCHMARK(BM_ExitNothingConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

enum class Page { connected, after_turn, hanging_account };

// An agent on the Anthropic engine and its conversation "b0", before the first start.
void seed_agent_and_session(const vantrel::e2e::PrivateHome& home) {
    fs::create_directories(home.data_dir());
    auto db = vantrel::core::open_database(home.data_dir() / "agent.db");
    if (!db) return;
    vantrel::core::Db conn(std::move(*db));
    vantrel::store::Agent a;
    a.id = "scout";
    a.name = "Scout";
    a.color = "#000";
    a.priority = {"anthropic"};
    (void)vantrel::store::insert_agent(conn, a);
    vantrel::store::Session s;
    s.id = "b0";
    s.engine = "anthropic";
    s.agent_id = "scout";
    (void)vantrel::store::insert_session(conn, s);
}

void exit_with_page(benchmark::State& state, Page kind) {
    use_built_program();
    std::optional<vantrel::peers::StubModelServer> stub;
    std::optional<PrivateKeyring> keyring;
    std::optional<SilentService> account;
    Env env;
    if (kind == Page::after_turn) {
        stub.emplace();
        const Json message = vantrel::peers::StubModelServer::anthropic_message(
            Json::array({{{"type", "text"}, {"text", "Done."}}}), "end_turn",
            {{"input_tokens", 11}, {"output_tokens", 7}});
        stub->set_fallback("POST /v1/messages",
                           vantrel::peers::StubModelServer::anthropic_sse(
                               vantrel::peers::StubModelServer::anthropic_events(message)));
        env = {{"VANTREL_SECRET_STORE", "memory"},
               {"VANTREL_ENDPOINT_ANTHROPIC", stub->base_url()}};
    } else if (kind == Page::hanging_account) {
        keyring.emplace("rt-bench");
        account.emplace();
        if (!keyring->ready() || !account->ok()) {
            state.SkipWithError("no private keyring (dbus-daemon, gnome-keyring, secret-tool)");
            return;
        }
        env = {{"DBUS_SESSION_BUS_ADDRESS", keyring->bus_address()},
               {"QUORVANE_API_URL", account->url()}};
    } else {
        env = {{"VANTREL_SECRET_STORE", "memory"}};
    }
    std::vector<double> starts, exits;
    for (auto _ : state) {
        vantrel::e2e::PrivateHome home;
        if (account) account->drop_callers();
        long expected_messages = 0;
        std::optional<double> exit_ms;
        if (kind == Page::after_turn) seed_agent_and_session(home);
        {
            vantrel::e2e::HeadlessApp app(home, env);
            auto t0 = Clock::now();
            if (auto started = app.start(); !started) {
                state.SkipWithError(started.error().message.c_str());
                break;
            }
            starts.push_back(ms_since(t0));
            if (kind == Page::after_turn) {
                app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-bench"}});
                Json config = app.invoke("config_get").value;
                config["autoReflect"] = false;
                app.invoke("config_set", {{"config", config}});
                app.invoke("run_send", {{"sessionId", "b0"}, {"prompt", "Say done."}});
                if (!app.wait_event("finished", 1, 20s)) {
                    state.SkipWithError("the turn did not finish");
                    break;
                }
                expected_messages = 2;
            }
            // The page's commands and its idle keep-alive connection, used last just now.
            app.invoke("app_info");
            // The start-up work begins once the page has its first answer: the sign-in
            // request is out and waiting before the program is told to stop.
            if (account && !account->wait_for_caller(20s)) {
                state.SkipWithError("the start-up sign-in never called the account service");
                break;
            }
            KeepAlive idle(app.base_url(), app.cookie());
            if (!idle.ok()) {
                state.SkipWithError("no answer on a keep-alive connection");
                break;
            }
            exit_ms = time_exit(app.pid());
            auto code = app.stop();
            if (!exit_ms || !code || *code != 0) {
                state.SkipWithError("the program did not end with code 0 after SIGTERM");
                break;
            }
        }
        auto stored = read_database(home);
        if (stored.integrity != "ok" || stored.messages != expected_messages) {
            state.SkipWithError(("after the exit: integrity " + stored.integrity + ", " +
                                 std::to_string(stored.messages) + " messages")
                                    .c_str());
            break;
        }
        exits.push_back(*exit_ms);
        state.SetIterationTime(*exit_ms / 1000.0);
    }
    report(state, starts, exits);
}

void BM_ExitPageConnected(benchmark::State& state) {
    exit_with_page(state, Page::connected);
}
void BM_ExitAfterTurn(benchmark::State& state) {
    exit_with_page(state, Page::after_turn);
}
void BM_ExitAccountServiceHangs(benchmark::State& state) {
    exit_with_page(state, Page::hanging_account);
}
BENCHMARK(BM_ExitPageConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExitAfterTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExitAccountServiceHangs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The program's threads by name and its resident memory.
struct Footprint {
    std::map<std::string, int> threads;
    int total = 0;
    double rss_mb = 0;
};
Footprint footprint(int pid) {
    Footprint f;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) {
            ++f.threads[name];
            ++f.total;
        }
    }
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) f.rss_mb = std::stod(line.substr(6)) / 1024.0;
    return f;
}

// At rest: a page connected, the start-up work done (its tasks have ended).
void BM_RestingFootprint(benchmark::State& state) {
    use_built_program();
    std::vector<double> threads, rss;
    Footprint last;
    for (auto _ : state) {
        vantrel::e2e::PrivateHome home;
        vantrel::e2e::HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
        if (auto started = app.start(); !started) {
            state.SkipWithError(started.error().message.c_str());
            break;
        }
        // A page's first command: the start-up work that waits for it begins.
        app.invoke("app_info");
        auto until = Clock::now() + 20s;
        Footprint f = footprint(app.pid());
        while ((f.threads.count("startup-gate") || f.threads.count("startup-servic") ||
                f.threads.count("local-mcp")) &&
               Clock::now() < until) {
            std::this_thread::sleep_for(10ms);
            f = footprint(app.pid());
        }
        threads.push_back(f.total);
        rss.push_back(f.rss_mb);
        last = f;
        state.SetIterationTime(1e-3);
        (void)app.stop();
    }
    state.counters["threads"] = median(threads);  // goal: at most 24
    state.counters["rss_mb"] = median(rss);       // goal: at most 20
    std::string label;
    for (const auto& [name, n] : last.threads)
        label += (label.empty() ? "" : " ") + name + ":" + std::to_string(n);
    state.SetLabel(label);
}
BENCHMARK(BM_RestingFootprint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

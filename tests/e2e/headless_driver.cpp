/*
 * Starts a real vantrel process on a throwaway home and talks to it over HTTP as a page would.
 * start() has to come first: it reads the launch address from the program's output, then collects
 * the cookie and key that later commands carry. A second thread fills the event list, which it
 * shares with the waiting methods under mu_ and cv_, while commands go out on the caller's thread.
 * stop(), kill9() and the destructor cancel that stream and join its thread. The free functions
 * read process figures from /proc.
 */
#include "e2e/headless_driver.hpp"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/sse.hpp"
#include "util/random.hpp"

namespace vantrel::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr std::string_view kReady = "Vantrel is running at ";
constexpr const char* kProbe = "e2e-probe";
}  // namespace

fs::path vantrel_binary() {
    const char* bin = std::getenv("VANTREL_BIN");
    return bin ? fs::path(bin) : fs::path("vantrel");
}

PrivateHome::PrivateHome() {
    root = fs::temp_directory_path() / ("vantrel-e2e-" + util::uuid_v4());
    fs::create_directories(home());
    fs::create_directories(runtime());
    // Replaces the whole mode, so group and others lose access: XDG asks for 0700 on a runtime
    // folder.
    fs::permissions(runtime(), fs::perms::owner_all);
}

PrivateHome::~PrivateHome() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(root, ec);
}

fs::path PrivateHome::data_dir() const {
    // Holds only because spec() removes XDG_DATA_HOME, which leaves the default under HOME in
    // force.
    return home() / ".local" / "share" / "kr.quorvane.agent";
}

HeadlessApp::HeadlessApp(const PrivateHome& home,
                         std::vector<std::pair<std::string, std::string>> env)
    : home_(home), env_(std::move(env)) {}

HeadlessApp::~HeadlessApp() {
    // The thread must be joined before its std::thread member is destroyed, or the test process
    // terminates; cancelling first releases a reader still blocked in send().
    if (process_ && !process_->try_wait()) process_->kill_tree();
    stream_stop_.cancel();
    if (stream_.joinable()) stream_.join();
}

platform::ProcessSpec HeadlessApp::spec(std::vector<std::string> args) const {
    platform::ProcessSpec spec;
    // With launcher {"prlimit", "--"} the argv becomes prlimit, --, vantrel, args; with none,
    // vantrel comes first.
    spec.argv = launcher_;
    spec.argv.push_back(vantrel_binary().string());
    for (auto& a : args) spec.argv.push_back(std::move(a));
    spec.env_set = {{"HOME", home_.home().string()}, {"XDG_RUNTIME_DIR", home_.runtime().string()}};
    for (const auto& kv : env_) spec.env_set.push_back(kv);
    spec.env_remove = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY",
                       "WAYLAND_DISPLAY"};
    return spec;
}

Result<platform::Captured> HeadlessApp::run_another(const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout) const {
    auto process = VTRY(launch_another(args));
    return process.collect(rt::after(timeout));
}

Result<platform::Process> HeadlessApp::launch_another(const std::vector<std::string>& args) const {
    return platform::Process::spawn(spec(args));
}

Status HeadlessApp::start() {
    auto spec = this->spec({"--headless"});
    spec.stderr_io = platform::Io::inherit;
    // Stored before anything is read, so if a later step fails the destructor still finds the
    // process and kills it.
    process_.emplace(VTRY(platform::Process::spawn(spec)));

    std::string launch;
    // Other output before the ready line is skipped. The 20 s deadline is renewed for each line,
    // so it does not bound the whole loop.
    while (launch.empty()) {
        auto line = VTRY(process_->read_line(platform::OutStream::out, rt::after(20s)));
        if (!line) return fail(AppError::internal("vantrel ended before its ready line"));
        if (line->starts_with(kReady)) launch = line->substr(kReady.size());
    }
    base_ = launch.substr(0, launch.find("/?"));

    net::HttpClientRequest first;
    first.url = launch;
    auto landed = VTRY(http_.send(first));
    auto cookie = landed.head.header("Set-Cookie");
    if (!cookie) return fail(AppError::internal("the launch address gave no cookie"));
    // Drops the attributes: "name=value; Path=/" is sent back as "name=value".
    cookie_ = std::string(cookie->substr(0, cookie->find(';')));

    net::HttpClientRequest init;
    init.url = base_ + "/__shell/init.js";
    init.header("Cookie", cookie_);
    auto script = VTRY(http_.send(init));
    auto at = script.body.find("\"key\":\"");
    if (at == std::string::npos) return fail(AppError::internal("no key in init.js"));
    // The searched text is 7 characters long, so the key starts at + 7; exactly 20 characters are
    // taken, whatever follows.
    key_ = script.body.substr(at + 7, 20);

    // The thread reads base_ and cookie_ without a lock, so both must be final by now.
    stream_ = std::thread([this] { read_events(); });
    // The server may hold the stream's head until its first event: probe until one emitted
    // event has come through, so nothing published later can be missed.
    for (int i = 0; i < 100; ++i) {
        invoke("plugin:event|emit", {{"event", kProbe}, {"payload", Json::object()}});
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, 100ms, [&] { return probe_seen_; })) return {};
    }
    return fail(AppError::internal("no event came through the stream"));
}

// Runs on stream_ and blocks in send() while the stream is open. The buffer outlives each chunk,
// so an event split across two chunks is completed by the second.
void HeadlessApp::read_events() {
    net::SseBuffer buffer;
    net::HttpClientRequest req;
    req.url = base_ + "/__shell/events";
    req.header("Cookie", cookie_);
    req.cancel = stream_stop_;
    req.on_body = [this, &buffer](std::string_view chunk) {
        auto events = net::push_sse_bytes(buffer, chunk);
        if (events.empty()) return true;
        {
            std::lock_guard lock(mu_);
            for (const auto& e : events) {
                if (e.event == kProbe) {
                    probe_seen_ = true;
                } else if (e.event == "agent-event") {
                    // Parsing without exceptions stores a discarded value for malformed data; a
                    // throw leaving this thread would end the test process.
                    events_.push_back(Json::parse(e.data, nullptr, false));
                }
            }
        }
        cv_.notify_all();
        return true;
    };
    (void)http_.send(std::move(req));
}

Result<int> HeadlessApp::stop(int sig) {
    if (!process_) return 0;
    (void)process_->signal(sig);
    // If this wait fails, the stream is left open and the destructor does the kill and the join.
    auto status = VTRY(process_->wait(rt::after(20s)));
    stream_stop_.cancel();
    if (stream_.joinable()) stream_.join();
    // An exit code is returned as it is; death by signal 9 gives 128 + 9 = 137, as shells report
    // it.
    return status.code.value_or(128 + status.signal.value_or(0));
}

void HeadlessApp::kill9() {
    if (!process_) return;
    (void)process_->signal(SIGKILL);
    (void)process_->wait(rt::after(20s));
    stream_stop_.cancel();
    if (stream_.joinable()) stream_.join();
}

Answer HeadlessApp::invoke(const std::string& cmd, const Json& args) {
    return invoke_body(Json{{"cmd", cmd}, {"args", args}, {"key", key_}}.dump());
}

Answer HeadlessApp::invoke_text(const std::string& cmd, const std::string& args_text) {
    // The arguments are spliced in unparsed, since a Json object would keep just one of two equal
    // keys; cmd and the key still go through dump() for quoting.
    return invoke_body("{\"cmd\":" + Json(cmd).dump() + ",\"args\":" + args_text +
                       ",\"key\":" + Json(key_).dump() + "}");
}

Answer HeadlessApp::invoke_body(const std::string& message) {
    net::HttpClientRequest req;
    req.url = base_ + "/__shell/invoke";
    req.header("Cookie", cookie_);
    req.header("Origin", base_);
    req.json(message);
    auto got = http_.send(std::move(req));
    // A transport failure comes back as a plain text value, so callers cannot assume that a
    // rejection is an object.
    if (!got) return {false, got.error().message};
    Json body = Json::parse(got->body, nullptr, false);
    // Presence decides, not the value: {"ok":null} is a success. A body that is not JSON falls
    // through and is returned as raw text.
    if (body.is_object() && body.contains("ok")) return {true, body["ok"]};
    if (body.is_object() && body.contains("err")) return {false, body["err"]};
    return {false, got->body};
}

// The number after `field` on its line of /proc/<pid>/<file>; -1 when there is none.
static long proc_number(int pid, const char* file, std::string_view field) {
    // If the process is gone the stream fails to open and the loop never runs. atol skips the
    // padding and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
    return -1;
}

long resident_kib(int pid) {
    return proc_number(pid, "status", "VmRSS:");
}

long open_files_limit(int pid) {
    return proc_number(pid, "limits", "Max open files");
}

long open_files(int pid) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
    if (ec) return -1;
    long n = 0;
    // An error midway ends the loop with the count so far; -1 is only for a folder that cannot be
    // opened.
    for (; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

std::string HeadlessApp::command_request(const std::string& cmd, const Json& args) const {
    std::string body = Json{{"cmd", cmd}, {"args", args}, {"key", key_}}.dump();
    return "POST /__shell/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
           "\r\nCookie: " + cookie_ +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::vector<std::string> HeadlessApp::curl_command(const std::filesystem::path& ask,
                                                   const std::filesystem::path& out,
                                                   const std::string& rate) const {
    // --data-binary makes it a POST and keeps newlines intact. Only the cookie is added here, so
    // the file must already contain the key.
    return {"curl",
            "-sS",
            "--limit-rate",
            rate,
            "-o",
            out.string(),
            "-H",
            "Cookie: " + cookie_,
            "-H",
            "Content-Type: application/json",
            "--data-binary",
            "@" + ask.string(),
            base_ + "/__shell/invoke"};
}

std::string HeadlessApp::events_request() const {
    return "GET /__shell/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
           "\r\nCookie: " + cookie_ + "\r\n\r\n";
}

std::uint16_t HeadlessApp::port() const {
    // The last colon is the port's, the first being the scheme's. Before start() base_ is empty
    // and the result is 0.
    auto colon = base_.rfind(':');
    return colon == std::string::npos
               ? 0
               : static_cast<std::uint16_t>(std::strtoul(base_.c_str() + colon + 1, nullptr, 10));
}

std::vector<Json> HeadlessApp::agent_events() const {
    std::lock_guard lock(mu_);
    return events_;
}

bool HeadlessApp::wait_events(const std::function<bool(const std::vector<Json>&)>& done,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // `done` runs with mu_ held, so it must not call agent_events() or another wait on this
    // object. It is tested before sleeping, so events already there count.
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
}

std::optional<std::size_t> HeadlessApp::wait_event(const std::string& type, std::size_t nth,
                                                   std::chrono::milliseconds timeout) const {
    std::optional<std::size_t> found;
    wait_events(
        [&](const std::vector<Json>& events) {
            std::size_t seen = 0;
            for (std::size_t i = 0; i < events.size(); ++i) {
                // Counting starts at the first event since start(): for types a, b, a, the second
                // "a" gives index 2. An nth of 0 never matches and waits out the timeout.
                if (events[i]["event"].value("type", "") == type && ++seen == nth) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

}  // namespace vantrel::e2e

// Time from starting `vantrel --headless` on an empty data folder to the answer of its
// first command (launch address, start-up script, one invoke); the page load is not part
// of it. Each iteration is a new process with a new HOME.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// The caller owns both: it has to end and reap the process and close the read end of its stdout
// pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start(const fs::path& home) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        // With these unset, the XDG defaults fall under the new HOME, and the caller's own folders
        // do not leak in.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("DISPLAY");
        execl(VANTREL_BINARY, VANTREL_BINARY, "--headless", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    // While the parent held this write end, read_line would never see end of file from a child
    // that died early.
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads byte by byte, so nothing after the newline is taken from the pipe. End of file or an error
// returns what has come so far.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

void BM_ColdStartToFirstCommand(benchmark::State& state) {
    fs::path root = fs::temp_directory_path() / ("vantrel-bench-" + std::to_string(getpid()));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path home = root / std::to_string(n++);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        state.ResumeTiming();

        Child c = start(home);
        std::string line = read_line(c.out);
        // The matches point into line, which must stay alive and unchanged while m is used.
        std::smatch m;
        static const std::regex re(
            R"(^Vantrel is running at http://127\.0\.0\.1:(\d+)(/\?launch=\S+)$)");
        if (!std::regex_match(line, m, re)) {
            state.SkipWithError(("no ready line: " + line).c_str());
            break;
        }
        int port = std::stoi(m[1]);
        httplib::Client http("127.0.0.1", port);
        auto launch = http.Get(m[2].str());
        std::string cookie;
        if (launch && launch->has_header("Set-Cookie")) {
            cookie = launch->get_header_value("Set-Cookie");
            // Keeps only the name and value: "a=b; Path=/" becomes "a=b". Without a semicolon the
            // whole value stays.
            cookie = cookie.substr(0, cookie.find(';'));
        }
        httplib::Headers h{{"Cookie", cookie}};
        auto init = http.Get("/__shell/init.js", h);
        std::string key;
        if (init) {
            auto at = init->body.find("\"key\":\"");
            // 7 is the length of the searched text "key":" with its quotes, so the copy starts at
            // the key's first character and takes up to 20.
            if (at != std::string::npos) key = init->body.substr(at + 7, 20);
        }
        nlohmann::json body = {
            {"cmd", "app_info"}, {"args", nlohmann::json::object()}, {"key", key}};
        auto answer = http.Post("/__shell/invoke", h, body.dump(), "application/json");
        bool ok = answer && answer->status == 200 && answer->body.starts_with("{\"ok\":");

        state.PauseTiming();
        kill(c.pid, SIGTERM);
        // Waiting reaps the child and makes sure it has ended before its home folder is removed.
        waitpid(c.pid, nullptr, 0);
        close(c.out);
        fs::remove_all(home);
        state.ResumeTiming();
        // Checked after the teardown, so an unanswered command still leaves no process or home
        // folder behind.
        if (!ok) {
            state.SkipWithError("the first command was not answered");
            break;
        }
    }
    fs::remove_all(root);
}

BENCHMARK(BM_ColdStartToFirstCommand)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

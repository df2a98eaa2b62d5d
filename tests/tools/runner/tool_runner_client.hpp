// Drives the tool_runner test executable from a test: writes the fixture into a private
// folder, starts the runner on it and exchanges one JSON line at a time.
//
// Include as "tools/runner/tool_runner_client.hpp".
//
//   ToolRunner r({{"workdir", dir}});
//   auto a = r.tool("shell", {{"command", "echo hi"}});   // {"text": "hi", "isError": false}
//   auto c = r.ask({{"command", "bg_list"}});              // {"ok": []}
//   r.finish();                                            // end of input: the exit sweep
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

#ifndef VANTREL_TOOL_RUNNER
#error "VANTREL_TOOL_RUNNER must name the tool_runner executable"
#endif

namespace vantrel::testing {

class ToolRunner {
  public:
    // `fixture` is written as is; "workdir" defaults to a private folder (see workdir()).
    // The runner starts in dir(), with `env` set on top of the test's environment.
    explicit ToolRunner(nlohmann::json fixture = nlohmann::json::object(),
                        std::vector<std::pair<std::string, std::string>> env = {}) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tool-runner-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "work");
        if (!fixture.contains("workdir")) fixture["workdir"] = (dir_ / "work").string();
        const auto path = dir_ / "fixture.json";
        std::ofstream(path) << fixture.dump();
        platform::ProcessSpec spec;
        spec.argv = {VANTREL_TOOL_RUNNER, path.string()};
        spec.stdin_io = platform::Io::pipe;
        spec.stderr_io = platform::Io::inherit;
        spec.cwd = dir_;
        spec.env_set = std::move(env);
        auto p = platform::Process::spawn(spec);
        if (!p) throw std::runtime_error("tool_runner did not start: " + p.error().message);
        proc_.emplace(std::move(*p));
    }
    ~ToolRunner() {
        proc_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ToolRunner(const ToolRunner&) = delete;
    ToolRunner& operator=(const ToolRunner&) = delete;

    // One request, its answer; a runner that stays silent past `limit` fails the call.
    nlohmann::json ask(const nlohmann::json& request,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return nlohmann::json::parse(ask_line(request, limit));
    }
    // The answer line as the runner wrote it (for key order).
    std::string ask_line(const nlohmann::json& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto deadline = rt::after(limit);
        if (!proc_->write_stdin(request.dump() + "\n", deadline))
            throw std::runtime_error("tool_runner input closed");
        auto line = proc_->read_line(platform::OutStream::out, deadline);
        if (!line || !*line) throw std::runtime_error("tool_runner gave no answer");
        return **line;
    }

    nlohmann::json tool(const std::string& name, nlohmann::json args,
                        std::optional<int> cancel_after_ms = std::nullopt) {
        nlohmann::json req = {{"tool", name}, {"args", std::move(args)}};
        if (cancel_after_ms) req["cancelAfterMs"] = *cancel_after_ms;
        return ask(req);
    }

    // Closes the input (the runner then stops its background processes) and waits for the
    // exit code; -1 when it does not end within `limit`.
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        proc_->close_stdin();
        auto st = proc_->wait(rt::after(limit));
        if (!st || !st->code) return -1;
        return *st->code;
    }

    pid_t pid() const { return proc_->pid(); }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path workdir() const { return dir_ / "work"; }

  private:
    std::filesystem::path dir_;
    std::optional<platform::Process> proc_;
};

}  // namespace vantrel::testing

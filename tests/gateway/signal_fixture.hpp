// A Core whose data folder holds the fake signal-cli as <jre>/bin/java, a private runtime
// folder for the socket, and readers of what the fake logged.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/signal_daemon.hpp"
#include "gateway/signal_gateway.hpp"
#include "gateway_fixture.hpp"

namespace vantrel::gateway::testing {

namespace fs = std::filesystem;

// Gives a Signal test its own runtime folder, short loop timings and an installed gateway, and
// takes them down again afterwards. The fake is steered and watched through files beside its
// executable: fake.json scripts it, fake.inbox feeds it envelopes, and fake.log holds prefixed
// lines that the readers turn into requests, argument lists and process ids. install_fake comes
// before the other writers, because it creates the folder they write into.
struct SignalFixture : GatewayFixture {
    fs::path runtime;

    SignalFixture() {
        runtime = core().data_dir.parent_path() / ("rt-" + util::hex_encode(util::random_bytes(4)));
        set_signal_runtime_dir(runtime);
        // stop_signal_for_exit makes later starts fail, so a test that used it would otherwise
        // block the next one in the same process.
        allow_signal_starts();
        set_signal_loop_timing({std::chrono::milliseconds(100), std::chrono::milliseconds(200)});
        install_signal_gateway();
    }
    ~SignalFixture() override {
        // The loop starts a new daemon when one dies, so it is stopped before the daemon. The base
        // destructor runs only after this one, too late for that order.
        stop_gateway(core(), "signal");
        stop_signal_daemon();
        set_signal_loop_timing({});
        set_signal_runtime_dir(std::nullopt);
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(runtime, ec);
    }

    fs::path bin() const { return run.core->data_dir / "signal" / "jre" / "jdk-25-jre" / "bin"; }

    // The fake as the installed Java runtime, an empty lib folder and version.txt.
    void install_fake(const nlohmann::json& script = nlohmann::json::object()) {
        fs::create_directories(bin());
        fs::copy_file(FAKE_SIGNAL_CLI, bin() / "java", fs::copy_options::overwrite_existing);
        fs::create_directories(core().data_dir / "signal" / "cli" / "signal-cli-0.13.22" / "lib");
        std::ofstream(core().data_dir / "signal" / "cli" / "signal-cli-0.13.22" / "lib" /
                      "signal-cli-0.13.22.jar");
        std::ofstream(core().data_dir / "signal" / "cli" / "version.txt") << "0.13.22";
        script_fake(script);
    }
    void script_fake(const nlohmann::json& script) {
        std::ofstream(bin() / "fake.json", std::ios::trunc) << script.dump();
    }
    // Pushes an envelope as a "receive" notification of the running fake.
    void push_envelope(const nlohmann::json& envelope) {
        // dump() without an indent writes no line breaks, so one envelope is one line.
        std::ofstream(bin() / "fake.inbox", std::ios::app) << envelope.dump() << "\n";
    }
    // The prefix must be followed by a space and is cut off: "pid 41" gives "41". A log that does
    // not exist yet gives an empty list.
    std::vector<std::string> log_lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::ifstream in(bin() / "fake.log");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix + " ", 0) == 0) out.push_back(line.substr(prefix.size() + 1));
        return out;
    }
    std::vector<nlohmann::json> requests(const std::string& method = "") const {
        std::vector<nlohmann::json> out;
        for (auto& l : log_lines("request")) {
            // Tests poll while the fake writes, so a half-written line is skipped instead of
            // throwing.
            auto j = nlohmann::json::parse(l, nullptr, false);
            if (!j.is_discarded() && (method.empty() || j.value("method", "") == method))
                out.push_back(j);
        }
        return out;
    }
    std::vector<nlohmann::json> argvs() const {
        std::vector<nlohmann::json> out;
        for (auto& l : log_lines("argv")) out.push_back(nlohmann::json::parse(l));
        return out;
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        for (auto& l : log_lines("pid")) out.push_back(static_cast<pid_t>(std::stol(l)));
        return out;
    }
    static bool alive(pid_t pid) {
        if (::kill(pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // Signal 0 also succeeds for a zombie, so the state letter decides. In "41 (java) Z 1" the
        // last parenthesis is at index 8 and the state at 10; searching from the end copes with a
        // name that holds parentheses itself.
        auto close = s.rfind(')');
        return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
    }
};

}  // namespace vantrel::gateway::testing

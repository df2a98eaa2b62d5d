// Installing a coding CLI or running the sign-in of one of its accounts from the window: one
// child per CLI at a time, its output passed on as "cli-setup" events as it comes, a code
// typed by the user handed to its input, and Cancel.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::cli {

inline constexpr int kInstallTimeoutSec = 900;
inline constexpr int kLoginTimeoutSec = 600;
inline constexpr int kReaderWaitSec = 3;
inline constexpr int kInputWriteTimeoutSec = 5;
inline constexpr std::size_t kOutputTailLines = 6;
inline constexpr std::size_t kSetupCodeMaxBytes = 4096;

// npm packages an install puts into ~/.local, pinned so that npm checks each tarball
// against the registry's integrity hash.
inline constexpr const char* kClaudePackage = "@anthropic-ai/claude-code@2.1.348";
inline constexpr const char* kCodexPackage = "@openai/codex@0.177.3";
inline constexpr const char* kOpencodePackage = "@opencode/cli@2.2.5";

// "claude", "codex" or "opencode"; VALIDATION_ERROR "Unknown CLI" for anything else.
Result<std::string> parse_setup_cli(std::string_view cli);

// The first https address of a cleaned output line, without trailing ".,;".
std::optional<std::string> find_login_url(std::string_view line);

// "exit code: 2", "signal: 9 (SIGKILL)".
std::string setup_exit_text(const platform::ExitStatus& status);

// The last output lines of one setup, shared by its readers and its runner.
class OutputTail {
  public:
    void append(std::string line);
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;  // guarded by mu_, newest last
};

// Runs one step ("install" or "login") to its end; account none means "default". Answers
// only once the child has ended; publishes "cli-setup" events meanwhile.
Status run_cli_setup(core::Core& core, std::string_view cli, std::string_view step,
                     const std::optional<std::string>& account);

// Hands one trimmed line to a running sign-in's input.
Status cli_setup_input(std::string_view cli, std::string_view text);

// Asks the running setup of a CLI to stop; false when none runs.
Result<bool> cli_setup_cancel(std::string_view cli);

}  // namespace vantrel::cli

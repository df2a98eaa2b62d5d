// What every CLI driver does with its child the same way: the sink of the run's events and
// tool records, the error stream read on a task of its own, and one attempt's child run from
// start to exit, the prompt written and each output line handed to the driver's reader.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/events.hpp"
#include "core/run_context.hpp"
#include "platform/process.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::cli {

inline constexpr std::size_t kToolSummaryChars = 160;
inline constexpr std::size_t kToolOutputChars = 4000;
inline constexpr std::size_t kErrorTextBytes = 4000;

// Where a reader's events and tool records go.
class CliEvents {
  public:
    virtual ~CliEvents() = default;
    virtual void publish(core::AgentEvent event) = 0;
    // A finished tool call: "<name>: <summary>" and {"cliTool": {...}}.
    virtual void store_tool(const std::string& content, const nlohmann::json& payload) = 0;
};

// Events go to the run, tool records into its conversation (a failure to store is ignored).
class RunEvents final : public CliEvents {
  public:
    RunEvents(core::Core& core, const core::ToolContext& ctx) : core_(core), ctx_(ctx) {}
    void publish(core::AgentEvent event) override;
    void store_tool(const std::string& content, const nlohmann::json& payload) override;

  private:
    core::Core& core_;
    const core::ToolContext& ctx_;
};

// {"cliTool": {name, summary, output, isError}}.
nlohmann::json cli_tool_payload(const std::string& name, const std::string& summary,
                                const std::string& output, bool is_error);

// How a child ended once its output was read.
struct ChildEnd {
    platform::ExitStatus status;
    std::string error_text;  // at most about 4,000 bytes of its error lines
};

// Gets each line of standard output; false ends the child's tree at once.
using CliLineHandler = std::function<bool(std::string_view line)>;

struct CliChildOptions {
    std::string display;         // "Codex": "Could not start Codex: <error>"
    bool clean_error_lines = false;  // error lines through clean_terminal_line
};

// Starts `spec`, writes `input` and closes standard input, reads standard output line by
// line (a read error or invalid UTF-8 ends it as its end does) while the error stream is
// collected beside it, then waits for the exit. Stop (the context's token) ends the
// child's whole tree and gives CANCELLED. CLI_START_FAILED when it cannot start.
Result<ChildEnd> run_cli_child(platform::ProcessSpec spec, std::string_view input,
                               const core::ToolContext& ctx, const CliChildOptions& options,
                               const CliLineHandler& on_line);

// Empty or white space only (Unicode), with a fast path for ASCII.
bool blank_text(std::string_view s);

}  // namespace vantrel::cli

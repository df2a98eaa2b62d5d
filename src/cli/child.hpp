// What every CLI driver does with its child the same way: the sink of the run's events and
// tool records, the error stream read on a task of its own, and one attempt's child run from
// start to exit, the prompt written and each output line handed to the driver's reader.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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
    // The CLI gave its answer and still ran: it went on as a background process of the
    // session (or was ended when nothing could take it), and `status` is not its exit.
    bool left_running = false;
};

// What a driver makes of one line of standard output.
enum class LineVerdict {
    read_on,   // the turn goes on
    stop,      // ends the child's tree at once (a usage limit the CLI would only retry)
    answered,  // the CLI has given the turn's answer: nothing it prints later changes it
};
using CliLineHandler = std::function<LineVerdict(std::string_view line)>;

struct CliChildOptions {
    std::string display;             // "Codex": "Could not start Codex: <error>"
    bool clean_error_lines = false;  // error lines through clean_terminal_line
    // How the session's background processes list a CLI that answered and runs on.
    std::function<std::string()> left_running_name;
    // Takes the output of such a CLI and gives back the stream its background process
    // captures instead; without it that process reads the output itself.
    std::function<platform::PipeReader(platform::PipeReader out, const platform::Process& child)>
        follow_left_running;
};

// How long a CLI that has given its answer may take to end by itself; after that it goes on
// as a background process and the turn ends.
inline constexpr std::chrono::milliseconds kAnswerGrace{1000};
// How long a CLI may run on after a line of its output that cannot be read (not UTF-8):
// nothing it prints is read any more, so the turn's outcome is known.
inline constexpr std::chrono::milliseconds kUnreadableGrace{2000};

// Starts `spec`, writes `input` and closes standard input, reads standard output line by
// line while the error stream is collected beside it, then waits for the exit. Once a line
// is `answered`, the child has kAnswerGrace to end; one that runs on is handed, with its
// output streams, to the left-running adopter. After a line that is not valid UTF-8 (or a
// failed read) no further line is handled: the rest of the output is read and dropped, and
// a child still running after kUnreadableGrace has its tree ended. Stop (the context's
// token) ends the child's whole tree and gives CANCELLED, or, once the answer is in, the
// end as it stands. CLI_START_FAILED when it cannot start.
Result<ChildEnd> run_cli_child(platform::ProcessSpec spec, std::string_view input,
                               const core::ToolContext& ctx, const CliChildOptions& options,
                               const CliLineHandler& on_line);

// A CLI child that gave its answer and still runs (a background task it started keeps it
// alive), with what is left of its output.
struct LeftRunningChild {
    platform::Process process;
    std::optional<platform::PipeReader> out;
    std::optional<platform::PipeReader> err;
    std::string name;  // what the list of background processes shows
    std::optional<std::filesystem::path> cwd;
    std::string session_id;
};
// Takes such a child over as a background process of its session, or ends it. Installed
// once by the program; without one the child's tree is ended.
using LeftRunningAdopter = std::function<void(LeftRunningChild child)>;
void install_left_running_adopter(LeftRunningAdopter adopter);

// Empty or white space only (Unicode), with a fast path for ASCII.
bool blank_text(std::string_view s);

}  // namespace vantrel::cli

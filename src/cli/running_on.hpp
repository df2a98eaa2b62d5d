// A coding CLI that gave its turn's answer and runs on (a task it started in the background
// keeps it alive): what it prints after the answer, read line by line once the turn has kept
// its answer, while the background process it became shows the same output. A turn that
// resumes the CLI session such a CLI writes ends that CLI first, so that one process at a
// time writes a CLI session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::cli {

// Where the later turns of a CLI go: the conversation and agent of the turn whose answer was
// kept, its engine key, and the CLI session that answer came from.
struct LaterTarget {
    std::shared_ptr<core::Core> core;
    std::string session_id;
    std::string agent_id;
    std::string engine_key;
    std::string cli_session;
};

using LaterLineHandler = std::function<void(std::string_view line)>;
// Makes the handler of the lines for a target (the driver knows its CLI's output).
using LaterHandlerMaker = std::function<LaterLineHandler(const LaterTarget& target)>;

struct RunningOnState;  // shared with the task that reads the output

class RunningOn {
  public:
    // `quit` ends the reading: what was printed by then is still handled.
    RunningOn(std::string session_id, rt::CancelToken quit, LaterHandlerMaker make_handler);
    // Starts what was not started yet with no target: the output is only passed on.
    ~RunningOn();
    RunningOn(const RunningOn&) = delete;
    RunningOn& operator=(const RunningOn&) = delete;

    // A line printed after the answer while the turn still read the output.
    void queue(std::string line);
    // Takes the output of a CLI that is handed on as a background process, and gives back
    // the stream that process captures instead. `cli_session` is the CLI session it writes.
    platform::PipeReader follow(platform::PipeReader out, const platform::Process& child,
                                std::string cli_session);
    // The turn is done with its answer: the queued lines, then the output, go to the target's
    // handler; with none, the output is only passed on.
    void start(std::optional<LaterTarget> target);
    // Nothing queued and nothing followed.
    bool empty() const;

  private:
    std::shared_ptr<RunningOnState> st_;
    LaterHandlerMaker make_handler_;
    bool started_ = false;
};

// How long ending a CLI that runs on waits for it to end, and then for what it printed to be
// handled.
inline constexpr std::chrono::seconds kRunningOnEndWait{2};

// Ends each CLI of conversation `session_id` that runs on writing CLI session `cli_session`:
// the CLI process alone, so the tasks it started run on in their background process. Waits
// until what it printed before it ended was handled. CANCELLED on `cancel`.
Status end_running_on(std::string_view session_id, std::string_view cli_session,
                      const rt::CancelToken& cancel);

}  // namespace vantrel::cli

// The one entry through which a user message becomes agent work: checks, the session claim,
// the stored user message, then each addressed agent's turn, and the "finished" event.
// The window's run_send task, the chat gateways, the schedule loop and remote control use it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_context.hpp"
#include "rt/cancel.hpp"
#include "store/agents.hpp"
#include "store/attachments.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
struct Db;
}  // namespace vantrel::core

namespace vantrel::run {

inline constexpr std::size_t kMaxPromptChars = 100'000;
inline constexpr const char* kMessageEmpty = "Message is empty";
inline constexpr const char* kMessageTooLong = "Message is too long (max 100,000 characters)";

struct RunMessageRequest {
    std::string session_id;
    std::string prompt;               // as the user wrote it, not trimmed
    std::vector<std::string> agents;  // addressed agent ids, in order; may be empty
    std::vector<store::Attachment> attachments;
    std::shared_ptr<const core::EventObserver> observer;  // gateways, remote control
    bool attended = true;                                 // false for scheduled runs
    // The window follows a run only through its events: a run that fails before its first
    // event then reports the error as a "notice" and a "finished" {error} (a lost claim only
    // as the notice, since the session's other run goes on). Other callers read the result.
    bool report_early_failures = false;
    // The session's token when the caller has claimed the session already (the window's
    // send claims it before it answers); the run then owns the claim and releases it however
    // it ends, also when it fails before it starts.
    std::optional<rt::CancelToken> claimed;
};

// The text of the last agent's answer, or the last error (CANCELLED when stopped).
Result<std::string> run_agent_message(const std::shared_ptr<core::Core>& core,
                                      RunMessageRequest request);

class MessageRun;

// A run that holds its session's claim and has stored the user message (with the session's
// new title, agent and time, in one transaction), but has run no agent yet: what the
// window's send acknowledges. Dropped without going on, it releases the claim.
class StartedRun {
  public:
    explicit StartedRun(std::unique_ptr<MessageRun> run);
    StartedRun(StartedRun&&) noexcept;
    StartedRun& operator=(StartedRun&&) noexcept;
    ~StartedRun();
    // "started", each addressed agent's turn and "finished": the rest of run_agent_message.
    Result<std::string> go() &&;

  private:
    std::unique_ptr<MessageRun> run_;
};

// The steps of run_agent_message up to the stored user message, on the calling thread;
// a failure is reported and answered as run_agent_message reports and answers it.
Result<StartedRun> start_run_message(const std::shared_ptr<core::Core>& core,
                                     RunMessageRequest request);

// The agent of that id, else the first agent; NO_AGENT 409 when there is none.
Result<store::Agent> resolve_agent(core::Db& db, const std::optional<std::string>& agent_id);

}  // namespace vantrel::run

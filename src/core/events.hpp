// The events of an agent run and their one publisher: live task bookkeeping, the window's
// "agent-event", then the run's observer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/run_context.hpp"

namespace vantrel::core {

struct Core;

inline constexpr const char* kAgentEventName = "agent-event";

namespace ev {
struct Started {
    std::string engine;
    std::optional<std::string> model;
};
struct SkippedEngine {
    std::string engine;
    std::string reason;
};
struct Engine {
    std::string agent_id;
    std::string engine;
    std::vector<SkippedEngine> skipped;
};
struct Text {
    std::string text;
};
struct TextDelta {
    std::string delta;
};
struct ToolStart {
    std::string id;
    std::string name;
    std::string summary;
};
struct ToolEnd {
    std::string id;
    std::string output;
    bool is_error = false;
};
struct Approval {
    std::string approval_id;
    std::string tool;
    std::string summary;
};
struct ApprovalResolved {
    std::string approval_id;
    bool approved = false;
};
struct Usage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<std::int64_t> credits;
    std::optional<double> cost_usd;  // written as null unless finite
};
struct Notice {
    std::string code;
    std::string message;
};
struct Compacted {};
struct Refresh {};
struct Speaker {
    std::string agent_id;
    std::string name;
};
struct Finished {
    std::string status;  // done, error, cancelled
    std::string text;
};
}  // namespace ev

struct AgentEvent {
    using Kind = std::variant<ev::Started, ev::Engine, ev::Text, ev::TextDelta, ev::ToolStart,
                              ev::ToolEnd, ev::Approval, ev::ApprovalResolved, ev::Usage,
                              ev::Notice, ev::Compacted, ev::Refresh, ev::Speaker, ev::Finished>;
    Kind kind;

    template <typename T>
    requires std::is_constructible_v<Kind, T&&> AgentEvent(T&& v) : kind(std::forward<T>(v)) {}

    // "started", "engine", "text", "textDelta", ...
    std::string_view type() const;
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
};

// The event object: "type" first, then its payload keys in order; compact JSON.
std::string agent_event_json(const AgentEvent& event);
// {"sessionId":...,"event":{...}}, compact.
std::string agent_event_payload(std::string_view session_id, const AgentEvent& event);
// The same payload written into `out`, which is cleared first (its capacity is kept).
void write_agent_event_payload(std::string& out, std::string_view session_id,
                               const AgentEvent& event);

// Updates the session's live task, emits "agent-event" to every window, then calls the
// run's observer. Never fails towards the caller; writes the task and a sample at once on
// "approval" and "approvalResolved".
void publish_agent_event(Core& core, const RunContext& ctx, AgentEvent event);
// Publishes the streamed pieces of one reply of a run, each as publish_agent_event would
// publish ev::TextDelta{piece}: the payload's fixed head is written once, the payload goes
// through a buffer it keeps, and the event object is made only when the run has an
// observer. `core` and `ctx` outlive it; one thread at a time publishes.
class TextDeltaPublisher {
  public:
    TextDeltaPublisher(Core& core, const RunContext& ctx);
    void publish(std::string_view delta);

  private:
    Core& core_;
    const RunContext& ctx_;
    std::string head_;     // {"sessionId":...,"event":{"type":"textDelta","delta":
    std::string payload_;  // the last payload, kept for its room
};

// Whitespace collapsed to single blanks; over n characters: the first n and "…".
std::string clip_text(std::string_view text, std::size_t n);
// "mcp__github__create_issue", "Open an issue" -> "github · create_issue · Open an issue".
std::string step_label(std::string_view name, std::string_view summary);

}  // namespace vantrel::core

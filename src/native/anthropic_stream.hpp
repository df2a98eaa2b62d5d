// Assembly of an Anthropic Messages event stream into one reply document.
// Engine-internal: holds JSON values, so it includes the full JSON header.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/app_error.hpp"

namespace vantrel::native {

using TextSink = std::function<void(std::string_view)>;

// What one streamed reply has delivered so far; every field starts empty.
struct AnthropicStreamState {
    nlohmann::json message = nlohmann::json::object();
    std::map<std::uint64_t, nlohmann::json> blocks;  // by the events' "index"
    std::map<std::uint64_t, std::string> partial_inputs;
    nlohmann::json usage = nlohmann::json::object();
    std::optional<std::string> stop_reason;
    std::optional<std::int64_t> credits_charged;
    std::optional<std::pair<std::uint16_t, nlohmann::json>> error;  // status, whole event
};

// Applies one event's data; calls `on_text` with each reply-text piece. Never fails.
void apply_anthropic_stream_event(AnthropicStreamState& state, const TextSink& on_text,
                                  std::string_view data);
// Appends `piece` to the string member `name` of `block` (a non-string member is replaced).
void append_text_field(nlohmann::json& block, const std::string& name, std::string_view piece);
// HTTP-like status of an in-stream error event's "/error/type".
std::uint16_t anthropic_error_status(const nlohmann::json& event);
// At the end of the body: the error event's error, the early-end error, or the reply
// document in the non-streamed Messages form.
Result<nlohmann::json> finish_anthropic_stream(AnthropicStreamState&& state);

inline constexpr std::string_view kStreamEndedEarly =
    "The model stream ended before the reply finished";

}  // namespace vantrel::native

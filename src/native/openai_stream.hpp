// Assembly of an OpenAI-compatible chat-completions chunk stream into one reply document.
// Engine-internal: holds JSON values, so it includes the full JSON header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/app_error.hpp"

namespace vantrel::native {

struct StreamedToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // raw JSON text, joined in arrival order
};

struct OpenAiStreamState {
    std::string text;
    std::optional<std::string> finish_reason;
    std::optional<nlohmann::json> usage;  // last non-null "usage"
    std::map<std::uint64_t, StreamedToolCall> tool_calls;
    bool done = false;  // "[DONE]" seen
};

// Applies one event's data; answers the reply-text piece it carried, if any.
std::optional<std::string> apply_openai_stream_delta(OpenAiStreamState& state,
                                                     std::string_view data);
// The reply document in the non-streamed chat-completions form, or the early-end error.
// Tool calls that never received an id get a generated unique one, so that their results
// can still be paired with them.
Result<nlohmann::json> finish_openai_stream(OpenAiStreamState&& state);

}  // namespace vantrel::native

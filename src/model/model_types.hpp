// The records of one native model call: where it goes, what it carries, what comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/endpoints.hpp"
#include "store/blocks.hpp"
#include "store/history.hpp"
#include "store/json_value.hpp"

namespace vantrel::model {

// Engine id "quorvane": through the signed-in account client to "/api/agent/messages".
struct CloudBackend {
    std::string model;
    std::string effort;
};

// Engine id "anthropic". base_url is the API's origin: the service endpoint in force
// (VANTREL_ENDPOINT_ANTHROPIC may point it at a local stand-in).
struct AnthropicBackend {
    std::string api_key;
    std::string model;
    std::string effort;
    std::string base_url = core::service_endpoints().anthropic;
};

// A provider of the built-in table, or the user's own OpenAI-compatible setting.
struct OpenAiBackend {
    std::string base_url;  // "/chat/completions" is appended
    std::string model;
    std::vector<std::pair<std::string, std::string>> headers;  // sent after the standard ones
    std::optional<std::string> api_key;                        // sent as a bearer token
};

using ModelBackend = std::variant<CloudBackend, AnthropicBackend, OpenAiBackend>;

using TextDeltaSink = std::function<void(std::string_view)>;

struct ModelRequest {
    ModelBackend backend;
    std::string system;
    std::vector<store::HistoryMessage> history;
    std::vector<store::JsonValue> tools;  // {name, description, input_schema}, sent unchanged
    TextDeltaSink on_text_delta;          // streamed calls only
};

struct ModelUsage {
    std::uint64_t input_tokens = 0;  // cache reads and writes included
    std::uint64_t output_tokens = 0;
    std::optional<std::int64_t> credits;  // cloud route only
    bool operator==(const ModelUsage&) const = default;
};

struct ModelReply {
    std::vector<store::Block> blocks;  // Text, ToolUse and Raw only
    std::string stop_reason;           // "end_turn", "tool_use", "max_tokens", "refusal", ...
    ModelUsage usage;
    bool operator==(const ModelReply&) const = default;
};

}  // namespace vantrel::model

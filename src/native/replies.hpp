// Complete model replies (streamed ones after assembly) to ModelReply.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "model/model_types.hpp"
#include "util/app_error.hpp"

namespace vantrel::native {

// The Anthropic Messages form. Any JSON value gives a reply.
model::ModelReply parse_anthropic_reply(const nlohmann::json& body);
// The chat-completions form; MODEL_ERROR "Empty response" 502 without "/choices/0".
Result<model::ModelReply> parse_openai_reply(const nlohmann::json& body);

}  // namespace vantrel::native

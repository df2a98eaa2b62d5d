// Mapping of model-service error answers onto AppError.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"

namespace vantrel::native {

inline constexpr const char* kModelRequestFailed = "The model request failed";

// Anthropic route: non-2xx answers and in-stream error events. `body` is null when the
// answer was not JSON.
AppError map_model_http_error(std::uint16_t status, const nlohmann::json& body);
// OpenAI-compatible route: INVALID_API_KEY for 401, MODEL_ERROR for everything else.
AppError map_openai_http_error(std::uint16_t status, const nlohmann::json& body);
// Transport failure before or while reading an answer.
AppError model_network_error(std::string_view client_text);

}  // namespace vantrel::native

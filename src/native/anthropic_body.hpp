// The request body of the Anthropic Messages API and the cloud model route.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "store/history.hpp"
#include "store/json_value.hpp"

namespace vantrel::native {

inline constexpr int kAnthropicMaxTokens = 16000;
inline constexpr const char* kAnthropicVersion = "2023-06-01";

// Models that get server-side context compaction.
std::span<const std::string_view> anthropic_compaction_models();

// direct: true for the Anthropic API, false for the cloud model route. Never fails.
nlohmann::json build_anthropic_body(std::string_view model, std::string_view effort,
                                    std::string_view system,
                                    std::span<const store::HistoryMessage> history,
                                    std::span<const store::JsonValue> tools, bool direct);
// The "anthropic-beta" header value a finished body needs, or nothing.
std::optional<std::string> anthropic_beta_headers(const nlohmann::json& body);

}  // namespace vantrel::native

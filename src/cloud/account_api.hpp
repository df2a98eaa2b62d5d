// The account-service client. For now its anonymous reader of the public skills gallery:
// GET only, paths under "/api/skills/", no sign-in credentials of any kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/services.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kPathNotAllowed = "This request is not allowed";
inline constexpr const char* kDesktopUserAgent = "QuorvaneAgentDesktop/1.0.15";
inline constexpr std::string_view kSkillsPrefix = "/api/skills/";
inline constexpr std::size_t kMaxSkillsPathBytes = 92;

// Exactly "/api/skills/", or that prefix followed by 1 or more of [a-z0-9-], at most 92
// bytes in all.
bool is_allowed_skills_path(std::string_view path);

// The standard reason phrase of a registered HTTP status code, or none.
std::optional<std::string_view> reason_phrase(int status);

// The error an answer outside 200-299 describes: message and code from its "error" object,
// else from the top level; the status's reason phrase, else "Request failed", when it
// carries no text message; no code when it carries no text code.
AppError api_error_from_body(int status, const nlohmann::ordered_json& body);

// GET <base_url><path>?<query, form-encoded, in order> with a 20 s limit. The parsed body
// (member order kept; null when empty or not JSON) for 200-299, else api_error_from_body.
// A refused path answers PATH_NOT_ALLOWED (400) and sends nothing.
Result<nlohmann::ordered_json> skills_api_get(const core::AccountApi& api, std::string_view path,
                                              const QueryPairs& query);

}  // namespace vantrel::cloud

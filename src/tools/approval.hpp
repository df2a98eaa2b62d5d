// Whether a tool call needs the user's approval, and with which one-line reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/run_context.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::tools {

inline constexpr const char* kDeniedText =
    "The user denied this action. Do not retry it; explain what you needed instead.";

// The session's override (a mode changed while the run goes on), else the run's own mode.
std::string permission_mode_for(core::Core& core, const core::ToolContext& ctx);

// True when path does not lie under the working folder once the links of the existing part
// of both are resolved; always true without a working folder. path is already normalised.
bool outside_workdir(const std::filesystem::path& path,
                     const std::optional<std::filesystem::path>& workdir);

// The risk text of a call, or none when it runs without asking. Modes other than "auto" and
// "ask" behave like "acceptEdits".
std::optional<std::string> approval_risk(std::string_view tool, const nlohmann::json& input,
                                         bool outside, std::string_view mode,
                                         std::string_view summary);

}  // namespace vantrel::tools

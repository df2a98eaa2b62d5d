// Readers for the arguments of a tool call. Each reads one key of the call's JSON arguments
// and never fails: a value of the wrong type counts as absent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "native/tool_paths.hpp"

namespace vantrel::tools {

struct CallContext;

inline constexpr const char* kNoWorkdirPassAbsolute =
    "No working folder is open. Pass an absolute path.";

// The value when args is an object and the value a JSON string; otherwise empty text.
std::string str_arg(const nlohmann::json& args, std::string_view key);

// The text only when the value is a JSON string.
std::optional<std::string> opt_str_arg(const nlohmann::json& args, std::string_view key);

// True only for the JSON value true.
bool bool_arg(const nlohmann::json& args, std::string_view key);

// A non-negative JSON integer written without fraction or exponent; anything else is absent.
std::optional<std::uint64_t> count_arg(const nlohmann::json& args, std::string_view key);

// A JSON integer written as one (no fraction or exponent) that fits a signed 64-bit value;
// anything else is absent.
std::optional<std::int64_t> int_arg(const nlohmann::json& args, std::string_view key);

// Resolves a path argument against the run's working folder. The error is the text the
// call answers with ("path is required", "No working folder is open. Use an absolute path.").
std::expected<native::ResolvedPath, std::string> tool_path_arg(const nlohmann::json& args,
                                                               std::string_view key,
                                                               const CallContext& ctx);

// For list_dir, glob and grep: a missing or blank path means the working folder, and
// without one the call answers "No working folder is open. Pass an absolute path.".
std::expected<native::ResolvedPath, std::string> optional_tool_path_arg(const nlohmann::json& args,
                                                                        std::string_view key,
                                                                        const CallContext& ctx);

}  // namespace vantrel::tools

/*
 * Turns the loosely typed JSON arguments of a tool call into C++ values. The readers go through
 * value_of, which finds the key, and then test the JSON kind themselves. The two path readers
 * build on str_arg and add the run's working folder from the call context.
 */
#include "tools/args.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "tools/tool_body.hpp"
#include "util/text.hpp"

namespace vantrel::tools {
namespace {

// The pointer points into args, so it holds only while args lives unchanged. Arguments that are
// not an object give null here, before find is called.
const nlohmann::json* value_of(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string str_arg(const nlohmann::json& args, std::string_view key) {
    return opt_str_arg(args, key).value_or(std::string());
}

std::optional<std::string> opt_str_arg(const nlohmann::json& args, std::string_view key) {
    const auto* v = value_of(args, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool bool_arg(const nlohmann::json& args, std::string_view key) {
    const auto* v = value_of(args, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::uint64_t> count_arg(const nlohmann::json& args, std::string_view key) {
    const auto* v = value_of(args, key);
    // The parser keeps "5.0" and "5e0" as floating-point numbers, so only integers written
    // as integers reach the two integer kinds.
    if (!v) return std::nullopt;
    // A parsed 7 is of the unsigned kind and returns here; a parsed -3 is signed and ends as
    // absent. The signed test below also takes non-negative values that code stored as signed
    // integers.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> int_arg(const nlohmann::json& args, std::string_view key) {
    const auto* v = value_of(args, key);
    if (!v) return std::nullopt;
    // is_number_integer is also true for unsigned values, so this kind goes first with its range
    // check: 9223372036854775807 passes, and one more is absent instead of turning negative.
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::expected<native::ResolvedPath, std::string> tool_path_arg(const nlohmann::json& args,
                                                               std::string_view key,
                                                               const CallContext& ctx) {
    // A missing key reaches the resolver as empty text, so the error for it comes from there.
    return native::resolve_tool_path(ctx.run.workdir, str_arg(args, key));
}

std::expected<native::ResolvedPath, std::string> optional_tool_path_arg(const nlohmann::json& args,
                                                                        std::string_view key,
                                                                        const CallContext& ctx) {
    const std::string text = str_arg(args, key);
    // Trimming serves only the blank test; the resolver gets the text untrimmed.
    if (!util::trim(text).empty()) return native::resolve_tool_path(ctx.run.workdir, text);
    if (!ctx.run.workdir) return std::unexpected(std::string(kNoWorkdirPassAbsolute));
    return native::ResolvedPath{native::normalize_path(*ctx.run.workdir), false};
}

}  // namespace vantrel::tools

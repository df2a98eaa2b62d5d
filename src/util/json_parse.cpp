#include "util/json_parse.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::util {

namespace {

struct TooDeep {};

}  // namespace

std::string json_depth_message(std::size_t max_depth) {
    return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
}

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
    using json = nlohmann::json;
    // The parser itself is iterative; the callback sees the depth of each opening bracket
    // (0 for the outermost) and stops the parse at the first one past the limit.
    auto check = [max_depth](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth)
            throw TooDeep{};
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true);
    } catch (const TooDeep&) {
        return fail(AppError::validation(json_depth_message(max_depth)));
    } catch (const json::parse_error& e) {
        return fail(AppError::validation("Invalid JSON at byte " + std::to_string(e.byte)));
    } catch (const json::exception&) {
        return fail(AppError::validation("Invalid JSON at byte 0"));
    }
}

}  // namespace vantrel::util

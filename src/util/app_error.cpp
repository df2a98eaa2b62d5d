/*
 * Builds error records and writes them as JSON. The factories for fixed kinds of error go through
 * make(), which requires a status; HTTP client failures are assembled directly because they have
 * none. to_json_text() turns the object from serialize() into one line of text.
 */
#include "util/app_error.hpp"

#include <nlohmann/json.hpp>

namespace vantrel {

AppError AppError::make(std::string_view code, std::string_view message, std::uint16_t status) {
    return AppError{std::string(message), std::string(code), status, nullptr};
}

AppError AppError::internal(std::string_view message) {
    return make("INTERNAL", message, 500);
}

// With the context "open a.db", a missing file reads "open a.db: No such file or directory" on
// Linux. The error number is not kept: the result is INTERNAL with status 500 whatever the cause.
AppError AppError::from_io(const std::error_code& ec, std::string_view context) {
    std::string text = ec.message();
    if (!context.empty()) text = std::string(context) + ": " + text;
    return internal(text);
}

AppError AppError::from_sqlite(std::string_view what) {
    return internal(what);
}

AppError AppError::not_found(std::string_view message) {
    return make("NOT_FOUND", message, 404);
}

AppError AppError::validation(std::string_view message) {
    return make("VALIDATION_ERROR", message, 400);
}

AppError AppError::cancelled() {
    return make("CANCELLED", "Stopped", 499);
}

// All four keys are present in every result; an absent status or absent details become null, so a
// reader need not test for missing keys.
nlohmann::json AppError::serialize() const {
    nlohmann::json j = nlohmann::json::object();
    j["message"] = message;
    // A peer's error may carry no code; it goes out as null rather than an empty text.
    j["code"] = code.empty() ? nlohmann::json(nullptr) : nlohmann::json(code);
    j["status"] = status ? nlohmann::json(*status) : nlohmann::json(nullptr);
    j["details"] = details ? *details : nlohmann::json(nullptr);
    return j;
}

std::string AppError::to_json_text() const {
    // Messages often quote outside text (paths, peers' answers): never throw on bad UTF-8.
    return serialize().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AppError app_error_from_http(HttpFailure kind, std::string_view message) {
    return AppError{std::string(message),
                    kind == HttpFailure::timeout ? "TIMEOUT" : "NETWORK_ERROR", std::nullopt,
                    nullptr};
}

}  // namespace vantrel

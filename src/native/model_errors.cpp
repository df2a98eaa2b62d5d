/*
 * Turns failed HTTP answers and transport failures into AppErrors: the status picks the code, the
 * body supplies the message, and the status is handed on as well.
 */
#include "native/model_errors.hpp"

#include "native/json_read.hpp"

namespace vantrel::native {
namespace {

std::string error_message(const nlohmann::json& body) {
    // A null body, which stands for an answer that was not JSON, has no such path and ends in the
    // fixed text.
    if (const std::string* m = json_string_at(body, "/error/message")) return *m;
    return kModelRequestFailed;
}

}  // namespace

AppError map_model_http_error(std::uint16_t status, const nlohmann::json& body) {
    const char* code = "MODEL_ERROR";
    if (status == 401 || status == 403)
        code = "INVALID_API_KEY";
    else if (status == 429)
        code = "RATE_LIMITED";
    else if (status == 503 || status == 529)
        code = "OVERLOADED";
    return AppError::make(code, error_message(body), status);
}

AppError map_openai_http_error(std::uint16_t status, const nlohmann::json& body) {
    return AppError::make(status == 401 ? "INVALID_API_KEY" : "MODEL_ERROR", error_message(body),
                          status);
}

AppError model_network_error(std::string_view client_text) {
    return AppError::make("NETWORK_ERROR", client_text, 503);
}

}  // namespace vantrel::native

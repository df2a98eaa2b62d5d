// The error record of every command and most operations, and Result<T>.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace vantrel {

struct AppError {
    std::string message;
    std::string code;  // empty: none (a peer's error may carry none), written as null
    std::optional<std::uint16_t> status;
    // Extra data; kept behind a pointer so this header stays light.
    std::shared_ptr<const nlohmann::json> details;

    static AppError make(std::string_view code, std::string_view message, std::uint16_t status);
    static AppError internal(std::string_view message);
    static AppError from_io(const std::error_code& ec, std::string_view context = {});
    static AppError from_sqlite(std::string_view what);
    static AppError not_found(std::string_view message);
    static AppError validation(std::string_view message);
    static AppError cancelled();  // CANCELLED, "Stopped", 499

    // Key order of the written text is ascending: code, details, message, status.
    nlohmann::json serialize() const;
    std::string to_json_text() const;

    bool operator==(const AppError& o) const {
        return message == o.message && code == o.code && status == o.status;
    }
};

// The rule for HTTP client failures: TIMEOUT when any link of the cause chain is a
// time-out, NETWORK_ERROR otherwise; status absent.
enum class HttpFailure { timeout, other };
AppError app_error_from_http(HttpFailure kind, std::string_view message);

template <typename T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

}  // namespace vantrel

// Propagates an error of an expression yielding Result<T>; evaluates to the value.
#define VTRY(expr)                                                    \
    ({                                                                \
        auto&& vtry_result_ = (expr);                                 \
        if (!vtry_result_) return ::vantrel::fail(std::move(vtry_result_).error()); \
        std::move(vtry_result_).value();                              \
    })

// For Status expressions.
#define VTRY_VOID(expr)                                               \
    do {                                                              \
        auto&& vtry_result_ = (expr);                                 \
        if (!vtry_result_) return ::vantrel::fail(std::move(vtry_result_).error()); \
    } while (0)

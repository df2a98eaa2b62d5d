// A model call of a native turn with retries of passing faults before any text streamed.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "core/run_context.hpp"
#include "model/model_types.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

inline constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays = {
    std::chrono::milliseconds(2000), std::chrono::milliseconds(6000),
    std::chrono::milliseconds(15000)};

// OVERLOADED, RATE_LIMITED, NETWORK_ERROR, TOKEN_CHECK_UNAVAILABLE, or status 429, 500, 502,
// 503, 504, 529.
bool is_retryable_model_error(const AppError& e);
// "The model did not answer ({}). Retrying in {}s ({}/{})".
std::string model_retry_message(const AppError& e, std::chrono::milliseconds delay, int retry);

struct RetrySeams {
    // One attempt; the real one is stream_model_request.
    std::function<Result<model::ModelReply>(core::Core&, const model::ModelRequest&,
                                            const rt::CancelToken&)>
        attempt;
    // The wait before a retry; false when the token cut it short. The real one sleeps.
    std::function<bool(std::chrono::milliseconds, const rt::CancelToken&)> wait;
};

// Tells the user of each retry with a MODEL_RETRY notice. A cancel of ctx.cancel during an
// attempt or a wait gives CANCELLED "Stopped" 499.
Result<model::ModelReply> request_model_with_retry(core::Core& core, const core::RunContext& ctx,
                                                   model::ModelRequest request,
                                                   const RetrySeams& seams = {});

}  // namespace vantrel::native

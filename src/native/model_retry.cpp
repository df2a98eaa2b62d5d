/*
 * Repeats a streamed model call after passing faults, waiting 2, 6 and then 15 seconds, so four
 * attempts at most. The text callback is wrapped to note whether a piece arrived; from then on a
 * failure is final. Each wait is announced by a notice, and the run's cancel token is checked
 * around each attempt and after each wait.
 */
#include "native/model_retry.hpp"

#include <atomic>
#include <memory>

#include "core/events.hpp"
#include "native/model_request.hpp"
#include "util/utf8.hpp"

namespace vantrel::native {

bool is_retryable_model_error(const AppError& e) {
    for (const char* code :
         {"OVERLOADED", "RATE_LIMITED", "NETWORK_ERROR", "TOKEN_CHECK_UNAVAILABLE"})
        if (e.code == code) return true;
    // The status catches what the code hides: the OpenAI route reports a 429 as MODEL_ERROR, which
    // passes only by its number.
    if (!e.status) return false;
    for (int s : {429, 500, 502, 503, 504, 529})
        if (*e.status == s) return true;
    return false;
}

std::string model_retry_message(const AppError& e, std::chrono::milliseconds delay, int retry) {
    std::string_view first = e.message;
    // Only the first line is kept, cut to 120 characters. "Busy\r\nmore" with a delay of 6000 ms
    // and retry 2 gives "The model did not answer (Busy). Retrying in 6s (2/3)".
    if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::string reason = first.empty() ? std::string("request failed")
                                       : std::string(util::utf8_cut_chars(first, 120));
    return "The model did not answer (" + reason + "). Retrying in " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + "s (" +
           std::to_string(retry) + "/" + std::to_string(kRetryDelays.size()) + ")";
}

Result<model::ModelReply> request_model_with_retry(core::Core& core, const core::RunContext& ctx,
                                                   model::ModelRequest request,
                                                   const RetrySeams& seams) {
    // Shared, because the callback stored in the request holds the flag too. It is never reset:
    // delivered text cannot be taken back, and another attempt would send the reply's start again.
    auto streamed = std::make_shared<std::atomic<bool>>(false);
    if (request.on_text_delta) {
        request.on_text_delta = [streamed,
                                 sink = std::move(request.on_text_delta)](std::string_view piece) {
            // Read first: a store on every piece of a long stream would cost a locked write.
            if (!streamed->load(std::memory_order_relaxed))
                streamed->store(true, std::memory_order_relaxed);
            sink(piece);
        };
    } else {
        request.on_text_delta = [streamed](std::string_view) { streamed->store(true); };
    }
    const rt::CancelToken& cancel = ctx.cancel;
    for (std::size_t retries = 0;; ++retries) {
        if (cancel.cancelled()) return fail(AppError::cancelled());
        auto result = seams.attempt ? seams.attempt(core, request, cancel)
                                    : stream_model_request(core, request, &cancel);
        // A cancel outranks the result, even a complete reply.
        if (cancel.cancelled()) return fail(AppError::cancelled());
        if (result) return result;
        const AppError& err = result.error();
        if (!is_retryable_model_error(err) || streamed->load() || retries >= kRetryDelays.size())
            return result;
        auto delay = kRetryDelays[retries];
        core::publish_agent_event(
            core, ctx,
            core::ev::Notice{"MODEL_RETRY", model_retry_message(err, delay, int(retries) + 1)});
        bool waited = seams.wait ? seams.wait(delay, cancel) : rt::sleep_for(delay, cancel);
        if (!waited || cancel.cancelled()) return fail(AppError::cancelled());
    }
}

}  // namespace vantrel::native

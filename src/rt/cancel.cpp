/*
 * Builds cancellation on a shared std::stop_source: copies of a token share one state, and
 * callbacks and waits hang on its stop token. A child has its own source plus a callback
 * registered with the parent, so cancelling travels down but not up.
 */
#include "rt/cancel.hpp"

#include <condition_variable>
#include <mutex>

namespace vantrel::rt {

struct CancelToken::State {
    std::stop_source source;
    // Keeps the link to the parent alive for as long as this token lives.
    std::unique_ptr<std::stop_callback<std::function<void()>>> parent_link;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
    CancelToken c;
    // Weak because the child's state owns this callback; a strong pointer would form a cycle and
    // the state would never be freed.
    std::weak_ptr<State> weak = c.state_;
    c.state_->parent_link = std::make_unique<std::stop_callback<std::function<void()>>>(
        state_->source.get_token(), std::function<void()>([weak] {
            if (auto s = weak.lock()) s->source.request_stop();
        }));
    return c;
}

void CancelToken::cancel() const { state_->source.request_stop(); }
bool CancelToken::cancelled() const { return state_->source.stop_requested(); }
std::stop_token CancelToken::stop_token() const { return state_->source.get_token(); }

CancelRegistration CancelToken::on_cancel(std::function<void()> fn) const {
    return CancelRegistration(std::make_unique<std::stop_callback<std::function<void()>>>(
        state_->source.get_token(), std::move(fn)));
}

bool CancelToken::wait_until(Deadline deadline) const {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    auto st = stop_token();
    // No deadline takes the untimed wait, which only a stop request can end since its predicate
    // stays false.
    if (deadline == Deadline::max()) {
        cv.wait(lock, st, [] { return false; });
        return true;
    }
    cv.wait_until(lock, st, deadline, [] { return false; });
    return st.stop_requested();
}

bool sleep_for(Clock::duration d, const CancelToken& token) {
    return !token.wait_until(Clock::now() + d);
}

}  // namespace vantrel::rt

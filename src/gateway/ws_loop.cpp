/*
 * Holds the replaceable hooks behind a mutex, doubles the reconnect wait, and opens a socket under
 * a cancel token of its own.
 */
#include "gateway/ws_loop.hpp"

#include <mutex>

#include "gateway/chat_handler.hpp"

namespace vantrel::gateway {
namespace {

std::mutex& ws_hooks_mu() {
    static std::mutex m;
    return m;
}
WsLoopHooks& ws_hooks_slot() {
    static WsLoopHooks h;  // guarded by ws_hooks_mu()
    return h;
}

}  // namespace

std::chrono::seconds next_backoff(std::chrono::seconds current) {
    // 16 s gives 32 s, and 32 s gives 60 s rather than 64 s. Zero would stay zero.
    return std::min(current * 2, kMaxBackoff);
}

void set_ws_loop_hooks(WsLoopHooks hooks) {
    std::lock_guard lock(ws_hooks_mu());
    ws_hooks_slot() = std::move(hooks);
}

WsLoopHooks ws_loop_hooks() {
    WsLoopHooks h;
    {
        std::lock_guard lock(ws_hooks_mu());
        h = ws_hooks_slot();
    }
    if (!h.wait)
        h.wait = [](std::chrono::seconds d, const rt::CancelToken& t) {
            return rt::sleep_for(d, t);
        };
    if (!h.hand_on) h.hand_on = spawn_chat_message;
    return h;
}

Result<std::unique_ptr<net::WebSocket>> open_gateway_socket(const std::string& url,
                                                            const rt::CancelToken& stop) {
    // The socket gets this token instead of `stop`.
    rt::CancelToken opening;
    net::WebSocketOptions options;
    options.cancel = opening;
    // `relay` has to stay a named local, so that the link lasts while connect blocks.
    auto relay = stop.on_cancel([opening] { opening.cancel(); });
    auto ws = net::WebSocket::connect(url, std::move(options));
    return ws;
}

}  // namespace vantrel::gateway

// What the WebSocket gateways (Discord, Slack) share: the back-off rule, the seams tests
// replace (the wait between connections, the hand-over of a message) and an opening that
// a stop can end without arming the socket's own cancel.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gateway/inbound.hpp"
#include "net/websocket.hpp"
#include "rt/cancel.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
}  // namespace vantrel::core

namespace vantrel::gateway {

inline constexpr std::chrono::seconds kMaxBackoff{60};

// The wait after `current`: twice it, at most 60 s.
std::chrono::seconds next_backoff(std::chrono::seconds current);

struct WsLoopHooks {
    // Waits, false when the stop fired first (default rt::sleep_for).
    std::function<bool(std::chrono::seconds, const rt::CancelToken&)> wait;
    // Hands a message on (default: handle_chat_message on a task of its own).
    std::function<void(const core::CoreRef&, InboundChatMessage)> hand_on;
};
void set_ws_loop_hooks(WsLoopHooks hooks);  // empty members: the defaults
WsLoopHooks ws_loop_hooks();                // with the defaults filled in

// Opens the socket with its usual 30 s limit; a stop during the opening ends it. The stop
// is not left armed on the open socket, so the loop can still send its Close.
Result<std::unique_ptr<net::WebSocket>> open_gateway_socket(const std::string& url,
                                                            const rt::CancelToken& stop);

}  // namespace vantrel::gateway

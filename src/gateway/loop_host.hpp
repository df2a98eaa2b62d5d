// What a platform loop built in another layer needs of the gateway core, so such a loop can
// be tested against a recording host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/services.hpp"
#include "gateway/inbound.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
using CoreRef = std::shared_ptr<Core>;
}  // namespace vantrel::core

namespace vantrel::gateway {

class LoopHost {
  public:
    virtual ~LoopHost() = default;
    // Published only while this run still owns the platform (publish_run_status).
    virtual void publish(std::uint64_t run_id, core::GatewayStatus status) = 0;
    virtual void unregister(std::string_view platform, std::uint64_t run_id) = 0;
    // handle_chat_message on a task of its own; does not wait.
    virtual void hand_on(InboundChatMessage message) = 0;
    virtual Result<bool> is_allowed(std::string_view platform, std::string_view user_id) = 0;
};

// The host over a real Core.
std::unique_ptr<LoopHost> core_loop_host(const core::CoreRef& core);

}  // namespace vantrel::gateway

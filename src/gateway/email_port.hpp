// The e-mail gateway's entries, installed by the mail layer. Until then a start answers
// "The e-mail gateway is not available in this build", and so does a reply.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "gateway/loop_host.hpp"
#include "rt/cancel.hpp"

namespace vantrel::gateway {

inline constexpr const char* kEmailNotBuilt = "The e-mail gateway is not available in this build";

struct EmailPort {
    // The mailbox credential from the settings' emailServer, or the text why not.
    std::function<std::expected<std::string, std::string>(core::Core&)> start_credential;
    std::function<void(const core::CoreRef&, std::string credential, std::uint64_t run_id,
                       rt::CancelToken stop, LoopHost&)>
        run_loop;
    // One threaded reply mail; nothing or an error text.
    std::function<std::expected<void, std::string>(core::Core&, const std::string& chat_id,
                                                   const std::string& text)>
        send_reply;
};

// Installs the port as the "email" platform's driver.
void install_email_port(EmailPort port);

}  // namespace vantrel::gateway

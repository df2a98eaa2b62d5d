// The e-mail gateway's entries for the gateway registry: the credential a start needs,
// the loop of a run and the reply of outbound delivery.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gateway/email/email_loop.hpp"
#include "gateway/email/email_reply.hpp"
#include "gateway/loop_host.hpp"
#include "rt/cancel.hpp"

namespace vantrel::gateway::email {

struct EmailGatewayOptions {
    EmailLoopOptions loop;
    EmailReplyOptions reply;
};

// load_settings, then the emailServer section's credential; or the text why not.
std::expected<std::string, std::string> start_credential(core::Core& core);
void run_loop(const core::CoreRef& core, std::string credential, std::uint64_t run_id,
              rt::CancelToken stop, LoopHost& host);
std::expected<void, std::string> send_reply(core::Core& core, const std::string& chat_id,
                                            const std::string& text);

// Installs the three as the "email" platform's driver (the options go to every run and
// reply from then on).
void install_email_gateway(EmailGatewayOptions options = {});

}  // namespace vantrel::gateway::email

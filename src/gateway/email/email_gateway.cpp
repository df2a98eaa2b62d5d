/*
 * Wires the e-mail loop, the reply sender and the credential lookup into the EmailPort.
 * start_credential loads the settings on each call, while run_loop and send_reply forward to the
 * loop and reply code without options. install_email_gateway wraps those two calls in closures of
 * its own, because the port's signatures have no room for options.
 */
#include "gateway/email/email_gateway.hpp"

#include "core/core.hpp"
#include "core/settings.hpp"
#include "gateway/email_port.hpp"
#include "mail/mailbox.hpp"

namespace vantrel::gateway::email {

std::expected<std::string, std::string> start_credential(core::Core& core) {
    auto settings = core::load_settings(core);
    if (!settings) return std::unexpected(settings.error().message);
    return mail::email_credentials(settings->email_server);
}

void run_loop(const core::CoreRef& core, std::string credential, std::uint64_t run_id,
              rt::CancelToken stop, LoopHost& host) {
    email_loop(core, std::move(credential), run_id, std::move(stop), host);
}

std::expected<void, std::string> send_reply(core::Core& core, const std::string& chat_id,
                                            const std::string& text) {
    return send_email_reply(core, chat_id, text);
}

void install_email_gateway(EmailGatewayOptions options) {
    EmailPort port;
    port.start_credential = start_credential;
    // The closure keeps its own copy of the loop options. The run refers to that copy instead of
    // copying it, so the closure must live until the loop returns.
    port.run_loop = [loop = options.loop](const core::CoreRef& core, std::string credential,
                                          std::uint64_t run_id, rt::CancelToken stop,
                                          LoopHost& host) {
        email_loop(core, std::move(credential), run_id, std::move(stop), host, loop);
    };
    port.send_reply = [reply = options.reply](core::Core& core, const std::string& chat_id,
                                              const std::string& text) {
        return send_email_reply(core, chat_id, text, reply);
    };
    install_email_port(std::move(port));
}

}  // namespace vantrel::gateway::email

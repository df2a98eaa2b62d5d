/*
 * Binds four commands to the one connector held by the core, plus the reader that turns the page
 * argument into a typed record. Cancelling works through a token on that same connector object, so
 * a cancel call can reach a sign-in started by another call. Status and a completed sign-in are
 * written by the same function.
 */
#include "commands/connector_commands.hpp"

#include <any>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "mcp/connector.hpp"

namespace vantrel::commands {
namespace {

Answer connector_status_body(Call& call) {
    return answer_text_json(
        mcp::connector_status_json(mcp::connector_status(*call.core->connector)));
}

Answer connector_connect_body(Call& call) {
    auto status =
        mcp::connector_sign_in(*call.core->connector, *call.core->account_api, call.core->app,
                               call.args.record<mcp::CallbackPage>("page"));
    if (!status) return std::unexpected(Rejection(status.error()));
    return answer_text_json(mcp::connector_status_json(*status));
}

Answer connector_cancel_body(Call& call) {
    call.core->connector->sign_in_cancel.cancel();
    return answer_null();
}

Answer connector_disconnect_body(Call& call) {
    mcp::revoke_connector_token(*call.core->connector);
    return answer_null();
}

}  // namespace

void bind_connector_commands() {
    // The connect body asks for exactly mcp::CallbackPage. Without this reader the dispatcher
    // would hand over raw JSON, the typed lookup would give null and record() would dereference
    // it.
    register_record_reader("CallbackPage",
                           [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
                               auto page = mcp::read_callback_page(v);
                               if (!page) return std::unexpected(page.error());
                               return std::any(std::move(*page));
                           });
    register_command("connector_status", connector_status_body);
    register_command("connector_connect", connector_connect_body);
    register_command("connector_cancel", connector_cancel_body);
    register_command("connector_disconnect", connector_disconnect_body);
}

}  // namespace vantrel::commands

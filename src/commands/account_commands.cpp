/*
 * Connects the page's account commands to the sign-in functions and to the account service. The
 * auth commands pass their arguments to the cloud layer and answer with the user or null. Summary
 * and avatar commands share account_request, which sends one signed-in request and passes on the
 * service's JSON. bind_account_commands registers them all by name, and a handler reaches shared
 * state only through its Call's core.
 */
#include "commands/account_commands.hpp"

#include <nlohmann/json.hpp>

#include "cloud/remote_control.hpp"
#include "cloud/sign_in.hpp"
#include "core/settings.hpp"
#include "commands/dispatch.hpp"
#include "mcp/connector.hpp"
#include "core/account.hpp"
#include "core/core.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;

// Twenty seconds, for the requests made through account_request; the sign-in calls do not take
// this limit.
constexpr std::uint64_t kAccountTimeoutMs = 20'000;

// No user is a normal answer, null, as when auth_restore finds no sign-in. Invalid UTF-8 in a
// user's fields is replaced in the dump, which would otherwise throw.
Answer answer_user(const std::optional<core::User>& user) {
    if (!user) return answer_null();
    return answer_text_json(core::write_user(*user).dump(-1, ' ', false,
                                                         json::error_handler_t::replace));
}

// One signed-in request whose answer goes to the page as the service sent it (keys in
// byte order); a refused refresh signs the user out before the error is answered.
Answer account_request(Call& call, std::string_view method, std::string_view path,
                       std::optional<json> body) {
    auto res = core::cloud_request(*call.core->account_api, method, path, body,
                                   kAccountTimeoutMs);
    if (!res) {
        // Called for an error of any kind and given that error to judge by; the page gets the same
        // error afterwards.
        core::sign_in_expired(*call.core, res.error());
        return fail(res.error());
    }
    return answer_json(*res);
}

// The `page` argument: the registered reader's record, else read here from the raw value.
Result<mcp::CallbackPage> callback_page(Call& call) {
    // A page that is absent and one that cannot be read both end as validation errors, so
    // auth_provider_login opens no browser without a usable page.
    if (const auto* page = call.args.get<mcp::CallbackPage>("page")) return *page;
    const auto* raw = call.args.get<json>("page");
    if (!raw) return fail(AppError::validation("missing field `page`"));
    auto page = mcp::read_callback_page(*raw);
    if (!page) return fail(AppError::validation(page.error()));
    return *page;
}

}  // namespace

void bind_account_commands() {
    register_command("auth_restore", [](Call& call) -> Answer {
        return answer_user(VTRY(cloud::restore_and_cache(*call.core)));
    });
    register_command("auth_login", [](Call& call) -> Answer {
        return answer_user(VTRY(cloud::sign_in_with_password(*call.core, call.args.text("email"),
                                                             call.args.text("password"))));
    });
    register_command("auth_logout", [](Call& call) -> Answer {
        // Take this computer out of remote control, then unlink the service connector, so
        // nothing keeps acting for the account.
        if (auto settings = core::load_settings(*call.core); settings && settings->remote_control)
            (void)cloud::unregister_device(call.core);
        if (call.core->connector) mcp::revoke_connector_token(*call.core->connector);
        VTRY_VOID(cloud::sign_out(*call.core));
        return answer_null();
    });
    register_command("auth_provider_login", [](Call& call) -> Answer {
        auto page = VTRY(callback_page(call));
        return answer_user(
            VTRY(cloud::sign_in_with_provider(*call.core, call.args.text("provider"), page)));
    });
    register_command("auth_provider_cancel", [](Call& call) -> Answer {
        // The waiting auth_provider_login call is blocked until its callback arrives, so this
        // command has to run on another thread to end it.
        call.core->account_api->pending_provider_sign_in.cancel();
        return answer_null();
    });
    register_command("account_summary", [](Call& call) -> Answer {
        return account_request(call, "GET", "/api/agent/account", std::nullopt);
    });
    register_command("avatar_get", [](Call& call) -> Answer {
        return account_request(call, "GET", "/users/me/avatar", std::nullopt);
    });
    register_command("avatar_update", [](Call& call) -> Answer {
        // Only the given fields enter the body, so an omitted one is left out and not sent as
        // null. With neither given, the request carries an empty object.
        json body = json::object();
        if (auto source = call.args.opt_text("source")) body["source"] = *source;
        if (auto spec = call.args.opt_text("spec")) body["spec"] = *spec;
        return account_request(call, "PATCH", "/users/me/avatar", std::move(body));
    });
}

}  // namespace vantrel::commands

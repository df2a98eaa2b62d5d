#include "cloud/sign_in.hpp"

#include "core/core.hpp"
#include "util/text.hpp"

namespace vantrel::cloud {

using nlohmann::json;

Result<core::User> sign_in_with_password(core::Core& core, std::string_view email,
                                         std::string_view password) {
    std::string_view trimmed = util::trim(email);
    if (trimmed.empty() || password.empty() || email.size() > kMaxEmailBytes ||
        password.size() > kMaxPasswordBytes)
        return fail(AppError::validation(kEmailPasswordRequired));
    auto& api = *core.account_api;
    auto answer = VTRY(core::post_auth(
        api, "/auth/login", json{{"email", std::string(trimmed)}, {"password", password}}));
    if (answer.status == 401)
        return fail(AppError::make("INVALID_CREDENTIALS", "Invalid email or password", 401));
    if (answer.status < 200 || answer.status > 299)
        return fail(core::api_error_from_body(answer.status, answer.body));
    core::User user = VTRY(core::complete_sign_in(api, answer.body));
    VTRY_VOID(core::save_cached_user(core, user));
    return user;
}

Status sign_out(core::Core& core) {
    auto& api = *core.account_api;
    std::optional<std::string> token;
    {
        std::lock_guard lock(api.state_mu);
        token = api.state.refresh_token;
    }
    if (token) (void)core::post_auth(api, "/auth/logout", json{{"refreshToken", *token}});
    core::clear_session(api);
    return core::save_cached_user(core, std::nullopt);
}

Result<std::optional<core::User>> restore_and_cache(core::Core& core) {
    auto cached = VTRY(core::load_cached_user(core));
    auto user = core::restore_sign_in(*core.account_api, cached);
    VTRY_VOID(core::save_cached_user(core, user));
    return user;
}

void restore_at_startup(core::Core& core) {
    // A settings table that cannot be read ends the step as it ends auth_restore.
    if (auto cached = core::load_cached_user(core))
        (void)core::restore_sign_in(*core.account_api, *cached);
}

}  // namespace vantrel::cloud

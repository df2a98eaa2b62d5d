/*
 * Carries out the chat-bot commands on three kinds of state: tokens in the secret store, the
 * enabled flags in the settings, and users and chats in the database. Commands that name a
 * platform validate it before they touch any of these. A token is tried with its platform before
 * it is stored, and storing it does not start a gateway; bot_start and bot_stop do the switching
 * and then record the new state in the settings.
 */
#include "commands/bot_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/registry.hpp"
#include "gateway/slack.hpp"
#include "store/sql_row.hpp"
#include "util/text.hpp"

namespace vantrel::commands {
namespace {

using store::detail::with_db;

constexpr const char* kPasteToken = "Paste the bot token";
constexpr const char* kSetUpDifferently = "This platform is set up differently";
// Measured in bytes after trimming; a token of exactly 512 bytes still passes.
constexpr std::size_t kMaxTokenBytes = 512;

// The pointer leads into `s`, so a write through it changes the settings passed in and it must not
// outlive them. Null for any other platform name.
core::BotConfig* bot_config(core::AppConfig& s, std::string_view platform) {
    if (platform == "telegram") return &s.telegram;
    if (platform == "discord") return &s.discord;
    if (platform == "slack") return &s.slack;
    if (platform == "signal") return &s.signal;
    if (platform == "email") return &s.email;
    return nullptr;
}

// Through update_settings, so a change made meanwhile elsewhere is not overwritten.
Status set_bot_enabled(const core::Core& core, std::string_view platform, bool enabled) {
    auto saved = core::update_settings(core, [&](core::AppConfig& s) -> Status {
        if (auto* bot = bot_config(s, platform)) bot->enabled = enabled;
        return {};
    });
    if (!saved) return fail(saved.error());
    return {};
}

// A platform not reached says nothing of the token: a network failure, not a refusal.
AppError token_check_error(const gateway::TokenCheckFailure& failure) {
    if (failure.unreachable) return AppError::make("NETWORK_ERROR", failure.text, 503);
    return AppError::make("INVALID_BOT_TOKEN", failure.text, 400);
}

// The states are JSON already and are only joined by commas; without any bot the answer is "[]".
Answer bot_status(Call& call) {
    std::string out = "[";
    bool first = true;
    for (const auto& st : gateway::bot_states(*call.core)) {
        if (!first) out += ",";
        first = false;
        out += gateway::gateway_status_json(st);
    }
    return answer_text_json(out + "]");
}

Answer bot_set_token(Call& call) {
    const std::string& platform = call.args.text("platform");
    VTRY_VOID(gateway::validate_platform(platform));
    std::string token(util::trim(call.args.text("token")));
    if (token.empty() || token.size() > kMaxTokenBytes)
        return fail(AppError::validation(kPasteToken));
    // Each branch below either fills this in or returns, so the test after them sees the
    // platform's own verdict.
    std::expected<std::string, gateway::TokenCheckFailure> name;
    if (platform == "telegram") {
        name = gateway::telegram_check_token(token);
    } else if (platform == "discord") {
        auto who = gateway::discord_check_token(token);
        if (who)
            name = who->username;
        else
            name = std::unexpected(who.error());
    } else {
        // Reached by platforms that are valid but not set up with one bot token, such as Slack,
        // whose pair goes through slack_set_tokens.
        return fail(AppError::validation(kSetUpDifferently));
    }
    if (!name) return fail(token_check_error(name.error()));
    // Stored only after the check has passed, so a refused token leaves the old one in place.
    // bot_clear_token builds the same key, "telegram-bot-token" for example, so the two must
    // change together.
    if (!core::set_secret(platform + "-bot-token", token))
        return fail(core::keychain_unavailable());
    return answer_json(*name);
}

// Both tokens tested with Slack before either is stored; the running gateway keeps its own.
Answer slack_set_tokens(Call& call) {
    std::string bot(util::trim(call.args.text("botToken")));
    std::string app(util::trim(call.args.text("appToken")));
    if (bot.empty() || app.empty() || bot.size() > kMaxTokenBytes || app.size() > kMaxTokenBytes)
        return fail(AppError::validation("Paste both tokens"));
    // Each token needs a test of its own: the bot token identifies user and team, the app token
    // has to open a connection. The URL gained from that is not used further.
    auto who = gateway::slack_auth_test(bot);
    if (!who) return fail(token_check_error(who.error()));
    if (auto url = gateway::slack_open_connection(app); !url)
        return fail(token_check_error(url.error()));
    if (!core::set_secret("slack-bot-token", bot) || !core::set_secret("slack-app-token", app))
        return fail(core::keychain_unavailable());
    // User "helper" in team "Office" is answered as both names with a middle dot between them;
    // without a team name the user stands alone.
    std::string name = who->user;
    if (!who->team.empty()) name += " \u00b7 " + who->team;
    return answer_json(name);
}

Answer bot_clear_token(Call& call) {
    const std::string& platform = call.args.text("platform");
    VTRY_VOID(gateway::validate_platform(platform));
    // Stopped before its secrets go, so that no gateway is left running on a token that has been
    // deleted.
    gateway::stop_gateway(*call.core, platform);
    if (platform == "slack") {
        core::delete_secret("slack-bot-token");
        core::delete_secret("slack-app-token");
    } else if (platform == "email") {
        core::delete_secret("email-password");
        // Loaded first so that the settings are written only if an account is linked. The reset
        // itself is done inside update_settings, not on this copy.
        auto settings = VTRY(core::load_settings(*call.core));
        if (settings.email_server.oauth_account) {
            VTRY(core::update_settings(*call.core, [](core::AppConfig& s) -> Status {
                s.email_server.oauth_account.reset();
                return {};
            }));
        }
    } else if (platform == "telegram" || platform == "discord") {
        // A platform without a branch here, such as "signal", is only stopped.
        core::delete_secret(platform + "-bot-token");
    }
    return answer_null();
}

Answer bot_start(Call& call) {
    const std::string& platform = call.args.text("platform");
    VTRY_VOID(gateway::validate_platform(platform));
    // The order matters: the location is checked before anything starts, and the enabled flag is
    // saved only after a successful start, so a failed one leaves the flag as it was.
    VTRY_VOID(gateway::check_bot_location(call.core, platform));
    if (auto started = gateway::start_gateway(call.core, platform); !started)
        return fail(AppError::make("BOT_START_FAILED", started.error(), 400));
    VTRY_VOID(set_bot_enabled(*call.core, platform, true));
    return answer_null();
}

Answer bot_stop(Call& call) {
    const std::string& platform = call.args.text("platform");
    VTRY_VOID(gateway::validate_platform(platform));
    gateway::stop_gateway(*call.core, platform);
    VTRY_VOID(set_bot_enabled(*call.core, platform, false));
    return answer_null();
}

Answer bot_pairing_code(Call& call) {
    const std::string& platform = call.args.text("platform");
    VTRY_VOID(gateway::validate_platform(platform));
    auto p = gateway::issue_pairing_code(*call.core, platform);
    // The ordered form keeps `code` ahead of `expiresAt`; a plain nlohmann json object sorts its
    // keys.
    nlohmann::ordered_json j{{"code", p.code}, {"expiresAt", p.expires_at}};
    return answer_text_json(j.dump());
}

Answer bot_allowed(Call& call) {
    // The rows are fetched inside with_db and turned into JSON after it; a database error ends the
    // command before that.
    auto users =
        VTRY(with_db(*call.core, [](core::Db& db) { return gateway::list_allowed_users(db); }));
    return answer_text_json(gateway::write_allowed_users(users));
}

Answer bot_remove_user(Call& call) {
    const std::string& platform = call.args.text("platform");
    VTRY_VOID(gateway::validate_platform(platform));
    const std::string& user_id = call.args.text("userId");
    // Platform and user id together name the entry, so the same id on another platform is a
    // separate one.
    VTRY_VOID(with_db(*call.core, [&](core::Db& db) {
        return gateway::remove_allowed_user(db, platform, user_id);
    }));
    return answer_null();
}

Answer bot_chats(Call& call) {
    auto chats =
        VTRY(with_db(*call.core, [](core::Db& db) { return gateway::list_gateway_chats(db); }));
    return answer_text_json(gateway::write_bot_chats(chats));
}

}  // namespace

void bind_bot_commands() {
    // The bodies take their arguments by name from the call, so a renamed argument has to change
    // in the body too.
    register_command("bot_status", bot_status);
    register_command("bot_set_token", bot_set_token);
    register_command("bot_clear_token", bot_clear_token);
    register_command("slack_set_tokens", slack_set_tokens);
    register_command("bot_start", bot_start);
    register_command("bot_stop", bot_stop);
    register_command("bot_pairing_code", bot_pairing_code);
    register_command("bot_allowed", bot_allowed);
    register_command("bot_remove_user", bot_remove_user);
    register_command("bot_chats", bot_chats);
}

}  // namespace vantrel::commands

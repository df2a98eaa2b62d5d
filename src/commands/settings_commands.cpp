/*
 * Answers requests for application facts, the configuration and the stored secrets. Both
 * configuration commands end in respond_with_config, which takes the loaded or saved result, error
 * included. Secrets pass through two lists: is_model_secret_name decides what may be set or
 * deleted, while status_secret_names gives the wider set whose presence is reported. The record
 * readers registered at the end turn incoming JSON into typed values before a command such as
 * config_set picks them up.
 */
#include "commands/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/provider_table.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "model/system_prompt.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;

constexpr const char* kVersion = "1.0.15";
// Cut off in is_model_secret_name and put in front again in status_secret_names, so both must use
// the same text.
constexpr std::string_view kProviderKeyPrefix = "provider-key:";

// Stored through secret_set by the settings screens besides the provider keys.
constexpr std::string_view kSettableNames[] = {"anthropic-api-key", "openai-api-key",
                                               "search-brave-key", "search-tavily-key",
                                               "media-openai-key"};

// Fixed names whose presence the front end asks about.
constexpr std::string_view kStatusNames[] = {
    "anthropic-api-key", "openai-api-key",   "telegram-bot-token", "discord-bot-token",
    "slack-bot-token",   "slack-app-token",  "email-password",     "search-brave-key",
    "search-tavily-key", "media-openai-key",
};

// A path may hold bytes that are not UTF-8, and the plain dump() in app_info throws on those, so
// the text is made valid first.
std::string path_text(const std::filesystem::path& p) {
    return util::utf8_lossy(p.string());
}

Answer app_info(Call& call) {
    nlohmann::ordered_json j;
    j["version"] = kVersion;
    j["os"] = model::os_name();
    j["dataDir"] = path_text(call.core->data_dir);
    j["workspace"] = path_text(call.core->workspace);
    return j.dump();
}

Answer config_get(Call& call) {
    return respond_with_config(core::load_settings(*call.core));
}

// Replaces the stored configuration as a whole with the normalized incoming one, apart from the
// values copied back inside the update.
Answer config_set(Call& call) {
    core::AppConfig incoming =
        core::normalize_app_config(call.args.record<core::AppConfig>("config"));
    auto saved = core::update_settings(*call.core, [&](core::AppConfig& stored) -> Status {
        // These three belong to back-end flows and are never taken from the front end.
        incoming.email_server.oauth_account = stored.email_server.oauth_account;
        // These copies must come before the move below, which overwrites the stored values they
        // are read from.
        incoming.remote_device_id = stored.remote_device_id;
        incoming.remote_control = stored.remote_control;
        // Moving empties the captured record, so this callback is good for a single call.
        stored = std::move(incoming);
        return {};
    });
    return respond_with_config(saved);
}

Answer secret_set(Call& call) {
    const std::string& name = call.args.text("name");
    if (!is_model_secret_name(name)) return fail(AppError::validation(kUnknownSecret));
    // The trimmed text is what gets measured and stored: a value of blanks alone is refused as
    // empty, and blanks around a key don't count towards the limit.
    std::string_view value = util::trim(call.args.text("value"));
    if (value.empty()) return fail(AppError::validation(kEnterAValue));
    // The limit is in bytes and inclusive: 4096 pass, 4097 are refused.
    if (value.size() > kSecretValueMax) return fail(AppError::validation(kSecretTooLong));
    // The store's error carries its reason (no Secret Service, a locked keyring) in details.
    if (auto stored = core::store_secret(name, value); !stored) return fail(stored.error());
    return answer_null();
}

Answer secret_status(Call&) {
    json out = json::object();
    // Only the result of has_secret goes out for a name, not the secret itself.
    for (const auto& name : status_secret_names()) out[name] = core::has_secret(name);
    return out.dump();
}

// Takes the same names as secret_set, so one that is only reported, such as "telegram-bot-token",
// is refused here.
Answer secret_delete(Call& call) {
    const std::string& name = call.args.text("name");
    if (!is_model_secret_name(name)) return fail(AppError::validation(kUnknownSecret));
    core::delete_secret(name);
    return answer_null();
}

// Adapts a typed reader to the RecordReader shape by wrapping its value in std::any. The command
// must later ask for the same type that the reader returned.
template <typename T, typename F>
RecordReader reader_of(F read) {
    // The reader is captured by value because the lambda outlives this call in the registry.
    return [read](const json& v) -> std::expected<std::any, std::string> {
        auto r = read(v);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::any(std::move(*r));
    };
}

}  // namespace

bool is_model_secret_name(std::string_view name) {
    for (auto n : kSettableNames) {
        if (n == name) return true;
    }
    if (!name.starts_with(kProviderKeyPrefix)) return false;
    const core::Provider* p = core::find_provider(name.substr(kProviderKeyPrefix.size()));
    // An unknown provider gives null and a local one takes no key, so both are refused.
    return p && !p->local;
}

std::vector<std::string> status_secret_names() {
    std::vector<std::string> names(std::begin(kStatusNames), std::end(kStatusNames));
    for (const auto& p : core::providers()) {
        // Applies the same rule as is_model_secret_name, so a provider key that can be set is also
        // reported.
        if (!p.local) names.push_back(std::string(kProviderKeyPrefix) + std::string(p.id));
    }
    return names;
}

void bind_settings_commands() {
    register_record_reader("AppConfig", reader_of<core::AppConfig>(&core::AppConfig::from_json));
    register_record_reader("McpServerConfig",
                           reader_of<core::McpServerConfig>(&core::read_mcp_server_config));
    register_record_reader("EmailServerConfig",
                           reader_of<core::EmailServerConfig>(&core::read_email_server_config));
    register_command("app_info", app_info);
    register_command("config_get", config_get);
    register_command("config_set", config_set);
    register_command("secret_set", secret_set);
    register_command("secret_status", secret_status);
    register_command("secret_delete", secret_delete);
}

}  // namespace vantrel::commands

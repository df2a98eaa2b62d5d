// Reading AppConfig and its sub-records from JSON values: one key table per record.
#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "util/json_read.hpp"

namespace vantrel::core {

namespace jr = util::json_read;

// Adjacent literals join into one string with no separator, so the space that ends each piece
// keeps words apart; dropping one would give "directand".
const char* const kDefaultSoul =
    "You are Vantrel, a capable personal agent running on the user's own computer. Be direct "
    "and concise. Prefer doing the work over describing it. When you finish a non-trivial task "
    "that you might repeat, save it as a skill. Remember durable facts about the user and "
    "their projects with the memory tool, and never store passwords, API keys or other "
    "secrets in memory.";

// Found by argument-dependent lookup from the list and map readers.
jr::Err read_json(const nlohmann::json& v, ToolsConfig& out);
jr::Err read_json(const nlohmann::json& v, ProviderConfig& out);
jr::Err read_json(const nlohmann::json& v, McpServerConfig& out);
jr::Err read_json(const nlohmann::json& v, EmailServerConfig& out);
jr::Err read_json(const nlohmann::json& v, BotConfig& out);
jr::Err read_json(const nlohmann::json& v, CliAccount& out);
jr::Err read_json(const nlohmann::json& v, OpenAiConfig& out);

namespace {

using jr::field;

// Each entry ties a JSON key to the member it fills. The same key strings are spelled again by
// hand in `write_app_config` and `app_config_to_json`, so a rename has to be made in all three
// places or a saved value no longer finds its member on the next load.
constexpr jr::Field kToolsFields[] = {
    field<&ToolsConfig::disabled>("disabled"),
    field<&ToolsConfig::enabled>("enabled"),
    field<&ToolsConfig::search_provider>("searchProvider"),
    field<&ToolsConfig::searxng_url>("searxngUrl"),
    field<&ToolsConfig::browser_headless>("browserHeadless"),
    field<&ToolsConfig::browser_path>("browserPath"),
    field<&ToolsConfig::image_provider>("imageProvider"),
    field<&ToolsConfig::image_model>("imageModel"),
    field<&ToolsConfig::speech_provider>("speechProvider"),
    field<&ToolsConfig::speech_model>("speechModel"),
    field<&ToolsConfig::speech_voice>("speechVoice"),
};

constexpr jr::Field kProviderFields[] = {
    field<&ProviderConfig::model>("model"),
    field<&ProviderConfig::endpoint>("endpoint"),
    field<&ProviderConfig::base_url>("baseUrl"),
};

constexpr jr::Field kMcpFields[] = {
    field<&McpServerConfig::name>("name"), field<&McpServerConfig::kind>("kind"),
    field<&McpServerConfig::url>("url"),   field<&McpServerConfig::command>("command"),
    field<&McpServerConfig::args>("args"), field<&McpServerConfig::enabled>("enabled"),
};

constexpr jr::Field kEmailServerFields[] = {
    field<&EmailServerConfig::address>("address"),
    field<&EmailServerConfig::username>("username"),
    field<&EmailServerConfig::imap_host>("imapHost"),
    field<&EmailServerConfig::imap_port>("imapPort"),
    field<&EmailServerConfig::smtp_host>("smtpHost"),
    field<&EmailServerConfig::smtp_port>("smtpPort"),
    field<&EmailServerConfig::oauth_account>("oauthAccount"),
};

// One table serves the telegram, discord, slack, signal and email members of AppConfig, so a key
// added here is read for all five; `write_bot` and `bot_json` are its counterparts on the writing
// side.
constexpr jr::Field kBotFields[] = {
    field<&BotConfig::enabled>("enabled"),  field<&BotConfig::engine>("engine"),
    field<&BotConfig::workdir>("workdir"),  field<&BotConfig::account>("account"),
    field<&BotConfig::agent_id>("agentId"),
};

constexpr jr::Field kCliAccountFields[] = {
    field<&CliAccount::id>("id"),
    field<&CliAccount::cli>("cli"),
    field<&CliAccount::label>("label"),
    field<&CliAccount::enabled>("enabled"),
};

constexpr jr::Field kOpenAiFields[] = {
    field<&OpenAiConfig::base_url>("baseUrl"),
    field<&OpenAiConfig::model>("model"),
};

// The order of entries matters, not just their keys: `from_json` judges an array value by position
// and counts on `cliAccounts` sitting at index 10, after the ten entries from `defaultEngine` (0)
// to `opencodePath` (9). Inserting or removing an entry above it means changing that number too.
constexpr jr::Field kAppConfigFields[] = {
    field<&AppConfig::default_engine>("defaultEngine"),
    field<&AppConfig::default_workdir>("defaultWorkdir"),
    field<&AppConfig::permission_mode>("permissionMode"),
    field<&AppConfig::quorvane_model>("quorvaneModel"),
    field<&AppConfig::anthropic_model>("anthropicModel"),
    field<&AppConfig::effort>("effort"),
    field<&AppConfig::openai>("openai"),
    field<&AppConfig::claude_path>("claudePath"),
    field<&AppConfig::codex_path>("codexPath"),
    field<&AppConfig::opencode_path>("opencodePath"),
    field<&AppConfig::cli_accounts>("cliAccounts"),
    field<&AppConfig::soul>("soul"),
    field<&AppConfig::connector_enabled>("connectorEnabled"),
    field<&AppConfig::auto_reflect>("autoReflect"),
    field<&AppConfig::telegram>("telegram"),
    field<&AppConfig::discord>("discord"),
    field<&AppConfig::slack>("slack"),
    field<&AppConfig::signal>("signal"),
    field<&AppConfig::email>("email"),
    field<&AppConfig::email_server>("emailServer"),
    field<&AppConfig::close_to_tray>("closeToTray"),
    field<&AppConfig::mcp_servers>("mcpServers"),
    field<&AppConfig::providers>("providers"),
    field<&AppConfig::tools>("tools"),
    field<&AppConfig::remote_control>("remoteControl"),
    field<&AppConfig::remote_device_id>("remoteDeviceId"),
};

// Sub-records are read into a fresh default so a repeated read never mixes values.
template <typename R>
jr::Err read_fresh(const nlohmann::json& v, R& out, const jr::Record& desc) {
    // Reading goes into a local record, so when `read_record` fails halfway the caller's `out`
    // keeps its former contents; only a complete read is moved over it.
    R value{};
    if (auto e = jr::read_record(v, desc, &value)) return e;
    out = std::move(value);
    return std::nullopt;
}

template <typename R>
std::expected<R, std::string> read_one(const nlohmann::json& v) {
    // Turns the out-parameter style of `read_json` into a returned value: a set error becomes the
    // unexpected side, and no error means the record is complete. The overload is picked by the
    // type `R`.
    R out{};
    if (auto e = read_json(v, out)) return std::unexpected(std::move(*e));
    return out;
}

}  // namespace

// This overload and those below differ only in the type name and key table they pass on, so
// replacing rather than merging `out` is decided in `read_fresh` for all of them.
jr::Err read_json(const nlohmann::json& v, ToolsConfig& out) {
    return read_fresh(v, out, {"struct ToolsConfig", kToolsFields});
}
jr::Err read_json(const nlohmann::json& v, ProviderConfig& out) {
    return read_fresh(v, out, {"struct ProviderConfig", kProviderFields});
}
jr::Err read_json(const nlohmann::json& v, McpServerConfig& out) {
    return read_fresh(v, out, {"struct McpServerConfig", kMcpFields});
}
jr::Err read_json(const nlohmann::json& v, EmailServerConfig& out) {
    return read_fresh(v, out, {"struct EmailServerConfig", kEmailServerFields});
}
jr::Err read_json(const nlohmann::json& v, BotConfig& out) {
    return read_fresh(v, out, {"struct BotConfig", kBotFields});
}
jr::Err read_json(const nlohmann::json& v, CliAccount& out) {
    return read_fresh(v, out, {"struct CliAccount", kCliAccountFields});
}
jr::Err read_json(const nlohmann::json& v, OpenAiConfig& out) {
    return read_fresh(v, out, {"struct OpenAiConfig", kOpenAiFields});
}

// The account list comes from normalising an empty list, the same call `from_json` makes when the
// key is absent, so both routes give the same accounts. The record as a whole is not normalised
// here; the load functions pass it through `normalize_app_config` themselves.
AppConfig default_settings() {
    AppConfig c;
    c.cli_accounts = normalize_cli_accounts({});
    return c;
}

std::expected<AppConfig, std::string> AppConfig::from_json(const nlohmann::json& v) {
    // Missing keys take the default record's values; `cliAccounts` is filled from it only
    // when the value did not carry the key.
    AppConfig c;
    // Tells an absent account list from an empty one. With `{"cliAccounts": []}` this turns true
    // and the list that was read stands; with `{}` it stays false and the default accounts are
    // filled in below.
    bool had_accounts = false;
    if (v.is_object()) {
        had_accounts = v.contains("cliAccounts");
    } else if (v.is_array()) {
        // In array form there are no keys to look up, so length decides: 10 elements fill indexes
        // 0 to 9 and stop at `opencodePath`, while 11 elements reach `cliAccounts` at index 10.
        had_accounts = v.size() > 10;
    }
    // The record is read straight into `c`, whose members already hold their defaults, which is
    // how a missing key keeps its default. On an error the partly filled `c` is dropped and only
    // the message goes back.
    if (auto e = jr::read_record(v, {"struct AppConfig", kAppConfigFields}, &c)) {
        return std::unexpected(std::move(*e));
    }
    // This has to follow the read, and depends on the key's presence rather than on the list being
    // empty; otherwise a user who removed every account would get the default ones back.
    if (!had_accounts) c.cli_accounts = normalize_cli_accounts({});
    return c;
}

// Reads one server entry on its own, outside a whole AppConfig, through the same table as the
// `mcpServers` list, so both accept the same keys.
std::expected<McpServerConfig, std::string> read_mcp_server_config(const nlohmann::json& v) {
    return read_one<McpServerConfig>(v);
}

std::expected<EmailServerConfig, std::string> read_email_server_config(const nlohmann::json& v) {
    return read_one<EmailServerConfig>(v);
}

}  // namespace vantrel::core

// The settings table: get/upsert of JSON rows, the row "config", and the two JSON texts of
// AppConfig.
#include <cstdio>
#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"
#include "util/json_parse.hpp"
#include "util/json_read.hpp"

namespace vantrel::core {
namespace {

namespace jr = util::json_read;
using nlohmann::json;

// A stored row is read like any outside text: a row that is not JSON, or is nested too
// deep, reads as no value.
std::optional<json> parse_row(std::string_view text) {
    // The reason for a failed parse is dropped here, so a caller sees only that there is no value.
    auto parsed = util::parse_json(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

constexpr const char* kSelectSql = "SELECT value FROM settings WHERE key = ?1";
// `excluded.value` is the value the INSERT tried to write, so an existing key has its text
// replaced in place. SQLite accepts this clause only if `key` is the primary key or has a unique
// index.
constexpr const char* kUpsertSql =
    "INSERT INTO settings(key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Serialises load-change-save sequences and saves of the row "config".
std::mutex g_settings_mu;

// Kept apart from `g_settings_mu` because it guards only the pointer below and is held just long
// enough to copy or swap it.
std::mutex g_observer_mu;
// Held through a shared pointer so that a notification under way keeps its function alive even if
// another thread installs a new one meanwhile.
std::shared_ptr<const std::function<void(const AppConfig&)>>
    g_saved_observer;  // guarded by g_observer_mu

// Callers release `g_settings_mu` before coming here, so an observer may itself load or save
// settings without locking that mutex twice.
void tell_saved(const AppConfig& config) {
    std::shared_ptr<const std::function<void(const AppConfig&)>> observer;
    {
        // The lock covers only the pointer copy. Calling the observer under it would deadlock if
        // the observer called `set_settings_saved_observer`.
        std::lock_guard lock(g_observer_mu);
        observer = g_saved_observer;
    }
    // Two checks are needed: the pointer is null until an observer is first set, and a set
    // observer may still be an empty `std::function`, which would throw when called.
    if (observer && *observer) (*observer)(config);
}

// ---- reading the raw row ----

Result<std::optional<std::string>> read_row(Db& db, std::string_view key) {
    // A missing row gives `nullopt`, while a value that is not text throws inside `sql_call`, so a
    // damaged row is not mistaken for an absent one.
    return sql_call([&]() -> std::optional<std::string> {
        SQLite::Statement q(*db, kSelectSql);
        q.bind(1, std::string(key));
        if (!q.executeStep()) return std::nullopt;
        auto col = q.getColumn(0);
        if (!col.isText()) throw SQLite::Exception("settings value is not text");
        return col.getString();
    });
}

Status write_row(Db& db, std::string_view key, const std::string& text) {
    return sql_call([&] {
        SQLite::Statement q(*db, kUpsertSql);
        q.bind(1, std::string(key));
        q.bind(2, text);
        q.exec();
    });
}

// ---- writers ----

void put_opt(std::string& out, const std::optional<std::string>& v) {
    // An unset value is written as `null` and its key stays in the output. A set but empty string
    // becomes `""`, so the two remain distinct.
    if (v) {
        jr::append_string_literal(out, *v);
    } else {
        out += "null";
    }
}

void put_bool(std::string& out, bool b) {
    out += b ? "true" : "false";
}

void put_list(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        jr::append_string_literal(out, list[i]);
    }
    out += ']';
}

// Writes `"name":` with a leading comma unless it is the first member.
struct Obj {
    // A nested `Obj` appends to this same string, so a child must be finished with `end()` before
    // its parent writes another key.
    std::string& out;
    bool first = true;
    // Construction writes the opening brace, but there is no destructor to close it: each object
    // needs exactly one `end()`.
    explicit Obj(std::string& o) : out(o) { out += '{'; }
    // Returns the output positioned for the value, and the caller must append exactly one value
    // before the next key. Keys `a` and `b` with values 1 and 2 give `{"a":1,"b":2}`. The name is
    // copied without escaping, so it must be a literal free of quotes and backslashes.
    std::string& key(const char* name) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
        return out;
    }
    void str(const char* name, const std::string& v) { jr::append_string_literal(key(name), v); }
    void opt(const char* name, const std::optional<std::string>& v) { put_opt(key(name), v); }
    void boolean(const char* name, bool v) { put_bool(key(name), v); }
    void end() { out += '}'; }
};

void write_bot(std::string& out, const BotConfig& b) {
    Obj o(out);
    o.boolean("enabled", b.enabled);
    o.str("engine", b.engine);
    o.opt("workdir", b.workdir);
    o.opt("account", b.account);
    o.opt("agentId", b.agent_id);
    o.end();
}

// Both branches are spelled as `json` so the conditional has one type, and an unset value becomes
// an explicit null, matching `put_opt`.
json opt_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// The tree counterpart of `write_bot`; a field added to one belongs in the other and in
// `kBotFields`.
json bot_json(const BotConfig& b) {
    return json{{"enabled", b.enabled},
                {"engine", b.engine},
                {"workdir", opt_json(b.workdir)},
                {"account", opt_json(b.account)},
                {"agentId", opt_json(b.agent_id)}};
}

// True when the stored text loads as a settings record (and not as the defaults).
bool readable(const std::string& text) {
    // Valid JSON is not enough: the text must also be accepted by `from_json`. A row holding `[`
    // fails at the first step, and one that parses but has a wrongly typed field can fail at the
    // second.
    auto parsed = parse_row(text);
    return parsed && AppConfig::from_json(*parsed).has_value();
}

// The caller must hold `g_settings_mu`. The database lock is taken inside it, and that order has
// to stay the same wherever both are held.
Status save_locked(const Core& core, const AppConfig& config) {
    std::string text = jr::dump_compact(app_config_to_json(config));
    auto db = VTRY(core.lock_db());
    // An error while reading the old row ends the save here, before anything has been replaced.
    auto old = VTRY(read_row(*db, kConfigKey));
    // A row that loads as the defaults still holds the user's settings: keep a copy of it
    // before it is replaced.
    if (old && !readable(*old)) {
        // The copy is written before the main row, so if it fails the function returns with the
        // original still in place. There is a single backup key, so a later unreadable row
        // replaces the earlier copy.
        VTRY_VOID(write_row(*db, kUnreadableConfigKey, *old));
        std::fprintf(stderr,
                     "settings: the stored settings could not be read; kept a copy under "
                     "\"%s\" before saving\n",
                     kUnreadableConfigKey);
    }
    return write_row(*db, kConfigKey, text);
}

Result<AppConfig> load_from_text(const std::optional<json>& value) {
    // Neither an absent value nor a rejected one is reported as an error; both give the normalised
    // defaults.
    if (!value) return normalize_app_config(default_settings());
    auto read = AppConfig::from_json(*value);
    if (!read) return normalize_app_config(default_settings());
    return normalize_app_config(std::move(*read));
}

}  // namespace

// Members are appended by hand in the order of `kAppConfigFields`. The `nlohmann::json` tree built
// by `app_config_to_json` sorts its keys instead, so the two texts hold the same data in a
// different member order.
void write_app_config(const AppConfig& c, std::string& out) {
    Obj top(out);
    top.str("defaultEngine", c.default_engine);
    top.opt("defaultWorkdir", c.default_workdir);
    top.str("permissionMode", c.permission_mode);
    top.str("quorvaneModel", c.quorvane_model);
    top.str("anthropicModel", c.anthropic_model);
    top.str("effort", c.effort);
    {
        // `top.key` has already written the name and colon, so this object becomes its value. It
        // writes to the same `out` as `top` and is closed before `top` goes on.
        Obj o(top.key("openai"));
        o.str("baseUrl", c.openai.base_url);
        o.str("model", c.openai.model);
        o.end();
    }
    top.opt("claudePath", c.claude_path);
    top.opt("codexPath", c.codex_path);
    top.opt("opencodePath", c.opencode_path);
    // `Obj` tracks commas only between its own members, so array brackets and the commas between
    // elements are written by hand here and for `mcpServers`.
    top.key("cliAccounts") += '[';
    for (std::size_t i = 0; i < c.cli_accounts.size(); ++i) {
        if (i) out += ',';
        const auto& a = c.cli_accounts[i];
        Obj o(out);
        o.str("id", a.id);
        o.str("cli", a.cli);
        o.str("label", a.label);
        o.boolean("enabled", a.enabled);
        o.end();
    }
    out += ']';
    top.str("soul", c.soul);
    top.boolean("connectorEnabled", c.connector_enabled);
    top.boolean("autoReflect", c.auto_reflect);
    write_bot(top.key("telegram"), c.telegram);
    write_bot(top.key("discord"), c.discord);
    write_bot(top.key("slack"), c.slack);
    write_bot(top.key("signal"), c.signal);
    write_bot(top.key("email"), c.email);
    {
        const auto& e = c.email_server;
        Obj o(top.key("emailServer"));
        o.str("address", e.address);
        o.str("username", e.username);
        o.str("imapHost", e.imap_host);
        // Ports go out as bare digits rather than through `str`, because quoting them would turn a
        // number into a JSON string.
        o.key("imapPort") += std::to_string(e.imap_port);
        o.str("smtpHost", e.smtp_host);
        o.key("smtpPort") += std::to_string(e.smtp_port);
        o.opt("oauthAccount", e.oauth_account);
        o.end();
    }
    top.boolean("closeToTray", c.close_to_tray);
    top.key("mcpServers") += '[';
    for (std::size_t i = 0; i < c.mcp_servers.size(); ++i) {
        if (i) out += ',';
        const auto& s = c.mcp_servers[i];
        Obj o(out);
        o.str("name", s.name);
        o.str("kind", s.kind);
        o.opt("url", s.url);
        o.opt("command", s.command);
        put_list(o.key("args"), s.args);
        o.boolean("enabled", s.enabled);
        o.end();
    }
    out += ']';
    {
        Obj map(top.key("providers"));
        // Provider ids are data, not fixed names, so they go through `append_string_literal` for
        // escaping instead of `key()`. That bypasses the comma handling, which is why `map.first`
        // is tested and cleared by hand: two providers give `{"a":{...},"b":{...}}`.
        for (const auto& [id, p] : c.providers) {
            if (!map.first) out += ',';
            map.first = false;
            jr::append_string_literal(out, id);
            out += ':';
            Obj o(out);
            o.str("model", p.model);
            o.opt("endpoint", p.endpoint);
            o.opt("baseUrl", p.base_url);
            o.end();
        }
        map.end();
    }
    {
        const auto& t = c.tools;
        Obj o(top.key("tools"));
        put_list(o.key("disabled"), t.disabled);
        put_list(o.key("enabled"), t.enabled);
        o.str("searchProvider", t.search_provider);
        o.str("searxngUrl", t.searxng_url);
        o.boolean("browserHeadless", t.browser_headless);
        o.opt("browserPath", t.browser_path);
        o.str("imageProvider", t.image_provider);
        o.str("imageModel", t.image_model);
        o.str("speechProvider", t.speech_provider);
        o.str("speechModel", t.speech_model);
        o.str("speechVoice", t.speech_voice);
        o.end();
    }
    top.boolean("remoteControl", c.remote_control);
    top.opt("remoteDeviceId", c.remote_device_id);
    top.end();
}

std::string write_app_config(const AppConfig& config) {
    std::string out;
    // Only a starting capacity to save reallocations; longer output still grows the string.
    out.reserve(2048);
    write_app_config(config, out);
    return out;
}

// Builds the tree that `save_locked` stores. Its keys must match the tables `from_json` reads and
// the names in `write_app_config`.
json app_config_to_json(const AppConfig& c) {
    // Started explicitly as an array, since a default-constructed `json` is null and an empty
    // account list would then be stored as `null` instead of `[]`.
    json accounts = json::array();
    for (const auto& a : c.cli_accounts) {
        accounts.push_back(
            json{{"id", a.id}, {"cli", a.cli}, {"label", a.label}, {"enabled", a.enabled}});
    }
    json servers = json::array();
    for (const auto& s : c.mcp_servers) {
        servers.push_back(json{{"name", s.name},
                               {"kind", s.kind},
                               {"url", opt_json(s.url)},
                               {"command", opt_json(s.command)},
                               {"args", s.args},
                               {"enabled", s.enabled}});
    }
    // Likewise an explicit object, so having no providers yields `{}` and not `null`.
    json providers = json::object();
    for (const auto& [id, p] : c.providers) {
        providers[id] = json{{"model", p.model},
                             {"endpoint", opt_json(p.endpoint)},
                             {"baseUrl", opt_json(p.base_url)}};
    }
    const auto& t = c.tools;
    const auto& e = c.email_server;
    return json{
        {"defaultEngine", c.default_engine},
        {"defaultWorkdir", opt_json(c.default_workdir)},
        {"permissionMode", c.permission_mode},
        {"quorvaneModel", c.quorvane_model},
        {"anthropicModel", c.anthropic_model},
        {"effort", c.effort},
        {"openai", json{{"baseUrl", c.openai.base_url}, {"model", c.openai.model}}},
        {"claudePath", opt_json(c.claude_path)},
        {"codexPath", opt_json(c.codex_path)},
        {"opencodePath", opt_json(c.opencode_path)},
        {"cliAccounts", std::move(accounts)},
        {"soul", c.soul},
        {"connectorEnabled", c.connector_enabled},
        {"autoReflect", c.auto_reflect},
        {"telegram", bot_json(c.telegram)},
        {"discord", bot_json(c.discord)},
        {"slack", bot_json(c.slack)},
        {"signal", bot_json(c.signal)},
        {"email", bot_json(c.email)},
        {"emailServer", json{{"address", e.address},
                             {"username", e.username},
                             {"imapHost", e.imap_host},
                             {"imapPort", e.imap_port},
                             {"smtpHost", e.smtp_host},
                             {"smtpPort", e.smtp_port},
                             {"oauthAccount", opt_json(e.oauth_account)}}},
        {"closeToTray", c.close_to_tray},
        {"mcpServers", std::move(servers)},
        {"providers", std::move(providers)},
        {"tools", json{{"disabled", t.disabled},
                       {"enabled", t.enabled},
                       {"searchProvider", t.search_provider},
                       {"searxngUrl", t.searxng_url},
                       {"browserHeadless", t.browser_headless},
                       {"browserPath", opt_json(t.browser_path)},
                       {"imageProvider", t.image_provider},
                       {"imageModel", t.image_model},
                       {"speechProvider", t.speech_provider},
                       {"speechModel", t.speech_model},
                       {"speechVoice", t.speech_voice}}},
        {"remoteControl", c.remote_control},
        {"remoteDeviceId", opt_json(c.remote_device_id)},
    };
}

Result<std::optional<json>> get_setting(const Core& core, std::string_view key) {
    std::optional<std::string> text;
    {
        // The inner scope frees the database before the text is parsed, so a large value does not
        // hold up other users of the connection.
        auto db = VTRY(core.lock_db());
        text = VTRY(read_row(*db, key));
    }
    // The type is spelled out to return success with no value. A row that does not parse ends the
    // same way below, so callers cannot tell it from a missing key; only a failed lock or query is
    // an error.
    if (!text) return std::optional<json>{};
    return parse_row(*text);
}

Result<std::optional<json>> get_setting(const Core& core, std::string_view key,
                                        util::JsonRepeats& repeats) {
    // Cleared before anything can return, so notes from an earlier call do not survive a missing
    // row or a database error.
    repeats.clear();
    std::optional<std::string> text;
    {
        auto db = VTRY(core.lock_db());
        text = VTRY(read_row(*db, key));
    }
    if (!text) return std::optional<json>{};
    auto parsed = util::parse_json_noting_repeats(*text, repeats);
    if (!parsed) return std::optional<json>{};
    return std::optional<json>(std::move(*parsed));
}

// Writes the row and nothing more: it takes no `g_settings_mu`, makes no backup copy and tells no
// observer. Those steps belong to `save_settings` and `update_settings`.
Status upsert_setting(const Core& core, std::string_view key, const json& value) {
    std::string text = jr::dump_compact(value);
    auto db = VTRY(core.lock_db());
    return write_row(*db, key, text);
}

Status upsert_setting_ordered(const Core& core, std::string_view key,
                              const nlohmann::ordered_json& value) {
    // An indent of -1 gives compact text, `false` leaves non-ASCII characters unescaped, and
    // `replace` puts U+FFFD in place of invalid UTF-8 where the default handler would throw. The
    // ordered type keeps keys in insertion order.
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto db = VTRY(core.lock_db());
    return write_row(*db, key, text);
}

// The record read from a stored text depends on that text alone, so the last text read and
// its record are kept: the row is still read on every call, and only an unchanged row skips
// the parse. Failed reads are not kept.
namespace {
std::mutex g_memo_mu;
// One entry pairing the exact row text with its normalised record. A changed row fails the text
// comparison, so saves need not clear it.
std::optional<std::pair<std::string, AppConfig>> g_memo;  // guarded by g_memo_mu
}  // namespace

// An unreadable row yields defaults without touching the stored text, which stays until the next
// save and is copied aside there.
Result<AppConfig> load_settings(const Core& core) {
    std::optional<std::string> text;
    {
        auto db = VTRY(core.lock_db());
        text = VTRY(read_row(*db, kConfigKey));
    }
    if (!text) return load_from_text(std::nullopt);
    {
        std::lock_guard lock(g_memo_mu);
        // Returns a copy made under the lock, so the caller may change it without affecting the
        // kept record.
        if (g_memo && g_memo->first == *text) return g_memo->second;
    }
    std::optional<json> value = parse_row(*text);
    if (!value) return normalize_app_config(default_settings());
    auto read = AppConfig::from_json(*value);
    if (!read) return normalize_app_config(default_settings());
    AppConfig config = normalize_app_config(std::move(*read));
    {
        std::lock_guard lock(g_memo_mu);
        // The text can be moved because it is not used again, while `config` is copied because it
        // is returned below. Two threads may parse the same row at once; the later one simply
        // replaces the pair as a whole.
        g_memo.emplace(std::move(*text), config);
    }
    return config;
}

// Falls back only when loading itself failed, for instance on a database error, since
// `load_settings` already turns a missing or unreadable row into defaults.
AppConfig settings_or_default(Result<AppConfig> loaded) {
    if (loaded) return std::move(*loaded);
    return default_settings();
}

void set_settings_saved_observer(std::function<void(const AppConfig&)> observer) {
    // Replaces any previous observer; there is one slot, not a list. Passing an empty function
    // turns notifications off.
    std::lock_guard lock(g_observer_mu);
    g_saved_observer =
        std::make_shared<const std::function<void(const AppConfig&)>>(std::move(observer));
}

// The observer runs only after a successful write and gets the caller's `config` as passed, not a
// reloaded copy.
Status save_settings(const Core& core, const AppConfig& config) {
    {
        std::lock_guard lock(g_settings_mu);
        VTRY_VOID(save_locked(core, config));
    }
    tell_saved(config);
    return {};
}

Result<AppConfig> update_settings(const Core& core,
                                  const std::function<Status(AppConfig&)>& change) {
    AppConfig config;
    {
        // Held from load to save, so two concurrent updates cannot both start from the same old
        // record and lose one change. `change` therefore must not call `save_settings` or
        // `update_settings`, which would lock this non-recursive mutex again; `load_settings` does
        // not take it.
        std::lock_guard lock(g_settings_mu);
        config = VTRY(load_settings(core));
        // An error from `change` leaves before the save: the row stays as it was, the edited local
        // record is discarded and no observer is told.
        VTRY_VOID(change(config));
        VTRY_VOID(save_locked(core, config));
    }
    tell_saved(config);
    return config;
}

}  // namespace vantrel::core

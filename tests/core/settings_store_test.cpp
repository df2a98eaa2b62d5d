// The settings table, the row "config" and the two JSON texts of the settings record.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"

using namespace vantrel;
using namespace vantrel::core;
using nlohmann::json;

namespace {

// Gives each caller its own core over an in-memory database, so a test starts without a stored row
// and leaves nothing behind for the next one.
CoreRef fresh_core() {
    auto db = open_database(":memory:");
    EXPECT_TRUE(db.has_value());
    CoreParts parts;
    parts.db = std::move(*db);
    parts.data_dir = "/nonexistent/data";
    return make_core(std::move(parts));
}

// Reads the stored text straight from the table, past the JSON parsing of the settings functions,
// so a test can compare the exact bytes. nullopt means the row is absent.
std::optional<std::string> raw_row(Core& core, const char* key) {
    auto db = core.lock_db();
    SQLite::Statement q(***db, "SELECT value FROM settings WHERE key = ?1");
    q.bind(1, key);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

// Plants any text under a key without checking that it is JSON, which is how the tests get damaged
// rows into the table.
void put_raw(Core& core, const char* key, const std::string& text) {
    auto db = core.lock_db();
    SQLite::Statement q(***db, "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, ?2)");
    q.bind(1, key);
    q.bind(2, text);
    q.exec();
}

// Names of an object's members in the order they appear in the text.
std::vector<std::string> member_order(const std::string& text) {
    std::vector<std::string> names;
    // ordered_json keeps the members as the text has them; plain json sorts them by name, which
    // would hide the order under test.
    auto j = nlohmann::ordered_json::parse(text);
    for (auto& [k, v] : j.items()) names.push_back(k);
    return names;
}

// The strings need JSON escaping (quotes, a trailing backslash, a tab, a control character) and
// the nested groups hold real values, so a member that is dropped or mangled shows up in the round
// trip.
AppConfig busy_record() {
    AppConfig c = default_settings();
    c.default_workdir = "C:/work \"q\"\\";
    c.soul = "Tab\there, é, \x01 and \"quotes\"";
    c.mcp_servers = {{.name = "gh", .url = "https://h/mcp"},
                     {.name = "fs", .kind = "stdio", .command = "npx", .args = {"-y", "x"}}};
    c.providers["zai"] = {"glm", "coding", std::nullopt};
    c.providers["ollama"] = {"llama", std::nullopt, "http://127.0.0.1:11434/v1"};
    c.email_server = {"a@b", "a", "imap.b", 993, "smtp.b", 465, "acct-1"};
    c.tools.disabled = {"web"};
    c.remote_device_id = "dev";
    return c;
}

}  // namespace

TEST(SettingsStore, GetAndUpsertRows) {
    auto core = fresh_core();
    // get_setting answers in two layers: the outer one says whether the read worked, the inner one
    // whether there is a value. One dereference tests for the value, and the malformed and too
    // deep rows below also count as no value, not as an error.
    EXPECT_FALSE(*get_setting(*core, "never"));
    ASSERT_TRUE(upsert_setting(*core, "k", json{{"b", 1}, {"a", "/é"}}));
    ASSERT_TRUE(upsert_setting(*core, "k", json{{"z", true}, {"a", "/é"}}));
    // The second upsert replaces the whole value, so "b" is gone and not merged. Keys are sorted,
    // and the slash and é stay unescaped.
    EXPECT_EQ(raw_row(*core, "k"), R"({"a":"/é","z":true})");
    EXPECT_EQ(**get_setting(*core, "k"), (json{{"z", true}, {"a", "/é"}}));
    put_raw(*core, "bad", "{not json");
    EXPECT_FALSE(*get_setting(*core, "bad"));
    // The brackets balance, so the text is well-formed JSON and the nesting depth alone makes it
    // unreadable.
    put_raw(*core, "deep", std::string(100'000, '[') + std::string(100'000, ']'));
    EXPECT_FALSE(*get_setting(*core, "deep"));
}

TEST(SettingsStore, LoadFallsBackWithoutWriting) {
    auto core = fresh_core();
    EXPECT_EQ(*load_settings(*core), normalize_app_config(default_settings()));
    EXPECT_FALSE(raw_row(*core, kConfigKey));

    // The soul here is valid and "x" is an unknown member, which the reader normally skips.
    // Getting the default soul back shows that 300 nested arrays cause the whole text to be
    // refused.
    const std::string deep =
        R"({"soul":"x","x":)" + std::string(300, '[') + std::string(300, ']') + "}";
    // "[1,2]" fails on its first element, not for being an array: a record may be given as an
    // array in member order, and 1 is no string for defaultEngine.
    for (const std::string& text : {std::string("{not json"), std::string("[1,2]"),
                                    std::string(R"({"soul":7})"), std::string("null"), deep}) {
        put_raw(*core, kConfigKey, text);
        EXPECT_EQ(*load_settings(*core), default_settings()) << text;
        EXPECT_EQ(raw_row(*core, kConfigKey), text);
    }
    // Out-of-list values load normalised; the row keeps them until a save.
    put_raw(*core, kConfigKey, R"({"permissionMode":"sudo","closeToTray":false})");
    auto loaded = *load_settings(*core);
    EXPECT_EQ(loaded.permission_mode, "acceptEdits");
    EXPECT_FALSE(loaded.close_to_tray);
    EXPECT_EQ(raw_row(*core, kConfigKey), R"({"permissionMode":"sudo","closeToTray":false})");
}

TEST(SettingsStore, RoundTripAndKeyOrders) {
    auto core = fresh_core();
    // Normalised first because loading normalises too; otherwise a difference could come from that
    // and not from the round trip.
    AppConfig c = normalize_app_config(busy_record());
    ASSERT_TRUE(save_settings(*core, c));
    auto loaded = load_settings(*core);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, c);

    // The front-end text reads back to the same record as well.
    std::string front = write_app_config(*loaded);
    EXPECT_EQ(*AppConfig::from_json(json::parse(front)), c);
    // Plain json compares objects without regard to member order, so this proves equal content;
    // the checks below cover the order, in which the two texts differ.
    EXPECT_EQ(json::parse(front), json::parse(*raw_row(*core, kConfigKey)));

    std::string stored = *raw_row(*core, kConfigKey);
    auto sorted = member_order(stored);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    EXPECT_EQ(member_order(nlohmann::ordered_json::parse(stored)["emailServer"].dump()),
              (std::vector<std::string>{"address", "imapHost", "imapPort", "oauthAccount",
                                        "smtpHost", "smtpPort", "username"}));

    // The array form of the record follows this order too: ["codex",null,"ask"] is read as engine,
    // workdir and permission mode.
    auto declared = member_order(front);
    EXPECT_EQ(declared, (std::vector<std::string>{"defaultEngine",
                                                  "defaultWorkdir",
                                                  "permissionMode",
                                                  "quorvaneModel",
                                                  "anthropicModel",
                                                  "effort",
                                                  "openai",
                                                  "claudePath",
                                                  "codexPath",
                                                  "opencodePath",
                                                  "cliAccounts",
                                                  "soul",
                                                  "connectorEnabled",
                                                  "autoReflect",
                                                  "telegram",
                                                  "discord",
                                                  "slack",
                                                  "signal",
                                                  "email",
                                                  "emailServer",
                                                  "closeToTray",
                                                  "mcpServers",
                                                  "providers",
                                                  "tools",
                                                  "remoteControl",
                                                  "remoteDeviceId"}));
    auto f = nlohmann::ordered_json::parse(front);
    EXPECT_EQ(
        member_order(f["tools"].dump()),
        (std::vector<std::string>{"disabled", "enabled", "searchProvider", "searxngUrl",
                                  "browserHeadless", "browserPath", "imageProvider", "imageModel",
                                  "speechProvider", "speechModel", "speechVoice"}));
    EXPECT_EQ(member_order(f["mcpServers"][1].dump()),
              (std::vector<std::string>{"name", "kind", "url", "command", "args", "enabled"}));
    EXPECT_EQ(member_order(f["telegram"].dump()),
              (std::vector<std::string>{"enabled", "engine", "workdir", "account", "agentId"}));
    // providers is a map and not a record, so its keys come out sorted: busy_record adds zai
    // first, yet ollama leads.
    EXPECT_EQ(member_order(f["providers"].dump()), (std::vector<std::string>{"ollama", "zai"}));
}

TEST(SettingsStore, WrittenForms) {
    AppConfig c = default_settings();
    c.soul = "a\"b\\c\td\u00e9/\x01";
    c.cli_accounts.clear();
    std::string front = write_app_config(c);
    EXPECT_NE(front.find(R"("soul":"a\"b\\c\tdé/\u0001")"), std::string::npos);
    EXPECT_NE(front.find(R"("defaultWorkdir":null)"), std::string::npos);
    EXPECT_NE(front.find(R"("cliAccounts":[])"), std::string::npos);
    EXPECT_NE(front.find(R"("mcpServers":[],"providers":{})"), std::string::npos);
    EXPECT_NE(front.find(R"("disabled":[],"enabled":[])"), std::string::npos);
    EXPECT_NE(front.find(R"("imapPort":0)"), std::string::npos);
    EXPECT_TRUE(front.ends_with(R"("remoteControl":false,"remoteDeviceId":null})"));
    // This works only because the soul was replaced above; the default soul contains spaces, which
    // would be found here.
    EXPECT_EQ(front.find_first_of(" \n\r"), std::string::npos) << "no white space";

    std::string stored = app_config_to_json(c).dump();
    EXPECT_NE(stored.find(R"("soul":"a\"b\\c\tdé/\u0001")"), std::string::npos);
    EXPECT_NE(stored.find(R"("browserPath":null)"), std::string::npos);
}

TEST(SettingsStore, SaveKeepsAnUnreadableRowBeforeReplacingIt) {
    auto core = fresh_core();
    // Well-formed JSON, but no readable record because soul is a number. The server entry stands
    // for data that a plain overwrite would lose.
    const std::string bad = R"({"soul":7,"mcpServers":[{"name":"keep-me"}]})";
    put_raw(*core, kConfigKey, bad);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings(*core, default_settings()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(raw_row(*core, kUnreadableConfigKey), bad);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // The next save replaces a readable row: no copy, no message.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings(*core, busy_record()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(raw_row(*core, kUnreadableConfigKey), bad);

    // The newest unreadable row wins.
    put_raw(*core, kConfigKey, "{oops");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings(*core, default_settings()));
    // Ends the capture begun above. The text is not checked, but Google Test allows one stderr
    // capture at a time, so each must be closed.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(raw_row(*core, kUnreadableConfigKey), "{oops");
}

TEST(SettingsStore, UpdateSettingsLosesNoChange) {
    auto core = fresh_core();
    constexpr int kRounds = 50;
    // Two writers change different fields at the same time; every change survives.
    auto worker = [&](bool soul) {
        for (int i = 0; i < kRounds; ++i) {
            // Each round appends to the value it is given. If two updates could start from the
            // same record, the later save would put back an older, shorter string in the other
            // writer's field and the final count would fall short.
            auto r = update_settings(*core, [&](AppConfig& c) -> Status {
                if (soul) {
                    c.soul += "+";
                } else {
                    c.default_workdir = c.default_workdir.value_or("") + "-";
                }
                return {};
            });
            ASSERT_TRUE(r);
        }
    };
    // The threads use core through a reference, so both must be joined before the row is read and
    // before core goes away.
    std::thread a(worker, true), b(worker, false);
    a.join();
    b.join();
    auto row = json::parse(*raw_row(*core, kConfigKey));
    // The default soul ends with a full stop, so "." followed by 50 pluses matches only when
    // exactly 50 were added.
    EXPECT_TRUE(row["soul"].get<std::string>().ends_with("." + std::string(kRounds, '+')));
    EXPECT_EQ(row["defaultWorkdir"], std::string(kRounds, '-'));

    // A failing change saves nothing.
    auto before = raw_row(*core, kConfigKey);
    // The callback edits the record before it fails, so an unchanged row shows that the edit was
    // thrown away.
    auto r = update_settings(*core, [](AppConfig& c) -> Status {
        c.effort = "low";
        return fail(AppError::validation("no"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no");
    EXPECT_EQ(raw_row(*core, kConfigKey), before);
}

TEST(SettingsStore, PoisonedLockFailsWithoutChange) {
    auto core = fresh_core();
    core->db->poison();
    EXPECT_EQ(load_settings(*core).error().code, "INTERNAL");
    EXPECT_EQ(save_settings(*core, default_settings()).error().status, 500);
    // settings_or_default turns the failed load into the default record, so its callers do not see
    // the error.
    EXPECT_EQ(settings_or_default(load_settings(*core)), default_settings());
}

TEST(SettingsStore, EveryLoadFollowsTheStoredRow) {
    auto core = fresh_core();
    put_raw(*core, "config", R"({"effort":"low"})");
    EXPECT_EQ(load_settings(*core)->effort, "low");
    // Loading twice gives a cache the chance to fill. put_raw then changes the row behind the
    // settings functions, and a cached record would still say "low".
    EXPECT_EQ(load_settings(*core)->effort, "low");
    put_raw(*core, "config", R"({"effort":"medium"})");
    EXPECT_EQ(load_settings(*core)->effort, "medium");
    // A row that stops being readable gives the defaults, not the last good record.
    put_raw(*core, "config", R"({"effort":7})");
    EXPECT_EQ(load_settings(*core)->effort, "high");
    put_raw(*core, "config", "not json");
    EXPECT_EQ(load_settings(*core)->effort, "high");
    put_raw(*core, "config", R"({"effort":"low"})");
    EXPECT_EQ(load_settings(*core)->effort, "low");
}

// load_settings on a realistic stored row: 20 MCP servers, every provider set, a few paths.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/database.hpp"
#include "core/provider_table.hpp"
#include "core/settings.hpp"

using namespace vantrel::core;

namespace {

// Starts from the defaults, so a field not set here keeps its default value.
AppConfig realistic_record() {
    AppConfig c = default_settings();
    c.default_workdir = "/home/user/projects/main";
    c.claude_path = "/usr/local/bin/claude";
    c.codex_path = "/usr/local/bin/codex";
    c.cli_accounts.push_back({"3f2a9c1e07b4", "claude", "Work", true});
    c.telegram = {true, "claude-code", "/home/user/tg", std::nullopt, "agent-1"};
    c.email_server = {"me@example.com",   "me", "imap.example.com", 993,
                      "smtp.example.com", 465,  std::nullopt};
    for (int i = 0; i < 20; ++i) {
        std::string n = "server-" + std::to_string(i);
        // Odd numbers become URL servers and even ones stdio servers, ten of each: server-0 runs
        // npx, server-1 has an address.
        if (i % 2) {
            c.mcp_servers.push_back({.name = n, .url = "https://mcp.example.com/" + n + "/mcp"});
        } else {
            c.mcp_servers.push_back({.name = n,
                                     .kind = "stdio",
                                     .command = "npx",
                                     .args = {"-y", "@example/" + n, "--root", "/home/user"}});
        }
    }
    for (const auto& p : providers()) {
        ProviderConfig cfg{"model-for-" + std::string(p.id), "default", std::nullopt};
        // Only providers marked local get a base URL; for the others it stays empty.
        if (p.local) cfg.base_url = "http://127.0.0.1:9999/v1";
        c.providers[std::string(p.id)] = cfg;
    }
    c.tools.disabled = {"computer"};
    c.tools.searxng_url = "https://searx.example.com";
    return c;
}

// An in-memory SQLite database lives only as long as its connection, so each call gives a fresh
// store with one saved record. Returns null when the save fails, which callers must check before
// they use the core.
CoreRef core_with_settings() {
    CoreParts parts;
    parts.db = std::move(*open_database(":memory:"));
    parts.data_dir = "/tmp";
    auto core = make_core(std::move(parts));
    if (!save_settings(*core, realistic_record())) return nullptr;
    return core;
}

// The statement is declared after the lock and so is destroyed before the lock is released. The
// text is returned as a string of its own and stays valid after both are gone.
std::string stored_row(const Core& core) {
    auto db = core.lock_db();
    SQLite::Statement q(***db, "SELECT value FROM settings WHERE key = 'config'");
    q.executeStep();
    return q.getColumn(0).getString();
}

// The row unchanged since the last load: the parse is skipped.
void BM_LoadSettings(benchmark::State& state) {
    auto core = core_with_settings();
    if (!core) return state.SkipWithError("save failed");
    for (auto _ : state) {
        auto loaded = load_settings(*core);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadSettings)->Repetitions(5)->ReportAggregatesOnly(true);

// A changed row at every load (two texts in turn): read, parse, normalise. The write that
// changes it is not timed.
void BM_LoadSettingsCold(benchmark::State& state) {
    auto core = core_with_settings();
    if (!core) return state.SkipWithError("save failed");
    // Elements of a braced list are evaluated left to right, so the first text is read before the
    // lambda saves over the row. The two records differ only in the work folder, which keeps their
    // parsing cost nearly equal.
    const std::string rows[2] = {stored_row(*core), [&] {
                                     AppConfig c = realistic_record();
                                     c.default_workdir = "/home/user/projects/other";
                                     (void)save_settings(*core, c);
                                     return stored_row(*core);
                                 }()};
    // Setup leaves rows[1] in the table, so starting with rows[0] makes even the first load see a
    // changed row; after that the index runs 1, 0, 1.
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The inner block ends the statement and gives up the lock before timing resumes, so
            // neither is held while load_settings runs.
            auto db = core->lock_db();
            SQLite::Statement q(***db, "UPDATE settings SET value = ?1 WHERE key = 'config'");
            q.bind(1, rows[i++ % 2]);
            q.exec();
        }
        state.ResumeTiming();
        auto loaded = load_settings(*core);
        if (!loaded) return state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadSettingsCold)->Repetitions(5)->ReportAggregatesOnly(true);

// The yardstick for the cold load: nlohmann's parse of the same row and nothing else.
void BM_BareParseOfTheRow(benchmark::State& state) {
    auto core = core_with_settings();
    if (!core) return state.SkipWithError("save failed");
    // The row is copied out first, which keeps the lock and the query out of the timed loop.
    const std::string row = stored_row(*core);
    for (auto _ : state) {
        auto j = nlohmann::json::parse(row);
        benchmark::DoNotOptimize(j);
    }
}
BENCHMARK(BM_BareParseOfTheRow)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

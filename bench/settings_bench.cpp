// load_settings on a realistic stored row: 20 MCP servers, every provider set, a few paths.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/core.hpp"
#include "core/database.hpp"
#include "core/provider_table.hpp"
#include "core/settings.hpp"

using namespace vantrel::core;

namespace {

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
        if (p.local) cfg.base_url = "http://127.0.0.1:9999/v1";
        c.providers[std::string(p.id)] = cfg;
    }
    c.tools.disabled = {"computer"};
    c.tools.searxng_url = "https://searx.example.com";
    return c;
}

void BM_LoadSettings(benchmark::State& state) {
    CoreParts parts;
    parts.db = std::move(*open_database(":memory:"));
    parts.data_dir = "/tmp";
    auto core = make_core(std::move(parts));
    if (!save_settings(*core, realistic_record())) state.SkipWithError("save failed");
    for (auto _ : state) {
        auto loaded = load_settings(*core);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadSettings)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

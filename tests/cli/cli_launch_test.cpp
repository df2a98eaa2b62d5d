// Finding a CLI, its PATH and environment, the run files and run tokens of an attempt, and
// the MCP servers and command line Claude Code is given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/claude.hpp"
#include "cli/launch.hpp"
#include "cli/scoped_env.hpp"
#include "core/mcp_tokens.hpp"
#include "core/run_fixture.hpp"
#include "util/random.hpp"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sets (or unsets, with none) an environment variable for the scope.
using cli::testing::ScopedEnv;

// Checks the steps that lead to a started CLI: finding the program, building its environment,
// writing the files and tokens of one attempt, and composing Claude Code's configuration and
// arguments. The sandbox is a fresh temporary folder that serves as install location or data
// folder and is removed with the test. PATH, HOME and the current folder belong to the whole
// process, so the tests change them for a scope or put them back. Run files and run tokens are
// tied to an object's lifetime, and the tests look at what is left after it.
struct Sandbox {
    fs::path root = fs::temp_directory_path() / ("vantrel-launch-" + util::uuid_v4());
    Sandbox() { fs::create_directories(root); }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path program(const fs::path& rel, bool executable = true) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
        return p;
    }
};

TEST(CliLaunch, FindsTheExecutable) {
    Sandbox box;
    const auto on_path = box.program("bin/claude");
    box.program("first/claude", false);  // not executable: skipped
    const auto configured = box.program("custom/my claude");
    // The search has to pass a file without execute permission, an empty entry, "." and a relative
    // entry before it reaches bin.
    ScopedEnv path("PATH",
                   (box.root / "first").string() + "::.:relative:" + (box.root / "bin").string());
    // Without HOME no home install folders join the search path, so a CLI installed for the user
    // who runs the test does not change the result.
    ScopedEnv home("HOME", std::nullopt);

    EXPECT_EQ(find_cli_executable("claude", std::nullopt), on_path);
    EXPECT_EQ(find_cli_executable("claude", "  " + configured.string() + "\t"), configured);
    EXPECT_EQ(find_cli_executable("claude", " \t "), on_path);  // blank = unset
    // A configured path that points nowhere or at a folder means not installed.
    EXPECT_EQ(find_cli_executable("claude", (box.root / "nope").string()), std::nullopt);
    // A folder has execute permission as well, so testing that bit alone would accept it. Nor is
    // there a fallback to PATH, where a claude does exist.
    EXPECT_EQ(find_cli_executable("claude", (box.root / "bin").string()), std::nullopt);
    EXPECT_EQ(find_cli_executable("codex", std::nullopt), std::nullopt);

    // Empty and relative PATH entries never find a program planted in the current folder.
    const auto planted = box.program("cwd/claude");
    const auto old_cwd = fs::current_path();
    // The current folder is process-wide: it has to be put back before the sandbox is removed and
    // other tests run.
    fs::current_path(box.root / "cwd");
    ScopedEnv bare("PATH", std::string("::.:relative"));
    EXPECT_EQ(find_cli_executable("claude", std::nullopt), std::nullopt);
    // The relative name comes back as a full path, so it stays valid if the child starts in
    // another folder.
    EXPECT_EQ(find_cli_executable("./claude", std::nullopt), planted);  // said on purpose
    fs::current_path(old_cwd);
}

TEST(CliLaunch, SearchPathAddsHomeInstallFoldersOnce) {
    ScopedEnv home("HOME", std::string("/home/u"));
    ScopedEnv path("PATH", std::string("/usr/bin:rel::/home/u/.local/bin/:/usr/bin"));
    // rel, the empty entry and the second /usr/bin are dropped. /home/u/.local/bin/ keeps its
    // place and trailing slash, yet counts as the home folder of that name, which is therefore not
    // added again.
    EXPECT_EQ(cli_search_path(),
              "/usr/bin:/home/u/.local/bin/:/home/u/.claude/local:/home/u/.npm-global/bin:"
              "/home/u/.bun/bin:/home/u/.volta/bin:/home/u/.cargo/bin:/home/u/.opencode/bin");
    {
        ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_EQ(cli_search_path(), "/usr/bin:/home/u/.local/bin/");
    }
    // A folder holding ':' cannot be written into PATH: left out.
    ScopedEnv odd_home("HOME", std::string("/home/a:b"));
    EXPECT_EQ(cli_search_path(), "/usr/bin:/home/u/.local/bin/");
}

TEST(CliLaunch, CommandAndAccountEnvironment) {
    auto spec = cli_command("/opt/claude");
    EXPECT_EQ(spec.argv, std::vector<std::string>{"/opt/claude"});
    // The exact count makes a change to the list of removed variables show up here; the loop below
    // checks just three of them by name.
    EXPECT_EQ(spec.env_remove.size(), 16u);
    for (const char* v : {"CLAUDECODE", "CLAUDE_CODE_SESSION_ID", "CLAUDE_PID"})
        EXPECT_NE(std::find(spec.env_remove.begin(), spec.env_remove.end(), v),
                  spec.env_remove.end());
    EXPECT_EQ(spec.stdin_io, platform::Io::pipe);
    EXPECT_EQ(spec.stderr_io, platform::Io::pipe);
    ASSERT_EQ(spec.env_set.size(), 1u);
    EXPECT_EQ(spec.env_set[0].first, "PATH");

    auto plain = spec;
    apply_cli_account_env(plain, "claude", std::nullopt);
    EXPECT_EQ(plain.env_remove, spec.env_remove);
    EXPECT_EQ(plain.env_set, spec.env_set);

    auto claude = spec;
    apply_cli_account_env(claude, "claude", fs::path("/d/cli-accounts/claude/w1"));
    EXPECT_EQ(claude.env_set.back(), std::make_pair(std::string("CLAUDE_CONFIG_DIR"),
                                                    std::string("/d/cli-accounts/claude/w1")));
    // Keys inherited from the parent's environment are taken out, so that the CLI works with the
    // sign-in in the account's folder and not with such a key.
    EXPECT_EQ(std::vector<std::string>(claude.env_remove.end() - 2, claude.env_remove.end()),
              (std::vector<std::string>{"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}));

    auto codex = spec;
    apply_cli_account_env(codex, "codex", fs::path("/d/cli-accounts/codex/c1"));
    EXPECT_EQ(codex.env_set.back().first, "CODEX_HOME");
    EXPECT_EQ(codex.env_remove.back(), "OPENAI_API_KEY");
}

TEST(CliLaunch, RunFilesArePrivateAndGoWithTheAttempt) {
    Sandbox box;
    fs::path system_file, mcp_file;
    {
        // Both attempts share the run folder; the id in front of each file name keeps equal names
        // apart.
        auto files = RunFiles::create(box.root);
        ASSERT_TRUE(files);
        auto other = RunFiles::create(box.root);
        ASSERT_TRUE(other);
        EXPECT_NE(files->id(), other->id());
        system_file = *files->write("system.md", "be brief");
        mcp_file = *files->write("mcp.json", "{}");
        EXPECT_EQ(fs::status(box.root / "run").permissions() & fs::perms::all,
                  fs::perms::owner_all);
        EXPECT_EQ(fs::status(system_file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        std::ifstream in(system_file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "be brief");
        // A name that exists already is never written through.
        auto again = files->write("mcp.json", "{}");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, "INTERNAL");
    }
    EXPECT_FALSE(fs::exists(system_file));
    EXPECT_FALSE(fs::exists(mcp_file));
    // Only the files go; the run folder itself stays.
    EXPECT_TRUE(fs::is_empty(box.root / "run"));

    // A run folder that cannot be made fails the attempt with the system's reason.
    std::ofstream(box.root / "blocked") << "file";
    auto blocked = RunFiles::create(box.root / "blocked");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, "INTERNAL");
}

// The program quits while an attempt still holds its files (its thread may never get to
// let them go): they are removed at the quit, and no new one is written after it.
TEST(CliLaunch, RunFilesGoWhenTheProgramQuits) {
    Sandbox box;
    rt::CancelToken quit;
    auto files = RunFiles::create(box.root, &quit);
    ASSERT_TRUE(files);
    ASSERT_TRUE(files->write("system.md", "prompt"));
    ASSERT_TRUE(files->write("mcp.json", R"({"token":"secret"})"));
    // Made without the quit token: its file has to survive, which shows that the quit removes
    // files by attempt and does not empty the folder.
    auto untouched = RunFiles::create(box.root);
    ASSERT_TRUE(untouched);
    const fs::path other = *untouched->write("system.md", "another attempt");
    quit.cancel();
    std::vector<fs::path> left;
    // Listed straight after cancel() with no waiting, so the removal must be done by the time
    // cancel() returns.
    for (const auto& e : fs::directory_iterator(box.root / "run")) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{other});
    auto late = files->write("late.json", "{}");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "CANCELLED");
    EXPECT_FALSE(fs::exists(box.root / "run" / (files->id() + "-late.json")));
}

TEST(CliLaunch, RunTokensLiveAsLongAsTheirGuard) {
    test_support::RunFixture fx;
    core::ToolContext ctx;
    ctx.session_id = "s1";
    ctx.permission_mode = "auto";
    std::string first, second;
    {
        // Both tokens come from the same context and still differ, so two runs of one session each
        // hold their own. The guards drop them at the closing brace, with no separate call to
        // revoke them.
        core::McpTokenGuard a(core::issue_run_mcp_token(ctx));
        core::McpTokenGuard b(core::issue_run_mcp_token(ctx));
        ASSERT_TRUE(a.token() && b.token());
        first = *a.token();
        second = *b.token();
        EXPECT_EQ(first.size(), 43u);
        EXPECT_NE(first, second);
        auto found = core::find_run_mcp_token(first);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->session_id, "s1");
        EXPECT_EQ(found->permission_mode, "auto");
        EXPECT_EQ(found->user_mcp, nullptr);

        // No server: no access. A server but no run token: the server token.
        EXPECT_EQ(core::local_mcp_access(*fx.core, a.token()), std::nullopt);
        fx.core->local_mcp.set(core::LocalMcpEndpoint{"server-own-token", 4321});
        // The port comes from the server and the token from the run, so a request with it can be
        // traced through find_run_mcp_token to the run's session and permission mode.
        auto access = core::local_mcp_access(*fx.core, a.token());
        ASSERT_TRUE(access);
        EXPECT_EQ(access->port, 4321);
        EXPECT_EQ(access->token, first);
        EXPECT_EQ(core::local_mcp_access(*fx.core, std::nullopt)->token, "server-own-token");
    }
    EXPECT_FALSE(core::find_run_mcp_token(first));
    EXPECT_FALSE(core::find_run_mcp_token(second));
}

TEST(ClaudeInvocation, McpConfiguration) {
    std::vector<core::McpServerConfig> user = {
        {"github", "http", "https://gh.example/mcp", std::nullopt, {}, true},
        {"notes", "stdio", std::nullopt, "notes-server", {"--db", "x"}, true},
        {"off", "http", "https://off.example", std::nullopt, {}, false},
        {"bare", "http", std::nullopt, std::nullopt, {}, true},
        {"tool", "stdio", std::nullopt, std::nullopt, {"a"}, true},
    };
    // Tokens are looked up under "mcp-token:" plus the server name. Only github has one here, so
    // the other user servers get no Authorization header.
    auto secret = [](std::string_view name) -> std::optional<std::string> {
        if (name == "mcp-token:github") return "gh-secret";
        return std::nullopt;
    };
    auto servers = cli_mcp_servers(core::LocalMcpAccess{4321, "run-tok"},
                                   CloudServicesSession{"https://cloud.example/mcp", "cloud-tok"},
                                   user, secret);
    // off is disabled and left out; bare lacks a URL and tool a command, and each is written with
    // an empty string instead. Comparing parsed JSON ignores key order and spacing, which is why
    // the raw text is checked further down.
    EXPECT_EQ(json::parse(claude_mcp_config(servers)), json::parse(R"({"mcpServers":{
                "agent":{"type":"http","url":"http://127.0.0.1:4321/mcp",
                         "headers":{"Authorization":"Bearer run-tok"}},
                "quorvane":{"type":"http","url":"https://cloud.example/mcp",
                            "headers":{"Authorization":"Bearer cloud-tok"}},
                "github":{"type":"http","url":"https://gh.example/mcp",
                          "headers":{"Authorization":"Bearer gh-secret"}},
                "notes":{"type":"stdio","command":"notes-server","args":["--db","x"]},
                "bare":{"type":"http","url":""},
                "tool":{"type":"stdio","command":"","args":["a"]}}})"));
    // Compact, keys in byte order.
    EXPECT_EQ(claude_mcp_config(cli_mcp_servers(std::nullopt, std::nullopt, {}, secret)),
              R"({"mcpServers":{}})");
    const auto text = claude_mcp_config(servers);
    EXPECT_LT(text.find("\"agent\""), text.find("\"bare\""));
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_EQ(text.find(", "), std::string::npos);

    // In auto mode each enabled user server is allowed as a whole, even bare with no URL. In ask
    // mode the user servers are left out, so they can be configured without being allowed in
    // advance.
    EXPECT_EQ(claude_allowed_tools("auto", user),
              "mcp__agent,mcp__quorvane,WebSearch,WebFetch,mcp__github,mcp__notes,mcp__bare,"
              "mcp__tool");
    EXPECT_EQ(claude_allowed_tools("ask", user), "mcp__agent,mcp__quorvane,WebSearch,WebFetch");
}

TEST(ClaudeInvocation, Arguments) {
    EXPECT_EQ(claude_permission_mode("ask"), "default");
    EXPECT_EQ(claude_permission_mode("auto"), "auto");
    EXPECT_EQ(claude_permission_mode("acceptEdits"), "acceptEdits");
    // bypass is not handed on as it is: it becomes acceptEdits.
    EXPECT_EQ(claude_permission_mode("bypass"), "acceptEdits");

    ClaudeArgsInput in;
    in.permission_mode = "ask";
    in.system_prompt_file = "/d/run/u-system.md";
    in.workspace = "/d/workspace";
    in.mcp_config_file = "/d/run/u-mcp.json";
    in.allowed_tools = "T";
    // An empty resume id or model counts as none, so neither flag appears in the base list.
    in.resume = "";
    in.model = "";
    const std::vector<std::string> base = {"-p",
                                           "--output-format",
                                           "stream-json",
                                           "--verbose",
                                           "--permission-mode",
                                           "default",
                                           "--append-system-prompt-file",
                                           "/d/run/u-system.md",
                                           "--add-dir",
                                           "/d/workspace",
                                           "--mcp-config",
                                           "/d/run/u-mcp.json",
                                           "--allowedTools",
                                           "T"};
    EXPECT_EQ(claude_args(in), base);

    in.resume = "sess-1";
    in.model = "claude-x";
    // attended was left at its default above and gave no flag; false appends the last pair, after
    // --resume and --model.
    in.attended = false;
    auto full = base;
    full.insert(full.end(),
                {"--resume", "sess-1", "--model", "claude-x", "--permission-prompts", "none"});
    EXPECT_EQ(claude_args(in), full);
}

}  // namespace
}  // namespace vantrel::cli

/*
 * Probes the coding CLIs by running them under short time limits and turns what they print into a
 * status. cli_version finds the executable, asks for its version and then for the sign-in in the
 * CLI's own home. cli_account_status takes those results as input and starts a further check just
 * for an account with a home of its own. Sign-in checks go through cli_login_state, which builds
 * the command, and read_login_output, which reads the text. An empty optional means undetermined,
 * which is not the same as false, signed out.
 */
#include "cli/status.hpp"

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "cli/codex.hpp"
#include "cli/launch.hpp"
#include "core/core.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace fs = std::filesystem;
namespace {

// Runs a short check to its end within `seconds`; none when it cannot start or hangs (the
// Process going out of scope ends its tree).
std::optional<platform::Captured> run_check(platform::ProcessSpec spec, int seconds) {
    // Nobody can answer a question here, so the child gets no input to wait for.
    spec.stdin_io = platform::Io::null;
    auto child = platform::Process::spawn(spec);
    if (!child) return std::nullopt;
    auto got = child->collect(rt::after(std::chrono::seconds(seconds)), nullptr, 1 << 20);
    if (!got) return std::nullopt;
    return std::move(*got);
}

// Adapter that lets the model layer reach these functions through its own interface; of the core
// it passes on data_dir alone.
class StatusProbe final : public model::CliProbe {
  public:
    model::CliStatus cli_version(std::string_view cli,
                                 const std::optional<std::string>& configured_path) override {
        // The cli:: prefix is needed: without it the name would find this member and call itself
        // forever.
        return cli::cli_version(cli, configured_path);
    }
    model::CliAccountStatus account_status(core::Core& core,
                                           const std::vector<core::CliAccount>& all,
                                           const model::CliStatus& claude,
                                           const model::CliStatus& codex,
                                           const core::CliAccount& account) override {
        return cli_account_status(core.data_dir, all, claude, codex, account);
    }
};

}  // namespace

std::optional<std::string> first_version_line(std::string_view out) {
    const std::string text = util::utf8_lossy(out);
    std::string_view line = text;
    // Text after the first LF is ignored, so "2.1.0\r\nnotes" gives "2.1.0" and output that opens
    // with a blank line gives none.
    if (auto lf = line.find('\n'); lf != line.npos) line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

std::optional<bool> read_login_output(std::string_view cli, std::string_view text) {
    if (cli == "claude") {
        // Takes the span from the first "{" to the last "}", so plain text around the JSON does no
        // harm. A further brace on either side widens the span, the parse fails and the answer is
        // undetermined.
        const auto open = text.find('{');
        const auto close = text.rfind('}');
        if (open == text.npos || close == text.npos || close < open) return std::nullopt;
        // With exceptions off, bad JSON gives a discarded value, which is not an object either, so
        // the next test covers both.
        auto value = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
        if (!value.is_object()) return std::nullopt;
        auto it = value.find("loggedIn");
        if (it == value.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    }
    if (cli == "codex") {
        const std::string lower = util::to_lower(text);
        // Must be tested first: "not logged in" contains "logged in" and would otherwise read as
        // signed in.
        if (lower.find("not logged in") != lower.npos) return false;
        if (lower.find("logged in") != lower.npos) return true;
    }
    return std::nullopt;
}

std::optional<bool> cli_login_state(std::string_view cli, const fs::path& exe,
                                    const std::optional<fs::path>& home) {
    if (cli != "claude" && cli != "codex") return std::nullopt;
    auto spec = cli_command(exe);
    apply_cli_account_env(spec, cli, home);
    if (cli == "codex") {
        // An account's sign-in lives in a file of its home, not in the system keyring.
        const auto account_args = codex_account_args(home.has_value());
        spec.argv.insert(spec.argv.end(), account_args.begin(), account_args.end());
        spec.argv.insert(spec.argv.end(), {"login", "status"});
    } else {
        spec.argv.insert(spec.argv.end(), {"auth", "status"});
    }
    // The exit status is not looked at, unlike for "--version"; the text of both streams decides.
    auto got = run_check(std::move(spec), kLoginCheckTimeoutSec);
    if (!got) return std::nullopt;
    const std::string text = util::utf8_lossy(got->out) + "\n" + util::utf8_lossy(got->err);
    return read_login_output(cli, text);
}

model::CliStatus cli_version(std::string_view cli,
                             const std::optional<std::string>& configured_path) {
    model::CliStatus out;
    const auto exe = find_cli_executable(cli, configured_path);
    if (!exe) return out;
    out.installed = true;
    out.path = util::utf8_lossy(exe->string());
    auto spec = cli_command(*exe);
    spec.argv.push_back("--version");
    // A failed version check leaves the version empty and the sign-in check still runs, so the two
    // limits add up: 15 + 15 = 30 seconds of waiting at worst.
    if (auto got = run_check(std::move(spec), kVersionTimeoutSec); got && got->status.success())
        out.version = first_version_line(got->out);
    out.logged_in = cli_login_state(cli, *exe, std::nullopt);
    return out;
}

model::CliAccountStatus cli_account_status(const fs::path& data_dir,
                                           const std::vector<core::CliAccount>& all,
                                           const model::CliStatus& claude,
                                           const model::CliStatus& codex,
                                           const core::CliAccount& account) {
    model::CliAccountStatus st{.id = account.id, .cli = account.cli};
    const model::CliStatus& found = account.cli == "claude" ? claude : codex;
    const auto home = cli_account_home(data_dir, account);
    std::error_code ec;
    // Without a home of its own the account shares the CLI's sign-in, already known. A home
    // directory that does not exist holds no sign-in, so no child is started. With a home but no
    // CLI found, the state stays undetermined.
    if (!home)
        st.logged_in = found.logged_in;
    else if (!fs::is_directory(*home, ec))
        st.logged_in = false;
    else if (found.path)
        st.logged_in = cli_login_state(account.cli, fs::path(*found.path), home);
    const auto order = order_cli_accounts(all, account.cli, data_dir);
    // The order can be empty, and then no account is active.
    st.active = !order.empty() && order.front().id == account.id;
    if (const auto limit = cli_account_limited(account); limit.in_force)
        st.limited_until = limit.until;
    st.skipped_until = cli_auth_failure_until(account);
    return st;
}

void install_cli_status_probe() {
    model::install_cli_probe(std::make_shared<StatusProbe>());
}

}  // namespace vantrel::cli

/*
 * Installs a coding CLI through npm or runs its sign-in, one setup per CLI at a time, and reports
 * progress to the app as "cli-setup" events. A run is planned from the settings, registered under
 * the CLI's name, carried out as a child process and unregistered before its final event. Two
 * reader tasks forward the child's output and keep its last lines for the error message. While the
 * child runs, other callers reach it through the registry, to hand it a sign-in code or to cancel
 * it, and they hold the registry's mutex while using an entry.
 */
#include "cli/setup.hpp"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "cli/codex.hpp"
#include "cli/launch.hpp"
#include "cli/lines.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "rt/task.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace fs = std::filesystem;
namespace {

// One running setup. `child` is set once a sign-in child with a piped input has started:
// only then can a line be handed to it.
struct RunningSetup {
    std::shared_ptr<platform::Process> child;
    // Shared with the wait in run_child: firing this copy from cli_setup_cancel ends that wait.
    rt::CancelToken cancel;
};

// Held for one look-up or change, or for one bounded write of a line.
std::mutex setups_mu;
// Allocated once and not deleted, so it stays valid while other static objects are destroyed at
// exit. Callers hold `setups_mu`.
std::map<std::string, RunningSetup>& running_setups() {
    static auto* setups = new std::map<std::string, RunningSetup>();
    return *setups;
}

// The pointer is good only while the caller holds `setups_mu`, because the entry may be erased
// once the lock is released.
RunningSetup* find_running_setup(std::string_view cli) {
    auto& setups = running_setups();
    if (setups.empty()) return nullptr;
    auto it = setups.find(std::string(cli));
    return it == setups.end() ? nullptr : &it->second;
}

// What every event of one setup has in common. It is copied into each reader task, so a reader
// that outlives run_child still has its own data.
struct Event {
    std::shared_ptr<core::AppHandle> app;
    std::string cli;
    std::string account;
    bool login = false;

    void emit(std::string_view kind, std::string_view text) const {
        // Without an app there is nobody to tell, and the setup runs silently.
        if (!app) return;
        nlohmann::ordered_json o;
        o["cli"] = cli;
        o["account"] = account;
        o["step"] = login ? "login" : "install";
        o["kind"] = kind;
        o["text"] = text;
        try {
            // Program output may hold invalid UTF-8. The replace handler substitutes those bytes,
            // where the default one would throw and lose the event.
            app->emit("cli-setup", o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } catch (...) {
            // A window that cannot be reached misses the line; the setup goes on.
        }
    }
};

// Reads one output stream to its end; `done` is set when it stops.
void watch_setup_output(Event ev, platform::PipeReader stream, std::shared_ptr<OutputTail> tail,
                        std::shared_ptr<std::promise<void>> done) {
    // Runs once for stdout and once for stderr, each in its own task, with both adding to the same
    // tail.
    ChildLineReader reader(std::move(stream));
    bool sent_url = false;
    while (true) {
        auto line = reader.next_line();
        if (!line || !*line) break;
        std::string clean = clean_terminal_line(**line);
        if (clean.empty()) continue;
        // Only the first URL of each stream is announced, and only for a sign-in. The line that
        // holds it is still sent as an ordinary line.
        if (ev.login && !sent_url) {
            if (auto url = find_login_url(clean)) {
                sent_url = true;
                ev.emit("url", *url);
            }
        }
        tail->append(clean);
        ev.emit("line", clean);
    }
    // run_child waits on this for a limited time before it reads the tail.
    done->set_value();
}

AppError setup_failed(std::string_view message, std::uint16_t status) {
    return AppError::make("SETUP_FAILED", message, status);
}

// What plan_setup decided. Problems found while planning either fail at once or, through
// `cannot_start`, wait until the setup is registered so that a "failed" event is sent for them.
struct Plan {
    // Empty only for an install without npm. The caller then fills in the bare name "npm", but
    // `cannot_start` keeps it from being started.
    std::optional<fs::path> program;
    std::string cannot_start;  // why the program cannot be started, reported once registered
    std::vector<std::string> args;
    std::optional<fs::path> home;     // login of an account with its own home
};

Result<Plan> plan_setup(core::Core& core, const std::string& cli, bool login,
                        const std::string& account) {
    // The account is looked up before the step is considered, so an install for claude or codex
    // also fails when the account is unknown. OpenCode has no account look-up here.
    const core::AppConfig settings = VTRY(core::load_settings(core));
    std::optional<fs::path> home;
    if (cli != "opencode") {
        auto it = std::find_if(settings.cli_accounts.begin(), settings.cli_accounts.end(),
                               [&](const core::CliAccount& a) {
                                   return a.cli == cli && a.id == account;
                               });
        if (it == settings.cli_accounts.end()) return fail(AppError::not_found("Account not found"));
        home = cli_account_home(core.data_dir, *it);
    }
    const std::optional<std::string>& configured = cli == "claude"  ? settings.claude_path
                                                   : cli == "codex" ? settings.codex_path
                                                                    : settings.opencode_path;
    Plan plan;
    if (!login) {
        // npm puts the package into ~/.local, whose bin folder the CLI lookup searches.
        plan.program = find_cli_executable("npm", std::nullopt);
        const char* user_home = std::getenv("HOME");
        if (!plan.program) plan.cannot_start = "npm was not found";
        // A relative HOME is refused like a missing one, since the prefix would then depend on the
        // working directory. This message replaces the one about npm when both apply.
        if (!user_home || *user_home != '/') plan.cannot_start = "HOME is not set";
        // A path must not be built from a null pointer, hence the empty string. The prefix goes
        // unused in that case because `cannot_start` is set.
        const fs::path prefix = fs::path(user_home ? user_home : "") / ".local";
        const char* package = cli == "claude"  ? kClaudePackage
                              : cli == "codex" ? kCodexPackage
                                               : kOpencodePackage;
        plan.args = {"install", "--global", "--prefix", prefix.string(), "--no-fund", "--no-audit",
                     package};
        return plan;
    }
    if (cli == "opencode") {
        return fail(AppError::make(
            "SETUP_UNSUPPORTED",
            "Connect model providers in OpenCode itself (`opencode auth login`).", 400));
    }
    // The path configured in the settings matters only for sign-in; an install returned above
    // without looking at it.
    plan.program = find_cli_executable(cli, configured);
    if (!plan.program) {
        return fail(AppError::make(cli == "claude" ? "CLAUDE_NOT_INSTALLED" : "CODEX_NOT_INSTALLED",
                                   "The CLI is not installed yet.", 424));
    }
    if (cli == "claude") {
        plan.args = {"auth", "login", "--claudeai"};
    } else {
        // The account arguments come before the subcommand, and they depend on whether the account
        // has a home of its own.
        plan.args = codex_account_args(home.has_value());
        plan.args.push_back("login");
    }
    plan.home = home;
    return plan;
}

// Removes the entry, closing the child's input so that no line reaches it any more.
void remove_running_setup(const std::string& cli) {
    // cli_setup_input writes under this same lock, so the input is never closed in the middle of a
    // line.
    std::lock_guard lock(setups_mu);
    auto& setups = running_setups();
    if (auto it = setups.find(cli); it != setups.end()) {
        if (it->second.child) it->second.child->close_stdin();
        setups.erase(it);
    }
}

// Starts the child and waits for its end, the token or the time-out.
Status run_child(const Event& ev, platform::ProcessSpec spec, const rt::CancelToken& cancel,
                 const std::string& cannot_start) {
    // Reported here and not while planning, so that the caller handles it like any failed run,
    // with an unregister and a "failed" event.
    if (!cannot_start.empty()) return fail(setup_failed("Could not start: " + cannot_start, 500));
    auto spawned = platform::Process::spawn(spec);
    if (!spawned) return fail(setup_failed("Could not start: " + spawned.error().message, 500));
    auto child = std::make_shared<platform::Process>(std::move(*spawned));
    // The entry exists before the child does, so a code sent earlier is answered with
    // SETUP_NOT_RUNNING. Install children are not entered, as they have no input to write to.
    if (ev.login) {
        std::lock_guard lock(setups_mu);
        if (auto* entry = find_running_setup(ev.cli))
            entry->child = child;
        else
            child->close_stdin();
    }
    auto tail = std::make_shared<OutputTail>();
    std::vector<std::future<void>> readers;
    for (auto stream : {platform::OutStream::out, platform::OutStream::err}) {
        auto pipe = child->take_stream(stream);
        if (!pipe) continue;
        auto done = std::make_shared<std::promise<void>>();
        readers.push_back(done->get_future());
        // The task's lambda is not mutable, so a pipe captured by value could not be moved out of
        // it. The shared pointer allows that.
        auto held = std::make_shared<platform::PipeReader>(std::move(*pipe));
        rt::spawn("cli-setup-out", [ev, held, tail, done] {
            watch_setup_output(ev, std::move(*held), tail, done);
        });
    }
    const int seconds = ev.login ? kLoginTimeoutSec : kInstallTimeoutSec;
    // Ends on the child's exit, the cancel token or the time limit, which differs between sign-in
    // and install.
    auto status = child->wait(rt::after(std::chrono::seconds(seconds)), &cancel);
    if (!status) {
        const std::string& code = status.error().code;
        if (code != "CANCELLED" && code != "TIMEOUT") return fail(setup_failed(status.error().message, 500));
        // The CLI's helpers and npm's install scripts go with it.
        child->kill_tree();
        (void)child->wait();
        // The child was killed and reaped just above. The readers are not awaited here because
        // their output is not needed for these two messages.
        if (code == "CANCELLED") return fail(AppError::make("SETUP_CANCELLED", "Cancelled.", 499));
        return fail(AppError::make("SETUP_TIMEOUT", "Timed out.", 504));
    }
    // Bounded, because a process the child left behind can hold the pipe open long after the
    // child's own end. A reader still running keeps its shared tail and promise alive.
    for (auto& r : readers) r.wait_for(std::chrono::seconds(kReaderWaitSec));
    if (status->success()) return {};
    std::string message;
    // The user sees the last output lines of both streams in the order they were read. Only a
    // child that printed nothing is described by its exit status.
    for (const auto& line : tail->lines()) {
        if (!message.empty()) message += '\n';
        message += line;
    }
    if (message.empty()) message = "Exited with " + setup_exit_text(*status);
    return fail(setup_failed(message, 502));
}

}  // namespace

// Both readers call this at once, and lines() may run while a late reader still appends, so each
// takes the lock. Once the limit is reached, each new line pushes out the oldest.
void OutputTail::append(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    if (lines_.size() > kOutputTailLines)
        lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(kOutputTailLines));
}

std::vector<std::string> OutputTail::lines() const {
    // Returns a copy, so the caller can go through it without the lock.
    std::lock_guard lock(mu_);
    return lines_;
}

Result<std::string> parse_setup_cli(std::string_view cli) {
    auto kind = core::parse_cli_kind(cli);
    if (!kind) return fail(AppError::validation("Unknown CLI"));
    return *kind;
}

std::optional<std::string> find_login_url(std::string_view line) {
    const auto start = line.find("https://");
    if (start == line.npos) return std::nullopt;
    std::size_t i = start;
    std::size_t end = line.size();
    while (i < line.size()) {
        // utf8_next moves `i` past the character it reads, so the position before it is kept;
        // otherwise the delimiter would end up in the URL.
        const std::size_t at = i;
        const char32_t cp = util::utf8_next(line, i);
        if (util::is_white_space(cp) || cp == '"' || cp == '\'' || cp == ')' || cp == '<' ||
            cp == '>') {
            end = at;
            break;
        }
    }
    std::string_view url = line.substr(start, end - start);
    // Punctuation that closes a sentence is dropped, however many marks there are.
    while (!url.empty() && (url.back() == '.' || url.back() == ',' || url.back() == ';'))
        url.remove_suffix(1);
    if (url.size() <= 8) return std::nullopt;
    return std::string(url);
}

// Exit code 1 gives "exit code: 1" and signal 9 gives "signal: 9 (SIGKILL)". A number without a
// known abbreviation is shown alone.
std::string setup_exit_text(const platform::ExitStatus& status) {
    if (status.code) return "exit code: " + std::to_string(*status.code);
    if (status.signal) {
        std::string text = "signal: " + std::to_string(*status.signal);
        if (const char* abbrev = sigabbrev_np(*status.signal)) text += std::string(" (SIG") + abbrev + ")";
        return text;
    }
    return "unknown status";
}

// Blocks until the setup has ended. Failures before the registration are only returned, while from
// there on the outcome is also sent as "done" or "failed".
Status run_cli_setup(core::Core& core, std::string_view cli_text, std::string_view step,
                     const std::optional<std::string>& account) {
    const std::string cli = VTRY(parse_setup_cli(cli_text));
    if (step != "install" && step != "login") return fail(AppError::validation("Unknown step"));
    const bool login = step == "login";
    const std::string account_id = account.value_or("default");
    Plan plan = VTRY(plan_setup(core, cli, login, account_id));

    platform::ProcessSpec spec = cli_command(plan.program.value_or("npm"));
    spec.argv.insert(spec.argv.end(), plan.args.begin(), plan.args.end());
    if (login) {
        if (plan.home) {
            std::error_code ec;
            // The home has to exist before the CLI is started with it. An existing folder is not
            // an error.
            fs::create_directories(*plan.home, ec);
            if (ec) return fail(AppError::from_io(ec));
        }
        apply_cli_account_env(spec, cli, plan.home);
    }
    if (cli == "codex") spec.env_set.emplace_back("CODEX_NON_INTERACTIVE", "1");
    // An install cannot be answered, so anything that asks for input reads end-of-file at once and
    // does not wait for the time limit.
    if (!login) spec.stdin_io = platform::Io::null;

    rt::CancelToken cancel;
    {
        // The check and the insertion share one lock, so two callers cannot both register. The key
        // is the CLI alone: signing in to one account also blocks an install or another account's
        // sign-in.
        std::lock_guard lock(setups_mu);
        if (find_running_setup(cli))
            return fail(AppError::make("SETUP_RUNNING", "Already in progress.", 409));
        running_setups().emplace(cli, RunningSetup{nullptr, cancel});
    }
    const Event ev{core.app, cli, account_id, login};
    Status result = run_child(ev, std::move(spec), cancel, plan.cannot_start);
    // Done before the final event, so that a listener that starts the next setup on "done" or
    // "failed" is not refused with SETUP_RUNNING.
    remove_running_setup(cli);
    if (result) {
        // A successful sign-in makes an earlier recorded authentication failure of this account
        // obsolete.
        if (login) core::clear_cli_auth_failure(cli, account_id);
        ev.emit("done", "");
    } else {
        ev.emit("failed", result.error().message);
    }
    return result;
}

Status cli_setup_input(std::string_view cli_text, std::string_view text) {
    const std::string cli = VTRY(parse_setup_cli(cli_text));
    // Trimming comes first, so a newline pasted after the code does no harm. One inside it is
    // refused, because the child would read it as two lines.
    const std::string_view code = util::trim(text);
    if (code.empty() || code.size() > kSetupCodeMaxBytes ||
        code.find_first_of("\r\n") != code.npos)
        return fail(AppError::validation("Invalid code"));
    std::string line(code);
    line += '\n';
    std::lock_guard lock(setups_mu);
    auto* entry = find_running_setup(cli);
    if (!entry || !entry->child)
        return fail(AppError::make("SETUP_NOT_RUNNING", "Sign-in is not running.", 409));
    // Bounded: a child that reads nothing must not hold the registry, and with it every
    // cancel and every setup, until its own time-out.
    auto wrote = entry->child->write_stdin(
        line, rt::after(std::chrono::seconds(kInputWriteTimeoutSec)));
    if (!wrote) return fail(setup_failed(wrote.error().message, 500));
    return {};
}

// True means that the cancel was requested, not that the child is gone: run_child kills it in its
// own thread afterwards. False means that nothing was running for this CLI.
Result<bool> cli_setup_cancel(std::string_view cli_text) {
    const std::string cli = VTRY(parse_setup_cli(cli_text));
    std::lock_guard lock(setups_mu);
    auto* entry = find_running_setup(cli);
    if (!entry) return false;
    entry->cancel.cancel();
    return true;
}

}  // namespace vantrel::cli

/*
 * Runs one conversation turn on a coding CLI and stores what comes of it. DefaultCliEngines picks
 * the driver by engine name: Claude Code and Codex go through run_account_turn, which tries
 * accounts in order, OpenCode through run_single_turn. Both prepare a CliAttempt, end an earlier
 * CLI still writing the session, build the prompt, note the last message id, and pass the attempt
 * to run_resumable. That id is how later steps tell whether the attempt already stored a reply, in
 * which case nothing is run again. A success ends in keep_outcome, which saves the session id and
 * the answer before later output is let in.
 */
#include "cli/turn.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "cli/claude.hpp"
#include "cli/codex.hpp"
#include "cli/opencode.hpp"
#include "cli/resume.hpp"
#include "cli/running_on.hpp"
#include "core/core.hpp"
#include "core/events.hpp"
#include "model/account_port.hpp"
#include "model/mcp_port.hpp"
#include "model/system_prompt.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::cli {
namespace {

// What a CLI says when the session it was asked to resume is gone (it prunes old ones).
constexpr std::array<std::string_view, 4> kResumeLostTexts = {
    "resume_target_not_found", "No conversation found with session ID",
    "no rollout found for thread id", "Session not found"};

// The errors that belong to one account, where another may still succeed; with other codes the
// turn ends at once.
bool is_fallback_code(const std::string& code) {
    return code == "CLI_LIMIT" || code == "CLI_AUTH" || code == "CODEX_AUTH";
}

// Looks for the text anywhere in the message, case included, so "Error: Session not found" counts
// and "session not found" does not.
bool resume_lost(const AppError& e) {
    return std::any_of(kResumeLostTexts.begin(), kResumeLostTexts.end(),
                       [&](std::string_view t) { return e.message.find(t) != std::string::npos; });
}

// Published, then stored; a failure to store it is ignored.
void account_notice(const model::TurnRequest& req, const std::string& message) {
    core::publish_agent_event(*req.core, req.context,
                              core::ev::Notice{"ACCOUNT_FALLBACK", message});
    (void)store::insert_message(*req.core, req.session.id, "notice", message,
                                store::JsonValue(nlohmann::json{{"code", "ACCOUNT_FALLBACK"}}));
}

// Holds the database lock for the length of fn alone, so it is free again while a driver runs. fn
// has to return a Result or Status, because a failure to lock leaves through the same return type.
template <typename F>
auto with_db(const core::Core& core, F&& fn) -> decltype(fn(std::declval<core::Db&>())) {
    auto guard = VTRY(core.lock_db());
    return fn(*guard);
}

// Says why the first enabled account is passed over. The limit is tried first, so an account that
// is both limited and skipped is reported with its reset time.
std::string opening_reason(const core::CliAccount& preferred, const core::Core& core) {
    if (auto limit = cli_account_limited(preferred); limit.in_force)
        return "is at its usage limit until " + format_reset_time(limit.until);
    if (auto state = cli_account_state_text(preferred, core.data_dir))
        return "is skipped (" + *state + ")";
    return "is unavailable";
}

// run_account_turn calls this just for fallback codes, so whatever is not CLI_LIMIT is a sign-in
// failure. The reset time comes from the limit mark, which has to be set before this is called.
std::string fallback_reason(const core::CliAccount& failed, const AppError& e) {
    if (e.code != "CLI_LIMIT") return "is not signed in";
    if (auto limit = cli_account_limited(failed); limit.in_force)
        return "hit its usage limit (resets " + format_reset_time(limit.until) + ")";
    return "hit its usage limit";
}

// The system prompt a CLI gets, in its wording for the CLI engines.
Result<std::string> cli_system_prompt(const model::TurnRequest& req, bool cloud_services) {
    model::SystemPromptTailInput tail;
    tail.working_folder = req.session.workdir;
    tail.base = req.settings.soul;
    tail.memories = VTRY(store::list_memories(*req.core));
    tail.skills_base = req.core->workspace;
    tail.os = model::os_name();
    tail.native = false;
    tail.cloud_services = cloud_services;
    return model::build_system_prompt_tail(tail);
}

// Runs the driver; a resume id the CLI no longer knows would fail every later turn, so it
// is forgotten and the turn starts a fresh CLI session with the whole conversation, unless
// the failed attempt already stored a reply.
Result<CliOutcome> run_resumable(const model::TurnRequest& req, CliAttempt& attempt,
                                 const std::string& key, std::int64_t since,
                                 const CliDriver& driver) {
    const core::Core& core = *req.core;
    auto result = driver(attempt);
    // Returned as it is when it succeeded, when no session was being resumed, or when the error is
    // a different one.
    if (result || !attempt.session.external_id || !resume_lost(result.error())) return result;
    const bool replied = VTRY(with_db(
        core, [&](core::Db& db) { return count_replies_since(db, req.session.id, since); }));
    // Part of the answer is already in the conversation, and a second run would add another.
    if (replied) return result;
    // Forgotten before the second run, so that the next turn starts fresh even if that run fails
    // too.
    VTRY_VOID(with_db(core, [&](core::Db& db) {
        return delete_engine_external_id(db, req.session.id, req.agent.id, key);
    }));
    // Both fields must change together: without the id the CLI starts a session that knows
    // nothing, and the old prompt was built for one that held the history. The second result is
    // final, whatever its error.
    attempt.session.external_id.reset();
    attempt.prompt =
        VTRY(build_cli_context_prompt(core, req.session.id, req.agent.id, false, req.prompt));
    return driver(attempt);
}

// Saves the CLI's session id and stores the answer of a successful run.
Result<std::string> keep_answer(const model::TurnRequest& req, const std::string& key,
                                CliOutcome& outcome) {
    const core::Core& core = *req.core;
    // An empty id is not saved, so it cannot overwrite one stored earlier. If saving fails, the
    // answer is not stored and the turn reports that error.
    if (outcome.external_id && !outcome.external_id->empty())
        VTRY_VOID(with_db(core, [&](core::Db& db) {
            return save_engine_external_id(db, req.session.id, req.agent.id, key,
                                           *outcome.external_id);
        }));
    // A blank answer leaves no message behind but still counts as success.
    if (!util::trim(outcome.text).empty())
        VTRY(store::insert_message(core, req.session.id, "assistant", outcome.text, std::nullopt));
    return std::move(outcome.text);
}

// Keeps the answer; what the CLI says after it follows it into the conversation, when the
// answer and its CLI session were kept.
Result<std::string> keep_outcome(const model::TurnRequest& req, const std::string& key,
                                 CliOutcome outcome) {
    auto later = std::move(outcome.later);
    const std::optional<std::string> cli_session = outcome.external_id;
    auto kept = keep_answer(req, key, outcome);
    if (!later) return kept;
    std::optional<LaterTarget> target;
    if (kept && cli_session && !cli_session->empty())
        target = LaterTarget{req.core, req.session.id, req.agent.id, key, *cli_session};
    // Started only after keep_answer, so that later text cannot land ahead of the answer. It is
    // called on failure as well, with an empty target.
    later->start(std::move(target));
    return kept;
}

// One process at a time writes a CLI session: a CLI of an earlier turn that still runs on
// the session about to be resumed is ended first, and what it said by then is kept.
Status end_writers_of(const model::TurnRequest& req, const std::optional<std::string>& resumed) {
    // A fresh session has no earlier writer, so there is nothing to wait for.
    if (!resumed || resumed->empty()) return {};
    return end_running_on(req.session.id, *resumed, req.context.cancel);
}

// Holds no fields; each call decides by the engine name alone.
class DefaultCliEngines final : public model::CliEngines {
  public:
    std::optional<std::string> unready_reason(std::string_view engine,
                                              const core::AppConfig& settings) override {
        std::optional<std::filesystem::path> program;
        if (engine == "claude-code") program = find_cli_executable("claude", settings.claude_path);
        if (engine == "codex") program = find_cli_executable("codex", settings.codex_path);
        if (engine == "opencode")
            program = find_cli_executable("opencode", settings.opencode_path);
        // Only the presence of the program is checked. Missing or blocked accounts show up later,
        // as NO_CLI_ACCOUNT from run_account_turn. An unknown engine name matches none of the
        // tests and reads as not installed.
        if (program) return std::nullopt;
        return model::cli_not_installed(engine);
    }
    Result<std::string> run_turn(const model::TurnRequest& request) override {
        const std::string& engine = request.session.engine;
        if (engine == "claude-code") return run_account_turn(request, run_claude_code);
        if (engine == "codex") return run_account_turn(request, run_codex_turn);
        if (engine == "opencode") return run_single_turn(request, run_opencode_turn);
        return fail(AppError::make("NO_ENGINE_READY", model::cli_not_installed(engine), 424));
    }
};

}  // namespace

// The tests run from the setting to the signed-in user to the linked tokens, and the request for
// access, which may have to wait for a refresh, comes last. An empty success means the turn runs
// without the hosted tools.
Result<std::optional<CloudServicesSession>> cloud_services_session(const model::TurnRequest& req) {
    if (!req.settings.connector_enabled || !req.core) return std::nullopt;
    if (!model::account_port()->current_user(*req.core)) return std::nullopt;
    auto mcp = model::mcp_port();
    if (!mcp->connector_tokens_present(req.core)) return std::nullopt;
    auto access = mcp->connector_access(req.core, &req.context.cancel);
    // Tested before the notice below: a Stop pressed during the wait has to end the turn, not
    // appear as a connector problem.
    if (!access && req.context.cancel.cancelled()) return fail(AppError::cancelled());
    if (!access) {
        // The turn goes on without the hosted tools; the user learns why.
        const AppError& e = access.error();
        core::publish_agent_event(
            *req.core, req.context,
            core::ev::Notice{e.code.empty() ? std::string("CONNECTOR_ERROR") : e.code, e.message});
        return std::nullopt;
    }
    return CloudServicesSession{std::move(access->mcp_url), std::move(access->access_token)};
}

Result<std::string> run_account_turn(const model::TurnRequest& req, const CliDriver& driver) {
    const std::string& engine = req.session.engine;
    const std::string cli = engine == "codex" ? "codex" : "claude";
    const std::string display = engine == "codex" ? "Codex" : "Claude Code";
    const core::Core& core = *req.core;

    // Fetched once before the loop, so the accounts tried in this turn share one access token and
    // one system prompt.
    const auto cloud = VTRY(cloud_services_session(req));
    const std::string system_prompt = VTRY(cli_system_prompt(req, cloud.has_value()));

    const auto& all = req.settings.cli_accounts;
    const auto accounts = order_cli_accounts(all, cli, core.data_dir);
    if (accounts.empty())
        return fail(AppError::make("NO_CLI_ACCOUNT",
                                   "No " + display + " account can answer (" +
                                       cli_account_summary(all, cli, core.data_dir) +
                                       "). Check Settings > Engines.",
                                   424));
    // The first enabled account in the order of the settings is what the user expects to answer.
    // If the settings list A then B and A is at its limit, so that B heads the usable ones, the
    // user is told that A is limited and B is used.
    auto preferred = std::find_if(all.begin(), all.end(), [&](const core::CliAccount& a) {
        return a.cli == cli && a.enabled;
    });
    if (preferred != all.end() && preferred->id != accounts.front().id)
        account_notice(req, display + " account \"" + cli_account_display_name(*preferred) + "\" " +
                                opening_reason(*preferred, core) + "; using \"" +
                                cli_account_display_name(accounts.front()) + "\"");

    std::optional<AppError> last_error;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const core::CliAccount& account = accounts[i];
        // Each account has its own key and so its own resume id; a session begun under one account
        // is not offered to another.
        const std::string key = engine_key(engine, account.id);
        CliAttempt attempt;
        attempt.cloud = cloud;
        attempt.request = &req;
        attempt.session = req.session;
        attempt.session.external_id = VTRY(with_db(core, [&](core::Db& db) {
            return load_engine_external_id(db, req.session.id, req.agent.id, key);
        }));
        // Comes before the prompt and the last message id are taken: what the ended CLI still had
        // to say is stored by then and does not count as a reply of this attempt.
        VTRY_VOID(end_writers_of(req, attempt.session.external_id));
        attempt.home = cli_account_home(core.data_dir, account);
        attempt.system_prompt = system_prompt;
        attempt.prompt =
            VTRY(build_cli_context_prompt(core, req.session.id, req.agent.id,
                                          attempt.session.external_id.has_value(), req.prompt));
        // The baseline for count_replies_since, read before the driver can store anything.
        const std::int64_t since = VTRY(store::last_message_id(core, req.session.id));

        auto result = run_resumable(req, attempt, key, since, driver);
        if (result) {
            // An answer proves that the account works, so both marks go.
            core::clear_cli_limit_mark(cli, account.id);
            core::clear_cli_auth_failure(cli, account.id);
            return keep_outcome(req, key, std::move(*result));
        }

        const AppError& e = result.error();
        // The marks are set before the returns below, so that a failure of the last account is
        // remembered too.
        if (e.code == "CLI_LIMIT")
            core::set_cli_limit_mark(cli, account.id, cli_limit_until(e, util::now_ms()));
        if (e.code == "CLI_AUTH" || e.code == "CODEX_AUTH")
            core::set_cli_auth_failure(cli, account.id);
        // With two accounts, i = 0 gives 1 >= 2, false, and a fallback code may go on; i = 1 gives
        // 2 >= 2 and returns the error. This also keeps accounts[i + 1] below within range.
        if (i + 1 >= accounts.size() || !is_fallback_code(e.code)) return fail(e);
        const bool replied = VTRY(with_db(
            core, [&](core::Db& db) { return count_replies_since(db, req.session.id, since); }));
        // Another account would answer a second time after the reply already stored, so the error
        // stands.
        if (replied) return fail(e);
        account_notice(req, display + " account \"" + cli_account_display_name(account) + "\" " +
                                fallback_reason(account, e) + "; continuing with \"" +
                                cli_account_display_name(accounts[i + 1]) + "\"");
        last_error = e;
    }
    if (last_error) return fail(*last_error);
    return fail(AppError::make("CLI_FAILED", "No account could answer", 502));
}

Result<std::string> run_single_turn(const model::TurnRequest& req, const CliDriver& driver) {
    const core::Core& core = *req.core;
    // With no accounts, the engine name itself is the key.
    const std::string& key = req.session.engine;
    // Its home stays unset, so the CLI runs in the user's own set-up.
    CliAttempt attempt;
    attempt.cloud = VTRY(cloud_services_session(req));
    attempt.request = &req;
    attempt.session = req.session;
    attempt.system_prompt = VTRY(cli_system_prompt(req, attempt.cloud.has_value()));
    VTRY_VOID(end_writers_of(req, attempt.session.external_id));
    attempt.prompt =
        VTRY(build_cli_context_prompt(core, req.session.id, req.agent.id,
                                      attempt.session.external_id.has_value(), req.prompt));
    const std::int64_t since = VTRY(store::last_message_id(core, req.session.id));
    // A failure leaves here at once, with no mark set and no other account to try.
    auto result = VTRY(run_resumable(req, attempt, key, since, driver));
    return keep_outcome(req, key, std::move(result));
}

std::shared_ptr<model::CliEngines> make_cli_engines() {
    return std::make_shared<DefaultCliEngines>();
}

std::vector<std::string> format_label_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    out.reserve(pairs.size());
    for (const auto& [label, text] : pairs) out.push_back(label + ": " + text);
    return out;
}

}  // namespace vantrel::cli

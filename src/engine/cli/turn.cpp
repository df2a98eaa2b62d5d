/*
 * Runs one agent turn on a coding CLI, moving to the next account when one is limited or signed
 * out. run_turn passes the request to run_account_turn, which builds the system prompt once and
 * then, per account, loads the stored session id, builds the prompt and calls the driver. The
 * outcome updates the account's limit and sign-in marks, which later ordering and notices can draw
 * on. A change of account is allowed only while no reply has been stored for the turn.
 */
#include "engine/cli/turn.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/events.hpp"
#include "engine/cli/accounts.hpp"
#include "engine/cli/claude.hpp"
#include "engine/cli/resume.hpp"
#include "engine/system_prompt.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::engine::cli {
namespace {

// What a CLI says when the session it was asked to resume is gone (it prunes old ones).
constexpr std::array<std::string_view, 2> kResumeLostTexts = {
    "resume_target_not_found", "No conversation found with session ID"};

// These codes concern the account rather than the task, so another account may succeed. With other
// codes the turn ends at once.
bool is_fallback_code(const std::string& code) {
    return code == "CLI_LIMIT" || code == "CLI_AUTH" || code == "CODEX_AUTH";
}

// Looks in the message, not the code, so a driver has to keep the CLI's own wording in its error
// for the fresh-session retry to happen.
bool resume_lost(const AppError& e) {
    return std::any_of(kResumeLostTexts.begin(), kResumeLostTexts.end(),
                       [&](std::string_view t) { return e.message.find(t) != std::string::npos; });
}

// Published, then stored; a failure to store it is ignored.
void account_notice(const TurnRequest& req, const std::string& message) {
    core::publish_agent_event(*req.core, req.context,
                              core::ev::Notice{"ACCOUNT_FALLBACK", message});
    (void)store::insert_message(*req.core, req.session.id, "notice", message,
                                store::JsonValue(nlohmann::json{{"code", "ACCOUNT_FALLBACK"}}));
}

// The guard lives until fn returns, so the lock covers just that one call and is not held while a
// driver runs. A failed lock returns early through VTRY, so fn must return a type that can carry
// the error.
template <typename F>
auto with_db(const core::Core& core, F&& fn) -> decltype(fn(std::declval<core::Db&>())) {
    auto guard = VTRY(core.lock_db());
    return fn(*guard);
}

// Says why the first choice was passed over before any attempt. A limit in force wins over other
// states because it can name a reset time.
std::string opening_reason(const core::CliAccount& preferred, const core::Core& core) {
    if (auto limit = cli_account_limited(preferred); limit.in_force)
        return "is at its usage limit until " + format_reset_time(limit.until);
    if (auto state = cli_account_state_text(preferred, core.data_dir))
        return "is skipped (" + *state + ")";
    return "is unavailable";
}

// Expects a code that is_fallback_code accepts: whatever is not CLI_LIMIT is worded as a sign-in
// problem. The caller sets the limit mark first, so the reset time can be found here.
std::string fallback_reason(const core::CliAccount& failed, const AppError& e) {
    if (e.code != "CLI_LIMIT") return "is not signed in";
    if (auto limit = cli_account_limited(failed); limit.in_force)
        return "hit its usage limit (resets " + format_reset_time(limit.until) + ")";
    return "hit its usage limit";
}

class ClaudeCliEngines final : public CliEngines {
  public:
    std::optional<std::string> unready_reason(std::string_view engine,
                                              const core::AppConfig& settings) override {
        // An engine other than claude-code gets the not-installed text without a search for its
        // executable.
        if (engine == "claude-code" && find_cli_executable("claude", settings.claude_path))
            return std::nullopt;
        return cli_not_installed(engine);
    }
    Result<std::string> run_turn(const TurnRequest& request) override {
        if (request.session.engine == "claude-code")
            return run_account_turn(request, run_claude_code);
        return fail(
            AppError::make("NO_ENGINE_READY", cli_not_installed(request.session.engine), 424));
    }
};

}  // namespace

std::optional<CloudServicesSession> cloud_services_session(const TurnRequest&) {
    return std::nullopt;
}

Result<std::string> run_account_turn(const TurnRequest& req, const CliDriver& driver) {
    const std::string& engine = req.session.engine;
    // The short name selects accounts and keys their marks, while stored session ids are keyed
    // with the full engine id.
    const std::string cli = engine == "codex" ? "codex" : "claude";
    const std::string display = engine == "codex" ? "Codex" : "Claude Code";
    const core::Core& core = *req.core;

    const auto cloud = cloud_services_session(req);
    SystemPromptTailInput tail;
    tail.working_folder = req.session.workdir;
    tail.base = req.settings.soul;
    tail.memories = VTRY(store::list_memories(core));
    tail.skills_base = core.workspace;
    tail.os = os_name();
    tail.native = false;
    tail.cloud_services = cloud.has_value();
    const std::string system_prompt = build_system_prompt_tail(tail);

    const auto& all = req.settings.cli_accounts;
    const auto accounts = order_cli_accounts(all, cli, core.data_dir);
    if (accounts.empty())
        return fail(AppError::make("NO_CLI_ACCOUNT",
                                   "No " + display + " account can answer (" +
                                       cli_account_summary(all, cli, core.data_dir) +
                                       "). Check Settings > Engines.",
                                   424));
    // The first enabled account of this CLI in settings order is the user's first choice. If
    // settings list A then B and the ordered list starts with B, the notice explains why A was
    // passed over.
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
        // The key includes the account, so a session id saved under one account is not resumed
        // under another.
        const std::string key = engine_key(engine, account.id);
        CliAttempt attempt;
        attempt.cloud = cloud;
        attempt.request = &req;
        attempt.session = req.session;
        attempt.session.external_id = VTRY(with_db(core, [&](core::Db& db) {
            return load_engine_external_id(db, req.session.id, req.agent.id, key);
        }));
        attempt.home = cli_account_home(core.data_dir, account);
        attempt.system_prompt = system_prompt;
        // The flag tells the prompt builder whether there is a CLI session to resume.
        attempt.prompt =
            VTRY(build_cli_context_prompt(core, req.session.id, req.agent.id,
                                          attempt.session.external_id.has_value(), req.prompt));
        // Read before the driver starts, so that replies stored during this attempt can be told
        // from older ones. It is read again for the next account, after the notice about the
        // change.
        const std::int64_t since = VTRY(store::last_message_id(core, req.session.id));

        auto result = driver(attempt);
        // A resume id the CLI no longer knows would fail every later turn: forget it and
        // start a fresh CLI session with the whole conversation.
        if (!result && attempt.session.external_id && resume_lost(result.error())) {
            const bool replied = VTRY(with_db(core, [&](core::Db& db) {
                return count_replies_since(db, req.session.id, since);
            }));
            // Once a reply is stored, a second run could answer the same prompt twice, so the
            // error goes on to the handling below.
            if (!replied) {
                VTRY_VOID(with_db(core, [&](core::Db& db) {
                    return delete_engine_external_id(db, req.session.id, req.agent.id, key);
                }));
                // Cleared in the attempt as well as in the database, since the driver reads it
                // from there.
                attempt.session.external_id.reset();
                attempt.prompt = VTRY(build_cli_context_prompt(core, req.session.id, req.agent.id,
                                                               false, req.prompt));
                // Replaces the first result and goes through the same handling, so a limit hit on
                // the retry can still lead to the next account.
                result = driver(attempt);
            }
        }

        if (result) {
            // A successful answer shows that the account works, so both marks are dropped.
            core::clear_cli_limit_mark(cli, account.id);
            core::clear_cli_auth_failure(cli, account.id);
            // A missing or empty id leaves the stored one as it was.
            if (result->external_id && !result->external_id->empty())
                VTRY_VOID(with_db(core, [&](core::Db& db) {
                    return save_engine_external_id(db, req.session.id, req.agent.id, key,
                                                   *result->external_id);
                }));
            // Blank text is returned but not stored as a message. Other text is stored untrimmed.
            if (!util::trim(result->text).empty())
                VTRY(store::insert_message(core, req.session.id, "assistant", result->text,
                                           std::nullopt));
            return std::move(result->text);
        }

        const AppError& e = result.error();
        // The marks are set before the early returns below, so even the last account's failure is
        // remembered for later turns.
        if (e.code == "CLI_LIMIT")
            core::set_cli_limit_mark(cli, account.id, cli_limit_until(e, util::now_ms()));
        if (e.code == "CLI_AUTH" || e.code == "CODEX_AUTH")
            core::set_cli_auth_failure(cli, account.id);
        if (i + 1 >= accounts.size() || !is_fallback_code(e.code)) return fail(e);
        // Same rule as for the retry: after a stored reply the error is returned instead of asking
        // another account.
        const bool replied = VTRY(with_db(
            core, [&](core::Db& db) { return count_replies_since(db, req.session.id, since); }));
        if (replied) return fail(e);
        account_notice(req, display + " account \"" + cli_account_display_name(account) + "\" " +
                                fallback_reason(account, e) + "; continuing with \"" +
                                cli_account_display_name(accounts[i + 1]) + "\"");
        last_error = e;
    }
    if (last_error) return fail(*last_error);
    return fail(AppError::make("CLI_FAILED", "No account could answer", 502));
}

std::shared_ptr<CliEngines> make_cli_engines() {
    return std::make_shared<ClaudeCliEngines>();
}

// Keeps order and duplicates: {"a", "b"} becomes "a: b", and an empty list gives an empty result.
std::vector<std::string> format_label_pairs(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    out.reserve(pairs.size());
    for (const auto& [label, text] : pairs) out.push_back(label + ": " + text);
    return out;
}

}  // namespace vantrel::engine::cli

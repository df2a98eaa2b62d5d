// The account loop of a CLI turn with a scripted driver: fallback and its notices, marks,
// the stored answer and resume id, and a resume id the CLI has lost.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "cli/resume.hpp"
#include "cli/turn.hpp"
#include "core/run_fixture.hpp"
#include "model/fake_ports.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "util/random.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Step = std::function<Result<CliOutcome>(const CliAttempt&)>;

// Drives run_account_turn with a queue of scripted outcomes in place of a real CLI. A test fills
// steps, calls run and then compares the recorded attempts with the stored messages, the emitted
// notices, the account marks and the saved resume ids. Several tests run more than one turn, and
// the rows, ids and marks of the earlier turn then shape the next one. Marks and ports live
// outside the fixture object, so TearDown has to clear them.
class CliTurn : public ::testing::Test {
  protected:
    test_support::RunFixture fx;
    model::TurnRequest req;
    std::deque<Step> steps;
    std::vector<CliAttempt> attempts;

    void SetUp() override {
        store::Session s;
        s.id = "s1";
        s.engine = "claude-code";
        ASSERT_TRUE(store::insert_session(*fx.core, s));
        req.core = fx.core;
        req.session = s;
        req.context.session_id = "s1";
        req.agent.id = "a1";
        req.agent.name = "Ada";
        req.prompt = "hello";
        // List order is the order of trying: "default" first, then "work1". The codex entry shares
        // the id "default" but belongs to another CLI, so a claude-code turn must neither try it
        // nor name it in its errors.
        req.settings.cli_accounts = {{"default", "claude", "", true},
                                     {"work1", "claude", "Work", true},
                                     {"default", "codex", "", true}};
        fs::create_directories(core::cli_account_home(fx.dir, "claude", "work1"));
        // The user's message is already stored when a turn starts, so rows() holds one entry
        // before any notice or answer.
        add("user", "hello");
    }
    void TearDown() override {
        model::install_mcp_port(nullptr);
        model::install_account_port(nullptr);
        // Marks are keyed by CLI and account id, not by core, so a new fixture alone would not get
        // rid of them. One test also calls TearDown halfway to start again without marks.
        for (const char* id : {"default", "work1"}) {
            core::clear_cli_limit_mark("claude", id);
            core::clear_cli_auth_failure("claude", id);
        }
    }
    void add(const std::string& role, const std::string& content) {
        ASSERT_TRUE(store::insert_message(*fx.core, "s1", role, content, std::nullopt));
    }
    Result<std::string> run() {
        return run_account_turn(req, [this](const CliAttempt& a) -> Result<CliOutcome> {
            // Recorded before the queue is checked, so an attempt too many still shows in the
            // count; it then fails with an internal error instead of reading an empty queue.
            attempts.push_back(a);
            if (steps.empty()) return fail(AppError::internal("no step left"));
            auto step = std::move(steps.front());
            steps.pop_front();
            return step(a);
        });
    }
    std::vector<store::Message> rows() { return *store::load_session_messages(*fx.core, "s1"); }
    // Gathers the notices of every turn since the fixture was made. Tests with several turns
    // therefore look at the last one or compare the count before and after.
    std::vector<json> notices() {
        std::vector<json> out;
        for (auto& [name, payload] : fx.app->events()) {
            auto e = json::parse(payload)["event"];
            if (e["type"] == "notice") out.push_back(e);
        }
        return out;
    }
    // The dereference unwraps the Result only; the optional left over says whether an id is stored
    // under that key.
    std::optional<std::string> stored_id(const std::string& key) {
        auto guard = fx.core->lock_db();
        return *load_engine_external_id(**guard, "s1", "a1", key);
    }
    void save_id(const std::string& key, const std::string& id) {
        auto guard = fx.core->lock_db();
        ASSERT_TRUE(save_engine_external_id(**guard, "s1", "a1", key, id));
    }
};

// Builds a step that fails with the given code. A reset time travels in the error's details as
// "resetAt", in milliseconds. The lambda copies its values because it runs long after this
// function has returned.
Step fails(std::string code, std::string message = "failed",
           std::optional<std::int64_t> reset = {}) {
    return [=](const CliAttempt&) -> Result<CliOutcome> {
        AppError e = AppError::make(code, message, 502);
        if (reset) e.details = std::make_shared<const json>(json{{"resetAt", *reset}});
        return fail(e);
    };
}
Step answers(std::string text, std::optional<std::string> id = std::nullopt) {
    return [=](const CliAttempt&) -> Result<CliOutcome> { return CliOutcome{text, id}; };
}

TEST_F(CliTurn, UsageLimitFallsBackToTheNextAccount) {
    // One hour ahead (3,600,000 ms), so the mark is still in force when the second turn of this
    // test picks its account.
    const std::int64_t reset = util::now_ms() + 3'600'000;
    steps = {fails("CLI_LIMIT", "Claude usage limit reached (five_hour)", reset),
             answers("Done.", "sess-w")};
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Done.");

    ASSERT_EQ(attempts.size(), 2u);
    // The default account runs without a home of its own, while "work1" gets its account folder.
    EXPECT_FALSE(attempts[0].home);
    EXPECT_EQ(attempts[1].home, core::cli_account_home(fx.dir, "claude", "work1"));
    EXPECT_FALSE(attempts[1].session.external_id);
    EXPECT_EQ(attempts[0].prompt, "hello");
    EXPECT_FALSE(attempts[0].system_prompt.empty());

    const std::string message = "Claude Code account \"Default\" hit its usage limit (resets " +
                                format_reset_time(reset) + "); continuing with \"Work\"";
    EXPECT_EQ(notices(),
              (std::vector<json>{
                  {{"type", "notice"}, {"code", "ACCOUNT_FALLBACK"}, {"message", message}}}));
    auto stored = rows();
    // The order is user message, notice, answer: the notice is stored at the moment of the switch,
    // before the second account replies.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].role, "notice");
    EXPECT_EQ(stored[1].content, message);
    EXPECT_EQ(*stored[1].payload, json({{"code", "ACCOUNT_FALLBACK"}}));
    EXPECT_EQ(stored[2].role, "assistant");
    EXPECT_EQ(stored[2].content, "Done.");

    EXPECT_EQ(core::read_cli_marks("claude", "default").limit_until, reset);
    // Each account keeps its own resume id: "claude-code@work1" for the named one, the bare
    // "claude-code" for the default, which has none because its attempt failed.
    EXPECT_EQ(stored_id("claude-code@work1"), "sess-w");
    EXPECT_EQ(stored_id("claude-code"), std::nullopt);

    // The limited account now goes last, and the next turn says so first.
    steps = {answers("Again.")};
    ASSERT_TRUE(run());
    EXPECT_EQ(notices().back()["message"],
              "Claude Code account \"Default\" is at its usage limit until " +
                  format_reset_time(reset) + "; using \"Work\"");
    // The request itself was never given an id, so this one was loaded from the store under the
    // key of "work1". It also proves which account took the only queued step.
    EXPECT_EQ(attempts.back().session.external_id, "sess-w");
}

TEST_F(CliTurn, NoFallbackOnceSomethingWasStored) {
    // The step stores a tool row before it fails. From then on the turn has left a trace, and
    // another account would start the same work again, so the error is returned instead.
    steps = {[this](const CliAttempt&) -> Result<CliOutcome> {
        add("tool", "Bash: ls");
        return fail(AppError::make("CLI_LIMIT", "usage limit", 502));
    }};
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CLI_LIMIT");
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(notices().empty());
    // This failure carried no reset time, yet the account is marked as limited all the same.
    EXPECT_TRUE(core::read_cli_marks("claude", "default").limit_until);
}

TEST_F(CliTurn, FailuresThatEndTheTurn) {
    // The last account fails to sign in: the error, and a 30-minute mark.
    core::set_cli_limit_mark("claude", "work1", util::now_ms() + 60'000);
    // The limit on "work1" only moves it to the end of the order; it is still tried after
    // "default" fails. A sign-in mark is stricter and takes the account out altogether, as
    // OpeningNoticeAndNoUsableAccount shows.
    steps = {fails("CLI_AUTH", "Please run /login"), fails("CLI_AUTH", "Please run /login")};
    const auto before = util::now_ms();
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Please run /login");
    EXPECT_EQ(attempts.size(), 2u);
    const auto until = core::read_cli_marks("claude", "work1").auth_until;
    ASSERT_TRUE(until);
    // 1,800,000 ms is 30 minutes. The clock was read before the turn, so the bound holds however
    // long the turn took.
    EXPECT_GE(*until, before + 1'800'000);
    EXPECT_EQ(notices().back()["message"],
              "Claude Code account \"Default\" is not signed in; continuing with \"Work\"");
    // Both accounts now carry a sign-in mark; left in place, the turns below would find no account
    // to try.
    TearDown();

    // Any other code ends the turn at once, without a mark or a notice.
    for (const char* code : {"CANCELLED", "CLI_FAILED", "CLI_START_FAILED"}) {
        attempts.clear();
        const auto notices_before = notices().size();
        steps = {fails(code)};
        auto e = run();
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().code, code);
        EXPECT_EQ(attempts.size(), 1u);
        EXPECT_EQ(notices().size(), notices_before);
        EXPECT_EQ(core::read_cli_marks("claude", "default"), core::CliMarks{});
    }
}

TEST_F(CliTurn, OpeningNoticeAndNoUsableAccount) {
    core::set_cli_auth_failure("claude", "default");
    steps = {answers("ok")};
    ASSERT_TRUE(run());
    EXPECT_EQ(
        notices().back()["message"],
        "Claude Code account \"Default\" is skipped (sign-in failed recently); using \"Work\"");

    // Entry 1 is "work1". With "default" still marked from above, no account is left, and the
    // error names each one with its own reason. No step is queued, so a stray attempt would give a
    // different code.
    req.settings.cli_accounts[1].enabled = false;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "NO_CLI_ACCOUNT");
    EXPECT_EQ(r.error().status, 424);
    EXPECT_EQ(r.error().message,
              "No Claude Code account can answer (\"Default\": sign-in failed recently, "
              "\"Work\": turned off). Check Settings > Engines.");
}

TEST_F(CliTurn, BlankAnswersAndMissingIdsStoreNothing) {
    save_id("claude-code", "kept");
    // The id is present but empty. It must count as no id, or it would overwrite "kept" and the
    // next turn could not resume. The blank text is returned unchanged but gets no row.
    steps = {answers(" \n\t", std::string())};
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, " \n\t");
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(stored_id("claude-code"), "kept");
    EXPECT_EQ(attempts[0].session.external_id, "kept");
}

TEST_F(CliTurn, LostResumeIdStartsFresh) {
    // Gives the session a past, so that a fresh thread has an earlier conversation to be told
    // about.
    add("assistant", "earlier");
    add("user", "next");
    req.prompt = "next";
    save_id("claude-code", "gone-id");
    // CLI_FAILED normally ends the turn at once. Here the message says the resumed conversation
    // does not exist, so the same account is tried again without the id.
    steps = {fails("CLI_FAILED", "No conversation found with session ID: gone-id"),
             answers("Fresh.", "new-id")};
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].session.external_id, "gone-id");
    EXPECT_FALSE(attempts[1].session.external_id);
    // The new thread knows nothing of the session, so its prompt opens with the earlier messages.
    // A resumed thread has them already.
    EXPECT_TRUE(
        attempts[1].prompt.starts_with("Conversation so far (for context):\n\n[User] hello"));
    EXPECT_EQ(stored_id("claude-code"), "new-id");

    // Not when the attempt already stored something, and never twice.
    save_id("claude-code", "gone-again");
    attempts.clear();
    steps = {[this](const CliAttempt&) -> Result<CliOutcome> {
        add("tool", "Bash: ls");
        return fail(AppError::make("CLI_FAILED", "resume_target_not_found", 502));
    }};
    EXPECT_FALSE(run());
    EXPECT_EQ(attempts.size(), 1u);
    // The id is kept because the turn ended before a fresh start could replace it.
    EXPECT_EQ(stored_id("claude-code"), "gone-again");

    attempts.clear();
    // The first attempt still resumes "gone-again". The second has no id left to drop, so the same
    // message now ends the turn instead of looping.
    steps = {fails("CLI_FAILED", "resume_target_not_found"),
             fails("CLI_FAILED", "resume_target_not_found")};
    EXPECT_FALSE(run());
    EXPECT_EQ(attempts.size(), 2u);
}

// The hosted tool server only for a signed-in user with the connector on and linked; a
// token that cannot be had becomes a notice and the turn goes on without it.
TEST_F(CliTurn, CloudServicesFollowTheAccountAndTheConnector) {
    auto mcp = std::make_shared<model::testing::FakeMcp>();
    model::install_mcp_port(mcp);
    // The first four flags set up the case, the last two are the expected result. The first three
    // rows each switch off one condition and expect no token request at all; the last has all
    // three conditions met but the token refused, so it is asked for once and nothing is offered.
    struct Case {
        bool enabled, signed_in, tokens, access_ok;
        bool offered;
        std::size_t access_asked;
    } cases[] = {
        {false, true, true, true, false, 0}, {true, false, true, true, false, 0},
        {true, true, false, true, false, 0}, {true, true, true, true, true, 1},
        {true, true, true, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enabled << c.signed_in << c.tokens << c.access_ok);
        model::install_account_port(c.signed_in ? std::make_shared<model::testing::SignedIn>()
                                                : nullptr);
        req.settings.connector_enabled = c.enabled;
        mcp->tokens = c.tokens;
        // One fake serves all cases, so its counter and the recorded cancel pointer have to be
        // reset before each turn.
        mcp->access_asked = 0;
        mcp->access_cancel = nullptr;
        if (c.access_ok)
            mcp->access = model::ConnectorAccess{"https://cloud.example/mcp", "cloud-tok"};
        else
            mcp->access = fail(AppError{"Sign in to Quorvane services again", "", 401, nullptr});
        const std::size_t before = notices().size();
        attempts.clear();
        steps = {answers("ok")};
        ASSERT_TRUE(run());
        ASSERT_EQ(attempts.size(), 1u);
        const auto& cloud = attempts[0].cloud;
        EXPECT_EQ(cloud.has_value(), c.offered);
        if (cloud) {
            EXPECT_EQ(cloud->mcp_url, "https://cloud.example/mcp");
            EXPECT_EQ(cloud->access_token, "cloud-tok");
        }
        // The prompt section appears exactly when the server is offered, so the agent is not told
        // of tools it cannot reach.
        EXPECT_EQ(attempts[0].system_prompt.find("## Quorvane services") != std::string::npos,
                  c.offered);
        EXPECT_EQ(mcp->access_asked, c.access_asked);
        // The wait for the token is the turn's: its Stop ends it.
        EXPECT_EQ(mcp->access_cancel, c.access_asked ? &req.context.cancel : nullptr);
        auto after = notices();
        if (c.access_asked && !c.access_ok) {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back(), (json{{"type", "notice"},
                                          {"code", "CONNECTOR_ERROR"},
                                          {"message", "Sign in to Quorvane services again"}}));
        } else {
            EXPECT_EQ(after.size(), before);
        }
    }
}

// Stop while the hosted server's token is fetched ends the turn there: no notice, no CLI.
TEST_F(CliTurn, AStopWhileTheHostedTokenIsFetchedEndsTheTurn) {
    auto mcp = std::make_shared<model::testing::FakeMcp>();
    model::install_mcp_port(mcp);
    model::install_account_port(std::make_shared<model::testing::SignedIn>());
    req.settings.connector_enabled = true;
    // Cancelled before the turn starts, which gives the same state as a Stop during the fetch
    // without needing a second thread.
    req.context.cancel.cancel();
    // The fake returns a plain network error, which in the test above would become a notice. The
    // turn's cancel state decides here: the result is CANCELLED with status 499, and the queued
    // answer is never used.
    mcp->access = fail(AppError::make("NETWORK_ERROR", "Operation was aborted", 503));
    const std::size_t before = notices().size();
    steps = {answers("ok")};
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "CANCELLED");
    EXPECT_EQ(r.error().status, 499);
    EXPECT_TRUE(attempts.empty());
    EXPECT_EQ(notices().size(), before);
}

}  // namespace
}  // namespace vantrel::cli

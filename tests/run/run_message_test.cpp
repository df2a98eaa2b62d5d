// The run entry and the engine choice, with scripted coding-CLI engines standing in for the
// engine turn: checks, claim, stored rows, event order, fallback, tasks and attribution.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/endpoints.hpp"
#include "core/events.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "model/account_port.hpp"
#include "model/print.hpp"
#include "run/engine_turn.hpp"
#include "run/run_message.hpp"
#include "run/run_registry.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

namespace vantrel::run {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The three CLI ids, each ready or not, each answering through a script.
class ScriptedCli final : public model::CliEngines {
  public:
    using Script = std::function<Result<std::string>(const model::TurnRequest&)>;

    // Keyed by engine id. Neither this map's readers nor its writers take mu, so a test sets its
    // scripts before the run starts and leaves them alone until it returns.
    std::map<std::string, Script> scripts;  // an engine without a script is not installed

    // Readiness here is only whether a script exists under the id; the settings are ignored.
    // Leaving a script out is how a test makes an engine get passed over.
    std::optional<std::string> unready_reason(std::string_view engine,
                                              const core::AppConfig&) override {
        if (scripts.count(std::string(engine))) return std::nullopt;
        return model::cli_not_installed(engine);
    }
    // Records the request, then runs the engine's script on the calling thread. The lookup uses
    // at(), which throws for an engine without a script, so the caller has to ask unready_reason
    // first.
    Result<std::string> run_turn(const model::TurnRequest& request) override {
        {
            // The lock ends with this block, before the script runs. A script may block until it
            // is cancelled, and holding mu that long would block seen() as well.
            std::lock_guard lock(mu);
            requests.push_back(request);
        }
        return scripts.at(request.session.engine)(request);
    }
    // Answers a copy taken under the lock. Copy an element out of it as well, since a reference
    // into the temporary vector dangles after the full expression.
    std::vector<model::TurnRequest> seen() {
        std::lock_guard lock(mu);
        return requests;
    }

  private:
    std::mutex mu;
    std::vector<model::TurnRequest> requests;  // guarded by mu
};

// An engine that stores an assistant row and answers with its text.
ScriptedCli::Script answers(std::string text) {
    // The text is captured by value because the script outlives this call. The script passes no
    // agent id when it stores the row, yet the tests read one from it afterwards, so the
    // attribution is the run's work.
    return [text](const model::TurnRequest& r) -> Result<std::string> {
        VTRY(store::insert_message(*r.core, r.session.id, "assistant", text, std::nullopt));
        return text;
    };
}

// Builds a script that fails with e. With after_a_reply it first stores a tool row, which is what
// separates a failure that moves on to the next engine from one that ends the turn.
ScriptedCli::Script fails(AppError e, bool after_a_reply = false) {
    return [e, after_a_reply](const model::TurnRequest& r) -> Result<std::string> {
        if (after_a_reply)
            VTRY(store::insert_message(*r.core, r.session.id, "tool", "shell: ls", std::nullopt));
        return fail(e);
    };
}

// Each test gets its own core, an empty event log position and one session "s1". Tests add agents
// and scripts, call run(), then compare three records of the same run: published events, stored
// rows and tasks.
class RunMessage : public ::testing::Test {
  protected:
    // Secrets go to memory, so keys set by a test stay out of the real store. The engines are
    // installed before any run can ask for them.
    void SetUp() override {
        secrets_ = core::use_memory_secret_store();
        install_cli_engines(cli_);
        add_session("s1");
    }
    // The installed engines are not tied to a core, so they are taken out again here; otherwise a
    // later test could reach this fixture's scripts.
    void TearDown() override { install_cli_engines(nullptr); }

    // The engines are stored in the order given, which is the order a turn tries them in. sort
    // also serves as the creation time, so agents added with different values have a definite
    // order in both.
    store::Agent add_agent(const std::string& id, const std::string& name,
                           std::vector<std::string> engines, std::int64_t sort = 0) {
        store::Agent a;
        a.id = id;
        a.name = name;
        a.color = "#000";
        a.priority = std::move(engines);
        a.sort = sort;
        a.created_at = a.updated_at = sort;
        EXPECT_TRUE(store::insert_agent(*f.core, a));
        return a;
    }
    // The empty title lets the first message name the session. The engine starts as claude-code,
    // so a test that wants to see the engine written back first stores another one.
    void add_session(const std::string& id, std::string origin = "desktop") {
        store::Session s;
        s.id = id;
        s.title = "";
        s.engine = "claude-code";
        s.origin = std::move(origin);
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(store::insert_session(*f.core, s));
    }
    // Runs a whole message synchronously and returns its result. An empty agent list leaves the
    // choice of agent to the run, and report asks for events even when the run fails before it has
    // started.
    Result<std::string> run(std::string prompt, std::vector<std::string> agents = {},
                            bool report = false, std::string session = "s1",
                            std::vector<store::Attachment> attachments = {}) {
        RunMessageRequest r;
        r.session_id = std::move(session);
        r.prompt = std::move(prompt);
        r.agents = std::move(agents);
        r.attachments = std::move(attachments);
        r.report_early_failures = report;
        return run_agent_message(f.core, std::move(r));
    }
    // The events published so far, as {type, ...} objects.
    std::vector<json> events() {
        // Starts at seen_events_ and unwraps the "event" member of each payload. The payloads are
        // fetched once, so the loop works on one snapshot.
        std::vector<json> out;
        auto all = f.app->payloads();
        for (std::size_t i = seen_events_; i < all.size(); ++i)
            out.push_back(json::parse(all[i])["event"]);
        return out;
    }
    // Moves the starting mark to the end of the log and erases nothing, so a loop can look at the
    // events of one pass alone.
    void forget_events() { seen_events_ = f.app->payloads().size(); }
    std::vector<std::string> event_types() {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e["type"]);
        return out;
    }
    std::vector<store::Message> rows(const std::string& session = "s1") {
        return *store::load_session_messages(*f.core, session);
    }
    // Two layers are unwrapped: the load's result and the optional inside it. The session must
    // exist, as neither is checked.
    store::Session session(const std::string& id = "s1") {
        return **store::load_session(*f.core, id);
    }
    // after holds the id of the task this one follows, and is empty for the first task of a run.
    struct TaskRow {
        std::string id, agent_id, status;
        std::optional<std::string> after;
    };
    std::vector<TaskRow> tasks() {
        return f.query([](SQLite::Database& db) {
            std::vector<TaskRow> out;
            // Ordering by rowid gives the order of insertion, so index 0 is the task of the agent
            // that went first.
            SQLite::Statement q(
                db, "SELECT id, agent_id, status, after_task_id FROM agent_tasks ORDER BY rowid");
            while (q.executeStep()) {
                TaskRow t{q.getColumn(0).getString(), q.getColumn(1).getString(),
                          q.getColumn(2).getString(), std::nullopt};
                if (!q.getColumn(3).isNull()) t.after = q.getColumn(3).getString();
                out.push_back(t);
            }
            return out;
        });
    }

    test_support::RunFixture f;
    std::shared_ptr<core::MemorySecretBackend> secrets_;
    std::shared_ptr<ScriptedCli> cli_ = std::make_shared<ScriptedCli>();
    // Index into the app's payload log of the first event that events() still reports.
    std::size_t seen_events_ = 0;
};

// Runs two agents in one message where the first has no engine to use. Its failure becomes a
// notice and an error task, the second agent still gets its turn, and the run as a whole succeeds
// with the second one's text.
TEST_F(RunMessage, AnUnreadyAgentThenOneThatAnswers) {
    add_agent("a", "Ann", {"codex"});
    add_agent("b", "Bob", {"claude-code"});
    cli_->scripts["claude-code"] = answers("Hi");

    // The second "a" and the unknown "nobody" are dropped: the four names give two speaker events
    // and two tasks.
    auto result = run("hello", {"a", "b", "a", "nobody"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Hi");

    EXPECT_EQ(event_types(), (std::vector<std::string>{"started", "speaker", "notice", "speaker",
                                                       "engine", "finished"}));
    auto ev = events();
    // The engine shown is codex, the first choice of the first agent, although the session holds
    // claude-code and codex turns out not to be ready.
    EXPECT_EQ(ev[0], (json{{"type", "started"}, {"engine", "codex"}, {"model", nullptr}}));
    EXPECT_EQ(ev[2],
              (json{{"type", "notice"},
                    {"code", "NO_ENGINE_READY"},
                    {"message", "Ann: No engine could answer (codex: Codex is not installed)"}}));
    // The skipped list belongs to one agent's turn. Ann's codex was passed over, but Bob's list is
    // empty because his first engine answered.
    EXPECT_EQ(ev[4], (json{{"type", "engine"},
                           {"agentId", "b"},
                           {"engine", "claude-code"},
                           {"skipped", json::array()}}));
    EXPECT_EQ(ev[5], (json{{"type", "finished"}, {"status", "done"}, {"text", "Hi"}}));

    // The notice is stored as well as published, with the same text, between the question and the
    // answer. Its payload keeps only the code.
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].role, "user");
    EXPECT_FALSE(r[0].agent_id);
    EXPECT_EQ(r[1].role, "notice");
    EXPECT_EQ(r[1].content, "Ann: No engine could answer (codex: Codex is not installed)");
    EXPECT_EQ(*r[1].payload, json({{"code", "NO_ENGINE_READY"}}));
    EXPECT_EQ(r[1].agent_id, "a");
    EXPECT_EQ(r[2].role, "assistant");
    EXPECT_EQ(r[2].agent_id, "b");

    auto t = tasks();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].agent_id, "a");
    EXPECT_EQ(t[0].status, "error");
    EXPECT_FALSE(t[0].after);
    EXPECT_EQ(t[1].status, "done");
    // The second task is chained to the first even though the first ended in error.
    EXPECT_EQ(t[1].after, t[0].id);

    // The session is free again and took the first answering agent and the prompt as title.
    EXPECT_TRUE(running_session_ids(*f.core).empty());
    // The session takes "a", the first agent named, although only "b" produced an answer.
    EXPECT_EQ(session().agent_id, "a");
    EXPECT_EQ(session().title, "hello");
    EXPECT_TRUE((*f.core->live_tasks.lock())->empty());
}

// Follows one turn through three engines: codex is not installed, opencode starts and fails
// without storing anything, claude-code answers. Each step must carry along the reasons gathered
// so far.
TEST_F(RunMessage, FallbackNamesEveryEnginePassedOver) {
    add_agent("a", "Ann", {"codex", "opencode", "claude-code"});
    // The message has a second line after a CRLF. Only "connection refused" may appear in the
    // reasons below, so the text is cut at the first line break and the carriage return goes with
    // it.
    cli_->scripts["opencode"] =
        fails(AppError::make("NETWORK_ERROR", "connection refused\r\nat line 2", 503));
    cli_->scripts["claude-code"] = answers("done");
    auto s = session();
    // Starting from codex makes the final check meaningful, since a new session already holds
    // claude-code.
    s.engine = "codex";
    ASSERT_TRUE(store::update_session(*f.core, s));

    ASSERT_TRUE(run("go"));
    std::vector<json> notices, engines;
    for (const auto& e : events()) {
        if (e["type"] == "notice") notices.push_back(e["message"]);
        if (e["type"] == "engine") engines.push_back(e["skipped"]);
    }
    // A notice appears each time an engine is about to be tried after others were passed over. The
    // list grows from one reason for opencode to two for claude-code.
    EXPECT_EQ(notices, (std::vector<json>{
                           "Ann is using opencode (codex: Codex is not installed)",
                           "Ann is using claude-code (codex: Codex is not installed; opencode: "
                           "connection refused)"}));
    // An engine event is published for each engine that is really started, not just for the one
    // that answers: opencode and claude-code give two, codex gives none.
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engines[1], json::parse(R"([{"engine":"codex","reason":"Codex is not installed"},
        {"engine":"opencode","reason":"connection refused"}])"));
    // Counts stored rows by the code in their payload. Rows without a payload, such as the user's
    // message, are skipped before the payload is dereferenced.
    std::size_t fallback_rows = 0;
    for (const auto& m : rows())
        if (m.payload && (*m.payload)->value("code", "") == "ENGINE_FALLBACK") ++fallback_rows;
    EXPECT_EQ(fallback_rows, 2u);
    EXPECT_EQ(session().engine, "claude-code");
}

TEST_F(RunMessage, NoFallbackOnceTheEngineReplied) {
    add_agent("a", "Ann", {"opencode", "claude-code"});
    // The true makes the script store a tool row before it fails. From then on the conversation
    // holds part of this engine's work, and another engine starting over could repeat it.
    cli_->scripts["opencode"] = fails(AppError::make("CLI_FAILED", "exit 1", 500), true);
    cli_->scripts["claude-code"] = answers("unused");
    auto result = run("go");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "CLI_FAILED");
    // One request shows that claude-code, though ready and next in line, was not asked.
    EXPECT_EQ(cli_->seen().size(), 1u);
    // The failure keeps its own code in the result, and the last row is a notice with the agent's
    // name before the message.
    EXPECT_EQ(rows().back().content, "Ann: exit 1");
    EXPECT_EQ(events().back(), (json{{"type", "finished"}, {"status", "error"}, {"text", ""}}));
}

// Asks for the reason an engine cannot be used, with no session or run involved. An empty optional
// means ready, and the CLI engines are not ready because this test adds no scripts.
TEST_F(RunMessage, EngineReadiness) {
    core::AppConfig settings;
    // A base address of blanks counts as not set, so openai is reported as not set up although its
    // model is filled in.
    settings.openai.base_url = "  ";
    settings.openai.model = "m";
    // For ollama a model is enough: it gets no key and no address here and is still ready.
    // lmstudio has no model set and is asked for one.
    settings.providers["ollama"].model = "llama3";
    struct Case {
        const char* engine;
        std::optional<std::string> reason;
    } cases[] = {
        {"claude-code", "Claude Code is not installed"},
        {"codex", "Codex is not installed"},
        {"opencode", "OpenCode is not installed"},
        {"anthropic", "no Anthropic API key"},
        {"openai", "OpenAI-compatible engine is not set up"},
        {"quorvane", "not signed in to Quorvane"},
        {"openrouter", "Add an API key for this provider"},
        {"lmstudio", "Choose a model for this provider in Settings"},
        {"ollama", std::nullopt},
        {"nope", "nope is not a native engine"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_unready_reason(*f.core, c.engine, settings), c.reason) << c.engine;
    // The readiness check reads the secret store at the time of the call, so the same settings
    // give a different answer once the key is there.
    ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-test"));
    EXPECT_EQ(engine_unready_reason(*f.core, "anthropic", settings), std::nullopt);
}

// An account port with a fixed user, which is enough to make the quorvane engine count as signed
// in.
class SignedInAsU final : public model::AccountPort {
  public:
    std::optional<model::AccountUser> current_user(core::Core&) override {
        return model::AccountUser{"u1", "u@example.com"};
    }
};

// Turns an engine id, a session and the settings into the backend a native turn would use, and
// checks which source each field comes from. The failing cases come first, before the key and the
// account are put in place.
TEST_F(RunMessage, BackendPerEngine) {
    core::AppConfig settings;
    settings.effort = "low";
    settings.anthropic_model = "claude-a";
    settings.quorvane_model = "claude-q";
    settings.openai.base_url = "http://127.0.0.1:9/v1";
    settings.openai.model = "local-model";
    store::Session s;
    s.id = "s1";

    // With no account port installed nobody is signed in, so the result is a 401 error and not a
    // backend that would fail later.
    auto cloud = native_backend(*f.core, "quorvane", s, settings);
    ASSERT_FALSE(cloud);
    EXPECT_EQ(cloud.error(),
              AppError::make("SIGN_IN_REQUIRED", "Sign in to Quorvane to use credits", 401));
    auto anthropic = native_backend(*f.core, "anthropic", s, settings);
    ASSERT_FALSE(anthropic);
    EXPECT_EQ(anthropic.error(),
              AppError::make("API_KEY_REQUIRED", "Add an Anthropic API key in Settings", 400));

    ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-a"));
    core::ServiceEndpoints local;
    local.anthropic = "http://127.0.0.1:4321";
    core::set_service_endpoints(local);
    anthropic = native_backend(*f.core, "anthropic", s, settings);
    // The endpoints are shared by the whole process. They are put back directly after the one call
    // that needs them and before the ASSERT, which would leave the test on failure.
    core::set_service_endpoints({});
    ASSERT_TRUE(anthropic);
    const auto& a = std::get<model::AnthropicBackend>(*anthropic);
    EXPECT_EQ(a.api_key, "sk-a");
    EXPECT_EQ(a.model, "claude-a");
    EXPECT_EQ(a.effort, "low");
    EXPECT_EQ(a.base_url, "http://127.0.0.1:4321");

    auto openai = native_backend(*f.core, "openai", s, settings);
    ASSERT_TRUE(openai);
    EXPECT_EQ(std::get<model::OpenAiBackend>(*openai).base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(std::get<model::OpenAiBackend>(*openai).model, "local-model");
    // A missing key is no error for this engine; the backend simply carries none, as fits a server
    // on the local machine.
    EXPECT_FALSE(std::get<model::OpenAiBackend>(*openai).api_key);

    model::install_account_port(std::make_shared<SignedInAsU>());
    EXPECT_EQ(engine_unready_reason(*f.core, "quorvane", settings), std::nullopt);
    // The session's own model wins over the settings here: claude-sonnet-5-5 is used although
    // quorvane_model is claude-a's neighbour claude-q.
    s.model = "claude-sonnet-5-5";
    EXPECT_EQ(
        std::get<model::CloudBackend>(*native_backend(*f.core, "quorvane", s, settings)).model,
        "claude-sonnet-5-5");
    // A session model this backend does not take is set aside without an error, and the model from
    // the settings, claude-q, is used in its place.
    s.model = "gpt-x";
    auto other = native_backend(*f.core, "quorvane", s, settings);
    // The port is removed before the checks, so a failed one cannot leave the user signed in for
    // the next test. The backend was already built and no longer depends on it.
    model::install_account_port(nullptr);
    EXPECT_EQ(std::get<model::CloudBackend>(*other).model, "claude-q");
    EXPECT_EQ(std::get<model::CloudBackend>(*other).effort, "low");
}

// A turn that failed because the service refused to renew the sign-in signs the user out
// and tells the window, whether the engine had answered (its error is the turn's) or not
// (its error is one reason of NO_ENGINE_READY); any other failure leaves the sign-in alone.
TEST_F(RunMessage, AnExpiredSignInEndsTheSession) {
    add_agent("a1", "Ada", {"codex"});
    auto& api = *f.core->account_api;
    // Fills both places that hold a sign-in, the secret store and the state in memory. It runs
    // before each case because an expired one empties both.
    auto sign_in = [&] {
        ASSERT_TRUE(core::set_secret(core::kRefreshTokenSecret, "rt-1"));
        std::lock_guard lock(api.state_mu);
        api.state = core::SessionState{"at-1", "rt-1", core::User{"u1", "a@example.com"}};
    };
    // Counts over the whole life of the app, so the cases below compare with the count from before
    // and not with zero.
    auto expired_events = [&] {
        std::size_t n = 0;
        for (const auto& [name, payload] : f.app->events())
            if (name == core::kAuthExpiredEvent) ++n;
        return n;
    };
    const AppError expired = AppError::make("INVALID_REFRESH_TOKEN", core::kSessionExpired, 401);
    // The offline case comes first as the control. The two expired cases differ only in whether a
    // tool row was stored, which changes the code of the run but not the signing out.
    struct Case {
        AppError error;
        bool after_a_reply;
        std::string code;  // of the run
        bool signed_out;
    } cases[] = {
        {AppError::make("NETWORK_ERROR", "offline", 503), true, "NETWORK_ERROR", false},
        {expired, true, "INVALID_REFRESH_TOKEN", true},
        {expired, false, "NO_ENGINE_READY", true},
    };
    std::size_t events_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sign_in();
        cli_->scripts["codex"] = fails(c.error, c.after_a_reply);
        auto r = run("hi");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(core::current_user(api).has_value(), !c.signed_out);
        EXPECT_EQ(core::get_secret(core::kRefreshTokenSecret).has_value(), !c.signed_out);
        // Exactly one event per expired turn: the count goes 0, 1, 2 over the three cases.
        EXPECT_EQ(expired_events(), events_before + (c.signed_out ? 1 : 0));
        events_before = expired_events();
    }
}

TEST_F(RunMessage, AgentWithoutEngines) {
    add_agent("a", "Ann", {});
    auto result = run("go");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              AppError::make("NO_ENGINE",
                             "This agent has no engine. Add one in the agent's settings.", 409));
    // The run gets as far as its started event before it finds that there is no engine, so that
    // event carries an empty engine id.
    EXPECT_EQ(events()[0]["engine"], "");
}

// Covers failures found before anything is stored. Without the report flag the caller gets only
// the error; with it the window also gets a notice and a finished event, so that it does not wait
// for a run that never began.
TEST_F(RunMessage, FailuresBeforeTheFirstEvent) {
    add_agent("a", "Ann", {"claude-code"});
    // The agent could answer, so each refusal below comes from the checks on the message and the
    // session.
    cli_->scripts["claude-code"] = answers("ok");
    struct Case {
        const char* what;
        std::string prompt;
        std::string session;
        AppError error;
    } cases[] = {
        {"empty", " \n\t", "s1", AppError::validation("Message is empty")},
        {"too long", std::string(100'001, 'x'), "s1",
         AppError::validation("Message is too long (max 100,000 characters)")},
        {"no session", "hi", "gone", AppError::not_found("Session not found")},
    };
    for (const auto& c : cases) {
        for (bool report : {false, true}) {
            // Both passes share one event log, so each starts from a fresh mark; the silent pass
            // could not expect an empty list otherwise.
            forget_events();
            auto result = run(c.prompt, {}, report, c.session);
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
            if (!report) {
                EXPECT_TRUE(events().empty()) << c.what;
                continue;
            }
            EXPECT_EQ(
                events(),
                (std::vector<json>{
                    {{"type", "notice"}, {"code", c.error.code}, {"message", c.error.message}},
                    {{"type", "finished"}, {"status", "error"}, {"text", ""}}}))
                << c.what;
        }
    }
    // A refused message leaves no user row, and the claim on the session does not stay behind.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(running_session_ids(*f.core).empty());
}

TEST_F(RunMessage, LengthCountsCharacters) {
    add_agent("a", "Ann", {"claude-code"});
    cli_->scripts["claude-code"] = answers("ok");
    std::string wide;
    // Each character takes two bytes in UTF-8, so this prompt is 200,000 bytes long and passes
    // only if characters are counted.
    for (int i = 0; i < 100'000; ++i) wide += "\u00e9";
    EXPECT_TRUE(run(std::string(100'000, 'x')));
    // With its four blanks the prompt has 100,004 characters, so it has to be trimmed before it is
    // measured.
    EXPECT_TRUE(run("  " + wide + "  "));
    // Index 2 is the second user message, after the first message and its answer.
    EXPECT_EQ(rows()[2].content, wide);  // stored trimmed
}

TEST_F(RunMessage, NoAgentAtAll) {
    // With no agents stored there is nobody to choose. The check comes before the started event,
    // so only the notice and the finished event are published.
    auto result = run("hi", {}, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::make("NO_AGENT", "Create an agent first", 409));
    EXPECT_EQ(event_types(), (std::vector<std::string>{"notice", "finished"}));
}

TEST_F(RunMessage, ALostClaimOnlyTellsTheUser) {
    add_agent("a", "Ann", {"claude-code"});
    // Takes the claim as another run would, without starting one.
    ASSERT_TRUE(claim_session(*f.core, "s1"));
    auto result = run("hi", {}, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::make("BUSY", "This session is already running", 409));
    // Unlike the other early failures this one sends no finished event. The session's other run is
    // still going, and a finished event would report its end to the window.
    EXPECT_EQ(events(), (std::vector<json>{{{"type", "notice"},
                                            {"code", "BUSY"},
                                            {"message", "This session is already running"}}}));
    EXPECT_TRUE(rows().empty());
    // The other run's claim is untouched.
    EXPECT_EQ(running_session_ids(*f.core), std::vector<std::string>{"s1"});
}

// The window's send claims the session before it answers and hands the claim to the run,
// which releases it however it ends.
TEST_F(RunMessage, AClaimHandedInIsReleasedHoweverTheRunEnds) {
    add_agent("a", "Ann", {"claude-code"});
    cli_->scripts["claude-code"] = answers("ok");
    // The first session does not exist, which the claim does not check; the run then fails on it.
    // The second run succeeds, and both must give the claim back.
    for (const char* session : {"gone", "s1"}) {
        RunMessageRequest r;
        r.session_id = session;
        r.prompt = "hi";
        // The claim moves into the request, so the run does not claim again. A second claim on the
        // same session would be refused as busy.
        r.claimed = *claim_session(*f.core, session);
        auto result = run_agent_message(f.core, std::move(r));
        EXPECT_EQ(static_cast<bool>(result), std::string(session) == "s1") << session;
        EXPECT_TRUE(running_session_ids(*f.core).empty()) << session;
    }
    // The user row and the answer of the "s1" run.
    EXPECT_EQ(rows().size(), 2u);
}

// What the user changes while a turn runs stays: the turn writes back only the engine that
// answered.
TEST_F(RunMessage, TheTurnWritesOnlyTheEngineThatAnswered) {
    add_agent("a", "Ann", {"claude-code"});
    auto s = session();
    s.engine = "codex";
    ASSERT_TRUE(store::update_session(*f.core, s));
    // The script plays the user: it loads the session in the middle of the turn and saves three
    // changed fields. A run that saved its own earlier copy of the session at the end would undo
    // them.
    cli_->scripts["claude-code"] = [&](const model::TurnRequest&) -> Result<std::string> {
        auto during = session();
        during.title = "Renamed meanwhile";
        during.permission_mode = "ask";
        during.model = "m-1";
        EXPECT_TRUE(store::update_session(*f.core, during));
        return std::string("ok");
    };
    ASSERT_TRUE(run("hi"));
    auto after = session();
    // The engine moved from codex to claude-code, while the other three fields keep what the
    // script stored.
    EXPECT_EQ(after.engine, "claude-code");
    EXPECT_EQ(after.title, "Renamed meanwhile");
    EXPECT_EQ(after.permission_mode, "ask");
    EXPECT_EQ(after.model, "m-1");
}

// Stops the run while the first agent is working. The cancelled turn must end the whole run: the
// second agent gets neither a task nor a request.
TEST_F(RunMessage, StopDuringTheFirstOfTwoAgents) {
    add_agent("a", "Ann", {"claude-code"});
    add_agent("b", "Bob", {"opencode"});
    std::mutex mu;
    std::condition_variable cv;
    bool working = false;
    cli_->scripts["claude-code"] = [&](const model::TurnRequest& r) -> Result<std::string> {
        {
            std::lock_guard lock(mu);
            // Set under the mutex and checked in the wait's predicate, so the stopper cannot miss
            // it, whichever thread comes first.
            working = true;
        }
        cv.notify_all();
        // Waits without a deadline, so only the cancellation lets the script go on.
        r.context.cancel.wait_until(rt::never());
        return fail(AppError::cancelled());
    };
    cli_->scripts["opencode"] = answers("never");
    std::thread stopper([&] {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return working; });
        // Called only after the engine has begun, which makes this a stop in the middle of a turn
        // and not before it.
        EXPECT_TRUE(core::cancel_run(*f.core, "s1"));
    });
    auto result = run("hi", {"a", "b"});
    // Joined before the first ASSERT, because leaving the test with a joinable thread would end
    // the process.
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::cancelled());
    EXPECT_EQ(cli_->seen().size(), 1u);
    EXPECT_EQ(events().back(), (json{{"type", "finished"}, {"status", "cancelled"}, {"text", ""}}));
    // The user asked for the stop, so it shows only as the status of the finished event and not as
    // a notice. The user's own message is likewise the only row stored.
    for (const auto& e : events()) EXPECT_NE(e["type"], "notice");
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0].status, "cancelled");
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(RunMessage, ModeAndFolderOfTheTurn) {
    auto files = store::agent_files_dir(f.core->workspace, "a");
    add_agent("a", "Ann", {"claude-code"});
    {
        // Saving under an id that already exists replaces the agent's values, as the second run
        // below shows by picking up "auto".
        auto a = **store::load_agent(*f.core, "a");
        a.permission_mode = "auto";
        ASSERT_TRUE(store::insert_agent(*f.core, a));
    }
    cli_->scripts["claude-code"] = answers("ok");
    auto s = session();
    s.permission_mode = "ask";
    ASSERT_TRUE(store::update_session(*f.core, s));

    ASSERT_TRUE(run("one"));
    auto r = cli_->seen().back();
    // In the app's own window the session's mode wins over the agent's "auto".
    EXPECT_EQ(r.context.permission_mode, "ask");
    EXPECT_EQ(r.session.permission_mode, "ask");
    // The session names no folder, so the turn gets the agent's files folder, and the request's
    // session carries the same path as text.
    EXPECT_EQ(r.context.workdir, files);  // created for the turn
    EXPECT_EQ(r.session.workdir, files.string());
    EXPECT_FALSE(r.session.model);
    EXPECT_EQ(r.context.origin, core::OriginKind::AppWindow);

    add_session("g1", "telegram");
    auto g = session("g1");
    // The folder does not exist. The turn then runs without a working folder, while the session
    // keeps the path it was given.
    g.workdir = "/no/such/folder";
    g.permission_mode = "ask";
    ASSERT_TRUE(store::update_session(*f.core, g));
    ASSERT_TRUE(run("two", {}, false, "g1"));
    r = cli_->seen().back();
    // For a session from telegram the agent's mode counts, although the session itself says "ask".
    EXPECT_EQ(r.context.permission_mode, "auto");
    EXPECT_FALSE(r.context.workdir);
    EXPECT_EQ(r.session.workdir, "/no/such/folder");
}

TEST_F(RunMessage, OthersInThePromptAndAttribution) {
    add_agent("g", "Ghost", {"claude-code"});
    add_agent("r", "Relay", {"claude-code"}, 1);
    cli_->scripts["claude-code"] = [](const model::TurnRequest& r) -> Result<std::string> {
        // The agent's name serves as the answer, so the text shows who spoke, while the agent id
        // on the row has to come from the run.
        VTRY(store::insert_message(*r.core, r.session.id, "assistant", r.agent.name, std::nullopt));
        return r.agent.name;
    };
    ASSERT_TRUE(run("first", {"g"}));
    // Only Relay is asked here, yet its instructions mention Ghost, which spoke in the first run.
    ASSERT_TRUE(run("second", {"r"}));
    const auto relay = cli_->seen().back();  // a copy: seen() answers a temporary
    EXPECT_EQ(relay.agent.id, "r");
    EXPECT_NE(relay.settings.soul.find("## Other agents in this conversation\n\"Ghost\" also take "
                                       "part."),
              std::string::npos);
    EXPECT_NE(relay.settings.soul.find("# Your role\nYou are the agent \"Relay\"."),
              std::string::npos);
    auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    // User rows carry no agent, and each answer carries the agent of its own run; the second run
    // does not relabel the first one's row.
    EXPECT_EQ((std::vector<std::optional<std::string>>{r[0].agent_id, r[1].agent_id, r[2].agent_id,
                                                       r[3].agent_id}),
              (std::vector<std::optional<std::string>>{std::nullopt, "g", std::nullopt, "r"}));
}

TEST_F(RunMessage, TitlesAndAttachments) {
    add_agent("a", "Ann", {"claude-code"});
    cli_->scripts["claude-code"] = answers("ok");
    const auto dir = f.core->workspace / "attachments" / "x";
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "n";
    std::ofstream(dir / "shot.png") << "p";
    std::vector<store::Attachment> list = {
        {"notes.txt", (dir / "notes.txt").string(), 1, std::nullopt},
        {"shot.png", (dir / "shot.png").string(), 1, "image/png"}};
    // A prompt of blanks is refused on its own but accepted with attachments. The stored text is
    // then empty and the title comes from the file names.
    ASSERT_TRUE(run("   ", {}, false, "s1", list));
    EXPECT_EQ(session().title, "notes.txt, shot.png");
    auto user = rows()[0];
    EXPECT_EQ(user.content, "");
    EXPECT_EQ((*user.payload)->at("attachments").size(), 2u);
    auto r = cli_->seen().back();
    // Only the attachment with an image type is passed on as an image path. The prompt text is
    // built from the whole list.
    EXPECT_EQ(r.image_paths, std::vector<std::string>{(dir / "shot.png").string()});
    EXPECT_EQ(r.prompt, store::attachments_prompt("", list));

    add_session("s2");
    ASSERT_TRUE(run(std::string(70, 'w'), {}, false, "s2"));
    // The title keeps 60 of the 70 characters and adds an ellipsis.
    EXPECT_EQ(session("s2").title, std::string(60, 'w') + "\u2026");
    ASSERT_TRUE(run("later", {}, false, "s2"));
    EXPECT_EQ(session("s2").title, std::string(60, 'w') + "\u2026");  // only the first names it

    add_session("c1", "cron");
    auto c = session("c1");
    // The two leading clock signs and the blank are taken off for the task's title, while the
    // session's own title keeps them.
    c.title = "\u23F0\u23F0 Daily digest";
    ASSERT_TRUE(store::update_session(*f.core, c));
    ASSERT_TRUE(run("digest please", {}, false, "c1"));
    // The highest rowid belongs to the newest task, the one from the scheduled session.
    auto title = f.query([](SQLite::Database& db) {
        return db.execAndGet("SELECT title FROM agent_tasks ORDER BY rowid DESC LIMIT 1")
            .getString();
    });
    EXPECT_EQ(title, "Daily digest");
    // A scheduled run's conversation keeps the schedule's title from its first message on.
    EXPECT_EQ(session("c1").title, "\u23F0\u23F0 Daily digest");
}

}  // namespace
}  // namespace vantrel::run

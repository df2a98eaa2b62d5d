// Session list, create, update and messages through the dispatcher: the field rules, the
// order of the checks, and what a running session still lets change.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/dispatch_call.hpp"
#include "commands/session_commands.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "run/run_registry.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::commands;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using testing_support::Outcome;
// Puts code, message and status into the JSON form a refused command answers with, so one equality
// check covers all three.
json session_error(const std::string& code, const std::string& message, int status) {
    return testing_support::app_error_json(code, message, status);
}

// Repeats the whole string, so a multi-byte character goes in as one unit and n counts characters:
// a three-byte character with n = 34 gives 102 bytes. With n at zero or below the loop never runs
// and the result is empty.
std::string session_repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Gives each test its own core over an in-memory database, plus a real folder that serves both as
// the data folder and as a workdir that exists. No agent is inserted here, so a test can also see
// what happens without one.
class SessionCommands : public testing::Test {
  protected:
    SessionCommands() {
        bind_session_commands();
        // dir already has its value at this point, because default member initialisers run before
        // the constructor's body.
        fs::create_directories(dir);
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(":memory:"));
        parts.data_dir = dir;
        core = core::make_core(std::move(parts));
    }
    ~SessionCommands() override {
        // The core is let go before its data folder is deleted. The error_code form of remove_all
        // reports a failure instead of throwing it out of a destructor.
        core.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A command that never answers is recorded as a failure, but the outcome is still returned and
    // the test goes on to its own checks.
    Outcome call(std::string_view name, const json& args) {
        Outcome r = testing_support::call_command(core, name, args);
        if (!r.answered) ADD_FAILURE() << name << " never answered";
        return r;
    }
    // For calls that must succeed. A refusal fails the test with the arguments and the answer in
    // its message, and the refusal's value is still returned.
    json ok(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << " " << args.dump() << " -> " << r.value.dump();
        return r.value;
    }
    // The id doubles as the name, and sort decides which agent new sessions fall back to.
    // ASSERT_TRUE needs a void function; when it fails it ends this helper, not the calling test.
    void agent(const std::string& id, std::vector<std::string> priority, std::string mode,
               std::int64_t sort) {
        store::Agent a;
        a.id = id;
        a.name = id;
        a.color = "teal";
        a.priority = std::move(priority);
        a.permission_mode = std::move(mode);
        a.sort = sort;
        a.created_at = a.updated_at = 1;
        ASSERT_TRUE(store::insert_agent(*core, a));
    }
    // Called without an argument it sends an empty input record, which leaves each field to its
    // default.
    json create(const json& input = json::object()) {
        return ok("session_create", {{"input", input}});
    }
    // Hands back the outcome without judging it, so accepted and refused updates can both be
    // compared through its value.
    Outcome update(const std::string& id, const json& input) {
        return call("session_update", {{"id", id}, {"input", input}});
    }
    // The outer dereference opens the store's result, the inner one the optional row. The session
    // must therefore exist when this is called.
    store::Session stored(const std::string& id) { return **store::load_session(*core, id); }

    fs::path dir = fs::temp_directory_path() / ("vantrel-sessioncmd-" + util::uuid_v4());
    core::CoreRef core;
};

}  // namespace

TEST_F(SessionCommands, CreateTakesEngineAndModeFromTheAgent) {
    EXPECT_EQ(call("session_create", {{"input", json::object()}}).value,
              session_error("NO_AGENT", "Create an agent first", 409));
    // Inserted against their sort order: "first" has sort 0 but comes second, so picking it shows
    // that the lowest sort wins and not the earliest insert.
    agent("second", {"codex"}, "auto", 1);
    agent("first", {"ollama", "codex"}, "ask", 0);

    json s = create();
    EXPECT_EQ(s["title"], "New session");
    EXPECT_EQ(s["agentId"], "first");
    EXPECT_EQ(s["engine"], "ollama");
    EXPECT_EQ(s["permissionMode"], "ask");
    EXPECT_EQ(s["origin"], "desktop");
    EXPECT_TRUE(s["model"].is_null());
    EXPECT_TRUE(s["workdir"].is_null());
    EXPECT_EQ(s["createdAt"], s["updatedAt"]);
    // A new session answers with an empty array, not with null or an error.
    EXPECT_EQ(ok("session_messages", {{"id", s["id"]}}), json::array());
    EXPECT_EQ(ok("sessions_list", json::object())[0]["id"], s["id"]);

    // engine and mode of the input are not the session's to choose here; a title is kept
    // exactly; an unknown agent and a missing folder fall back instead of failing
    s = create({{"agentId", "gone"},
                {"engine", "codex"},
                {"permissionMode", "auto"},
                {"title", "  as typed "},
                {"workdir", "/nonexistent"}});
    EXPECT_EQ(s["agentId"], "first");
    EXPECT_EQ(s["engine"], "ollama");
    EXPECT_EQ(s["permissionMode"], "ask");
    EXPECT_EQ(s["title"], "  as typed ");
    EXPECT_TRUE(s["workdir"].is_null());
    // The blanks around the path are trimmed before the folder is looked up, and the trimmed path
    // is what gets stored.
    EXPECT_EQ(create({{"agentId", "second"}, {"workdir", " " + dir.string() + " "}})["workdir"],
              dir.string());

    // an agent without engines answers with the settings' default engine
    agent("bare", {}, "acceptEdits", 2);
    EXPECT_EQ(create({{"agentId", "bare"}})["engine"], "claude-code");
}

// The model is trimmed first and then judged: empty, starting with a dash or longer than 100 bytes
// becomes null. Creating and updating a session must agree on each case.
TEST_F(SessionCommands, ModelRuleCountsBytes) {
    agent("a", {"ollama"}, "acceptEdits", 0);
    const struct {
        std::string given;
        json model;
    } cases[] = {
        {session_repeat("m", 100), session_repeat("m", 100)},
        {session_repeat("m", 101), nullptr},
        {session_repeat("\xE2\x82\xAC", 34), nullptr},  // 34 characters, 102 bytes
        {"  qwen3:8b\n", "qwen3:8b"},
        {"-x", nullptr},
        {"   -x", nullptr},
        {"   ", nullptr},
    };
    // One session takes the updates of all cases in turn. The 101-byte model therefore arrives
    // while the 100-byte one is stored, and the null answer shows that a rejected model clears the
    // old one instead of keeping it.
    const std::string id = create()["id"];
    for (const auto& c : cases) {
        EXPECT_EQ(create({{"model", c.given}})["model"], c.model) << c.given;
        EXPECT_EQ(update(id, {{"model", c.given}}).value["model"], c.model) << c.given;
    }
}

// The updates run on one session and build on each other: the title left by the cut to 120
// characters is the one the last check expects to find untouched.
TEST_F(SessionCommands, UpdateAppliesEachFieldByItsRule) {
    agent("first", {"ollama"}, "acceptEdits", 0);
    agent("other", {"codex"}, "auto", 1);
    // Made for "other" so that the session starts on codex; the later update to codex is then no
    // change of engine.
    const std::string id = create({{"agentId", "other"}})["id"];
    auto s = stored(id);
    s.external_id = "cli-thread";
    ASSERT_TRUE(store::update_session(*core, s));

    // Trimming comes before cutting: two blanks and 130 letters become 130 letters, then 120.
    // Cutting first would leave only 118 letters.
    json r =
        ok("session_update", {{"id", id}, {"input", {{"title", "  " + session_repeat("t", 130)}}}});
    EXPECT_EQ(r["title"], session_repeat("t", 120));
    // A blank title is no new title, so the stored one stays.
    EXPECT_EQ(update(id, {{"title", "   "}}).value["title"], session_repeat("t", 120));
    // The title limit counts characters, unlike the model's: 121 three-byte characters are cut to
    // 120, which is still 360 bytes.
    EXPECT_EQ(update(id, {{"title", session_repeat("\xED\x95\x9C", 121)}}).value["title"],
              session_repeat("\xED\x95\x9C", 120));

    // Naming the engine the session already has keeps its external id; changing to another engine
    // drops it.
    EXPECT_EQ(update(id, {{"engine", "codex"}}).value["externalId"], "cli-thread");
    EXPECT_EQ(update(id, {{"engine", "ollama"}}).value["externalId"], nullptr);

    EXPECT_EQ(update(id, {{"workdir", dir.string()}}).value["workdir"], dir.string());
    // A blank workdir clears the folder, while a blank title is ignored.
    EXPECT_EQ(update(id, {{"workdir", "  "}}).value["workdir"], nullptr);

    EXPECT_EQ(update(id, {{"permissionMode", "ask"}}).value["permissionMode"], "ask");
    // the settings' mode (built-in default) stands in for anything but the three modes
    EXPECT_EQ(update(id, {{"permissionMode", "bogus"}}).value["permissionMode"], "acceptEdits");
    // The mode names are case-sensitive, so "Auto" counts as unknown.
    EXPECT_EQ(update(id, {{"permissionMode", "Auto"}}).value["permissionMode"], "acceptEdits");

    // An unknown agent falls back to the one with the lowest sort, not to the session's present
    // agent "other".
    EXPECT_EQ(update(id, {{"agentId", "gone"}}).value["agentId"], "first");
    // A null field counts as not given, so the title survives while the agent changes.
    EXPECT_EQ(update(id, {{"agentId", "other"}, {"title", nullptr}}).value["title"],
              session_repeat("\xED\x95\x9C", 120));
}

// An update is applied whole or not at all. Each case puts acceptable fields next to one that is
// refused, and the stored row must equal the one read before the loop.
TEST_F(SessionCommands, UpdateRefusalsStoreNothing) {
    agent("a", {"ollama"}, "acceptEdits", 0);
    const std::string id = create({{"title", "Keep"}})["id"];
    const auto before = stored(id);
    const struct {
        json input;
        json error;
    } cases[] = {
        {{{"title", "New"}, {"engine", "nope"}},
         session_error("VALIDATION_ERROR", "Unknown engine", 400)},
        {{{"title", "New"}, {"model", "m"}, {"workdir", "/nonexistent"}},
         session_error("VALIDATION_ERROR", "That folder does not exist", 400)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update(id, c.input).value, c.error) << c.input.dump();
        EXPECT_EQ(stored(id), before);
    }
    // An unknown id is refused; the update does not create a session for it.
    EXPECT_EQ(update("missing", {{"title", "x"}}).value,
              session_error("NOT_FOUND", "Session not found", 404));
}

// While a session is claimed by a run, an update naming any of the five listed fields is refused
// whole, even with a valid mode beside it.
TEST_F(SessionCommands, RunningSessionOnlyChangesItsMode) {
    agent("a", {"ollama"}, "acceptEdits", 0);
    const std::string id = create({{"title", "Keep"}})["id"];
    ASSERT_TRUE(run::claim_session(*core, id));
    const auto before = stored(id);
    // "x" is neither a known engine nor an existing folder, yet the answer is BUSY and not
    // VALIDATION_ERROR: the check for a run comes before the field checks.
    for (const char* key : {"title", "agentId", "engine", "workdir", "model"}) {
        EXPECT_EQ(update(id, {{key, "x"}, {"permissionMode", "auto"}}).value,
                  session_error("BUSY", "Stop the running task first", 409))
            << key;
    }
    EXPECT_EQ(stored(id), before);
    // The "auto" sent along with the refused fields must not have reached the run's overrides
    // either.
    EXPECT_TRUE((*core->permission_overrides.lock())->empty());

    // the mode alone is applied, to the row and to the run's next tool call
    EXPECT_EQ(update(id, {{"permissionMode", "auto"}, {"title", nullptr}}).value["permissionMode"],
              "auto");
    EXPECT_EQ(stored(id).permission_mode, "auto");
    // The override is kept under the session's id, apart from the row.
    EXPECT_EQ((*core->permission_overrides.lock())->at(id), "auto");

    // once the run is over a change goes to the row only
    run::release_running_session(*core, id);
    EXPECT_EQ(update(id, {{"permissionMode", "ask"}}).value["permissionMode"], "ask");
    // The entry made during the run is gone, and the change after the release added no new one.
    EXPECT_TRUE((*core->permission_overrides.lock())->empty());
}

TEST_F(SessionCommands, InputRecordForms) {
    agent("a", {"ollama"}, "acceptEdits", 0);
    // the array form carries all six fields in order
    json s = create(json::array({nullptr, nullptr, nullptr, "llama3", nullptr, "From array"}));
    // Title is the sixth slot and model the fourth; nulls fill the places of the fields left out.
    EXPECT_EQ(s["title"], "From array");
    EXPECT_EQ(s["model"], "llama3");
    // A key the record does not know is skipped, whatever its value.
    EXPECT_EQ(create({{"unknown", 5}, {"title", "T"}})["title"], "T");

    // An array of two instead of six, a title of the wrong type, and a bare string: none of them
    // can be read as the input record.
    for (const json& bad : {json::array({nullptr, "x"}), json({{"title", 5}}), json("text")}) {
        auto r = call("session_create", {{"input", bad}});
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.value.is_string()) << bad.dump();  // the wrapper's own refusal
        EXPECT_NE(r.value.get<std::string>().find("invalid args `input` for command "
                                                  "`session_create`"),
                  std::string::npos)
            << r.value;
    }
}

// The schedule commands through the dispatcher: the ScheduleInput record, the checks and what
// an edit keeps, run now and the list.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "commands/schedule_commands.hpp"
#include "schedule/schedule_fixture.hpp"
#include "schedule/schedule_runs.hpp"
#include "store/agents.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;
using schedule::testing::daily;
using schedule::testing::ScopedZone;
using schedule::testing::Shown;
using schedule::testing::utc;
using testing_support::Outcome;
// Short name for the shared helper that builds the full error object the tests compare answers
// with.
const auto schedule_error = testing_support::app_error_json;

// Runs the schedule commands against a core whose current time is the plain field c.now, so the
// next-run times in the tests can be worked out exactly.
class ScheduleCommands : public ::testing::Test {
  protected:
    schedule::testing::ScheduleCore c;
    // Berlin is one hour ahead of UTC on the dates used here, before summer time starts on 29
    // March 2026. A task at 09:00 therefore falls due at 08:00 UTC.
    ScopedZone zone{"Europe/Berlin"};

    void SetUp() override {
        bind_schedule_commands();
        c.now = utc(2026, 3, 1, 12);  // Sunday 13:00 in Berlin
        schedule::set_schedule_ports(c.ports());
    }
    // Runs before c is destroyed, so the ports taken from it are withdrawn while it still exists.
    void TearDown() override { schedule::reset_schedule_ports(); }

    // A command that gives no answer fails the test under its name but does not stop it; the
    // caller still receives the unanswered outcome.
    Outcome call(std::string_view name, const json& args) {
        Outcome r = testing_support::call_command(c.fx.core, name, args);
        if (!r.answered) ADD_FAILURE() << name << " never answered";
        return r;
    }
    // For inputs that must be accepted. EXPECT_TRUE does not stop the test, so after a refusal the
    // caller's own checks run against the error value; the printed input tells which save failed.
    json save(const json& input) {
        auto r = call("schedule_save", {{"input", input}});
        EXPECT_TRUE(r.ok) << input << " -> " << r.text;
        return r.value;
    }
    // A valid daily task with the given changes laid over it, so a refusal can be put down to
    // those changes. The update works on top-level keys: a new deliver replaces the whole nested
    // object.
    static json input(json changes = json::object()) {
        json in = {{"name", "News"},     {"prompt", "Read the news"},
                   {"kind", "daily"},    {"timeHhmm", "09:00"},
                   {"engine", "ollama"}, {"deliver", {{"kind", "notify"}}},
                   {"enabled", true}};
        in.update(changes);
        return in;
    }
};

TEST_F(ScheduleCommands, SaveAnswersTheStoredRecord) {
    // Several fields are stored in another form than sent: the name is trimmed, 8:00 becomes
    // 08:00, and the delivery kind sms turns into notify with its chatId dropped.
    auto saved = save({{"name", "  News  "},
                       {"prompt", "Read the news"},
                       {"kind", "weekly"},
                       {"timeHhmm", "8:00"},
                       {"weekdays", 42},
                       {"engine", "ollama"},
                       {"deliver", {{"kind", "sms"}, {"chatId", "1"}}},
                       {"enabled", true}});
    const std::string id = saved["id"];
    EXPECT_EQ(id.size(), 36u);
    // The text is compared as a whole, so key order and the explicit nulls count too. Weekdays 42
    // is 32 + 8 + 2, and from Sunday 13:00 the next run is expected on Monday at 07:00 UTC, which
    // is 08:00 in Berlin.
    const std::string expected =
        R"({"id":")" + id +
        R"(","name":"News","prompt":"Read the news","kind":"weekly","intervalMin":null,)"
        R"("timeHhmm":"08:00","weekdays":42,"engine":"ollama","workdir":null,)"
        R"("deliver":{"kind":"notify"},"enabled":true,"lastRunAt":null,"nextRunAt":)" +
        std::to_string(utc(2026, 3, 2, 7)) + R"(,"lastStatus":null,"createdAt":)" +
        std::to_string(c.now) + R"(,"agentId":null,"kitId":null,"kitInputs":null})";
    auto r = call("schedules_list", json::object());
    EXPECT_EQ(r.text, "[" + expected + "]");

    // 129 is 128 + 1, and the 128 is dropped, leaving 1. Fields that belong to another kind are
    // cleared: the weekly task loses its intervalMin, the interval task below its time and
    // weekdays.
    auto weekly = save(input({{"kind", "weekly"}, {"weekdays", 129}, {"intervalMin", 7}}));
    EXPECT_EQ(weekly["weekdays"], 1);
    EXPECT_EQ(weekly["intervalMin"], nullptr);
    auto interval = save(input({{"kind", "interval"}, {"intervalMin", 5}, {"weekdays", 3}}));
    EXPECT_EQ(interval["timeHhmm"], nullptr);
    EXPECT_EQ(interval["weekdays"], nullptr);
    // Five minutes are 5 * 60 * 1000 = 300000 milliseconds, counted from now for a new interval
    // task.
    EXPECT_EQ(interval["nextRunAt"], c.now + 300'000);
    // The input may also be a list with its fields in a fixed order and null for those not given.
    // It gets the same clean-up as an object: 7:5 is padded, the blank workdir becomes null, and a
    // disabled task has no next run.
    auto positional =
        call("schedule_save",
             {{"input", json::array({nullptr, nullptr, "P", "p", "daily", nullptr, "7:5", nullptr,
                                     "ollama", "  ", nullptr, false})}});
    ASSERT_TRUE(positional.ok) << positional.text;
    EXPECT_EQ(positional.value["timeHhmm"], "07:05");
    EXPECT_EQ(positional.value["workdir"], nullptr);
    EXPECT_EQ(positional.value["nextRunAt"], nullptr);
}

TEST_F(ScheduleCommands, RefusalsWriteNothing) {
    // Seven days are 7 * 24 * 60 = 10080 minutes, so 4 and 10081 lie one step outside the range on
    // either side.
    const char* interval = "Interval must be between 5 minutes and 7 days";
    // Two cases carry two faults and so fix the order of the checks: the engine is tested before
    // the kind, and the folder before the name. Weekdays 128 counts as no day picked, because
    // nothing is left once that bit is dropped. The kind is case-sensitive, so Daily is refused.
    struct Case {
        json changes;
        std::string message;
    } cases[] = {
        {{{"kind", "interval"}, {"intervalMin", 4}}, interval},
        {{{"kind", "interval"}, {"intervalMin", 10081}}, interval},
        {{{"kind", "interval"}, {"intervalMin", -1}}, interval},
        {{{"kind", "interval"}}, "interval_min is required"},
        {{{"kind", "Daily"}}, "kind must be interval, daily or weekly"},
        {{{"engine", "Codex"}, {"kind", "bogus"}}, "Unknown engine"},
        {{{"kind", "weekly"}, {"weekdays", 128}}, "Pick at least one weekday"},
        {{{"kind", "weekly"}, {"weekdays", -1}}, "Pick at least one weekday"},
        {{{"timeHhmm", "24:00"}}, "time must be HH:MM"},
        {{{"timeHhmm", "07-05"}}, "time must be HH:MM"},
        {{{"name", std::string(81, 'a')}}, "Give the task a name (max 80 characters)"},
        {{{"name", "   "}}, "Give the task a name (max 80 characters)"},
        {{{"prompt", ""}}, "Describe what to do (max 8000 characters)"},
        {{{"workdir", "/nonexistent"}, {"name", ""}}, "That folder does not exist"},
    };
    for (const auto& k : cases) {
        auto r = call("schedule_save", {{"input", input(k.changes)}});
        EXPECT_FALSE(r.ok) << k.changes;
        EXPECT_EQ(r.value, schedule_error("VALIDATION_ERROR", k.message, 400)) << k.changes;
    }
    // The key has to be erased by hand, since input() can change or add fields but not take one
    // out.
    json no_enabled = input();
    no_enabled.erase("enabled");
    // Input that cannot be read as the record is answered with a string naming the argument and
    // the command, not with an error object. A fraction is not rounded: 30.5 minutes is an invalid
    // type.
    struct Shape {
        json input;
        std::string reason;
    } shapes[] = {
        {no_enabled, "missing field `enabled`"},
        {input({{"intervalMin", 30.5}}), "invalid type"},
        {input({{"weekdays", "mon"}}), "invalid type"},
        {"News", "invalid type"},
    };
    for (const auto& s : shapes) {
        auto r = call("schedule_save", {{"input", s.input}});
        EXPECT_FALSE(r.ok);
        // Stops the test when the value is no string, because the conversion to std::string below
        // would throw.
        ASSERT_TRUE(r.value.is_string()) << r.text;
        const std::string text = r.value;
        EXPECT_TRUE(text.starts_with("invalid args `input` for command `schedule_save`: ")) << text;
        EXPECT_NE(text.find(s.reason), std::string::npos) << text;
    }
    // One look at the end covers both loops: a refused save that had written a row would show up
    // here.
    EXPECT_EQ(call("schedules_list", json::object()).value, json::array());
}

TEST_F(ScheduleCommands, AnEditKeepsWhatTheInputDoesNotCarry) {
    // Stored directly, past the command, with a history and kit fields that the inputs below leave
    // out. The next run of 1 is long past, so a save that merely kept it would be noticed.
    auto kit = daily("k", "Briefing");
    kit.created_at = 5;
    kit.last_run_at = 50;
    kit.last_status = "error";
    kit.kit_id = "morning-briefing";
    kit.kit_inputs = json{{"city", "Busan"}};
    kit.next_run_at = 1;
    c.save(kit);

    auto off = save(input({{"id", "k"}, {"name", "Briefing"}, {"enabled", false}}));
    EXPECT_EQ(off["createdAt"], 5);
    EXPECT_EQ(off["lastRunAt"], 50);
    EXPECT_EQ(off["lastStatus"], "error");
    EXPECT_EQ(off["kitId"], "morning-briefing");
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(off["kitInputs"], (json{{"city", "Busan"}}));
    EXPECT_EQ(off["agentId"], "agent-1");  // kept without agentId
    EXPECT_EQ(off["nextRunAt"], nullptr);
    auto on = save(input({{"id", "k"}, {"enabled", true}}));
    // At 13:00 the 09:00 slot of 1 March is over, so switching the task on again plans it for 2
    // March at 09:00 in Berlin, 08:00 UTC.
    EXPECT_EQ(on["nextRunAt"], utc(2026, 3, 2, 8));

    // An agent that is gone gives the schedule to the first agent.
    store::Agent second;
    second.id = "agent-2";
    second.name = "Second";
    second.color = "teal";
    second.priority = {"ollama"};
    second.sort = 1;
    ASSERT_TRUE(store::insert_agent(*c.fx.core, second));
    EXPECT_EQ(save(input({{"id", "k"}, {"agentId", "agent-2"}}))["agentId"], "agent-2");
    // The schedule belongs to agent-2 at this point, so getting agent-1 shows that the fallback is
    // the first agent and not the previous owner.
    EXPECT_EQ(save(input({{"id", "k"}, {"agentId", "deleted"}}))["agentId"], "agent-1");

    // An id that is not stored yet creates a task under that id. Without an agentId a new task
    // keeps null even though agents exist; the fallback above is for a named agent that is gone.
    auto fresh = save(input({{"id", "chosen-id"}}));
    EXPECT_EQ(fresh["id"], "chosen-id");
    EXPECT_EQ(fresh["createdAt"], c.now);
    EXPECT_EQ(fresh["agentId"], nullptr);
    // Without an id each of these saves makes a new task, although the inputs are identical.
    auto twice = save(input());
    EXPECT_NE(save(input())["id"], twice["id"]);
}

TEST_F(ScheduleCommands, AScheduleWhoseFolderWentCanStillBeSwitchedOff) {
    auto gone = daily("g", "Build");
    // The missing folder gets into the store because c.save does not go through the command and
    // its folder check.
    gone.workdir = "/nonexistent/project";
    c.save(gone);
    // The workdir equals the stored one, so its absence does not block the edit. Testing it
    // regardless would leave the user unable to switch the task off.
    auto off = save(input(
        {{"id", "g"}, {"name", "Build"}, {"workdir", "/nonexistent/project"}, {"enabled", false}}));
    EXPECT_EQ(off["workdir"], "/nonexistent/project");
    EXPECT_EQ(off["enabled"], false);

    // A changed workdir is tested again, and this one does not exist either. The path saved next
    // is accepted because it exists once its outer spaces are trimmed.
    auto moved =
        call("schedule_save", {{"input", input({{"id", "g"}, {"workdir", "/nonexistent/other"}})}});
    EXPECT_EQ(moved.value, schedule_error("VALIDATION_ERROR", "That folder does not exist", 400));
    const auto here = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(save(input({{"id", "g"}, {"workdir", " " + here + " "}}))["workdir"], here);
}

TEST_F(ScheduleCommands, RunNowDeleteAndNoAgent) {
    auto r = call("schedule_run_now", {{"id", "nope"}});
    EXPECT_EQ(r.value, schedule_error("NOT_FOUND", "Scheduled task not found", 404));

    auto off = daily("off", "Off");
    // Run now must work for a disabled task as well, and must leave the recognisable next run of
    // 77 as it is.
    off.enabled = false;
    off.next_run_at = 77;
    c.save(off);
    EXPECT_EQ(call("schedule_run_now", {{"id", "off"}}).text, "null");
    // The command's own answer is null, so the outcome of the run is awaited through the
    // notification it shows.
    EXPECT_EQ(c.shown.wait_for(1)[0], (Shown{"Off", "All quiet today."}));
    EXPECT_EQ(c.get("off").value().next_run_at, 77);

    EXPECT_EQ(call("schedule_delete", {{"id", "off"}}).text, "null");
    // Deleting an id that is already gone gives the same null answer, not an error.
    EXPECT_EQ(call("schedule_delete", {{"id", "off"}}).text, "null");
    EXPECT_EQ(c.get("off"), std::nullopt);

    // With the agents table empty there is no first agent to fall back to, so a save that names
    // one is refused with 409 and, as the last check shows, stores nothing.
    c.fx.query([](SQLite::Database& db) { return db.exec("DELETE FROM agents"); });
    auto no_agent = call("schedule_save", {{"input", input({{"agentId", "agent-1"}})}});
    EXPECT_EQ(no_agent.value, schedule_error("NO_AGENT", "Create an agent first", 409));
    EXPECT_EQ(call("schedules_list", json::object()).value, json::array());
}

}  // namespace
}  // namespace vantrel::commands

// The agent's schedule tools: schedule_create's arguments, the list lines and the answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "schedule/schedule_fixture.hpp"
#include "schedule/schedule_rules.hpp"
#include "schedule/schedule_tools.hpp"
#include "tools/agent_tools.hpp"
#include "tools/providers.hpp"

namespace vantrel::schedule {
namespace {

using nlohmann::json;
using testing::daily;
using testing::ScopedZone;
using testing::utc;

// Checks the tools through which the agent creates, lists and deletes schedules. Arguments are
// read either directly by parse_schedule_args or by way of run_agent_tool, which finds the tools
// by name, and the results are compared with the stored rows and the answer texts. Ports and tool
// providers are shared by the whole process, so they are installed before each test and reset
// after it.
class ScheduleTools : public ::testing::Test {
  protected:
    testing::ScheduleCore c;
    ScopedZone zone{"Europe/Berlin"};
    // Next times are counted from this moment, so a weekly schedule at 08:00 that includes Monday
    // first runs the next morning.
    const std::int64_t now = utc(2026, 3, 1, 12);  // Sunday 13:00 in Berlin

    void SetUp() override {
        set_schedule_ports(c.ports());
        c.now = now;
        install_schedule_tools();
    }
    void TearDown() override {
        reset_schedule_ports();
        tools::reset_tool_providers();
    }
    // Refusals come back as a ToolOutput with is_error set and the reason as its text, so tests
    // check the two together.
    model::ToolOutput call(const std::string& name, const json& args = json::object()) {
        return tools::run_agent_tool(c.fx.core, name, args);
    }
};

TEST_F(ScheduleTools, CreateReadsItsArguments) {
    struct Case {
        const char* what;
        json args;
        std::optional<std::string> refusal;
        // Expected delivery for the cases that do not name one: without a usable "deliver"
        // argument the result is a notification.
        json deliver = {{"kind", "notify"}};
    } cases[] = {
        {"interval as a float",
         {{"name", "n"}, {"prompt", "p"}, {"kind", "interval"}, {"interval_min", 30.0}},
         kIntervalRequired},
        {"interval as text",
         {{"name", "n"}, {"prompt", "p"}, {"kind", "interval"}, {"interval_min", "30"}},
         kIntervalRequired},
        {"days as a string",
         {{"name", "n"},
          {"prompt", "p"},
          {"kind", "weekly"},
          {"time", "8:00"},
          {"weekdays", "mon"}},
         kWeekdayRule},
        {"not an object", json::array({"News"}), kNameRule},
        {"a chat without a chat id",
         {{"name", "n"},
          {"prompt", "p"},
          {"kind", "daily"},
          {"time", "9:00"},
          {"deliver", "telegram"}},
         std::nullopt,
         {{"kind", "telegram"}}},
        {"an unknown delivery drops its chat",
         {{"name", "n"},
          {"prompt", "p"},
          {"kind", "daily"},
          {"time", "9:00"},
          {"deliver", "sms"},
          {"chat_id", "1"}},
         std::nullopt},
        {"a chat id alone",
         {{"name", "n"}, {"prompt", "p"}, {"kind", "daily"}, {"time", "9:00"}, {"chat_id", "42"}},
         std::nullopt,
         {{"kind", "notify"}, {"chatId", "42"}}},
    };
    for (const auto& k : cases) {
        // Parsing also saves the schedule, which is why the row can be read back by its new id
        // below.
        auto saved = parse_schedule_args(c.fx.core, k.args, now);
        if (k.refusal) {
            EXPECT_EQ(testing::refusal(saved), *k.refusal) << k.what;
            continue;
        }
        ASSERT_TRUE(saved) << k.what << ": " << saved.error();
        EXPECT_EQ(*saved->deliver, k.deliver) << k.what;
        EXPECT_EQ(c.get(saved->id), *saved) << k.what;
    }
    // Four of the seven cases are refused and three are accepted, so a count of 3 shows that a
    // refusal leaves no row behind.
    EXPECT_EQ(c.db([](core::Db& db) { return load_schedules(db); }).value().size(), 3u);
}

TEST_F(ScheduleTools, CreateListDeleteAnswers) {
    auto settings = core::default_settings();
    settings.default_engine = "ollama";
    ASSERT_TRUE(core::save_settings(*c.fx.core, settings));

    EXPECT_EQ(call("schedule_list").text, kNoSchedules);
    // Day names are accepted short or long and in any case, while the number 3 adds no day and
    // causes no error. An hour with one digit is padded to "08:00".
    auto created = call("schedule_create", {{"name", "News"},
                                            {"prompt", "Read the news"},
                                            {"kind", "weekly"},
                                            {"time", "8:00"},
                                            {"weekdays", {"mon", "Wednesday", 3, "FRI"}}});
    ASSERT_FALSE(created.is_error) << created.text;
    auto all = c.db([](core::Db& db) { return load_schedules(db); }).value();
    ASSERT_EQ(all.size(), 1u);
    const Schedule& s = all[0];
    // 42 is 2 + 8 + 32, the bits 1, 3 and 5 for Monday, Wednesday and Friday.
    EXPECT_EQ(s.weekdays, 42);
    EXPECT_EQ(s.time_hhmm, "08:00");
    // The call names no engine, so the default engine from the settings is used.
    EXPECT_EQ(s.engine, "ollama");
    EXPECT_EQ(s.agent_id, std::nullopt);
    EXPECT_EQ(created.text, "Scheduled \"News\" (id " + s.id + "). Next run: 2026-03-02 08:00");

    auto off = daily("off", "Off");
    off.kind = "weekly";
    // A weekly schedule without days must still be listed. Its day list is empty, which leaves two
    // spaces before the time in the expected line.
    off.weekdays.reset();
    off.time_hhmm = "08:00";
    off.enabled = false;
    // The list follows the creation time, so the added rows get later times than the first one to
    // fix their order.
    off.created_at = s.created_at + 1;
    c.save(off);
    auto interval = daily("i", "Every half hour");
    interval.kind = "interval";
    interval.interval_min = 30;
    // Stored as 12:30 UTC and listed in local time as 13:30.
    interval.next_run_at = utc(2026, 3, 1, 12, 30);
    interval.created_at = s.created_at + 2;
    c.save(interval);
    EXPECT_EQ(call("schedule_list").text,
              s.id +
                  " | News | mon,wed,fri 08:00 | next 2026-03-02 08:00 | on\n"
                  "off | Off |  08:00 | next - | off\n"
                  "i | Every half hour | every 30 min | next 2026-03-01 13:30 | on");

    // The id is trimmed before use: "  " counts as missing, and " off " deletes "off". An id that
    // is not found is an error which names it.
    struct Case {
        json args;
        std::string text;
        bool error;
    } deletes[] = {
        {{{"id", "  "}}, kIdRequired, true},
        {json::object(), kIdRequired, true},
        {{{"id", "x"}}, "No scheduled task x", true},
        {{{"id", " off "}}, "Deleted.", false},
    };
    for (const auto& d : deletes) {
        auto out = call("schedule_delete", d.args);
        EXPECT_EQ(out.text, d.text) << d.args;
        EXPECT_EQ(out.is_error, d.error) << d.args;
    }
    EXPECT_EQ(c.get("off"), std::nullopt);

    auto disabled = call("schedule_create", {{"name", "x"}, {"prompt", "y"}, {"kind", "monthly"}});
    EXPECT_TRUE(disabled.is_error);
    EXPECT_EQ(disabled.text, kKindRule);
}

}  // namespace
}  // namespace vantrel::schedule

// The weekly report: the composer on a seeded agent.db, when it is due in local time, and
// where it goes (the first listed direct chat, else a notification).
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "core/agent_tasks.hpp"
#include "core/settings.hpp"
#include "schedule/schedule_fixture.hpp"
#include "schedule/weekly_report.hpp"
#include "store/sessions.hpp"

namespace vantrel::schedule {
namespace {

using nlohmann::json;
using testing::daily;
using testing::ScopedZone;
using testing::Shown;
using testing::utc;

class WeeklyReport : public ::testing::Test {
  protected:
    testing::ScheduleCore c;
    ScopedZone zone{"Europe/Berlin"};
    int next_id = 0;

    void exec(const std::string& sql) {
        c.db([&](core::Db& db) {
            db->exec(sql);
            return 0;
        });
    }
    // A task that started an hour before it ended.
    void task(std::string status, std::string origin, std::optional<std::int64_t> ended,
              std::vector<std::string> services = {}, std::string session = "sess") {
        core::AgentTask t;
        t.id = "t" + std::to_string(++next_id);
        t.agent_id = "agent-1";
        t.session_id = std::move(session);
        t.title = "Task";
        t.origin = std::move(origin);
        t.status = std::move(status);
        t.started_at = (ended ? *ended : c.now) - 3'600'000;
        t.ended_at = ended;
        t.updated_at = t.started_at;
        t.services = std::move(services);
        ASSERT_TRUE(core::save_agent_task(*c.fx.core->db, t));
    }
    void cron_session(const std::string& id, const std::string& schedule_id) {
        store::Session s;
        s.id = id;
        s.title = "run";
        s.engine = "ollama";
        s.origin = "cron";
        s.origin_key = "cron:" + schedule_id;
        s.permission_mode = "acceptEdits";
        ASSERT_TRUE(c.db([&](core::Db& db) { return store::insert_session(db, s); }));
    }
    // Six finished tasks and one failed: a schedule run, a bot request, a remote command.
    void seed_week(std::int64_t now) {
        c.save(daily("digest", "Daily digest"));
        const std::string session = "cron-" + std::to_string(next_id);
        cron_session(session, "digest");
        task("done", "cron", now - 86'400'000, {"gmail"}, session);
        task("done", "telegram", now - 86'400'000, {"github", "gmail"});
        task("done", "remote", now - 2 * 86'400'000, {"gmail"});
        task("done", "desktop", now - 3 * 86'400'000, {"github"});
        task("done", "desktop", now - 4 * 86'400'000);
        task("done", "desktop", now - 5 * 86'400'000);
        task("error", "desktop", now - 5 * 86'400'000, {"slack"});
        task("cancelled", "desktop", now - 86'400'000);
        task("running", "desktop", std::nullopt);
        task("done", "desktop", now - 8 * 86'400'000);  // ended before the week
    }
    std::optional<json> setting(const char* key) {
        return core::get_setting(*c.fx.core, key).value();
    }
};

TEST_F(WeeklyReport, SumsUpTheWeek) {
    const std::int64_t now = utc(2026, 12, 18, 17, 30);  // Friday 18:30 in Berlin
    seed_week(now);
    const std::string expected =
        "What your assistant did this week (12/11 to 12/18)\n"
        "\u2022 Finished 6 tasks \u00B7 1 failed\n"
        "\u2022 Scheduled work: Daily digest \u00D71\n"
        "\u2022 Requests from your messengers: 1\n"
        "\u2022 Commands from quorvane.kr: 1\n"
        "\u2022 Used: gmail, github\n"
        "\n"
        "Open Vantrel to see each task.";
    EXPECT_EQ(build_weekly_report(*c.fx.core, now), expected);

    // Stored texts replace the built-in ones key by key; other members are ignored.
    ASSERT_TRUE(core::upsert_setting(*c.fx.core, kWeeklyStringsKey,
                                     json{{"title", 5}, {"done", "Done {{n}} and {{n}}"}}));
    auto custom = build_weekly_report(*c.fx.core, now).value();
    EXPECT_TRUE(
        custom.starts_with("What your assistant did this week (12/11 to 12/18)\n"
                           "\u2022 Done 6 and 6 \u00B7 1 failed\n"));
}

TEST_F(WeeklyReport, FewTasksOrManySchedules) {
    const std::int64_t now = utc(2026, 12, 18, 17, 30);
    task("done", "desktop", now - 1000);
    task("done", "desktop", now - 1000);
    EXPECT_EQ(build_weekly_report(*c.fx.core, now), std::nullopt);
    task("done", "desktop", now - 1000);
    EXPECT_EQ(build_weekly_report(*c.fx.core, now),
              "What your assistant did this week (12/11 to 12/18)\n\u2022 Finished 3 tasks\n\n"
              "Open Vantrel to see each task.");

    // Seven schedules that ran once each: six listed, by name; a deleted session counts only
    // as done.
    for (char id = 'a'; id <= 'g'; ++id) {
        const std::string sid(1, id);
        auto s = daily(sid, std::string("Job ") + char(id - 'a' + 'A'));
        s.created_at = id;
        c.save(s);
        cron_session("cron-" + sid, sid);
        task("done", "cron", now - 1000, {}, "cron-" + sid);
    }
    task("done", "cron", now - 1000, {}, "gone");
    auto report = build_weekly_report(*c.fx.core, now).value();
    EXPECT_NE(report.find("\u2022 Finished 11 tasks\n\u2022 Scheduled work: Job A \u00D71, "
                          "Job B \u00D71, Job C \u00D71, Job D \u00D71, Job E \u00D71, Job F "
                          "\u00D71\n"),
              std::string::npos)
        << report;
}

TEST_F(WeeklyReport, DueOnFridayEveningOnce) {
    seed_week(utc(2026, 12, 18, 17, 30));
    auto ports = c.ports();
    auto tick_at = [&](std::int64_t at) {
        c.now = at;
        weekly_report_tick(c.fx.core, ports);
    };

    tick_at(utc(2026, 12, 18, 16, 59));  // Friday 17:59
    EXPECT_TRUE(c.shown.items().empty());
    EXPECT_FALSE(setting(kWeeklyLastKey));

    tick_at(utc(2026, 12, 18, 17, 0));  // Friday 18:00: no chat, so a notification
    auto shown = c.shown.wait_for(1);
    EXPECT_EQ(shown[0].title, "What your assistant did this week (12/11 to 12/18)");
    EXPECT_TRUE(shown[0].body.starts_with("\u2022 Finished 6 tasks")) << shown[0].body;
    EXPECT_TRUE(shown[0].body.ends_with("\n\nOpen Vantrel to see each task."));
    EXPECT_EQ(setting(kWeeklyLastKey), json(utc(2026, 12, 18, 17, 0)));

    tick_at(utc(2026, 12, 19, 10));     // Saturday: handled already
    tick_at(utc(2026, 12, 25, 16, 0));  // next Friday 17:00
    EXPECT_EQ(c.shown.items().size(), 1u);

    // Off: nothing, and the last time stays.
    ASSERT_TRUE(core::upsert_setting(*c.fx.core, kWeeklyEnabledKey, json(false)));
    EXPECT_FALSE(weekly_report_enabled(*c.fx.core));
    tick_at(utc(2026, 12, 29, 9));
    EXPECT_EQ(c.shown.items().size(), 1u);
    EXPECT_EQ(setting(kWeeklyLastKey), json(utc(2026, 12, 18, 17, 0)));

    // Back on the next Tuesday, after a missed Friday: sent at the first tick.
    seed_week(utc(2026, 12, 29, 8));
    ASSERT_TRUE(core::upsert_setting(*c.fx.core, kWeeklyEnabledKey, json("false")));
    EXPECT_TRUE(weekly_report_enabled(*c.fx.core));
    tick_at(utc(2026, 12, 29, 9));
    EXPECT_EQ(c.shown.wait_for(2).size(), 2u);
}

TEST_F(WeeklyReport, OddLastValuesAndQuietWeeks) {
    for (const json& odd : {json(1.5), json("1766077200000")}) {
        ASSERT_TRUE(core::upsert_setting(*c.fx.core, kWeeklyLastKey, odd));
        c.now = utc(2026, 12, 22, 9);  // Tuesday
        weekly_report_tick(c.fx.core, c.ports());
        auto last = setting(kWeeklyLastKey);
        ASSERT_TRUE(last && last->is_number_integer()) << odd;
        EXPECT_EQ(*last, json(c.now));
    }
    // Fewer than three finished tasks: handled, but nothing shown.
    EXPECT_TRUE(c.shown.items().empty());
}

TEST_F(WeeklyReport, GoesToTheLatestDirectChat) {
    const std::int64_t now = utc(2026, 12, 18, 17, 30);
    seed_week(now);
    // The newest chat is a group; the next one was paired and never talked to.
    exec("INSERT INTO gateway_chats VALUES ('telegram', '-100', 'Family group', 30, 0)");
    exec("INSERT INTO gateway_chats VALUES ('slack', 'D1', 'Me', 20, 1)");
    exec("INSERT INTO gateway_chats VALUES ('telegram', '42', 'Me', 10, 1)");

    c.now = now;
    weekly_report_tick(c.fx.core, c.ports());
    auto sent = c.sent.wait_for(1);
    EXPECT_EQ(sent[0].platform, "slack");
    EXPECT_EQ(sent[0].chat_id, "D1");
    EXPECT_TRUE(sent[0].text.starts_with("What your assistant did this week"));
    EXPECT_TRUE(c.shown.items().empty());

    // A failed send falls back to the notification, in full.
    exec("DELETE FROM settings WHERE key = 'weekly-report-last'");
    c.send_ok = false;
    weekly_report_tick(c.fx.core, c.ports());
    EXPECT_EQ(c.sent.wait_for(2).size(), 2u);
    EXPECT_EQ(c.shown.wait_for(1)[0].title, "What your assistant did this week (12/11 to 12/18)");
}

// At start-up the bots start beside the report's first tick: a report owed then waits for
// them before it picks where to go, and a quit during that wait leaves the week owed.
TEST_F(WeeklyReport, AReportOwedAtStartWaitsForTheBots) {
    const std::int64_t now = utc(2026, 12, 19, 9);  // Saturday: last Friday's report is owed
    seed_week(now);
    exec("INSERT INTO gateway_chats VALUES ('signal', 'self', 'Note to Self', 10, 1)");
    c.now = now;
    bool bot_up = false;
    auto ports = c.ports();
    ports.chats.send = [&](const std::shared_ptr<core::Core>&, const std::string& platform,
                           const std::string& chat,
                           const std::string& text) -> std::expected<void, std::string> {
        if (!bot_up) return std::unexpected("The Signal bot is not running");
        c.sent.add({platform, chat, text});
        return {};
    };
    struct Case {
        bool quit;
    } cases[] = {{true}, {false}};
    for (const auto& k : cases) {
        rt::CancelToken stop;
        ports.chats.started = [&](const std::shared_ptr<core::Core>&, rt::Deadline deadline,
                                  const rt::CancelToken& cancel) {
            EXPECT_GE(deadline, rt::after(kGatewayStartWait - std::chrono::seconds(5)));
            if (k.quit) {
                stop.cancel();  // the program quits while the bots start
                return !cancel.cancelled();
            }
            bot_up = true;  // the daemon came up meanwhile
            return true;
        };
        weekly_report_tick(c.fx.core, ports, stop);
        if (k.quit) {
            EXPECT_FALSE(setting(kWeeklyLastKey)) << "a quit during the wait lost the week";
            EXPECT_TRUE(c.sent.items().empty());
            EXPECT_TRUE(c.shown.items().empty());
        } else {
            auto sent = c.sent.wait_for(1);
            EXPECT_EQ(sent[0].platform, "signal");
            EXPECT_EQ(sent[0].chat_id, "self");
            EXPECT_TRUE(c.shown.items().empty());
            EXPECT_EQ(setting(kWeeklyLastKey), json(now));
        }
    }
}

TEST(WeeklyReportRules, DueInstantAndTexts) {
    ScopedZone zone("Europe/Berlin");
    EXPECT_EQ(weekly_report_due_at(utc(2026, 12, 22, 9)), utc(2026, 12, 18, 17));  // Tuesday
    EXPECT_EQ(weekly_report_due_at(utc(2026, 12, 18, 8)), utc(2026, 12, 18, 17));  // Friday
    EXPECT_EQ(weekly_report_due_at(utc(2026, 12, 24, 9)), utc(2026, 12, 18, 17));  // Thursday
    EXPECT_EQ(weekly_report_due_at(utc(2026, 12, 19, 9)), utc(2026, 12, 18, 17));  // Saturday

    EXPECT_EQ(
        fill_placeholders("{{n}} of {{n}} {{m}} {{x}}", {{"n", "3"}, {"m", "{{x}}"}, {"x", "!"}}),
        "3 of 3 ! !");
    EXPECT_EQ(format_month_day(utc(2026, 6, 6, 23)), "06/07");
    EXPECT_EQ(report_text(json{{"footer", ""}}, "footer"), "");
    EXPECT_EQ(report_text(json("x"), "remote"), "Commands from quorvane.kr: {{n}}");
    EXPECT_TRUE(is_allowed_report_string("title", std::string(200, 'a')));
    EXPECT_FALSE(is_allowed_report_string("title", std::string(201, 'a')));
    EXPECT_FALSE(is_allowed_report_string("Title", "x"));
}

}  // namespace
}  // namespace vantrel::schedule

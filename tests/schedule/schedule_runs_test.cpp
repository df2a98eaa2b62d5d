// The scheduler's tick and the run of one schedule, with the run entry, chats, notifications
// and the clock as recorders; and one run through the real run entry against the stub model
// server behind the local "ollama" provider.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "peers/stub_model_server.hpp"
#include "schedule/schedule_fixture.hpp"
#include "schedule/schedule_runs.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

namespace vantrel::schedule {
namespace {

using nlohmann::json;
using testing::daily;
using testing::ScopedZone;
using testing::Sent;
using testing::Shown;
using testing::utc;

// Checks how a scheduled prompt is run and where its answer ends up. The tests save schedules,
// start them through cron_tick, run_schedule_job or start_schedule_job, and then compare what the
// recorders caught with what the schedule's row holds afterwards. The fixture's answer callback
// stands in for the model run, now is the clock and send_ok decides whether a chat send succeeds,
// so these have to be set before the run that needs them. Recorders grow for the whole length of a
// test, which is why the loops wait for a rising count and look at the last item. The loop itself
// and a run through the real entry are tested without this fixture.
class ScheduleRuns : public ::testing::Test {
  protected:
    testing::ScheduleCore c;
    // The expected instants are worked out for this zone. In early March Berlin is one hour ahead
    // of UTC, so a schedule at 09:00 local time is due at utc(..., 8).
    ScopedZone zone{"Europe/Berlin"};

    void exec(const std::string& sql) {
        c.db([&](core::Db& db) {
            (*db).exec(sql);
            return 0;
        });
    }
    // A schedule's session is found by the origin key "cron:" plus the schedule id. The value()
    // call unwraps the database result, so nullopt is left to mean that the schedule has no
    // session.
    std::optional<store::Session> run_session(const std::string& schedule_id) {
        return c
            .db([&](core::Db& db) {
                return store::find_session_by_origin_key(db, "cron:" + schedule_id);
            })
            .value();
    }
    // Stores a conversation under the given origin key. A key such as "agent:main:telegram:dm:42"
    // is what ties it to direct chat 42 on that platform. The session id is the key plus
    // "-session", and tests read the messages back by that id. A failed ASSERT_TRUE here leaves
    // only this helper, not the calling test.
    void chat_session(const std::string& key) {
        store::Session s;
        s.id = key + "-session";
        s.title = "chat";
        s.engine = "ollama";
        s.origin = "telegram";
        s.origin_key = key;
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(c.db([&](core::Db& db) { return store::insert_session(db, s); }));
    }
    std::vector<store::Message> messages(const std::string& session_id) {
        return c.db([&](core::Db& db) { return store::load_session_messages(db, session_id); })
            .value();
    }
};

TEST_F(ScheduleRuns, TickAtStartRunsWhatCameDueOnce) {
    c.now = utc(2026, 3, 2, 10);  // Monday 11:00 in Berlin
    auto due = daily("due", "Due daily");
    // Two hours before 11:00 is 09:00 in Berlin, which is exactly today's slot, so the tick finds
    // one missed run.
    due.next_run_at = c.now - 2 * 3'600'000;
    // This one has no next time yet. The tick must only work one out and store it, not treat the
    // missing value as due.
    auto fresh = daily("fresh", "Fresh");
    fresh.created_at = 2;
    auto off = daily("off", "Off");
    off.enabled = false;
    // The time has passed by a millisecond, so being switched off is the only thing that keeps
    // this schedule from running.
    off.next_run_at = c.now - 1;
    off.created_at = 3;
    for (const auto& s : {due, fresh, off}) c.save(s);

    cron_tick(c.fx.core, c.ports());
    EXPECT_EQ(c.shown.wait_for(1)[0], (Shown{"Due daily", "All quiet today."}));

    auto request = c.runs.items().at(0);
    EXPECT_EQ(request.prompt, "Check the news");
    EXPECT_FALSE(request.attended);
    EXPECT_EQ(request.observer, nullptr);
    auto session = run_session("due").value();
    EXPECT_EQ(request.session_id, session.id);
    EXPECT_EQ(session.title, "\u23F0 Due daily");
    EXPECT_EQ(session.origin, "cron");
    EXPECT_EQ(session.permission_mode, "acceptEdits");
    EXPECT_EQ(session.agent_id, "agent-1");
    EXPECT_EQ(session.engine, "ollama");
    EXPECT_EQ(session.created_at, c.now);

    auto after = c.get("due").value();
    EXPECT_EQ(after.last_status, "ok");
    EXPECT_EQ(after.last_run_at, c.now);
    // The next time is the first 09:00 in Berlin after the current clock, which is tomorrow at
    // 08:00 UTC.
    EXPECT_EQ(after.next_run_at, utc(2026, 3, 3, 8));
    EXPECT_EQ(c.get("fresh").value().next_run_at, utc(2026, 3, 3, 8));
    EXPECT_EQ(run_session("fresh"), std::nullopt);
    // Comparing the whole row shows that a tick writes nothing at all to a schedule that is
    // switched off.
    EXPECT_EQ(c.get("off"), off);

    // The next tick finds nothing due.
    cron_tick(c.fx.core, c.ports());
    // The clock now equals the stored next time of both enabled schedules, and equal already
    // counts as due. Two more runs join the first one, so the total of 3 also proves that the tick
    // before this added none.
    c.now = utc(2026, 3, 3, 8);
    cron_tick(c.fx.core, c.ports());
    c.shown.wait_for(3);
    EXPECT_EQ(c.runs.wait_for(3).size(), 3u);
}

TEST_F(ScheduleRuns, OutcomesAndWhatTheyDeliver) {
    // The answer has 300 characters in 301 bytes, and the notification keeps only the first 240
    // characters.
    const std::string long_answer = std::string(299, 'a') + "é";
    struct Case {
        const char* what;
        Result<std::string> outcome;
        const char* status;
        std::string body;
    } cases[] = {
        {"an answer", std::string("Done."), "ok", "Done."},
        {"a long answer", long_answer, "ok", std::string(240, 'a')},
        {"a blank answer", std::string(" \n\t"), "ok", kNoOutput},
        {"a stopped run", fail(AppError::cancelled()), "error", "Stopped"},
        {"no agent", fail(AppError::make("NO_AGENT", "Create an agent first", 409)), "error",
         "Create an agent first"},
    };
    auto s = daily("s", "News");
    // A direct call runs the schedule although it is switched off, and it leaves next_run_at
    // alone. The odd value 123 would show any recalculation.
    s.enabled = false;
    s.next_run_at = 123;
    c.save(s);
    std::size_t n = 0;
    for (const auto& k : cases) {
        c.answer = [&](const run::RunMessageRequest&) { return k.outcome; };
        auto result = run_schedule_job(c.fx.core, "s", c.ports());
        // run_schedule_job returns an error or nothing, so it has a value exactly when the outcome
        // is a failure.
        EXPECT_EQ(result.has_value(), !k.outcome) << k.what;
        auto shown = c.shown.wait_for(++n).back();
        EXPECT_EQ(shown, (Shown{"News", k.body})) << k.what;
        auto after = c.get("s").value();
        EXPECT_EQ(after.last_status, k.status) << k.what;
        EXPECT_EQ(after.next_run_at, 123) << k.what;
    }
    // An unknown id is reported to the caller only. Nothing is shown, so the count stays where the
    // loop left it.
    EXPECT_EQ(run_schedule_job(c.fx.core, "gone", c.ports()), kScheduleNotFound);
    EXPECT_EQ(c.shown.items().size(), n);
}

// Holds two runs open while their schedules are changed, then lets them finish. Finishing a run
// may only write its outcome, because saving the whole schedule as it was at the start would bring
// the deleted row back and switch the other one on again.
TEST_F(ScheduleRuns, EditsDuringSlowRunsSurvive) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    testing::Recorder<std::string> started;
    c.answer = [&](const run::RunMessageRequest& r) {
        started.add(r.session_id);
        open.wait();
        return Result<std::string>("finished");
    };
    c.save(daily("deleted", "Deleted"));
    c.save(daily("switched", "Switched"));
    start_schedule_job(c.fx.core, "deleted", c.ports());
    start_schedule_job(c.fx.core, "switched", c.ports());
    // Both runs must be inside the answer callback before the rows are edited, or the edits could
    // come before the run instead of during it.
    started.wait_for(2);

    ASSERT_TRUE(c.db([](core::Db& db) { return delete_schedule(db, "deleted"); }));
    auto off = c.get("switched").value();
    off.enabled = false;
    c.save(off);
    gate.set_value();
    // The checks below read the rows as soon as both results are shown, so they rely on the
    // outcome being stored before the notification. Waiting also keeps the gate and the recorder
    // alive while the callbacks use them.
    c.shown.wait_for(2);

    EXPECT_EQ(c.get("deleted"), std::nullopt);
    auto switched = c.get("switched").value();
    EXPECT_FALSE(switched.enabled);
    EXPECT_EQ(switched.last_status, "ok");
}

// The last column of gateway_chats marks a direct chat with 1 and a group with 0. A schedule that
// names no usable chat goes to the platform's direct chat, but one that names an unpaired chat is
// not redirected to another chat and ends as a notification.
TEST_F(ScheduleRuns, ChatDeliveryFallsBackToANotification) {
    // Telegram: the newest chat is a group, the older one is direct.
    exec(
        "INSERT INTO gateway_chats VALUES ('telegram', '-100', 'Family group', 30, 0), "
        "('telegram', '42', 'Me', 20, 1), ('slack', 'C9', 'general', 10, 0)");
    chat_session("agent:main:telegram:dm:42");
    struct Case {
        const char* what;
        json deliver;
        bool send_ok;
        std::optional<Sent> sent;
        bool notified;
    } cases[] = {
        {"a numeric chat id counts as none: the direct chat",
         {{"kind", "telegram"}, {"chatId", 42}},
         true,
         Sent{"telegram", "42", "\u23F0 News\n\nDone."},
         false},
        {"an explicit paired chat",
         {{"kind", "slack"}, {"chatId", "C9"}},
         true,
         Sent{"slack", "C9", "\u23F0 News\n\nDone."},
         false},
        {"a chat that is not paired",
         {{"kind", "slack"}, {"chatId", "C1"}},
         true,
         std::nullopt,
         true},
        {"no chat of the platform", {{"kind", "discord"}}, true, std::nullopt, true},
        {"a failed send",
         {{"kind", "telegram"}},
         false,
         Sent{"telegram", "42", "\u23F0 News\n\nDone."},
         true},
        {"an unknown kind", {{"kind", "sms"}, {"chatId", "42"}}, true, std::nullopt, true},
        {"a null deliver", nullptr, true, std::nullopt, true},
    };
    c.answer = [](const run::RunMessageRequest&) { return Result<std::string>("Done."); };
    // Expected totals so far. A failed send raises both, since the attempt is recorded and the
    // notification follows. Comparing both totals after every case also catches a delivery that
    // should not have happened.
    std::size_t sent = 0, shown = 0;
    for (const auto& k : cases) {
        auto s = daily("s", "News");
        s.deliver = k.deliver;
        c.save(s);
        c.send_ok = k.send_ok;
        (void)run_schedule_job(c.fx.core, "s", c.ports());
        if (k.sent) {
            EXPECT_EQ(c.sent.wait_for(++sent).back(), *k.sent) << k.what;
        }
        if (k.notified) {
            EXPECT_EQ(c.shown.wait_for(++shown).back(), (Shown{"News", "Done."})) << k.what;
        }
        EXPECT_EQ(c.sent.items().size(), sent) << k.what;
        EXPECT_EQ(c.shown.items().size(), shown) << k.what;
    }
    // Only successful sends are kept in the direct chat's conversation.
    auto rows = messages("agent:main:telegram:dm:42-session");
    // Two cases send to telegram chat 42, one with success and one without, so one row is left.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].role, "assistant");
    EXPECT_EQ(rows[0].content, "\u23F0 News\n\nDone.");
}

TEST_F(ScheduleRuns, TheNewestDirectChatByItsKindWithOrWithoutAConversation) {
    // Paired but never talked to (no conversation yet) is direct all the same; a chat of an
    // unknown kind (brought back from a bundle) counts as direct only with a direct
    // conversation; a group never.
    exec(
        "INSERT INTO gateway_chats VALUES ('discord', '5', '#general', 50, 0), "
        "('discord', '4', 'alice', 40, 1), ('slack', 'D7', 'old', 30, NULL), "
        "('slack', 'D6', 'older', 20, NULL), ('email', 'me@x.test', 'me', 10, NULL)");
    chat_session("agent:main:slack:dm:D6");
    // On discord, chat 5 is newer but a group, so 4 is chosen. On slack, D7 is newer but has
    // neither a known kind nor a conversation, so D6 is chosen.
    const std::pair<const char*, std::optional<Sent>> cases[] = {
        {"discord", Sent{"discord", "4", "\u23F0 News\n\nDone."}},
        {"slack", Sent{"slack", "D6", "\u23F0 News\n\nDone."}},
        {"email", std::nullopt},
    };
    c.answer = [](const run::RunMessageRequest&) { return Result<std::string>("Done."); };
    std::size_t sent = 0;
    for (const auto& [platform, want] : cases) {
        auto s = daily("s", "News");
        s.deliver = json{{"kind", platform}};
        c.save(s);
        (void)run_schedule_job(c.fx.core, "s", c.ports());
        if (want) {
            EXPECT_EQ(c.sent.wait_for(++sent).back(), *want) << platform;
        }
        EXPECT_EQ(c.sent.items().size(), sent) << platform;
    }
    EXPECT_EQ(c.shown.items().size(), 1u);  // the e-mail result
    // Without a platform, the newest direct chat of all platforms wins: "4" at 40 comes before D6
    // at 20, and the group at 50 is passed over.
    EXPECT_EQ(latest_direct_chat(c.fx.core, c.ports(), std::nullopt)->chat_id, "4");
}

TEST_F(ScheduleRuns, ChatTextsAreCutAtCharacters) {
    exec("INSERT INTO gateway_chats VALUES ('telegram', '42', 'Me', 20, 1)");
    // The kept part is 3500 characters but 3501 bytes, since "ä" takes two bytes in UTF-8. A cut
    // at 3500 bytes would split that letter. The title line is not counted in the limit.
    const std::string answer = std::string(3499, 'x') + "ä" + std::string(1500, 'y');
    c.answer = [&](const run::RunMessageRequest&) { return Result<std::string>(answer); };
    auto s = daily("s", "News");
    s.deliver = json{{"kind", "telegram"}, {"chatId", "42"}};
    c.save(s);
    (void)run_schedule_job(c.fx.core, "s", c.ports());
    EXPECT_EQ(c.sent.wait_for(1)[0].text, "\u23F0 News\n\n" + std::string(3499, 'x') + "ä");
}

TEST_F(ScheduleRuns, KitSchedulesRebuildTheirPrompt) {
    c.now = utc(2026, 3, 2, 10);
    // The line break in the name has to become a space, because the recent runs are listed one per
    // line.
    auto other = daily("other", "Other\nname");
    other.last_run_at = c.now - 3'600'000;
    other.last_status = "error";
    c.save(other);
    auto kit = daily("kit", "Briefing");
    kit.kit_id = "morning-briefing";
    kit.created_at = 2;
    c.save(kit);

    std::vector<KitRunContext> contexts;
    auto ports = c.ports();
    ports.kit_prompt = [&](const Schedule& s,
                           const KitRunContext& ctx) -> std::optional<std::string> {
        contexts.push_back(ctx);
        if (s.kit_id == "morning-briefing") return std::string("Rebuilt prompt");
        return std::nullopt;
    };
    (void)run_schedule_job(c.fx.core, "kit", ports);
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].today, "Monday, 2026-03-02");
    EXPECT_EQ(contexts[0].recent_runs, "- Other name: failed");
    EXPECT_EQ(c.runs.wait_for(1)[0].prompt, "Rebuilt prompt");

    // For a kit id that kit_prompt answers with nullopt, the run falls back to the prompt stored
    // in the schedule.
    kit.kit_id = "no-longer-built-in";
    c.save(kit);
    (void)run_schedule_job(c.fx.core, "kit", ports);
    EXPECT_EQ(c.runs.wait_for(2)[1].prompt, "Check the news");
}

TEST(RecentRuns, OtherSchedulesOfTheLastDayOldestFirst) {
    auto ran = [](std::string id, std::optional<std::int64_t> at, std::string status) {
        auto s = daily(id, "Task " + id);
        s.last_run_at = at;
        s.last_status = status;
        return s;
    };
    // The window is 86,400,000 ms and includes its edge, so "c" is listed and "b", one millisecond
    // older, is not. "a" and "e" ran at the same moment and keep their order in the list. Any
    // status other than "ok" reads as failed.
    const std::int64_t now = 100'000'000;
    std::vector<Schedule> all = {ran("a", now - 10, "ok"),        ran("b", now - 86'400'001, "ok"),
                                 ran("c", now - 86'400'000, "x"), ran("self", now, "ok"),
                                 ran("d", std::nullopt, "ok"),    ran("e", now - 10, "error")};
    EXPECT_EQ(recent_run_lines(all, "self", now),
              "- Task c: failed\n- Task a: finished\n- Task e: failed");
    EXPECT_EQ(recent_run_lines({}, "self", now), "");

    std::vector<BotChat> chats = {{"slack", "1", "", 3}, {"telegram", "2", "", 2}};
    EXPECT_EQ(find_chat(chats, "telegram")->chat_id, "2");
    EXPECT_EQ(find_chat(chats, "Telegram"), nullptr);
}

TEST(CronLoop, TicksAtOnceAndEndsWhenCancelledOrCoreIsGone) {
    testing::ScheduleCore c;
    auto s = daily("s", "News");
    c.save(s);
    // cron_loop takes no ports as an argument, so the recorders have to be installed before the
    // thread starts.
    set_schedule_ports(c.ports());
    rt::CancelToken stop;
    // With an hour between ticks, only a tick made right at the start can store the next time
    // within the limit below.
    std::thread loop([&] { cron_loop(c.fx.core, stop, std::chrono::hours(1)); });
    // The first tick stores the missing next time (the limit only bounds a broken loop).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!c.get("s").value().next_run_at && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(c.get("s").value().next_run_at);
    // Cancelling has to wake the loop from its hour-long wait, or join would block. The ports are
    // reset only after the join, when the loop can no longer use them.
    stop.cancel();
    loop.join();
    reset_schedule_ports();

    std::weak_ptr<core::Core> gone;
    {
        auto core = std::make_shared<core::Core>();
        gone = core;
    }
    // This token is never cancelled, so the call can return only because the core has gone.
    cron_loop(gone, rt::CancelToken{});  // returns at once
}

// One scheduled run through the real run entry, on the local provider behind the stub.
TEST(ScheduleRunEntry, RunsAsAnUnattendedTurnOnTheAgent) {
    ScopedZone zone("Europe/Berlin");
    auto secrets = core::use_memory_secret_store();
    // Never stopped: stopping waits for the client's idle connections to time out.
    static auto& stub = *new peers::StubModelServer();
    stub.reset();
    stub.enqueue("POST /v1/chat/completions",
                 peers::StubModelServer::openai_sse(peers::StubModelServer::openai_chunks(
                     peers::StubModelServer::openai_completion("All quiet today."))));
    testing::ScheduleCore c;
    auto settings = core::default_settings();
    settings.providers["ollama"].model = "llama3";
    settings.providers["ollama"].base_url = stub.base_url() + "/v1";
    settings.auto_reflect = false;
    ASSERT_TRUE(core::save_settings(*c.fx.core, settings));
    c.save(daily("due", "Due daily"));

    // Only the notification is replaced by a recorder; the run port stays the real one.
    auto ports = schedule_ports();
    ports.notify = c.ports().notify;
    ASSERT_EQ(run_schedule_job(c.fx.core, "due", ports), std::nullopt);
    EXPECT_EQ(c.shown.wait_for(1)[0], (Shown{"Due daily", "All quiet today."}));

    auto session =
        c.db([](core::Db& db) { return store::find_session_by_origin_key(db, "cron:due"); })
            .value()
            .value();
    EXPECT_EQ(session.title, "\u23F0 Due daily");
    auto stored =
        c.db([&](core::Db& db) { return store::load_session_messages(db, session.id); }).value();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& m : stored) rows.emplace_back(m.role, m.content);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"user", "Check the news"}, {"assistant", "All quiet today."}}));
    EXPECT_EQ(c.get("due").value().last_status, "ok");
    EXPECT_EQ(stub.request_count("POST /v1/chat/completions"), 1u);
    // No key is configured for the local provider, so its requests must not carry an authorization
    // header.
    for (const auto& r : stub.requests()) EXPECT_EQ(r.header("authorization"), "") << r.path;
}

}  // namespace
}  // namespace vantrel::schedule

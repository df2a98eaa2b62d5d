// Schedule checks, the next-run rule under real time zones, and the HH:MM and weekday rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schedule/local_time.hpp"
#include "schedule/schedule_fixture.hpp"
#include "schedule/schedule_rules.hpp"

namespace vantrel::schedule {
namespace {

using nlohmann::json;
using testing::ScopedZone;
using testing::utc;

// Checks the pure rules behind schedules: when the next run falls, how times, weekdays and
// delivery values are read, and which drafts are refused. Next-run cases build a Schedule directly
// with the helper below, skipping validation, so they can hold values such as "9h" or an interval
// of 3 that a draft may not. Validation cases start from a draft that passes and change it, so a
// refusal comes from that change. Tests that depend on local time set a zone for their scope and
// state the expected instants in UTC.
Schedule rule(std::string kind, std::optional<std::string> time,
              std::optional<std::int64_t> weekdays = std::nullopt,
              std::optional<std::int64_t> interval = std::nullopt) {
    Schedule s;
    s.kind = std::move(kind);
    s.time_hhmm = std::move(time);
    s.weekdays = weekdays;
    s.interval_min = interval;
    return s;
}

TEST(NextRun, LocalTimesAcrossZonesAndClockChanges) {
    // Weekday masks count from Sunday as bit 0, so Monday is 2 and Mon/Wed/Fri is 2 + 8 + 32 = 42;
    // 128 sets none of the seven days. In the Berlin spring case 02:30 does not exist on 29 March,
    // so the run moves to 30 March 02:30 summer time, which is 00:30 UTC. On 25 October 02:30
    // comes twice, and the earlier one, still in summer time, is also 00:30 UTC.
    struct Case {
        const char* what;
        const char* zone;
        Schedule schedule;
        std::int64_t now;
        // Empty when the schedule can never come due, such as an unknown kind or a weekly rule
        // without a valid day.
        std::optional<std::int64_t> next;
    } cases[] = {
        {"a millisecond before today's time", "Europe/Berlin", rule("daily", "09:00"),
         utc(2026, 3, 10, 7, 59, 59, 999), utc(2026, 3, 10, 8)},
        {"exactly at today's time: tomorrow", "Europe/Berlin", rule("daily", "09:00"),
         utc(2026, 3, 10, 8), utc(2026, 3, 11, 8)},
        {"Monday only, on Monday after its time: a week on", "Europe/Berlin",
         rule("weekly", "09:00", 2), utc(2026, 3, 2, 9), utc(2026, 3, 9, 8)},
        {"Mon/Wed/Fri from a Sunday", "Europe/Berlin", rule("weekly", "08:00", 42),
         utc(2026, 3, 1, 12), utc(2026, 3, 2, 7)},
        {"inside the spring gap: the day is skipped", "Europe/Berlin", rule("daily", "02:30"),
         utc(2026, 3, 28, 23), utc(2026, 3, 30, 0, 30)},
        {"inside the autumn fold: the first of the two", "Europe/Berlin", rule("daily", "02:30"),
         utc(2026, 10, 24, 22), utc(2026, 10, 25, 0, 30)},
        {"spring gap in New York", "America/New_York", rule("daily", "02:30"), utc(2026, 3, 8, 6),
         utc(2026, 3, 9, 6, 30)},
        {"autumn fold in New York", "America/New_York", rule("daily", "01:30"), utc(2026, 11, 1, 4),
         utc(2026, 11, 1, 5, 30)},
        {"half-hour spring gap", "Australia/Lord_Howe", rule("daily", "02:15"),
         utc(2026, 10, 3, 13, 30), utc(2026, 10, 4, 15, 15)},
        {"half-hour autumn fold", "Australia/Lord_Howe", rule("daily", "01:45"),
         utc(2026, 4, 4, 13), utc(2026, 4, 4, 14, 45)},
        {"negative mask is no day", "Europe/Berlin", rule("weekly", "09:00", -1), utc(2026, 3, 2),
         std::nullopt},
        {"weekly without days", "Europe/Berlin", rule("weekly", "09:00", 128), utc(2026, 3, 2),
         std::nullopt},
        {"a time that does not parse", "Europe/Berlin", rule("daily", "9h"), utc(2026, 3, 2),
         std::nullopt},
        {"an unknown kind", "Europe/Berlin", rule("hourly", "09:00"), utc(2026, 3, 2),
         std::nullopt},
        {"interval 3 still waits 5 minutes", "UTC", rule("interval", std::nullopt, std::nullopt, 3),
         utc(2026, 3, 2), utc(2026, 3, 2, 0, 5)},
        {"interval from now", "UTC", rule("interval", std::nullopt, std::nullopt, 30),
         utc(2026, 3, 2, 0, 0, 7), utc(2026, 3, 2, 0, 30, 7)},
        {"interval without minutes", "UTC", rule("interval", std::nullopt), utc(2026, 3, 2),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Set before the call because the rule reads the process's zone, and put back at the end
        // of each pass so no case inherits the one before.
        ScopedZone zone(c.zone);
        EXPECT_EQ(next_run_at(c.schedule, c.now), c.next) << c.what;
    }
}

TEST(LocalTime, DateTextsAreLocalAndLocaleFree) {
    ScopedZone zone("Europe/Berlin");
    EXPECT_EQ(format_local_datetime(utc(2026, 3, 2, 7)), "2026-03-02 08:00");
    // Berlin is two hours ahead in July, so 22:05 UTC already belongs to the next local day.
    EXPECT_EQ(format_local_datetime(utc(2026, 7, 1, 22, 5)), "2026-07-02 00:05");
    EXPECT_EQ(format_local_day(utc(2026, 3, 2, 7)), "Monday, 2026-03-02");
    // One millisecond before the epoch is 00:59:59.999 on 1 January in Berlin; a day taken from
    // UTC would be Wednesday, 31 December.
    EXPECT_EQ(format_local_day(-1), "Thursday, 1970-01-01");
}

// Spaces are accepted around the text and after the colon, but not before it. Minutes are read as
// a number, so "9:3" is 09:03 and not 09:30. Digits outside ASCII are refused.
TEST(Rules, HhmmTimes) {
    struct Case {
        const char* text;
        std::optional<TimeOfDay> time;
    } cases[] = {
        {"9:30", TimeOfDay{9, 30}},   {"09:30", TimeOfDay{9, 30}}, {"  9:30 ", TimeOfDay{9, 30}},
        {"9: 30", TimeOfDay{9, 30}},  {"9:3", TimeOfDay{9, 3}},    {"0:0", TimeOfDay{0, 0}},
        {"23:59", TimeOfDay{23, 59}}, {"24:00", std::nullopt},     {"9:60", std::nullopt},
        {"09:30:00", std::nullopt},   {"0930", std::nullopt},      {"9", std::nullopt},
        {"9.30", std::nullopt},       {"9 :30", std::nullopt},     {"", std::nullopt},
        {"123:0", std::nullopt},      {"9:300", std::nullopt},     {"٩:٣٠", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hhmm(c.text), c.time) << c.text;
    // Both parts are padded to two digits, so "7:5" and "07:05" end up stored alike.
    EXPECT_EQ(format_hhmm({7, 5}), "07:05");
}

TEST(Rules, WeekdayNames) {
    using Names = std::vector<std::string>;
    // Names are trimmed and matched in either case, short or full: Monday gives 2, Friday 32,
    // together 34.
    EXPECT_EQ(weekday_mask(Names{"Monday", "  fri "}), 34);
    // Two letters are too few to name a day, and unknown names add no bit rather than raise an
    // error.
    EXPECT_EQ(weekday_mask(Names{"mo", "xyz"}), 0);
    // Bits are combined, not added up, so naming Sunday twice still gives 1.
    EXPECT_EQ(weekday_mask(Names{"SUNDAY", "sun"}), 1);
    EXPECT_EQ(weekday_mask(Names{"MON", "wed", "Fri"}), 42);
    EXPECT_EQ(weekday_mask(Names{}), 0);
}

// Whatever is not a known kind, spelled exactly, falls back to a plain notification, and a chat id
// given with it is dropped. Wrong types, null and an empty object take the same path instead of
// failing.
TEST(Rules, DeliverValues) {
    struct Case {
        json given;
        json stored;
    } cases[] = {
        {{{"kind", "telegram"}, {"chatId", "42"}}, {{"kind", "telegram"}, {"chatId", "42"}}},
        {{{"kind", "email"}}, {{"kind", "email"}}},
        {{{"kind", "sms"}, {"chatId", "42"}}, {{"kind", "notify"}}},
        {{{"kind", "Telegram"}}, {{"kind", "notify"}}},
        {{{"kind", 3}}, {{"kind", "notify"}}},
        {"notify", {{"kind", "notify"}}},
        {nullptr, {{"kind", "notify"}}},
        {json::object(), {{"kind", "notify"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(*normalize_deliver(c.given), c.stored) << c.given;
}

// Fills the fields of every kind at once, so a test can switch the kind alone and still have a
// valid draft. The mask 62 is Monday to Friday: 2 + 4 + 8 + 16 + 32.
ScheduleDraft draft(std::string kind = "daily") {
    ScheduleDraft d;
    d.name = "News";
    d.prompt = "Read the news";
    d.kind = std::move(kind);
    d.time = "09:00";
    d.weekdays = 62;
    d.interval_min = 30;
    d.engine = "ollama";
    d.deliver = json{{"kind", "notify"}};
    return d;
}

TEST(Rules, RefusalsInOrder) {
    auto with = [](std::function<void(ScheduleDraft&)> change) {
        ScheduleDraft d = draft();
        change(d);
        return d;
    };
    const std::string eighty_one(81, 'a');
    std::string eighty_korean;
    // Each of these letters takes three bytes in UTF-8, so the name is 240 bytes long; it passes
    // only if the limit of 80 counts characters.
    for (int i = 0; i < 80; ++i) eighty_korean += "뉴";
    struct Case {
        const char* what;
        ScheduleDraft draft;
        std::optional<std::string> refusal;
    } cases[] = {
        {"blank name", with([](auto& d) { d.name = "   "; }), kNameRule},
        {"81 letters", with([&](auto& d) { d.name = eighty_one; }), kNameRule},
        {"80 multi-byte letters", with([&](auto& d) { d.name = eighty_korean; }), std::nullopt},
        {"blank prompt", with([](auto& d) { d.prompt = "\n "; }), kPromptRule},
        {"8001 characters", with([](auto& d) { d.prompt = std::string(8001, 'p'); }), kPromptRule},
        {"8000 characters", with([](auto& d) { d.prompt = std::string(8000, 'p'); }), std::nullopt},
        {"engine before kind", with([](auto& d) {
             // Both fields are wrong here, and the expected text is the engine's, which fixes the
             // order of the two checks.
             d.engine = "Codex";
             d.kind = "bogus";
         }),
         kUnknownEngine},
        {"kind is exact", with([](auto& d) { d.kind = "Daily"; }), kKindRule},
        {"interval needs minutes", with([](auto& d) {
             d.kind = "interval";
             d.interval_min.reset();
         }),
         kIntervalRequired},
        {"interval 4", with([](auto& d) { d.kind = "interval", d.interval_min = 4; }),
         kIntervalRule},
        {"interval 10081", with([](auto& d) { d.kind = "interval", d.interval_min = 10081; }),
         kIntervalRule},
        {"interval -1", with([](auto& d) { d.kind = "interval", d.interval_min = -1; }),
         kIntervalRule},
        {"interval 5", with([](auto& d) { d.kind = "interval", d.interval_min = 5; }),
         std::nullopt},
        {"interval 10080", with([](auto& d) { d.kind = "interval", d.interval_min = 10080; }),
         std::nullopt},
        {"no time", with([](auto& d) { d.time.reset(); }), kTimeRule},
        {"24:00", with([](auto& d) { d.time = "24:00"; }), kTimeRule},
        {"weekly 128", with([](auto& d) { d.kind = "weekly", d.weekdays = 128; }), kWeekdayRule},
        {"weekly negative", with([](auto& d) { d.kind = "weekly", d.weekdays = -2; }),
         kWeekdayRule},
    };
    for (const auto& c : cases) {
        // No zone is set because only the refusal is compared, not the computed next run.
        auto s = validate_schedule(c.draft, utc(2026, 3, 2));
        if (c.refusal) {
            EXPECT_EQ(testing::refusal(s), *c.refusal) << c.what;
        } else {
            EXPECT_TRUE(s) << c.what << ": " << testing::refusal(s);
        }
    }
}

TEST(Rules, BuiltRecordKeepsOnlyWhatItsKindUses) {
    ScopedZone zone("Europe/Berlin");
    const std::int64_t now = utc(2026, 3, 2, 7);  // Monday 08:00 Berlin

    // At 08:00 on Monday the time 07:05 has passed, so the next run is Tuesday 07:05, or 06:05
    // UTC.
    ScheduleDraft weekly = draft("weekly");
    weekly.name = "  Morning news  ";
    weekly.time = "7:5";
    // Bits above the seven days are cut off, 255 becoming 127. That differs from 128, which is
    // refused because no day is left after the cut.
    weekly.weekdays = 255;
    weekly.deliver = json{{"kind", "sms"}, {"chatId", "1"}};
    auto w = validate_schedule(weekly, now).value();
    EXPECT_EQ(w.name, "Morning news");
    EXPECT_EQ(w.time_hhmm, "07:05");
    EXPECT_EQ(w.weekdays, 127);
    EXPECT_EQ(w.interval_min, std::nullopt);
    EXPECT_EQ(*w.deliver, (json{{"kind", "notify"}}));
    EXPECT_EQ(w.created_at, now);
    EXPECT_EQ(w.next_run_at, utc(2026, 3, 3, 6, 5));
    // The draft gives no id, so one of 36 characters is made; the interval draft below shows that
    // a given id is kept.
    EXPECT_EQ(w.id.size(), 36u);
    EXPECT_FALSE(w.last_run_at || w.last_status || w.agent_id || w.kit_id || w.kit_inputs);

    // The draft still carries weekdays, but a daily schedule does not use them, so they are not
    // stored.
    auto d = validate_schedule(draft("daily"), now).value();
    EXPECT_EQ(d.weekdays, std::nullopt);
    EXPECT_EQ(d.next_run_at, utc(2026, 3, 2, 8));  // today at 09:00

    ScheduleDraft interval = draft("interval");
    interval.id = "given";
    interval.enabled = true;
    auto i = validate_schedule(interval, now).value();
    EXPECT_EQ(i.id, "given");
    EXPECT_EQ(i.time_hhmm, std::nullopt);
    EXPECT_EQ(i.weekdays, std::nullopt);
    // Thirty minutes counted from now, 30 * 60 * 1000 ms, and not from a round time of day.
    EXPECT_EQ(i.next_run_at, now + 1'800'000);

    // A disabled schedule is still valid but has no next run.
    interval.enabled = false;
    EXPECT_EQ(validate_schedule(interval, now).value().next_run_at, std::nullopt);
}

// No folder and a blank one both mean none and are accepted. Other paths are trimmed first and
// must then exist, or the check fails with a validation error.
TEST(Rules, Workdir) {
    const auto here = std::filesystem::temp_directory_path();
    EXPECT_EQ(validate_workdir(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(validate_workdir("   ").value(), std::nullopt);
    EXPECT_EQ(validate_workdir("  " + here.string() + " ").value(), here.string());
    auto missing = validate_workdir("/nonexistent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(missing.error().message, kNoSuchFolder);
}

}  // namespace
}  // namespace vantrel::schedule

/*
 * Builds a weekly summary of finished agent tasks and delivers it once for each Friday 18:00 local
 * time. A background loop calls weekly_report_tick, which compares the stored time of the last
 * handled report with the latest due time, marks the week as handled, builds the text and tries a
 * direct chat before falling back to a notification. The report's wording comes from stored
 * strings, with built-in English texts as the fallback. The first line of the report doubles as
 * the notification title, so the title must stay first.
 */
#include "schedule/weekly_report.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/agent_tasks.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "rt/task.hpp"
#include "schedule/local_time.hpp"
#include "schedule/schedules.hpp"
#include "store/sessions.hpp"
#include "store/sql_row.hpp"
#include "util/utf8.hpp"

namespace vantrel::schedule {
namespace {

using nlohmann::json;
using store::detail::with_db;

constexpr std::int64_t kTaskLimit = 5000;
// With fewer finished tasks than this no report is made, however many failed.
constexpr std::size_t kMinDone = 3;
constexpr std::size_t kMaxRuns = 6;
constexpr std::size_t kMaxServices = 5;
constexpr std::string_view kBullet = "\u2022 ";
constexpr std::string_view kMiddleDot = " \u00B7 ";
constexpr std::string_view kTimes = " \u00D7";

// Decides which finished tasks count as messenger requests. An origin that is neither listed here
// nor "cron" or "remote" adds to the finished total but to no origin count.
bool is_bot_origin(std::string_view origin) {
    return origin == "telegram" || origin == "discord" || origin == "slack" || origin == "signal" ||
           origin == "email";
}

// Highest count first, then by name.
std::vector<std::pair<std::string, std::size_t>> ranked(
    const std::map<std::string, std::size_t>& counts) {
    // The map already yields names in ascending order and the stable sort keeps that order among
    // equal counts: a=2, b=5, c=2 comes out as b, a, c. An unstable sort could swap a and c.
    std::vector<std::pair<std::string, std::size_t>> out(counts.begin(), counts.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// A missing, unreadable or non-integer value counts as no earlier report. The signed and unsigned
// cases are split because nlohmann reports unsigned numbers as integers too, and one above
// INT64_MAX would not fit the return type.
std::optional<std::int64_t> stored_last(const core::Core& core) {
    auto v = core::get_setting(core, kWeeklyLastKey);
    if (!v || !*v) return std::nullopt;
    const json& j = **v;
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned() && j.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(j.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace

const std::vector<std::string_view>& report_text_keys() {
    static const std::vector<std::string_view> keys = {"title", "done",   "failed",   "runs",
                                                       "bots",  "remote", "services", "footer"};
    return keys;
}

std::string builtin_report_text(std::string_view key) {
    if (key == "title") return "What your assistant did this week ({{from}} to {{to}})";
    if (key == "done") return "Finished {{n}} tasks";
    if (key == "failed") return "{{n}} failed";
    if (key == "runs") return "Scheduled work: {{list}}";
    if (key == "bots") return "Requests from your messengers: {{n}}";
    if (key == "remote") return std::string("Commands from ") + kSiteHost + ": {{n}}";
    if (key == "services") return "Used: {{list}}";
    if (key == "footer") return "Open Vantrel to see each task.";
    return {};
}

// Overrides apply key by key, so a partly filled object mixes stored and built-in texts. An empty
// stored string is still a string and replaces the built-in one.
std::string report_text(const json& stored, std::string_view key) {
    if (stored.is_object()) {
        auto it = stored.find(std::string(key));
        if (it != stored.end() && it->is_string()) return it->get<std::string>();
    }
    return builtin_report_text(key);
}

bool is_allowed_report_string(std::string_view key, std::string_view text) {
    const auto& keys = report_text_keys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
    // The limit counts characters, not bytes. Invalid UTF-8 is first converted to its lossy form
    // so that it can be counted; an empty lossy string therefore means the original text is used.
    const std::string lossy = util::utf8_valid(text) ? std::string() : util::utf8_lossy(text);
    return util::utf8_count(lossy.empty() ? text : std::string_view(lossy)) <=
           kMaxReportStringChars;
}

std::string fill_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [key, value] : pairs) {
        const std::string mark = "{{" + key + "}}";
        std::size_t pos = 0;
        while ((pos = text.find(mark, pos)) != std::string::npos) {
            text.replace(pos, mark.size(), value);
            // Continuing after the inserted value keeps a value that contains its own mark from
            // being replaced again without end. Pairs are applied in turn, so a later key is still
            // replaced inside a value inserted earlier.
            pos += value.size();
        }
    }
    return text;
}

std::string format_month_day(std::int64_t ms) {
    auto local = to_local(ms);
    if (!local) return {};
    // Pads to two digits, so 7 becomes "07"; it holds for values from 0 to 99, which covers months
    // and days.
    auto two = [](int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
    return two(local->date.month) + "/" + two(local->date.day);
}

// The report is on by default: a missing, unreadable or non-boolean setting counts as enabled, and
// only a stored false turns it off.
bool weekly_report_enabled(const core::Core& core) {
    auto v = core::get_setting(core, kWeeklyEnabledKey);
    if (!v || !*v) return true;
    return !(**v).is_boolean() || (**v).get<bool>();
}

std::optional<std::string> build_weekly_report(const core::Core& core, std::int64_t now) {
    const std::int64_t from = now - kWeekMs;
    auto tasks = with_db(
        core, [&](core::Db& db) { return core::query_agent_tasks(db, from, now, kTaskLimit); });
    if (!tasks) return std::nullopt;
    auto schedules = with_db(core, [](core::Db& db) { return load_schedules(db); });
    // A failed load leaves this list empty, so the report is still made, just without the line
    // that names scheduled work.
    const std::vector<Schedule> all = schedules ? std::move(*schedules) : std::vector<Schedule>{};

    std::size_t done = 0, failed = 0, bots = 0, remote = 0;
    std::map<std::string, std::size_t> runs, services;
    for (const auto& t : *tasks) {
        // Skips tasks that have not ended and those that ended before the window.
        if (!t.ended_at || *t.ended_at < from) continue;
        if (t.status == "error") {
            ++failed;
            // Failed tasks add to their own count only; their origin and services are left out of
            // the other lines.
            continue;
        }
        if (t.status != "done") continue;
        ++done;
        if (t.origin == "cron") {
            auto session =
                with_db(core, [&](core::Db& db) { return store::load_session(db, t.session_id); });
            if (session && *session && (*session)->origin_key) {
                const std::string& key = *(*session)->origin_key;
                // The schedule's id follows the five-character prefix: "cron:abc" gives "abc". A
                // run whose schedule is no longer in the list still counts as finished but isn't
                // named.
                if (key.size() >= 5 && key.starts_with("cron:")) {
                    const std::string id = key.substr(5);
                    for (const auto& s : all)
                        if (s.id == id) {
                            // Counting by name merges schedules that share one into a single
                            // entry.
                            ++runs[s.name];
                            break;
                        }
                }
            }
        } else if (is_bot_origin(t.origin)) {
            ++bots;
        } else if (t.origin == "remote") {
            ++remote;
        }
        for (const auto& name : t.services) ++services[name];
    }
    if (done < kMinDone) return std::nullopt;

    // Starting from null makes report_text use the built-in texts when no strings are stored.
    json stored = json(nullptr);
    if (auto v = core::get_setting(core, kWeeklyStringsKey); v && *v) stored = **v;
    auto text = [&](std::string_view key, std::string_view name, std::string value) {
        return fill_placeholders(report_text(stored, key), {{std::string(name), std::move(value)}});
    };

    std::vector<std::string> lines;
    lines.push_back(
        fill_placeholders(report_text(stored, "title"),
                          {{"from", format_month_day(from)}, {"to", format_month_day(now)}}));
    std::string line = std::string(kBullet) + text("done", "n", std::to_string(done));
    // Failures share the line with the finished count, as in "• Finished 12 tasks · 2 failed".
    if (failed > 0) line += std::string(kMiddleDot) + text("failed", "n", std::to_string(failed));
    lines.push_back(std::move(line));
    if (!runs.empty()) {
        std::string list;
        auto top = ranked(runs);
        // The ranking runs before the cap, so the entries dropped are the lowest ranked ones.
        for (std::size_t i = 0; i < top.size() && i < kMaxRuns; ++i) {
            if (!list.empty()) list += ", ";
            list += top[i].first + std::string(kTimes) + std::to_string(top[i].second);
        }
        lines.push_back(std::string(kBullet) + text("runs", "list", list));
    }
    if (bots > 0) lines.push_back(std::string(kBullet) + text("bots", "n", std::to_string(bots)));
    if (remote > 0)
        lines.push_back(std::string(kBullet) + text("remote", "n", std::to_string(remote)));
    if (!services.empty()) {
        std::string list;
        auto top = ranked(services);
        for (std::size_t i = 0; i < top.size() && i < kMaxServices; ++i) {
            if (!list.empty()) list += ", ";
            list += top[i].first;
        }
        lines.push_back(std::string(kBullet) + text("services", "list", list));
    }
    // An empty line separates the footer from the counts.
    lines.emplace_back();
    lines.push_back(report_text(stored, "footer"));

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Gives the Friday 18:00 of the current Friday-to-Thursday span. On a Friday before 18:00 that
// moment is still ahead, so callers must compare it with now.
std::optional<std::int64_t> weekly_report_due_at(std::int64_t now) {
    auto local = to_local(now);
    if (!local) return std::nullopt;
    const std::int64_t today = days_from_civil(local->date);
    const int monday_based = (weekday_of(today) + 6) % 7;  // Monday 0 ... Sunday 6
    // Days back to Friday, which is 4 when Monday is 0: Friday gives 0, Sunday 6 - 4 = 2, Monday 0
    // + 3 = 3 and Thursday 3 + 3 = 6.
    const int back = monday_based >= 4 ? monday_based - 4 : monday_based + 3;
    auto instants = local_instants(civil_from_days(today - back), 18, 0);
    if (instants.empty()) return std::nullopt;
    return instants.front();
}

// The cheap checks come first, so most of the work is skipped unless a report is owed. From the
// moment the week is stored as handled, a missing report or a failed delivery is not retried until
// the next due time.
void weekly_report_tick(const std::shared_ptr<core::Core>& core, const SchedulePorts& ports,
                        const rt::CancelToken& stop) {
    if (!weekly_report_enabled(*core)) return;
    const auto last = stored_last(*core);
    const std::int64_t now = ports.now();
    auto local = to_local(now);
    if (!local) return;
    if (weekday_of(days_from_civil(local->date)) == 5 && local->hour < 18) return;
    const auto due = weekly_report_due_at(now);
    if (!due || now < *due) return;
    // A report handled on Friday at 18:05 is later than that Friday's due time, so the following
    // ticks stop here until the next Friday at 18:00. With no stored time the report counts as
    // owed.
    if (last && *last >= *due) return;
    // At start-up the bots start beside this loop: a report owed then would find the chat's
    // bot not yet running and go to a notification instead. A quit meanwhile leaves the week
    // owed.
    if (ports.chats.started) {
        (void)ports.chats.started(core, rt::after(kGatewayStartWait), stop);
        if (stop.cancelled()) return;
    }

    // The week counts as handled from here on, whatever follows.
    const std::int64_t handled = ports.now();
    (void)core::upsert_setting(*core, kWeeklyLastKey, json(handled));
    // The window ends at the time read after the wait for the bots, the same instant that was
    // stored as handled. Too few finished tasks end the tick here with the week already marked.
    auto report = build_weekly_report(*core, handled);
    if (!report) return;

    // Reaching the code below means there was no direct chat or the send returned false.
    if (auto chat = latest_direct_chat(core, ports, std::nullopt)) {
        if (ports.chats.send(core, chat->platform, chat->chat_id, *report)) return;
    }
    // The first line becomes the title and the rest the body. Without a line break, substr with
    // npos takes the whole text as the title and the body stays empty.
    const auto cut = report->find('\n');
    const std::string title = report->empty() ? std::string("Vantrel") : report->substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : report->substr(cut + 1);
    ports.notify(title, body);
}

void weekly_report_loop(const std::weak_ptr<core::Core>& weak, const rt::CancelToken& stop,
                        rt::Clock::duration period) {
    // The first deadline is the present moment and the tick comes before the wait, so a report
    // that fell due while the program was closed is checked at start.
    auto deadline = rt::Clock::now();
    while (!stop.cancelled()) {
        {
            // The strong reference lives only inside this block. Holding it across the wait would
            // keep the core alive for a whole period after its owners had let go; once it is gone,
            // the loop ends.
            auto core = weak.lock();
            if (!core) return;
            weekly_report_tick(core, schedule_ports(), stop);
        }
        deadline += period;
        // Adding the period to the old deadline keeps the rhythm free of drift. If a tick overran,
        // the deadline moves up to now: with a period of 10 minutes and a tick of 35, the next
        // tick follows at once, but the missed ones are not run in a burst.
        deadline = std::max(deadline, rt::Clock::now());
        if (stop.wait_until(deadline)) return;
    }
}

void start_weekly_report_loop(const std::shared_ptr<core::Core>& core, rt::CancelToken stop) {
    std::weak_ptr<core::Core> weak = core;
    // The task captures the weak pointer, not the shared one, so a running loop does not by itself
    // keep the core alive.
    rt::spawn("weekly-report", [weak, stop = std::move(stop)] { weekly_report_loop(weak, stop); });
}

}  // namespace vantrel::schedule

/*
 * Finds due schedules, runs each on its own task and hands the answer to a chat or a notification.
 * cron_tick stores the next time and spawns the job; run_schedule_job then creates a conversation,
 * runs the turn in it, records the outcome and delivers the text. Outside services are reached
 * through a set of ports kept in one process-wide state behind a shared mutex. Callers get a copy
 * of the ports, so a job works with the same set from start to end. Database work goes through
 * separate with_db calls, and the turn itself runs outside them.
 */
#include "schedule/schedule_runs.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/database.hpp"
#include "platform/notify.hpp"
#include "rt/task.hpp"
#include "schedule/kits.hpp"
#include "schedule/local_time.hpp"
#include "schedule/schedule_rules.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "store/sql_row.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::schedule {

using store::detail::with_db;

namespace {

constexpr std::int64_t kRecentRunsMs = 86'400'000;

Result<std::vector<BotChat>> list_gateway_chats(core::Db& db) {
    return core::sql_call([&] {
        store::detail::StatementScope st(db.prepared(
            "SELECT platform, chat_id, title, last_seen, is_direct FROM gateway_chats ORDER BY "
            "last_seen DESC"));
        std::vector<BotChat> out;
        while (st->executeStep()) {
            std::optional<bool> direct;
            // NULL stays "not known" rather than false: latest_direct_chat then decides by looking
            // for a direct conversation instead of skipping the chat.
            if (!st->getColumn(4).isNull()) direct = store::detail::col_int(*st, 4) != 0;
            out.push_back({store::detail::col_text(*st, 0), store::detail::col_text(*st, 1),
                           store::detail::col_text(*st, 2), store::detail::col_int(*st, 3),
                           direct});
        }
        return out;
    });
}

Result<bool> is_chat_paired(core::Db& db, std::string_view platform, std::string_view chat_id) {
    return core::sql_call([&] {
        store::detail::StatementScope st(
            db.prepared("SELECT COUNT(*) FROM gateway_chats WHERE platform = ?1 AND chat_id = ?2"));
        st->bind(1, std::string(platform));
        st->bind(2, std::string(chat_id));
        // COUNT(*) yields one row even when nothing matches, so column 0 can be read without
        // checking for a row.
        st->executeStep();
        return st->getColumn(0).getInt64() > 0;
    });
}

SchedulePorts defaults() {
    SchedulePorts p;
    p.run = [](const std::shared_ptr<core::Core>& core, run::RunMessageRequest request) {
        return run::run_agent_message(core, std::move(request));
    };
    p.chats.list_chats = list_gateway_chats;
    p.chats.is_paired = is_chat_paired;
    p.chats.send = [](const std::shared_ptr<core::Core>&, const std::string&, const std::string&,
                      const std::string&) -> std::expected<void, std::string> {
        // Until set_schedule_ports supplies a sender, each chat delivery fails here and
        // run_schedule_job falls back to a notification.
        return std::unexpected(kChatsNotBuilt);
    };
    p.notify = [](const std::string& title, const std::string& body) {
        (void)platform::notify({title, body, ""});
    };
    p.kit_prompt = kit_run_prompt;
    p.now = [] { return util::now_ms(); };
    return p;
}

struct PortState {
    std::shared_mutex mu;
    SchedulePorts ports = defaults();  // guarded by mu
};

PortState& port_state() {
    // Built on first use, and the language makes that initialisation thread-safe.
    static PortState s;
    return s;
}

template <typename F>
void keep(F& into, F& from) {
    // An empty std::function is skipped, so a caller may replace one port and leave the rest in
    // force.
    if (from) into = std::move(from);
}

// The conversation a chat gateway keeps for a direct chat.
std::string direct_chat_key(std::string_view platform, std::string_view chat_id) {
    // For platform "telegram" and chat "42" this gives "agent:main:telegram:dm:42". It has to
    // match the origin key of the stored session exactly, or the lookups by key find nothing.
    return "agent:main:" + std::string(platform) + ":dm:" + std::string(chat_id);
}

// Without a chat id the most recently seen chat of the platform is taken, but only a direct
// one: a group chat of the platform may be read by others.
std::optional<std::string> pick_chat(const std::shared_ptr<core::Core>& core,
                                     const SchedulePorts& ports, const std::string& platform) {
    auto chat = latest_direct_chat(core, ports, platform);
    if (!chat) return std::nullopt;
    return chat->chat_id;
}

// Sends to the schedule's chat; false when the answer must go to a notification instead.
bool deliver_to_chat(const std::shared_ptr<core::Core>& core, const SchedulePorts& ports,
                     const Schedule& s, const std::string& text) {
    // A false return before the send means nothing has gone out, so the caller can notify without
    // the user getting the answer twice.
    const nlohmann::json& d = *s.deliver;
    if (!d.is_object()) return false;
    auto kind = d.find("kind");
    if (kind == d.end() || !kind->is_string()) return false;
    const std::string platform = kind->get<std::string>();
    if (!is_chat_platform(platform)) return false;

    std::optional<std::string> chat_id;
    auto given = d.find("chatId");
    // A chatId that is not a string, such as a number, is treated as absent and a chat is picked.
    if (given != d.end() && given->is_string()) {
        chat_id = given->get<std::string>();
    } else {
        chat_id = pick_chat(core, ports, platform);
    }
    if (!chat_id) return false;
    auto paired =
        with_db(*core, [&](core::Db& db) { return ports.chats.is_paired(db, platform, *chat_id); });
    // Checked for a given and a picked chat alike. A failed query counts as not paired, so the
    // answer stays off the chat.
    if (!paired || !*paired) return false;

    const std::string message = kRunTitlePrefix + s.name + "\n\n" + text;
    // The send comes before the insert, so the conversation only records messages the gateway
    // accepted.
    if (!ports.chats.send(core, platform, *chat_id, message)) return false;
    (void)with_db(*core, [&](core::Db& db) -> Status {
        auto session =
            VTRY(store::find_session_by_origin_key(db, direct_chat_key(platform, *chat_id)));
        if (session)
            VTRY(store::insert_message(db, session->id, "assistant", message, std::nullopt));
        return {};
    });
    // Still true when storing the message failed or no conversation exists: the chat has the text
    // already, and false would add a notification.
    return true;
}

std::string prompt_for(const std::shared_ptr<core::Core>& core, const SchedulePorts& ports,
                       const Schedule& s, std::int64_t now) {
    if (!s.kit_id) return s.prompt;
    // If the schedules cannot be read, the kit prompt is still built, with an empty list of recent
    // runs.
    auto all = with_db(*core, [](core::Db& db) { return load_schedules(db); });
    KitRunContext context;
    context.today = format_local_day(now);
    context.recent_runs = recent_run_lines(
        all ? std::span<const Schedule>(*all) : std::span<const Schedule>(), s.id, now);
    // A kit that gives no prompt falls back to the text stored with the schedule.
    return ports.kit_prompt(s, context).value_or(s.prompt);
}

}  // namespace

std::optional<BotChat> latest_direct_chat(const std::shared_ptr<core::Core>& core,
                                          const SchedulePorts& ports,
                                          std::optional<std::string_view> platform) {
    auto chats = with_db(*core, [&](core::Db& db) { return ports.chats.list_chats(db); });
    if (!chats) return std::nullopt;
    // The first match wins, so this relies on list_chats returning the newest seen chat first.
    for (const auto& chat : *chats) {
        if (platform && chat.platform != *platform) continue;
        if (chat.is_direct) {
            if (*chat.is_direct) return chat;
            // A chat known to be a group is passed over without the conversation lookup below,
            // which is meant for unknown ones.
            continue;
        }
        auto session = with_db(*core, [&](core::Db& db) {
            return store::find_session_by_origin_key(db,
                                                     direct_chat_key(chat.platform, chat.chat_id));
        });
        // Both layers matter: the lookup must succeed and must have found a session. A failed
        // lookup leaves the chat out.
        if (session && *session) return chat;
    }
    return std::nullopt;
}

SchedulePorts schedule_ports() {
    auto& s = port_state();
    std::shared_lock lock(s.mu);
    // Copied while the lock is held, so a later set or reset does not touch the ports of a run
    // under way.
    return s.ports;
}

void set_schedule_ports(SchedulePorts p) {
    auto& s = port_state();
    std::unique_lock lock(s.mu);
    auto& cur = s.ports;
    // A member added to SchedulePorts or ChatPort needs a line here, or setting it has no effect.
    keep(cur.run, p.run);
    keep(cur.chats.list_chats, p.chats.list_chats);
    keep(cur.chats.is_paired, p.chats.is_paired);
    keep(cur.chats.send, p.chats.send);
    keep(cur.chats.started, p.chats.started);
    keep(cur.notify, p.notify);
    keep(cur.kit_prompt, p.kit_prompt);
    keep(cur.now, p.now);
}

void reset_schedule_ports() {
    auto& s = port_state();
    std::unique_lock lock(s.mu);
    s.ports = defaults();
}

const BotChat* find_chat(std::span<const BotChat> chats, std::string_view platform) {
    for (const auto& c : chats)
        if (c.platform == platform) return &c;
    return nullptr;
}

std::string recent_run_lines(std::span<const Schedule> schedules, std::string_view running_id,
                             std::int64_t now) {
    std::vector<const Schedule*> recent;
    for (const auto& s : schedules) {
        if (s.id == running_id || !s.last_run_at) continue;
        // A run exactly 24 hours old is still listed; one a millisecond older is not.
        if (*s.last_run_at < now - kRecentRunsMs) continue;
        recent.push_back(&s);
    }
    // Stable, so schedules with the same run time keep the order they were passed in.
    std::stable_sort(recent.begin(), recent.end(), [](const Schedule* a, const Schedule* b) {
        return *a->last_run_at < *b->last_run_at;
    });
    std::string out;
    for (const Schedule* s : recent) {
        if (!out.empty()) out += '\n';
        std::string name = s->name;
        // A line break in a name would split its entry, and the list holds one run per line.
        std::replace(name.begin(), name.end(), '\n', ' ');
        // Whatever is not "ok" reads as failed, a missing status included.
        out += "- " + name + ": " + (s->last_status == "ok" ? "finished" : "failed");
    }
    return out;
}

std::string delivery_text(const Result<std::string>& outcome) {
    const std::string& text = outcome ? *outcome : outcome.error().message;
    // Tested on the trimmed text, but the text is passed on untrimmed. An error with a blank
    // message also becomes the placeholder.
    if (util::trim(text).empty()) return kNoOutput;
    return std::string(util::utf8_cut_chars(text, kMaxChatChars));
}

std::optional<std::string> run_schedule_job(const std::shared_ptr<core::Core>& core,
                                            const std::string& id, const SchedulePorts& ports) {
    auto loaded = with_db(*core, [&](core::Db& db) { return get_schedule(db, id); });
    if (!loaded) return loaded.error().message;
    if (!*loaded) return kScheduleNotFound;
    // Refers into the loaded copy, so the run, the title and the delivery use the schedule as it
    // was at the start, even if it is edited meanwhile.
    const Schedule& s = **loaded;
    // One reading serves the conversation's times, the kit prompt's day and the recorded run time,
    // so they agree however long the turn takes.
    const std::int64_t started = ports.now();

    store::Session session;
    session.id = util::uuid_v4();
    session.title = kRunTitlePrefix + s.name;
    session.engine = s.engine;
    session.workdir = s.workdir;
    session.origin = "cron";
    // The same for each run of this schedule, while the session id is new every time.
    session.origin_key = "cron:" + s.id;
    session.permission_mode = "acceptEdits";
    session.created_at = session.updated_at = started;
    session.agent_id = s.agent_id;
    // The request below names the conversation only by id, so the row is stored first. On failure
    // the job stops here, with no run recorded and nothing delivered.
    if (auto st = with_db(*core, [&](core::Db& db) { return store::insert_session(db, session); });
        !st)
        return st.error().message;

    run::RunMessageRequest request;
    request.session_id = session.id;
    request.prompt = prompt_for(core, ports, s, started);
    request.attended = false;
    const Result<std::string> outcome = ports.run(core, std::move(request));

    // The run may have renamed its conversation.
    (void)with_db(*core, [&](core::Db& db) -> Status {
        // Loaded afresh because the turn may have changed other fields; writing the local session
        // back would undo them. Only the title is put back, and a conversation deleted meanwhile
        // is left alone.
        auto stored = VTRY(store::load_session(db, session.id));
        if (!stored) return {};
        stored->title = session.title;
        return store::update_session(db, *stored);
    });
    // Only the outcome is written: a schedule deleted or edited during the run stays so.
    (void)with_db(*core, [&](core::Db& db) {
        return record_schedule_run(db, s.id, started, outcome ? "ok" : "error");
    });

    const std::string text = delivery_text(outcome);
    // Delivery follows the recording, and a failed turn is delivered too, with its error message
    // as the text. A notification carries at most 240 characters of it.
    if (!deliver_to_chat(core, ports, s, text))
        ports.notify(s.name, std::string(util::utf8_cut_chars(text, kMaxNotifyChars)));
    if (!outcome) return outcome.error().message;
    return std::nullopt;
}

void start_schedule_job(const std::shared_ptr<core::Core>& core, std::string id,
                        SchedulePorts ports) {
    // The task owns copies of the Core pointer, id and ports, so Core stays alive until the run
    // ends, unlike in the loop.
    rt::spawn("schedule-run", [core, id = std::move(id), ports = std::move(ports)] {
        (void)run_schedule_job(core, id, ports);
    });
}

void cron_tick(const std::shared_ptr<core::Core>& core, const SchedulePorts& ports) {
    auto schedules = with_db(*core, [](core::Db& db) { return load_schedules(db); });
    if (!schedules) return;
    // Read once, so all schedules in this tick are judged against the same instant.
    const std::int64_t now = ports.now();
    for (const Schedule& s : *schedules) {
        if (!s.enabled) continue;
        if (s.next_run_at && *s.next_run_at > now) continue;
        // Counted from now, not from the planned time: a 60-minute schedule due at 10:00 and seen
        // at 10:00:20 is next due at 11:00:20. One overdue by days therefore runs once, not once
        // per missed interval.
        const auto next = next_run_at(s, now);
        // The next time is stored before the run starts, so quitting mid-run never repeats it.
        (void)with_db(*core, [&](core::Db& db) { return set_next_run(db, s.id, next); });
        // Tests the copy loaded before the update: a schedule that had no next time has just been
        // given one and waits for it instead of running now.
        if (s.next_run_at) start_schedule_job(core, s.id, ports);
    }
}

void cron_loop(const std::weak_ptr<core::Core>& weak, const rt::CancelToken& stop,
               rt::Clock::duration period) {
    // Steady-clock deadlines: a late tick is followed by the missed ones at once, and the
    // first tick after a suspend comes within one period.
    auto deadline = rt::Clock::now();
    while (!stop.cancelled()) {
        {
            auto core = weak.lock();
            if (!core) return;
            // The ports are fetched on each tick, so replaced ones take effect from the next tick
            // on.
            cron_tick(core, schedule_ports());
        }
        // Adds to the old deadline, not to the current time. With a 30 s period and a first tick
        // lasting 70 s, the deadlines at 30 and 60 have passed, so two ticks follow at once and
        // the next waits until 90.
        deadline += period;
        if (stop.wait_until(deadline)) return;
    }
}

void start_cron_loop(const std::shared_ptr<core::Core>& core, rt::CancelToken stop) {
    // The task captures only the weak pointer; a shared one would keep Core alive for as long as
    // the loop runs.
    std::weak_ptr<core::Core> weak = core;
    rt::spawn("cron", [weak, stop = std::move(stop)] { cron_loop(weak, stop); });
}

}  // namespace vantrel::schedule

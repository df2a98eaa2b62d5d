// The scheduler loop and the run of one schedule: each due schedule runs as an unattended
// turn in a new "⏰ <name>" conversation, its outcome is recorded on the schedule and its
// answer goes to a paired chat or into a desktop notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rt/cancel.hpp"
#include "run/run_message.hpp"
#include "schedule/schedules.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
struct Db;
}  // namespace vantrel::core

namespace vantrel::schedule {

inline constexpr const char* kScheduleNotFound = "Scheduled task not found";
inline constexpr const char* kNoOutput = "(no output)";
inline constexpr const char* kChatsNotBuilt = "Chat gateways are not available in this build";
inline constexpr const char* kRunTitlePrefix = "\u23F0 ";
inline constexpr std::size_t kMaxChatChars = 3500;
inline constexpr std::size_t kMaxNotifyChars = 240;
inline constexpr std::chrono::seconds kCronPeriod{30};

// A row of gateway_chats: a chat the bots have seen.
struct BotChat {
    std::string platform;
    std::string chat_id;
    std::string title;
    std::int64_t last_seen = 0;
    // A one-to-one chat by its platform's own word (recorded when the chat was seen); none
    // when not known, as for a chat brought back from a bundle.
    std::optional<bool> is_direct;
};

// What a run uses of the chat gateways.
struct ChatPort {
    // Newest seen first.
    std::function<Result<std::vector<BotChat>>(core::Db&)> list_chats;
    std::function<Result<bool>(core::Db&, std::string_view platform, std::string_view chat_id)>
        is_paired;
    // Nothing, or the gateway's error text.
    std::function<std::expected<void, std::string>(
        const std::shared_ptr<core::Core>&, const std::string& platform, const std::string& chat_id,
        const std::string& text)>
        send;
    // Waits until the gateways that start with the program have started (each running or
    // given up), at most until the deadline; false at the deadline or on the token. Unset:
    // nothing to wait for.
    std::function<bool(const std::shared_ptr<core::Core>&, rt::Deadline, const rt::CancelToken&)>
        started;
};

// The context a kit schedule's prompt is rebuilt with.
struct KitRunContext {
    std::string today;        // "Monday, 2026-03-02"
    std::string recent_runs;  // recent_run_lines
};

// The seams of a run, each with the real service as its default.
struct SchedulePorts {
    // The unattended turn (default: run::run_agent_message).
    std::function<Result<std::string>(const std::shared_ptr<core::Core>&, run::RunMessageRequest)>
        run;
    ChatPort chats;  // default: the gateway_chats table; sending is the chat gateways' own
    std::function<void(const std::string& title, const std::string& body)> notify;
    // A kit schedule's prompt; none when its kit is not built in (default: kit_run_prompt).
    std::function<std::optional<std::string>(const Schedule&, const KitRunContext&)> kit_prompt;
    std::function<std::int64_t()> now;  // wall clock, ms
};

// A copy of the ports in force.
SchedulePorts schedule_ports();
// Replaces the ports; members left empty keep their current value.
void set_schedule_ports(SchedulePorts ports);
// Back to the defaults (tests).
void reset_schedule_ports();

// One run of the schedule with this id, enabled or not: nothing, or why it ended early or
// failed.
std::optional<std::string> run_schedule_job(const std::shared_ptr<core::Core>& core,
                                            const std::string& id, const SchedulePorts& ports);
// The same on a task of its own; the outcome is dropped.
void start_schedule_job(const std::shared_ptr<core::Core>& core, std::string id,
                        SchedulePorts ports);

// One look at the schedules: a missing next time is stored, a due schedule gets its next time
// stored and then a run task.
void cron_tick(const std::shared_ptr<core::Core>& core, const SchedulePorts& ports);
// Ticks at once and then every period (missed ticks come back to back) until the token is
// cancelled or Core is gone. Blocks.
void cron_loop(const std::weak_ptr<core::Core>& core, const rt::CancelToken& stop,
               rt::Clock::duration period = kCronPeriod);
// cron_loop on a task of its own.
void start_cron_loop(const std::shared_ptr<core::Core>& core, rt::CancelToken stop);

// The first chat of that platform (exact), or null.
const BotChat* find_chat(std::span<const BotChat> chats, std::string_view platform);
// The most recently seen direct chat (of the platform, when given): a group chat may be read
// by other people. A chat whose kind is not known counts as direct when the bot keeps a
// direct conversation with it. None when there is none or the chats cannot be read.
std::optional<BotChat> latest_direct_chat(const std::shared_ptr<core::Core>& core,
                                          const SchedulePorts& ports,
                                          std::optional<std::string_view> platform);
// "- <name>: finished|failed" for the other schedules that ran in the last 24 hours, oldest
// first, one per line.
std::string recent_run_lines(std::span<const Schedule> schedules, std::string_view running_id,
                             std::int64_t now);
// The answer, or the error's message; "(no output)" when blank, else its first 3500
// characters.
std::string delivery_text(const Result<std::string>& outcome);

}  // namespace vantrel::schedule

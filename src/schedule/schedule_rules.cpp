/*
 * Turns a draft into a complete schedule and works out when a schedule runs next.
 * validate_schedule checks the fields in a fixed order, stops at the first broken rule, and stores
 * times and day masks in one normal form. next_run_at reads that form back, but checks it again
 * and gives none for a record it cannot plan. Nothing here keeps state: the current time is passed
 * in.
 */
#include "schedule/schedule_rules.hpp"

#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/provider_table.hpp"
#include "schedule/local_time.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::schedule {
namespace {

// The index is the bit number and matches weekday_of: "mon" is index 1, so Monday is bit 1, value
// 2.
constexpr std::array<std::string_view, 7> kDayPrefixes = {"sun", "mon", "tue", "wed",
                                                          "thu", "fri", "sat"};
constexpr std::array<std::string_view, 5> kChatPlatforms = {"telegram", "discord", "slack",
                                                            "signal", "email"};
constexpr std::int64_t kMinuteMs = 60'000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One or two ASCII digits at pos; none when there are none.
std::optional<int> read_number(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || !is_digit(s[pos])) return std::nullopt;
    int v = s[pos++] - '0';
    // A third digit is left unread, so "123" gives 12 and the caller fails on the 3.
    if (pos < s.size() && is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
    return v;
}

void skip_white(std::string_view s, std::size_t& pos) {
    while (pos < s.size()) {
        // Decoding moves a copy, so pos stays in front of the first character that is not blank.
        std::size_t next = pos;
        if (!util::is_white_space(util::utf8_next(s, next))) return;
        pos = next;
    }
}

std::int64_t mask_of(std::int64_t weekdays) {
    // A negative number has high bits set, and -1 & 127 would come out as every day; it counts as
    // no day instead. Bits above Saturday are dropped, so 128 gives 0.
    return weekdays < 0 ? 0 : (weekdays & kEveryDay);
}

}  // namespace

std::optional<TimeOfDay> parse_hhmm(std::string_view text) {
    const std::string_view s = util::trim(text);
    std::size_t pos = 0;
    auto hour = read_number(s, pos);
    // The colon must follow the hour directly; blanks are skipped only after it. " 7: 5 " is
    // trimmed and gives 7:05, while "7 :05" fails here.
    if (!hour || pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    skip_white(s, pos);
    auto minute = read_number(s, pos);
    if (!minute || pos != s.size()) return std::nullopt;
    if (*hour > 23 || *minute > 59) return std::nullopt;
    return TimeOfDay{*hour, *minute};
}

std::string format_hhmm(TimeOfDay t) {
    std::string out(5, '0');
    // One character per digit, so this needs an hour and minute already in range, as parse_hhmm
    // ensures.
    out[0] = static_cast<char>('0' + t.hour / 10);
    out[1] = static_cast<char>('0' + t.hour % 10);
    out[2] = ':';
    out[3] = static_cast<char>('0' + t.minute / 10);
    out[4] = static_cast<char>('0' + t.minute % 10);
    return out;
}

std::int64_t weekday_mask(std::span<const std::string> names) {
    std::int64_t mask = 0;
    for (const auto& name : names) {
        const std::string lower = util::to_lower(util::trim(name));
        for (std::size_t bit = 0; bit < kDayPrefixes.size(); ++bit) {
            if (std::string_view(lower).starts_with(kDayPrefixes[bit])) {
                // Bits are or-ed, so a repeated day changes nothing: "Monday", "fri" and "mon"
                // give 2 + 32 = 34.
                mask |= std::int64_t{1} << bit;
                break;
            }
        }
    }
    return mask;
}

bool is_chat_platform(std::string_view kind) {
    for (auto p : kChatPlatforms)
        if (p == kind) return true;
    return false;
}

store::JsonValue normalize_deliver(const store::JsonValue& deliver) {
    const nlohmann::json& d = *deliver;
    if (d.is_object()) {
        auto kind = d.find("kind");
        if (kind != d.end() && kind->is_string()) {
            const auto& k = kind->get_ref<const std::string&>();
            // The whole object is returned, so further fields such as the chatId read at delivery
            // survive.
            if (k == "notify" || is_chat_platform(k)) return deliver;
        }
    }
    return nlohmann::json{{"kind", "notify"}};
}

std::expected<Schedule, std::string> validate_schedule(const ScheduleDraft& draft,
                                                       std::int64_t now) {
    const std::string_view name = util::trim(draft.name);
    // The limit counts characters of the trimmed name, not bytes.
    if (name.empty() || util::utf8_count(name) > kMaxNameChars) return std::unexpected(kNameRule);
    const std::string_view prompt = util::trim(draft.prompt);
    if (prompt.empty() || util::utf8_count(prompt) > kMaxPromptChars)
        return std::unexpected(kPromptRule);
    if (!core::is_known_engine(draft.engine)) return std::unexpected(kUnknownEngine);

    Schedule s;
    s.kind = draft.kind;
    if (draft.kind == "interval") {
        if (!draft.interval_min) return std::unexpected(kIntervalRequired);
        if (*draft.interval_min < kMinIntervalMin || *draft.interval_min > kMaxIntervalMin)
            return std::unexpected(kIntervalRule);
        s.interval_min = draft.interval_min;
    } else if (draft.kind == "daily" || draft.kind == "weekly") {
        auto time = draft.time ? parse_hhmm(*draft.time) : std::nullopt;
        if (!time) return std::unexpected(kTimeRule);
        // Stored in the padded form whatever was typed: "7:5" becomes "07:05".
        s.time_hhmm = format_hhmm(*time);
        if (draft.kind == "weekly") {
            const std::int64_t mask = mask_of(draft.weekdays);
            if (mask == 0) return std::unexpected(kWeekdayRule);
            s.weekdays = mask;
        }
    } else {
        return std::unexpected(kKindRule);
    }

    s.id = draft.id ? *draft.id : util::uuid_v4();
    s.name = std::string(name);
    s.prompt = std::string(prompt);
    s.engine = draft.engine;
    s.workdir = draft.workdir;
    s.deliver = normalize_deliver(draft.deliver);
    s.enabled = draft.enabled;
    s.created_at = now;
    // Comes last because next_run_at reads the kind, interval, time and days set above. A disabled
    // schedule gets no next time.
    if (s.enabled) s.next_run_at = next_run_at(s, now);
    return s;
}

std::optional<std::int64_t> next_run_at(const Schedule& s, std::int64_t now) {
    if (s.kind == "interval") {
        if (!s.interval_min) return std::nullopt;
        // A stored interval below the minimum is raised: 1 minute still waits 5, which is 300000
        // ms.
        return now + std::max(*s.interval_min, kMinIntervalMin) * kMinuteMs;
    }
    std::int64_t days = kEveryDay;
    if (s.kind == "weekly") {
        if (!s.weekdays) return std::nullopt;
        days = mask_of(*s.weekdays);
    } else if (s.kind != "daily") {
        return std::nullopt;
    }
    if (days == 0 || !s.time_hhmm) return std::nullopt;
    auto time = parse_hhmm(*s.time_hhmm);
    if (!time) return std::nullopt;
    auto today = to_local(now);
    if (!today) return std::nullopt;

    const std::int64_t first = days_from_civil(today->date);
    // Offset 7 is today's weekday again. With only Monday set at 08:00 and now Monday 10:00,
    // offset 0 is already past, offsets 1 to 6 are not in the mask, and offset 7 gives next
    // Monday.
    for (std::int64_t offset = 0; offset <= 7; ++offset) {
        const std::int64_t day = first + offset;
        if (!(days & (std::int64_t{1} << weekday_of(day)))) continue;
        auto instants = local_instants(civil_from_days(day), time->hour, time->minute);
        if (instants.empty()) continue;  // the clock jumps over this time today
        // Only the earlier of two repeated times is looked at, so a schedule does not run twice
        // when the clock falls back; once that one has passed, the search moves on to a later day.
        if (instants.front() > now) return instants.front();
    }
    return std::nullopt;
}

Result<std::optional<std::string>> validate_workdir(const std::optional<std::string>& dir) {
    if (!dir) return std::optional<std::string>();
    std::string trimmed(util::trim(*dir));
    if (trimmed.empty()) return std::optional<std::string>();
    std::error_code ec;
    // With the error code this overload reports a failed lookup as false instead of throwing, so
    // an unreadable path is refused like a missing one.
    if (!std::filesystem::is_directory(trimmed, ec))
        return fail(AppError::validation(kNoSuchFolder));
    return std::optional<std::string>(std::move(trimmed));
}

}  // namespace vantrel::schedule

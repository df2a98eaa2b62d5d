/*
 * Decides which CLI accounts can be used and in what order, and reads a CLI's failure text for its
 * kind and for the time a usage limit ends. Accounts that are off, not set up or under a sign-in
 * failure mark are left out of the order; limited ones stay in it, at the end. Marks are read
 * afresh from core on each question, so an answer holds for that moment. Instants and durations
 * are in milliseconds, apart from the epoch seconds found in messages.
 */
#include "cli/accounts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

// Both phrase lists are searched for in lowercased text, so an entry with a capital letter would
// never match.
constexpr std::array<std::string_view, 8> kLimitPhrases = {
    "usage limit", "limit reached", "hit your limit",     "rate limit",
    "usage_limit", "quota",         "out of extra usage", "429"};
constexpr std::array<std::string_view, 6> kAuthPhrases = {"authenticate", "oauth",      "login",
                                                          "log in",       "not logged", "401"};

// The end is exclusive: a mark that ends at this very millisecond is over.
bool in_force(const std::optional<std::int64_t>& until) {
    return until && util::now_ms() < *until;
}

// The error_code overload does not throw; a path that cannot be examined counts as no directory.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<std::int64_t> parse_i64(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::int64_t v = 0;
    // from_chars takes a '-' but no '+', hence the strip above. The whole word must be a number:
    // "5m" gives none, and so does a value too large for 64 bits.
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc{} || ptr != word.data() + word.size()) return std::nullopt;
    return v;
}

// Milliseconds of a unit word of a "try again in ..." text, or none.
std::optional<std::int64_t> unit_ms(std::string_view w) {
    while (!w.empty() && (w.back() == '.' || w.back() == ';')) w.remove_suffix(1);
    // Longer words match by their beginning, so "minutes" and "mins" both count as "min";
    // one-letter units must match exactly.
    auto starts = [&](std::string_view p, std::size_t min_len) {
        return w.size() >= min_len && w.starts_with(p);
    };
    if (starts("day", 3)) return 86'400'000;
    if (w == "hrs" || starts("hour", 4) || w == "hr" || w == "h") return 3'600'000;
    if (starts("min", 3) || w == "m") return 60'000;
    if (starts("sec", 3) || w == "s") return 1'000;
    return std::nullopt;
}

// Words split at Unicode white space and at commas, empty ones dropped.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string cur;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // utf8_next moves i past the character, so start to i spans all its bytes.
        const char32_t cp = util::utf8_next(text, i);
        if (cp == U',' || util::is_white_space(cp)) {
            if (!cur.empty()) words.push_back(std::move(cur));
            // A moved-from string has no specified content; the clear makes it empty for the next
            // word.
            cur.clear();
            continue;
        }
        cur.append(text.substr(start, i - start));
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

std::optional<std::int64_t> reset_at_detail(const AppError& e, std::int64_t now) {
    if (!e.details || !e.details->is_object()) return std::nullopt;
    auto it = e.details->find("resetAt");
    if (it == e.details->end() || !it->is_number_integer()) return std::nullopt;
    // An unsigned number above the signed maximum has no int64_t form, so it is turned down before
    // the conversion.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto v = it->get<std::int64_t>();
    // A time already reached gives none, which lets cli_limit_until go on to the message text.
    if (v <= now) return std::nullopt;
    return v;
}

std::optional<std::int64_t> epoch_after_bar(std::string_view message, std::int64_t now) {
    const auto bar = message.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    std::string_view rest = message.substr(bar + 1);
    // Keeps what lies before a second bar, or everything when there is none: "limit|1700000000|x"
    // leaves "1700000000", which becomes 1700000000000 ms.
    rest = rest.substr(0, rest.find('|'));
    rest = util::trim(rest);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    auto n = parse_i64(rest.substr(0, digits));
    std::int64_t t = 0;
    if (!n || __builtin_mul_overflow(*n, std::int64_t{1000}, &t)) return std::nullopt;
    // Only a time after now and less than 8 days ahead is believed. A number already in
    // milliseconds, multiplied by 1000 again, lands far beyond that and is dropped.
    if (now < t && t < now + kLongestLimitMs) return t;
    return std::nullopt;
}

// Adds up number and unit pairs after the first " in ". "Try again in 1 hour and 30 minutes."
// gives 3,600,000 + 1,800,000 = 5,400,000 ms from now.
std::int64_t duration_after_in(std::string_view message, std::int64_t now) {
    const std::string lower = util::to_lower(util::utf8_lossy(message));
    const auto in = lower.find(" in ");
    if (in == std::string::npos) return now + kDefaultLimitMs;
    const auto words = split_words(std::string_view(lower).substr(in + 4));
    std::int64_t total = 0;
    std::size_t i = 0;
    while (i + 1 < words.size()) {
        auto n = parse_i64(words[i]);
        if (!n) break;
        auto unit = unit_ms(words[i + 1]);
        // The pairs read so far still count: "in 2 hours or so" stops at "or" with 7,200,000 ms.
        if (!unit) break;
        std::int64_t part = 0;
        // On overflow the builtins store a wrapped value, so part and total are replaced by the
        // nearest limit of the type.
        if (__builtin_mul_overflow(*n, *unit, &part))
            part = *n < 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
        if (__builtin_add_overflow(total, part, &total))
            total = part < 0 ? std::numeric_limits<std::int64_t>::min()
                             : std::numeric_limits<std::int64_t>::max();
        i += 2;
        if (i < words.size() && words[i] == "and") ++i;
    }
    // Capped before now is added, so a huge total cannot overflow the sum: "in 30 days" becomes 8
    // days. A zero or negative total falls to the default below.
    if (total >= 1) return now + std::min(total, kLongestLimitMs);
    return now + kDefaultLimitMs;
}

}  // namespace

std::optional<fs::path> cli_account_home(const fs::path& data_dir,
                                         const core::CliAccount& account) {
    if (account.id == "default") return std::nullopt;
    return core::cli_account_home(data_dir, account.cli, account.id);
}

std::string cli_account_display_name(const core::CliAccount& account) {
    auto label = util::trim(account.label);
    if (!label.empty()) return std::string(label);
    if (account.id == "default") return "Default";
    return account.id;
}

std::optional<std::string> cli_account_state_text(const core::CliAccount& account,
                                                  const fs::path& data_dir) {
    // The first reason that applies is the one told. The default account has no home here, so it
    // is never "never signed in". A usage limit is no reason at all: such an account gives none.
    if (!account.enabled) return "turned off";
    if (auto home = cli_account_home(data_dir, account); home && !is_dir(*home))
        return "never signed in";
    if (cli_auth_failure_until(account)) return "sign-in failed recently";
    return std::nullopt;
}

LimitState cli_account_limited(const core::CliAccount& account) {
    const auto marks = core::read_cli_marks(account.cli, account.id);
    if (!in_force(marks.limit_until)) return {};
    return {true, *marks.limit_until};
}

std::optional<std::int64_t> cli_auth_failure_until(const core::CliAccount& account) {
    const auto marks = core::read_cli_marks(account.cli, account.id);
    if (!in_force(marks.auth_until)) return std::nullopt;
    return marks.auth_until;
}

std::vector<core::CliAccount> order_cli_accounts(const std::vector<core::CliAccount>& accounts,
                                                 std::string_view cli, const fs::path& data_dir) {
    std::vector<core::CliAccount> free;
    std::vector<std::pair<std::int64_t, core::CliAccount>> limited;
    for (const auto& a : accounts) {
        if (a.cli != cli || cli_account_state_text(a, data_dir)) continue;
        const auto limit = cli_account_limited(a);
        if (limit.in_force)
            limited.emplace_back(limit.until, a);
        else
            free.push_back(a);
    }
    // Stable, so accounts whose marks end together keep list order. With A limited until 200, B
    // free and C limited until 100, the result is B, C, A.
    std::stable_sort(limited.begin(), limited.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [until, a] : limited) free.push_back(std::move(a));
    return free;
}

std::string cli_account_summary(const std::vector<core::CliAccount>& accounts, std::string_view cli,
                                const fs::path& data_dir) {
    std::string out;
    for (const auto& a : accounts) {
        if (a.cli != cli) continue;
        if (!out.empty()) out += ", ";
        out += "\"" + cli_account_display_name(a) + "\": ";
        // An account under a usage limit also reads "available", since the state text does not
        // look at that mark.
        out += cli_account_state_text(a, data_dir).value_or("available");
    }
    return out;
}

std::string format_reset_time(std::int64_t instant_ms) {
    const std::time_t when =
        static_cast<std::time_t>(instant_ms / 1000 - (instant_ms % 1000 < 0 ? 1 : 0));
    const std::time_t now = static_cast<std::time_t>(util::now_ms() / 1000);
    std::tm at{}, today{};
    if (!localtime_r(&when, &at) || !localtime_r(&now, &today)) return "";
    // The day of the year alone would also match the same day in another year.
    const bool same_day = at.tm_year == today.tm_year && at.tm_yday == today.tm_yday;
    char buf[32];
    const auto n = std::strftime(buf, sizeof buf, same_day ? "%H:%M" : "%m-%d %H:%M", &at);
    return std::string(buf, n);
}

std::string classify_cli_error(std::string_view text) {
    const std::string lower = util::to_lower(util::utf8_lossy(text));
    auto has_any = [&](const auto& phrases) {
        return std::any_of(phrases.begin(), phrases.end(),
                           [&](std::string_view p) { return lower.find(p) != std::string::npos; });
    };
    // Limit phrases go first, so a text with both "rate limit" and "login" is CLI_LIMIT.
    if (has_any(kLimitPhrases)) return "CLI_LIMIT";
    if (has_any(kAuthPhrases)) return "CLI_AUTH";
    return "CLI_FAILED";
}

// The sources run from the most exact to the vaguest, and each one yields a time later than
// now_ms.
std::int64_t cli_limit_until(const AppError& error, std::int64_t now_ms) {
    if (auto t = reset_at_detail(error, now_ms)) return *t;
    if (auto t = epoch_after_bar(error.message, now_ms)) return *t;
    return duration_after_in(error.message, now_ms);
}

}  // namespace vantrel::cli

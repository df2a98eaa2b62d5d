// The account order, the texts that describe accounts, and what a CLI's failure text says:
// its error code and when a usage-limit mark ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "util/random.hpp"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;
using core::CliAccount;

// Tests how the accounts of a coding CLI are ordered and described, and what is read from a failed
// run's text. The fixture makes accounts with home folders below a temporary data folder; the
// tests then set limit and sign-in marks in core. Those marks are keyed by CLI and account id, not
// by data folder, so the fixture has to clear them itself. The remaining tests need no fixture:
// they turn messages into error codes and end times, and a time into display text. Times are Unix
// milliseconds.
constexpr std::int64_t kHour = 3'600'000;

struct TempDir {
    fs::path dir = fs::temp_directory_path() / ("vantrel-acct-" + util::uuid_v4());
    TempDir() { fs::create_directories(dir); }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Accounts with homes on disk and no marks left behind.
class CliAccounts : public ::testing::Test {
  protected:
    TempDir data;
    std::vector<CliAccount> made;

    CliAccount account(std::string id, std::string label = "", bool enabled = true,
                       std::string cli = "claude") {
        CliAccount a{std::move(id), std::move(cli), std::move(label), enabled};
        // The default account has no home below the data folder, so none is made for it. For the
        // others, an existing home keeps the state from being "never signed in".
        if (a.id != "default")
            fs::create_directories(core::cli_account_home(data.dir, a.cli, a.id));
        made.push_back(a);
        return a;
    }
    void TearDown() override {
        for (const auto& a : made) {
            core::clear_cli_limit_mark(a.cli, a.id);
            core::clear_cli_auth_failure(a.cli, a.id);
        }
    }
    std::vector<std::string> ids(const std::vector<CliAccount>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a.id);
        return out;
    }
};

TEST_F(CliAccounts, OrderPutsLimitedAccountsLastByTheirEnd) {
    const auto now = util::now_ms();
    auto a = account("acct-a");
    auto b = account("acct-b");
    auto c = account("acct-c");
    auto d = account("acct-d", "", false);
    auto codex = account("acct-e", "", true, "codex");
    core::set_cli_limit_mark("claude", a.id, now + 10 * kHour);
    core::set_cli_limit_mark("claude", c.id, now + 9 * kHour);
    // acct-b has no mark and leads; acct-c ends after 9 hours and so comes before acct-a with 10.
    // acct-d is turned off and acct-e belongs to codex, so both are left out.
    EXPECT_EQ(ids(order_cli_accounts({a, b, c, d, codex}, "claude", data.dir)),
              (std::vector<std::string>{"acct-b", "acct-c", "acct-a"}));

    // A mark that has run out counts as absent without anyone clearing it.
    core::set_cli_limit_mark("claude", a.id, now - 1);
    // acct-a is back among the unmarked accounts, in the order given, while acct-c still has its 9
    // hours.
    EXPECT_EQ(ids(order_cli_accounts({a, b, c, d}, "claude", data.dir)),
              (std::vector<std::string>{"acct-a", "acct-b", "acct-c"}));
    EXPECT_FALSE(cli_account_limited(a).in_force);
}

TEST_F(CliAccounts, StatesAndTheSummary) {
    auto def = account("default");
    auto off = account("acct-off", "Spare", false);
    auto gone = account("acct-gone", "  Work  ");
    // account() has just made this home; taking it away is what turns the account into one that
    // never signed in.
    fs::remove_all(core::cli_account_home(data.dir, "claude", gone.id));
    auto failed = account("acct-fail");
    core::set_cli_auth_failure("claude", failed.id);
    core::set_cli_auth_failure("claude", off.id);

    EXPECT_EQ(cli_account_state_text(def, data.dir), std::nullopt);
    EXPECT_EQ(cli_account_state_text(off, data.dir), "turned off");  // wins over the mark
    EXPECT_EQ(cli_account_state_text(gone, data.dir), "never signed in");
    EXPECT_EQ(cli_account_state_text(failed, data.dir), "sign-in failed recently");
    EXPECT_TRUE(cli_auth_failure_until(failed).has_value());
    EXPECT_EQ(ids(order_cli_accounts({def, off, gone, failed}, "claude", data.dir)),
              (std::vector<std::string>{"default"}));

    // Unusable accounts are listed too, in the order given. The name is the trimmed label or,
    // without one, "Default" or the id.
    EXPECT_EQ(cli_account_summary({def, off, gone, failed}, "claude", data.dir),
              "\"Default\": available, \"Spare\": turned off, \"Work\": never signed in, "
              "\"acct-fail\": sign-in failed recently");
    EXPECT_EQ(cli_account_summary({def}, "codex", data.dir), "");
    EXPECT_EQ(cli_account_display_name(CliAccount{"default", "claude", " \t", true}), "Default");
    EXPECT_FALSE(cli_account_home(data.dir, def).has_value());
}

TEST(CliErrorText, Classification) {
    // Limit words win over sign-in words when both occur, case is ignored, and 429 counts even
    // inside a longer number such as x4290. Text that fits neither, the empty one included, gives
    // CLI_FAILED.
    const std::pair<const char*, const char*> cases[] = {
        {"Error 401 from the server", "CLI_AUTH"},
        {"rate limit hit; please log in again", "CLI_LIMIT"},
        {"", "CLI_FAILED"},
        {"OAuth token expired", "CLI_AUTH"},
        {"error 429", "CLI_LIMIT"},
        {"code x4290", "CLI_LIMIT"},
        {"Claude AI usage limit reached|1900000000", "CLI_LIMIT"},
        {"QUOTA exceeded", "CLI_LIMIT"},
        {"Invalid API key · Please run /login", "CLI_AUTH"},
        {"No conversation found with session ID: 3b24", "CLI_FAILED"},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(classify_cli_error(text), code) << text;
}

TEST(CliErrorText, LimitEnd) {
    const std::int64_t now = 1'800'000'000'000;
    const std::int64_t day = 24 * kHour;
    // The message says 2 hours each time, so a result of now + 2 hours shows that resetAt was
    // passed over and the text was read instead.
    auto with_reset = [](nlohmann::json reset) {
        AppError e = AppError::make("CLI_LIMIT", "try again in 2 hours", 502);
        e.details = std::make_shared<const nlohmann::json>(nlohmann::json{{"resetAt", reset}});
        return e;
    };
    EXPECT_EQ(cli_limit_until(with_reset(now + 20 * day), now), now + 20 * day);  // no bound
    // A floating-point resetAt is passed over even though it lies in the future, as is an integer
    // one in the past.
    EXPECT_EQ(cli_limit_until(with_reset(static_cast<double>(now + kHour)), now), now + 2 * kHour);
    EXPECT_EQ(cli_limit_until(with_reset(now - 5), now), now + 2 * kHour);

    const std::int64_t soon_s = (now + 3 * kHour) / 1000;
    // Amounts add up: 2 hours and 30 minutes is 7,200,000 + 1,800,000 = 9,000,000 ms. Text without
    // a usable time falls back to 30 minutes. A worded span is cut to 8 days, however large the
    // number, but an epoch time 9 days ahead is dropped and gives the 30 minutes.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"try again in 2 hours and 30 minutes.", now + 9'000'000},
        {"resets in 1 day, 4 hrs", now + 100'800'000},
        {"usage limit reached|" + std::to_string(soon_s), soon_s * 1000},
        {"usage limit reached| " + std::to_string(soon_s) + "x|rest", soon_s * 1000},
        {"limit reached|" + std::to_string((now + 9 * day) / 1000), now + 1'800'000},
        {"usage limit reached|abc", now + 1'800'000},
        {"try again in 5h", now + 1'800'000},
        {"try again in 10 days", now + 8 * day},
        {"try again in -5 hours", now + 1'800'000},
        {"retry in 2 hours and 0 minutes", now + 2 * kHour},
        {"retry in 2 hours 30", now + 2 * kHour},
        {"in 2 hours", now + 1'800'000},
        {"back in 90 s; 1 m", now + 150'000},
        {"back in 3 mins; or so", now + 180'000},
        {"back in 99999999999999999 days", now + 8 * day},
        {"nothing to read here", now + 1'800'000},
    };
    for (const auto& [message, end] : cases)
        EXPECT_EQ(cli_limit_until(AppError::make("CLI_LIMIT", message, 502), now), end) << message;
}

// Local times are compared in UTC, with "today" taken around the call.
TEST(CliErrorText, ResetTimeShowsTheDateOnlyWhenNotToday) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate what getenv returned. After that, old is only tested
    // for null, which tells an unset TZ from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (int tries = 0; tries < 3; ++tries) {
        const std::int64_t day_ms = 86'400'000;
        // Integer division drops the time of day: 1,800,000,000,000 becomes 1,799,971,200,000,
        // eight hours earlier.
        const std::int64_t midnight = util::now_ms() / day_ms * day_ms;
        const std::string today = format_reset_time(midnight + 7 * kHour + 5 * 60'000);
        const std::string tomorrow = format_reset_time(midnight + day_ms + 7 * kHour + 5 * 60'000);
        if (util::now_ms() / day_ms * day_ms != midnight) continue;  // midnight passed meanwhile
        EXPECT_EQ(today, "07:05");
        const std::time_t t = static_cast<std::time_t>((midnight + day_ms) / 1000);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char expected[16];
        std::strftime(expected, sizeof expected, "%m-%d 07:05", &tm);
        EXPECT_EQ(tomorrow, expected);
        break;
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace vantrel::cli

/*
 * Tidies the list of CLI accounts and keeps a process-wide table of temporary marks for them. The
 * two halves share no state: normalize_cli_accounts works only on the list it is given, while the
 * mark functions meet in g_marks under one mutex. Setters and clearers go through change_marks;
 * read_cli_marks takes the same lock itself and returns a copy.
 */
#include "core/cli_accounts.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::core {
namespace {

// cli_account_home uses the id as a folder name unchanged, so dots, slashes and capitals are
// refused here.
bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > kCliAccountIdMax) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

using MarkKey = std::pair<std::string, std::string>;

std::mutex g_marks_mu;
std::map<MarkKey, CliMarks, std::less<>> g_marks;  // guarded by g_marks_mu

// Changes one account's marks under the lock; an entry without marks is dropped.
template <typename F>
void change_marks(std::string_view cli, std::string_view id, F&& change) {
    std::lock_guard lock(g_marks_mu);
    // Clearing an account without marks creates an empty entry here, which the comparison below
    // removes again.
    auto& m = g_marks[MarkKey(cli, id)];
    change(m);
    if (m == CliMarks{}) g_marks.erase(MarkKey(cli, id));
}

}  // namespace

std::optional<std::string> parse_cli_kind(std::string_view cli) {
    if (cli == "claude" || cli == "codex" || cli == "opencode") return std::string(cli);
    return std::nullopt;
}

std::filesystem::path cli_account_home(const std::filesystem::path& data_dir, std::string_view cli,
                                       std::string_view id) {
    return data_dir / "cli-accounts" / std::string(cli) / std::string(id);
}

void set_cli_limit_mark(std::string_view cli, std::string_view id, std::int64_t until_ms) {
    change_marks(cli, id, [&](CliMarks& m) { m.limit_until = until_ms; });
}

void clear_cli_limit_mark(std::string_view cli, std::string_view id) {
    change_marks(cli, id, [](CliMarks& m) { m.limit_until.reset(); });
}

void set_cli_auth_failure(std::string_view cli, std::string_view id) {
    const std::int64_t until = util::now_ms() + kCliAuthFailureMs;
    change_marks(cli, id, [&](CliMarks& m) { m.auth_until = until; });
}

void clear_cli_auth_failure(std::string_view cli, std::string_view id) {
    change_marks(cli, id, [](CliMarks& m) { m.auth_until.reset(); });
}

// Marks past their end come back unchanged; comparing them with the clock is left to the caller.
CliMarks read_cli_marks(std::string_view cli, std::string_view id) {
    std::lock_guard lock(g_marks_mu);
    auto it = g_marks.find(MarkKey(cli, id));
    return it == g_marks.end() ? CliMarks{} : it->second;
}

std::vector<CliAccount> normalize_cli_accounts(std::vector<CliAccount> accounts) {
    std::vector<CliAccount> kept;
    kept.reserve(accounts.size() + 2);
    for (auto& a : accounts) {
        if (a.cli != "claude" && a.cli != "codex") continue;
        if (!valid_id(a.id)) continue;
        bool repeated = std::any_of(kept.begin(), kept.end(), [&](const CliAccount& k) {
            return k.cli == a.cli && k.id == a.id;
        });
        if (repeated) continue;
        // Labels are user text; invalid UTF-8 cannot come through JSON, but stay safe.
        std::string label = util::utf8_lossy(util::trim(a.label));
        a.label = std::string(util::utf8_cut_chars(label, kCliAccountLabelMax));
        kept.push_back(std::move(a));
    }
    for (const char* cli : {"claude", "codex"}) {
        std::size_t count = 0;
        // The count includes "default", which is never erased: of twelve accounts with "default"
        // last, the first ten and "default" stay. The count is captured by reference, so it runs
        // on across the whole pass.
        std::erase_if(kept, [&](const CliAccount& a) {
            if (a.cli != cli) return false;
            ++count;
            return count > kCliAccountsPerCli && a.id != "default";
        });
        bool has_default = std::any_of(kept.begin(), kept.end(), [&](const CliAccount& a) {
            return a.cli == cli && a.id == "default";
        });
        if (has_default) continue;
        // The new "default" goes before the CLI's first account, or at the end when it has none;
        // an empty list therefore becomes claude, then codex.
        auto first = std::find_if(kept.begin(), kept.end(),
                                  [&](const CliAccount& a) { return a.cli == cli; });
        kept.insert(first, CliAccount{"default", cli, "", true});
    }
    return kept;
}

}  // namespace vantrel::core

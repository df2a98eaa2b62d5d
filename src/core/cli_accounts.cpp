#include "core/cli_accounts.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::core {
namespace {

bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > kCliAccountIdMax) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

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
        std::erase_if(kept, [&](const CliAccount& a) {
            if (a.cli != cli) return false;
            ++count;
            return count > kCliAccountsPerCli && a.id != "default";
        });
        bool has_default = std::any_of(kept.begin(), kept.end(), [&](const CliAccount& a) {
            return a.cli == cli && a.id == "default";
        });
        if (has_default) continue;
        auto first = std::find_if(kept.begin(), kept.end(),
                                  [&](const CliAccount& a) { return a.cli == cli; });
        kept.insert(first, CliAccount{"default", cli, "", true});
    }
    return kept;
}

}  // namespace vantrel::core

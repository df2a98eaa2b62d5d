/*
 * Collects the state of CLIs, providers and accounts with parallel checks and writes it as JSON.
 * engines_status first runs the three CLI detections beside provider_statuses, then the account
 * checks, which need the claude and codex results of that first stage. Futures are read in a fixed
 * order whatever order they finish in, so the answer's order does not depend on timing.
 */
#include "run/engine_readiness.hpp"

#include <future>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/provider_table.hpp"
#include "core/secrets.hpp"
#include "model/account_port.hpp"
#include "native/provider_models.hpp"
#include "native/providers.hpp"

namespace vantrel::run {
namespace {

using ojson = nlohmann::ordered_json;

// An empty optional becomes null, so the member is still written and a missing answer stays
// distinct from false.
template <typename T>
ojson opt(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

ojson cli_json(const model::CliStatus& c) {
    ojson o;
    o["installed"] = c.installed;
    o["path"] = opt(c.path);
    o["version"] = opt(c.version);
    o["loggedIn"] = opt(c.logged_in);
    return o;
}

}  // namespace

std::map<std::string, ProviderStatus> provider_statuses(
    const std::map<std::string, core::ProviderConfig>& configs) {
    const auto table = core::providers();
    // Hosted rows answer at once; only the local servers are asked, all at the same time.
    std::vector<std::future<std::optional<bool>>> probes;
    probes.reserve(table.size());
    for (const auto& row : table) {
        std::optional<core::ProviderConfig> config;
        if (auto it = configs.find(std::string(row.id)); it != configs.end()) config = it->second;
        if (!row.local) {
            // A future that is ready at once keeps one probe per table row, so index i below fits
            // both lists.
            std::promise<std::optional<bool>> none;
            none.set_value(std::nullopt);
            probes.push_back(none.get_future());
            continue;
        }
        // row is taken by reference and config by copy, because config ends with this pass of the
        // loop while the table outlives the futures.
        probes.push_back(std::async(std::launch::async, [&row, config] {
            return native::probe_local_server(row, config ? &*config : nullptr);
        }));
    }
    std::map<std::string, ProviderStatus> out;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        ProviderStatus st;
        // A provider without a key name keeps key at false.
        if (auto name = native::provider_key_name(row.id)) st.key = core::has_secret(*name);
        st.reachable = probes[i].get();
        out.emplace(std::string(row.id), st);
    }
    return out;
}

Result<EnginesStatus> engines_status(core::Core& core) {
    const core::AppConfig settings = VTRY(core::load_settings(core));
    const auto probe = model::cli_probe();

    // Stage one: the three detections and the providers together.
    auto version_of = [&](std::string_view cli, const std::optional<std::string>& path) {
        // The path is copied into the task; cli is only a view, which holds because the callers
        // pass string literals.
        return std::async(std::launch::async,
                          [probe, cli, path] { return probe->cli_version(cli, path); });
    };
    auto claude = version_of("claude", settings.claude_path);
    auto codex = version_of("codex", settings.codex_path);
    auto opencode = version_of("opencode", settings.opencode_path);
    // The task reads settings by reference. That holds even on an early exit: settings is declared
    // first, and the destructor of a std::async future waits for its task.
    auto providers = std::async(std::launch::async,
                                [&settings] { return provider_statuses(settings.providers); });

    EnginesStatus out;
    out.claude = claude.get();
    out.codex = codex.get();
    out.opencode = opencode.get();
    out.providers = providers.get();

    // Stage two: every account at the same time, answers kept in list order.
    std::vector<std::future<model::CliAccountStatus>> accounts;
    accounts.reserve(settings.cli_accounts.size());
    for (const auto& account : settings.cli_accounts) {
        // out.claude and out.codex must be filled before the first of these tasks starts, and stay
        // unchanged while they run. Collecting the answers below changes only out.accounts.
        accounts.push_back(std::async(std::launch::async, [&, account] {
            return probe->account_status(core, settings.cli_accounts, out.claude, out.codex,
                                         account);
        }));
    }
    for (auto& a : accounts) out.accounts.push_back(a.get());

    out.anthropic_key = core::has_secret("anthropic-api-key");
    out.openai_key = core::has_secret("openai-api-key");
    out.signed_in = model::account_port()->current_user(core).has_value();
    return out;
}

// ordered_json writes members in the order they are first assigned, so moving a line here changes
// the output.
std::string write_engines_status(const EnginesStatus& s) {
    ojson o;
    o["claude"] = cli_json(s.claude);
    o["codex"] = cli_json(s.codex);
    o["opencode"] = cli_json(s.opencode);
    o["anthropicKey"] = s.anthropic_key;
    o["openaiKey"] = s.openai_key;
    o["signedIn"] = s.signed_in;
    // Created as an object, so that an empty map is written as {} and not as null.
    ojson providers = ojson::object();
    for (const auto& [id, p] : s.providers) {
        ojson e;
        e["key"] = p.key;
        e["reachable"] = opt(p.reachable);
        providers[id] = std::move(e);
    }
    o["providers"] = std::move(providers);
    ojson accounts = ojson::array();
    for (const auto& a : s.accounts) {
        ojson e;
        e["id"] = a.id;
        e["cli"] = a.cli;
        e["loggedIn"] = opt(a.logged_in);
        e["limitedUntil"] = opt(a.limited_until);
        e["skippedUntil"] = opt(a.skipped_until);
        e["active"] = a.active;
        accounts.push_back(std::move(e));
    }
    o["accounts"] = std::move(accounts);
    // Bytes that are not valid UTF-8, which a path may contain, are replaced; with the default
    // handler dump would throw.
    return o.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace vantrel::run

/*
 * Works out whether a chat bot runs in the cloud or on this computer, and keeps the last known
 * placements in one settings row. A bot is identified by platform plus a hash of its token, so the
 * requests built here carry the hash and not the token. check_bot_location asks the service first
 * and falls back on the cached lease when no usable answer comes; cloud_set_bot moves a bot and
 * records the new place. Both change the cache through update_cloud_cache after their request has
 * ended, because its mutex covers load, change and save.
 */
#include "cloud/bot_placement.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/settings.hpp"
#include "gateway/registry.hpp"
#include "util/hash.hpp"

namespace vantrel::cloud {
namespace {

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

// All or nothing: one member of the wrong type gives the empty record, even after good leases were
// read. {"known":true,"leases":{"telegram:ab":5}} therefore yields known = false and no leases. An
// absent member just keeps its default.
CloudCache cache_from_json(const nlohmann::json& v) {
    CloudCache c;
    if (!v.is_object()) return {};
    if (auto it = v.find("known"); it != v.end()) {
        if (!it->is_boolean()) return {};
        c.known = it->get<bool>();
    }
    if (auto it = v.find("leases"); it != v.end()) {
        if (!it->is_object()) return {};
        for (const auto& [k, loc] : it->items()) {
            if (!loc.is_string()) return {};
            c.leases[k] = loc.get<std::string>();
        }
    }
    return c;
}

AppError runs_in_cloud() { return AppError::make("BOT_RUNS_IN_CLOUD", kBotRunsInCloud, 409); }

}  // namespace

std::string fingerprint_of(std::string_view token) {
    const util::Bytes digest = util::sha256(token);
    return gateway::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), 16);
}

std::optional<std::string> bot_fingerprint(std::string_view platform) {
    auto token = gateway::read_bot_token(platform);
    if (!token) return std::nullopt;
    return fingerprint_of(*token);
}

std::string lease_key(std::string_view platform, std::string_view fingerprint) {
    return std::string(platform) + ":" + std::string(fingerprint);
}

CloudCache load_cloud_cache(const core::Core& core) {
    auto row = core::get_setting(core, kCloudCacheKey);
    // The outer test covers a failed read, the inner one a row that does not exist.
    if (!row || !*row) return {};
    return cache_from_json(**row);
}

void save_cloud_cache(const core::Core& core, const CloudCache& cache) {
    nlohmann::json leases = nlohmann::json::object();
    for (const auto& [k, v] : cache.leases) leases[k] = v;
    (void)core::upsert_setting(core, kCloudCacheKey, {{"known", cache.known}, {"leases", leases}});
}

// The mutex is not recursive, so a change callback that called this function again would deadlock.
// Calling save_cloud_cache directly bypasses the lock.
void update_cloud_cache(const core::Core& core, const std::function<void(CloudCache&)>& change) {
    std::lock_guard lock(cache_mutex());
    CloudCache cache = load_cloud_cache(core);
    change(cache);
    save_cloud_cache(core, cache);
}

std::optional<std::pair<std::string, std::string>> lease_of(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    // Gives a pointer into item, or null when the member is absent or not text; the pointers are
    // used only while item is alive.
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? &*it : nullptr;
    };
    const auto *p = text("platform"), *f = text("fingerprint"), *l = text("location");
    if (!p || !f || !l) return std::nullopt;
    return std::pair{lease_key(p->get<std::string>(), f->get<std::string>()), l->get<std::string>()};
}

Status check_bot_location(const core::CoreRef& core, std::string_view platform) {
    // Until the record is marked known, the start is allowed without any request.
    if (!load_cloud_cache(*core).known) return {};
    if (!core::current_user(*core->account_api)) return {};
    auto token = gateway::read_bot_token(platform);
    if (!token) return {};
    const std::string fp = fingerprint_of(*token);
    const std::string key = lease_key(platform, fp);
    auto answer = core::cloud_request(*core->account_api, "POST", "/api/agent/cloud/bots/check",
                                      nlohmann::json{{"fingerprint", fp}, {"platform", platform}}, 15'000);
    if (!answer) {
        // A status below 500, such as 403, goes to the caller. No status, or one such as 503,
        // falls through to the cached lease, which blocks the start only when it says "cloud".
        if (answer.error().status && *answer.error().status < 500) return fail(answer.error());
        auto cache = load_cloud_cache(*core);
        auto it = cache.leases.find(key);
        if (it != cache.leases.end() && it->second == "cloud") return fail(runs_in_cloud());
        return {};
    }
    // An answer without a text location counts as "none", which drops the cached lease and lets
    // the start go ahead.
    std::string location = "none";
    if (answer->is_object()) {
        auto it = answer->find("location");
        if (it != answer->end() && it->is_string()) location = it->get<std::string>();
    }
    // Saved before the verdict is returned, so that a later check that gets no answer can rely on
    // it.
    update_cloud_cache(*core, [&](CloudCache& c) {
        if (location == "none") c.leases.erase(key);
        else c.leases[key] = location;
    });
    if (location == "cloud") return fail(runs_in_cloud());
    return {};
}

void install_bot_location_check() {
    gateway::set_bot_location_check(
        [](const core::CoreRef& core, std::string_view platform) { return check_bot_location(core, platform); });
}


Status disable_local_bot(const core::Core& core, std::string_view platform) {
    auto config = VTRY(core::load_settings(core));
    if (platform == "telegram") config.telegram.enabled = false;
    if (platform == "discord") config.discord.enabled = false;
    return core::save_settings(core, config);
}

Result<nlohmann::json> cloud_set_bot(const core::CoreRef& core, std::string_view platform,
                                     std::string_view location) {
    VTRY(gateway::validate_platform(platform));
    if (location != "cloud" && location != "desktop")
        return fail(AppError::validation("Unknown location"));
    auto token = gateway::read_bot_token(platform);
    if (!token) return fail(AppError::validation(gateway::kAddBotToken));
    const std::string fp = fingerprint_of(*token);
    // The local gateway stops before the lease moves, so the bot is not run in both places. For
    // "desktop" only the lease changes; no gateway is started here.
    if (location == "cloud") {
        gateway::stop_gateway(*core, platform);
        VTRY(disable_local_bot(*core, platform));
    }
    auto answer = VTRY(core::cloud_request(
        *core->account_api, "PUT", "/api/agent/cloud/bots",
        nlohmann::json{{"fingerprint", fp}, {"location", location}, {"platform", platform}}, 20'000));
    // Reached only once the service has accepted the move; a failed request leaves the old lease
    // cached. The known flag stays as it was.
    update_cloud_cache(*core, [&](CloudCache& c) { c.leases[lease_key(platform, fp)] = std::string(location); });
    return answer;
}

}  // namespace vantrel::cloud

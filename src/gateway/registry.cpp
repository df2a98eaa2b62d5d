/*
 * Keeps track of which gateway run owns each platform and starts, replaces and stops those runs.
 * start_gateway asks the platform's driver for a credential, registers a numbered run and spawns
 * its loop; the loop reports back through publish_run_status and unregister_gateway, which act
 * only while that number is still registered. Runs, statuses, pairing codes and approvals sit
 * behind the lock of core.gateways, while drivers and the location check share a mutex of their
 * own. Each settled, ended or stopped run also wakes the waiters in wait_for_gateway_start.
 */
#include "gateway/registry.hpp"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "gateway/chat_text.hpp"
#include "gateway/discord.hpp"
#include "gateway/email_port.hpp"
#include "gateway/slack.hpp"
#include "gateway/telegram.hpp"
#include "rt/task.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::gateway {
namespace {

bool is_platform(std::string_view p) {
    for (const char* name : kPlatforms)
        if (p == name) return true;
    return false;
}

std::expected<std::string, std::string> token_credential(std::string_view platform) {
    auto token = read_bot_token(platform);
    if (!token) return std::unexpected(std::string(kAddBotToken));
    return *token;
}

// The web platforms get no send function because gateway_send delivers for them itself. E-mail has
// no loop yet, but its credential function fails first, so a start reports kEmailNotBuilt. Signal
// has no entry at all until one is set.
std::map<std::string, PlatformDriver, std::less<>> builtin_drivers() {
    std::map<std::string, PlatformDriver, std::less<>> d;
    d["telegram"].credential = [](core::Core&) { return token_credential("telegram"); };
    d["telegram"].loop = telegram_loop;
    d["discord"].credential = [](core::Core&) { return token_credential("discord"); };
    d["discord"].loop = discord_loop;
    d["slack"].credential = [](core::Core&) -> std::expected<std::string, std::string> {
        auto bot = core::get_secret("slack-bot-token");
        // Both tokens must be stored, but only the bot token is handed to the loop as its
        // credential.
        if (!core::has_secret("slack-app-token") || !bot)
            return std::unexpected(std::string(kAddSlackTokens));
        return *bot;
    };
    d["slack"].loop = slack_socket_loop;
    d["email"].credential = [](core::Core&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string(kEmailNotBuilt));
    };
    d["email"].send = [](const core::CoreRef&, const std::string&,
                         const std::string&) -> TextResult {
        return std::unexpected(std::string(kEmailNotBuilt));
    };
    return d;
}

std::mutex& drivers_mu() {
    static std::mutex m;
    return m;
}
std::map<std::string, PlatformDriver, std::less<>>& drivers() {
    static auto d = builtin_drivers();  // guarded by drivers_mu()
    return d;
}

BotLocationCheck& location_check() {
    static BotLocationCheck check;  // guarded by drivers_mu()
    return check;
}

// Woken whenever a gateway run settles or ends and when the start-up has gone through the
// platforms; a waiter looks at the registry again after each change of the count.
struct StartWatch {
    std::mutex mu;
    // The _any variant is needed because only it can wait on a stop token.
    std::condition_variable_any cv;
    std::uint64_t changes = 0;  // guarded by mu
};
StartWatch& start_watch() {
    static StartWatch w;
    return w;
}
void start_changed() {
    auto& w = start_watch();
    {
        std::lock_guard lock(w.mu);
        // Raised under the mutex, so a waiter either sees the new count in its predicate or is
        // already waiting when the notify comes.
        ++w.changes;
    }
    w.cv.notify_all();
}

// Start-up over and no run registered then still without its first status.
bool start_settled(core::Core& core) {
    auto state = core.gateways.lock();
    if (!state) return true;  // nothing to wait for in a broken registry
    if (!(*state)->startup_done) return false;
    for (const auto& [platform, run] : (*state)->runs)
        if (!run.settled) return false;
    return true;
}

}  // namespace

Status validate_platform(std::string_view platform) {
    if (is_platform(platform)) return {};
    return fail(AppError::validation(kUnknownPlatform));
}

std::optional<std::string> read_bot_token(std::string_view platform) {
    return core::get_secret(std::string(platform) + "-bot-token");
}

std::string hex_lower(std::string_view bytes, std::size_t count) {
    // The count limits input bytes, so the result has at most twice as many characters. The
    // unsigned cast keeps bytes from 0x80 up from giving a negative index: byte 0xAF gives "af".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < count; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Merges into the existing entry: an empty function leaves the earlier one in place, so a driver
// can be installed piece by piece but a part cannot be cleared this way.
void set_platform_driver(std::string_view platform, PlatformDriver driver) {
    std::lock_guard lock(drivers_mu());
    auto& d = drivers()[std::string(platform)];
    if (driver.credential) d.credential = std::move(driver.credential);
    if (driver.loop) d.loop = std::move(driver.loop);
    if (driver.send) d.send = std::move(driver.send);
}

// Returns a copy, so callers run the driver's functions without holding drivers_mu. An unknown
// platform gives a driver with all functions empty.
PlatformDriver platform_driver(std::string_view platform) {
    std::lock_guard lock(drivers_mu());
    auto it = drivers().find(platform);
    return it == drivers().end() ? PlatformDriver{} : it->second;
}

void reset_platform_drivers() {
    std::lock_guard lock(drivers_mu());
    drivers() = builtin_drivers();
    location_check() = nullptr;
}

// Everything that can be refused without the registry is tried first, so a missing credential or
// loop leaves a run that is already going untouched.
TextResult start_gateway(const core::CoreRef& core, std::string_view platform) {
    if (!is_platform(platform)) return std::unexpected("Unknown platform " + std::string(platform));
    PlatformDriver driver = platform_driver(platform);
    std::string not_built = platform_display_name(platform) + " is not available in this build";
    if (!driver.credential) return std::unexpected(not_built);
    auto credential = driver.credential(*core);
    if (!credential) return std::unexpected(credential.error());
    if (!driver.loop) return std::unexpected(not_built);

    rt::CancelToken stop;
    std::uint64_t run_id = 0;
    {
        auto state = core->gateways.lock();
        if (!state) return std::unexpected(state.error().message);
        // Counted up under the registry lock, so no two runs share a number, even on different
        // platforms.
        run_id = ++(*state)->run_counter;
        auto& runs = (*state)->runs;
        auto it = runs.find(std::string(platform));
        if (it != runs.end()) {
            // The replaced run is told to stop but not waited for. If run 4 takes over from run 3,
            // a late status or unregister from run 3 no longer matches the entry and changes
            // nothing.
            it->second.stop.cancel();
            it->second = core::RunningGateway{run_id, stop};
        } else {
            runs.emplace(std::string(platform), core::RunningGateway{run_id, stop});
        }
    }
    // Spawned once the entry exists and the lock is released, so the loop's first status finds its
    // own run registered.
    rt::spawn(std::string(platform) + "-gateway",
              [core, loop = driver.loop, cred = std::move(*credential), run_id, stop]() mutable {
                  loop(core, std::move(cred), run_id, stop);
              });
    return {};
}

void stop_gateway(core::Core& core, std::string_view platform) {
    std::optional<core::RunningGateway> entry;
    if (auto state = core.gateways.lock()) {
        auto& runs = (*state)->runs;
        if (auto it = runs.find(std::string(platform)); it != runs.end()) {
            // The entry is copied out and erased first, so the token fires after the registry lock
            // is released and the ending run can no longer publish. The stopped status below goes
            // out even when nothing was running.
            entry = it->second;
            runs.erase(it);
        }
    }
    if (entry) entry->stop.cancel();
    set_gateway_status(core, GatewayStatus{std::string(platform), false, {}, {}});
    start_changed();
}

// Writes without asking who owns the platform; a loop has to report through publish_run_status
// instead.
void set_gateway_status(core::Core& core, GatewayStatus status) {
    if (auto state = core.gateways.lock()) (*state)->statuses[status.platform] = status;
    if (!core.app) return;
    try {
        core.app->emit("gateway-status", gateway_status_json(status));
    } catch (...) {
        // A window that cannot take the event changes nothing: the table keeps the status.
    }
}

// The ownership check and the write happen under one lock, so a replaced run cannot overwrite its
// successor's status. False means the status was not recorded, because the run lost the platform
// or the registry could not be locked.
bool publish_run_status(core::Core& core, std::uint64_t run_id, GatewayStatus status) {
    {
        auto state = core.gateways.lock();
        if (!state) return false;
        auto it = (*state)->runs.find(status.platform);
        if (it == (*state)->runs.end() || it->second.run_id != run_id) return false;
        (*state)->statuses[status.platform] = status;
        // Any first status counts, also one carrying an error, so a gateway that fails to connect
        // does not hold up the start-up wait.
        it->second.settled = true;
    }
    start_changed();
    // A stop between the check and the emission publishes its own stopped status after.
    if (core.app) {
        try {
            core.app->emit("gateway-status", gateway_status_json(status));
        } catch (...) {
        }
    }
    return true;
}

void unregister_gateway(core::Core& core, std::string_view platform, std::uint64_t run_id) {
    {
        auto state = core.gateways.lock();
        if (!state) return;
        auto& runs = (*state)->runs;
        // Without the comparison of numbers, a replaced run that ends late would erase its
        // successor's entry.
        if (auto it = runs.find(std::string(platform));
            it != runs.end() && it->second.run_id == run_id)
            runs.erase(it);
    }
    // A run may end without ever having published, and its removal can be what start_settled was
    // waiting for.
    start_changed();
}

// The answer can be outdated as soon as the lock is released, so a status should go through
// publish_run_status, which checks again.
bool is_current_run(core::Core& core, std::string_view platform, std::uint64_t run_id) {
    auto state = core.gateways.lock();
    if (!state) return false;
    auto it = (*state)->runs.find(std::string(platform));
    return it != (*state)->runs.end() && it->second.run_id == run_id;
}

// Gives one entry for each name in kPlatforms, in that order. A platform without a recorded
// status, or a registry that cannot be locked, shows as not running.
std::vector<GatewayStatus> bot_states(core::Core& core) {
    std::vector<GatewayStatus> out;
    auto state = core.gateways.lock();
    for (const char* p : kPlatforms) {
        GatewayStatus st{p, false, {}, {}};
        if (state) {
            if (auto it = (*state)->statuses.find(p); it != (*state)->statuses.end())
                st = it->second;
        }
        out.push_back(std::move(st));
    }
    return out;
}

// The keys keep the order they are set in, and absent optionals are written as null, so a reader
// finds all four keys.
std::string gateway_status_json(const GatewayStatus& s) {
    nlohmann::ordered_json j;
    j["platform"] = s.platform;
    j["running"] = s.running;
    j["username"] = s.username ? nlohmann::ordered_json(*s.username) : nullptr;
    j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nullptr;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> running_session_ids(core::Core& core) {
    std::vector<std::string> ids;
    if (auto runs = core.active_runs.lock()) {
        for (const auto& [id, token] : **runs) ids.push_back(id);
    }
    return ids;
}

core::PendingPairing issue_pairing_code(core::Core& core, std::string_view platform) {
    auto bytes = util::random_bytes(4);
    std::uint32_t n = 0;
    // Puts the bytes together with the first as the lowest, the same on any machine. The value is
    // then reduced to six digits with leading zeros: 4294967295 gives "967295" and 7 gives
    // "000007", which fit the buffer with the closing zero.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    char code[8];
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(n % 1'000'000));
    core::PendingPairing p{code, util::now_ms() + kPairingLifetimeMs, 0};
    // Replaces an earlier code of the platform, so only the newest one is valid, with its wrong
    // tries back at zero.
    if (auto state = core.gateways.lock()) (*state)->pairings[std::string(platform)] = p;
    return p;
}

// The caller must hold the registry lock, since the entry is read and changed here. Passing the
// time in lets expiry be decided without the clock.
bool check_pairing_code(core::GatewayState& state, std::string_view platform, std::string_view code,
                        std::int64_t now_ms) {
    auto it = state.pairings.find(std::string(platform));
    if (it == state.pairings.end()) return false;
    // A code is still good in the very millisecond it expires; after that it is erased, whatever
    // was typed.
    if (it->second.expires_at < now_ms) {
        state.pairings.erase(it);
        return false;
    }
    if (util::trim(code) == it->second.code) {
        // Erased on success, so a code pairs once.
        state.pairings.erase(it);
        return true;
    }
    // Wrong tries are counted per platform and not per sender. The try that reaches kPairingTries
    // removes the code, and after that even the right one fails.
    if (++it->second.attempts >= kPairingTries) state.pairings.erase(it);
    return false;
}

bool check_pairing_code(core::Core& core, std::string_view platform, std::string_view code) {
    auto state = core.gateways.lock();
    if (!state) return false;
    return check_pairing_code(**state, platform, code, util::now_ms());
}

std::optional<std::string> take_chat_approval(core::Core& core, const std::string& origin_key) {
    auto state = core.gateways.lock();
    if (!state) return std::nullopt;
    auto& approvals = (*state)->approvals;
    auto it = approvals.find(origin_key);
    if (it == approvals.end()) return std::nullopt;
    // Moved out and erased under the same lock, so of two callers with the same key only one gets
    // the id.
    std::string id = std::move(it->second);
    approvals.erase(it);
    return id;
}

void set_bot_location_check(BotLocationCheck check) {
    std::lock_guard lock(drivers_mu());
    location_check() = std::move(check);
}

Status check_bot_location(const core::CoreRef& core, std::string_view platform) {
    BotLocationCheck check;
    {
        std::lock_guard lock(drivers_mu());
        // Copied so that the check runs without drivers_mu, which it would otherwise hold for as
        // long as it takes. With no check installed, every platform passes.
        check = location_check();
    }
    if (!check) return {};
    return check(core, platform);
}

void start_enabled_gateways(const core::CoreRef& core) {
    struct Done {
        core::Core& core;
        // Runs on every way out, also when the settings cannot be loaded. Without it,
        // wait_for_gateway_start would sit until its deadline.
        ~Done() {
            if (auto state = core.gateways.lock()) (*state)->startup_done = true;
            start_changed();
        }
    } done{*core};
    auto settings = core::load_settings(*core);
    if (!settings) return;
    // Paired with kPlatforms by index, so both lists must keep the same order and length; a new
    // platform has to be added to both.
    const core::BotConfig* configs[] = {&settings->telegram, &settings->discord, &settings->slack,
                                        &settings->signal, &settings->email};
    for (std::size_t i = 0; i < std::size(kPlatforms); ++i) {
        if (!configs[i]->enabled) continue;
        // A platform that fails this check, or whose start fails below, does not keep the later
        // ones from starting.
        if (!check_bot_location(core, kPlatforms[i])) continue;
        (void)start_gateway(core, kPlatforms[i]);
    }
}

bool wait_for_gateway_start(core::Core& core, rt::Deadline deadline,
                            const rt::CancelToken& cancel) {
    auto& w = start_watch();
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(w.mu);
            // The count is read before the registry is looked at. If a run settles in between, the
            // count goes from 5 to 6, the predicate below is true at once and the loop looks
            // again, so no change is missed.
            seen = w.changes;
        }
        // Looked at with the watch's lock let go: the registry has a lock of its own.
        if (start_settled(core)) return true;
        std::unique_lock lock(w.mu);
        // Returns the predicate's value, so a change that arrives together with the deadline or
        // the cancel still gets one more look.
        if (!w.cv.wait_until(lock, cancel.stop_token(), deadline,
                             [&] { return w.changes != seen; }))
            return false;  // the deadline or the token, with nothing new to look at
    }
}

}  // namespace vantrel::gateway

/*
 * Switches this computer's remote control on and off and keeps the device registration, the stored
 * device token, the settings and the poll loop in step. Switch-on, switch-off and start-up resume
 * first take the one turn in remote_switch, so they run one after another. Switch-on registers
 * with the service, stores the token, saves the settings and then spawns the loop, while
 * switch-off stops the loop, flushes the last updates, unregisters and forgets the device. Profile
 * changes and approval answers don't talk to the service here: they are put in the shared remote
 * state under its lock, and remote_wake is notified so that the loop sends them.
 */
#include "cloud/remote_control.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "cloud/remote_loop.hpp"
#include "core/account.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "rt/task.hpp"
#include "util/json_parse.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace vantrel::cloud {

using nlohmann::json;

namespace {
constexpr std::uint64_t kRegisterTimeoutMs = 20'000;
// Bounds both the wait for the stopped loop and the final sync. With about 3 s for the commands to
// end and 15 s to unregister, a switch-off spends about 10 + 3 + 10 + 15 = 38 s at worst in these
// waits.
constexpr std::uint64_t kLastSyncTimeoutMs = 10'000;
constexpr std::uint64_t kUnregisterTimeoutMs = 15'000;

std::string trim_space(std::string_view s) {
    // Same white space as the alias rules (Unicode White_Space).
    std::size_t start = 0, end = 0, i = 0;
    bool seen = false;
    while (i < s.size()) {
        // utf8_next moves i past the character, so at is where it begins and i where it ends. For
        // " my pc " start becomes 1 and end finishes at 6, which gives "my pc"; the inner space
        // survives because end is moved on by the later letters.
        std::size_t at = i;
        if (is_unicode_space(util::utf8_next(s, i))) continue;
        if (!seen) start = at;
        seen = true;
        end = i;
    }
    return seen ? std::string(s.substr(start, end - start)) : std::string();
}

// The poll loops still running, by their token. Turning remote control off waits for the
// loop it stops, so that loop's sync in flight cannot reach the service after the device
// was unregistered.
struct RunningLoops {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<rt::CancelToken> tokens;  // guarded by mu
};
RunningLoops& running_loops() {
    static auto* loops = new RunningLoops;  // loop tasks may outlive the exit handlers
    return *loops;
}

// Ends the loop's entry when the loop task ends, however it ends.
struct LoopEntry {
    rt::CancelToken token;
    ~LoopEntry() {
        auto& r = running_loops();
        {
            std::lock_guard lock(r.mu);
            std::erase(r.tokens, token);
        }
        r.cv.notify_all();
    }
};

// Returns when the loop's entry is gone or the bound has passed, without saying which. A token
// that isn't listed counts as ended, so the wait is then over at once.
void wait_loop_end(const rt::CancelToken& token, std::chrono::milliseconds bound) {
    auto& r = running_loops();
    std::unique_lock lock(r.mu);
    r.cv.wait_for(lock, bound,
                  [&] { return std::ranges::find(r.tokens, token) == r.tokens.end(); });
}

// True when the account API carries a cloud token, which is how the code tells that it runs as the
// hosted copy. Such a copy can't be registered as a device.
bool hosted(const core::Core& core) {
    return core.account_api && core.account_api->cloud_token.has_value();
}
bool signed_in(const core::Core& core) {
    return core.account_api && core::current_user(*core.account_api).has_value();
}
}  // namespace

std::string device_name() {
    std::optional<std::string> raw;
    // The first variable that is set and valid UTF-8 wins, even when it is empty; an empty one
    // leads to the fallback name, not to /etc/hostname.
    for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* v = std::getenv(var);
        if (v && util::utf8_valid(v)) {
            raw = v;
            break;
        }
    }
    if (!raw) {
        std::ifstream f("/etc/hostname");
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            raw = util::utf8_lossy(ss.str());
        }
    }
    if (!raw) return kFallbackDeviceName;
    std::string name = trim_space(*raw);
    if (name.empty()) return kFallbackDeviceName;
    std::string clean;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t at = i;
        if (is_control_char(util::utf8_next(name, i))) continue;
        clean.append(name, at, i - at);
    }
    // Trimmed a second time because dropping control characters can bring a space to the edge: a
    // control character followed by " pc" passes the first trim whole and leaves " pc". Cutting to
    // 60 comes last, so the limit applies to the cleaned name.
    clean = truncate_chars(trim_space(clean), 60);
    return clean.empty() ? std::string(kFallbackDeviceName) : clean;
}

// Replaces a loop that may already run, so it can be called again for the same device. Both
// callers in this file hold the switch's turn, which keeps the token swap and the list of running
// loops consistent with a switch-off.
Status start_remote_control(const core::CoreRef& core) {
    auto token = core::get_secret(kDeviceTokenSecret);
    if (!token)
        return fail(AppError::make("REMOTE_NOT_REGISTERED", "Turn remote control on again", 409));
    rt::CancelToken loop_token;
    util::JsonRepeats repeats;
    auto stored = VTRY(core::get_setting(*core, kProfilePendingKey, repeats));
    std::optional<core::RemoteProfile> pending;
    if (stored) {
        util::json_read::RefuseRepeats refuse(repeats);
        if (auto p = read_profile(*stored)) {
            // The stored profile goes through the alias rules again, and one that no longer passes
            // is left out without failing the start.
            if (auto v = validate_alias(p->name, p->note)) pending = *v;
        }
    }
    {
        auto g = lock_remote(core->remote);
        // The former loop is cancelled but not waited for; its entry stays in running_loops until
        // its task ends.
        if (g->loop_token) g->loop_token->cancel();
        g->loop_token = loop_token;
        g->device_token = *token;
        // A profile already pending in memory wins over the stored one, since it may have been set
        // after the stored one was read.
        if (!g->pending_profile) g->pending_profile = pending;
    }
    {
        auto& r = running_loops();
        std::lock_guard lock(r.mu);
        // Listed before the task is spawned. If the task added itself, a switch-off coming in
        // between would find no entry and go on without waiting.
        r.tokens.push_back(loop_token);
    }
    rt::spawn("remote-loop", [core, loop_token] {
        LoopEntry entry{loop_token};
        remote_poll_loop(core, loop_token);
    });
    return {};
}

namespace {

// The whole switch-off; the caller holds the switch's turn.
Result<core::RemoteControlStatus> unregister_in_turn(const core::CoreRef& core) {
    auto token = current_device_token(core->remote);
    // The remote state holds a token once a loop was started; otherwise the stored one still
    // allows the device to be unregistered.
    if (!token) token = core::get_secret(kDeviceTokenSecret);
    std::optional<rt::CancelToken> stopped;
    {
        auto g = lock_remote(core->remote);
        if (g->loop_token) g->loop_token->cancel();
        stopped = std::exchange(g->loop_token, std::nullopt);
    }
    // Runs are cancelled after the loop's token, so the loop can't go on to take new commands from
    // an answer that arrives later.
    cancel_remote_runs(*core);
    // A sync the loop has in flight ends (with its own time-out) before the last one.
    if (stopped) wait_loop_end(*stopped, std::chrono::milliseconds(kLastSyncTimeoutMs));
    if (token && signed_in(*core) && !hosted(*core)) {
        // Gives the cancelled commands up to 30 × 100 ms, about 3 s, to end, so that their last
        // updates can still go into the final sync.
        for (int i = 0; i < 30; ++i) {
            if (active_command_ids(core->remote).empty()) break;
            rt::CancelToken never_cancelled;
            rt::sleep_for(std::chrono::milliseconds(100), never_cancelled);
        }
        auto batch = sync_body(core->remote, sync_agents_json(*core), std::nullopt);
        // The final sync is for command updates alone: with none queued it is skipped, and a
        // pending profile is taken out of the body. The results of both requests are dropped, so
        // an unreachable service doesn't keep remote control on here.
        if (batch.update_count >= 1) {
            batch.body.erase("profile");
            (void)core::device_request(*core->account_api, kSyncPath, batch.body, *token,
                                       kLastSyncTimeoutMs);
        }
        (void)core::device_request(*core->account_api, kUnregisterPath, json::object(), *token,
                                   kUnregisterTimeoutMs);
    }
    stop_poll_loop(core->remote);
    VTRY_VOID(forget_device(*core));
    set_remote_notice(core->remote, std::nullopt);
    publish_remote_status(*core);
    return remote_status(*core);
}

// The switch-on; the caller holds the switch's turn.
Result<core::RemoteControlStatus> register_in_turn(const core::CoreRef& core) {
    if (hosted(*core))
        return fail(AppError::make("REMOTE_NOT_IN_CLOUD",
                                   "Remote control is not available in Vantrel Cloud", 400));
    if (!signed_in(*core)) return fail(AppError::make("NOT_SIGNED_IN", core::kNotSignedIn, 401));
    auto settings = VTRY(core::load_settings(*core));
    // Already on with a stored token: the loop is restarted under the existing registration, so
    // switching on twice doesn't register a second device.
    if (settings.remote_control && core::has_secret(kDeviceTokenSecret)) {
        VTRY_VOID(start_remote_control(core));
        return remote_status(*core);
    }
    json body = {{"appVersion", kAppVersion}, {"name", device_name()}, {"platform", kDevicePlatform}};
    auto answer = core::cloud_request(*core->account_api, "POST", kRegisterPath, body,
                                      kRegisterTimeoutMs);
    if (!answer) {
        // The device limit is also kept as a notice in the published status, beyond the error
        // returned to this caller.
        if (answer.error().code == "DEVICE_LIMIT") {
            set_remote_notice(core->remote, std::string("deviceLimit"));
            publish_remote_status(*core);
        }
        core::sign_in_expired(*core, answer.error());
        return fail(answer.error());
    }
    const json& a = *answer;
    if (!a.is_object() || !a.contains("deviceId") || !a["deviceId"].is_string() ||
        !a.contains("deviceToken") || !a["deviceToken"].is_string())
        return fail(AppError::make("REGISTER_INCOMPLETE",
                                   "The server did not finish connecting this computer", 502));
    auto device_id = a["deviceId"].get<std::string>();
    auto device_token = a["deviceToken"].get<std::string>();
    // Without a stored token the device could not be resumed after a restart, so the fresh
    // registration is taken back with the token still in hand.
    if (!core::set_secret(kDeviceTokenSecret, device_token)) {
        (void)core::device_request(*core->account_api, kUnregisterPath, json::object(),
                                   device_token, kUnregisterTimeoutMs);
        return fail(AppError::make("CREDENTIAL_STORE_FAILED",
                                   "Could not save the device key to this computer's credential store",
                                   500));
    }
    // Settings are saved before the loop starts, so a failed save returns with no loop running.
    settings.remote_control = true;
    settings.remote_device_id = device_id;
    VTRY_VOID(core::save_settings(*core, settings));
    set_remote_notice(core->remote, std::nullopt);
    VTRY_VOID(start_remote_control(core));
    core->remote_wake.notify_one();
    publish_remote_status(*core);
    return remote_status(*core);
}

}  // namespace

Result<core::RemoteControlStatus> unregister_device(const core::CoreRef& core) {
    // No turn is given when the program is quitting, and the call then ends as cancelled with
    // nothing changed.
    auto turn = core->remote_switch.take(core->quit);
    if (!turn) return fail(AppError::cancelled());
    return unregister_in_turn(core);
}

// A second switch waits for the one under way and then finds its outcome: a switch-on
// after a switch-on only resumes the loop of the device already registered.
Result<core::RemoteControlStatus> remote_control_set(const core::CoreRef& core, bool enabled) {
    auto turn = core->remote_switch.take(core->quit);
    if (!turn) return fail(AppError::cancelled());
    return enabled ? register_in_turn(core) : unregister_in_turn(core);
}

// Doesn't take the switch's turn. The profile is stored for the next start and also set as pending
// in memory, where it stays until a sync accepts or rejects it.
Result<core::RemoteControlStatus> remote_control_profile_set(const core::CoreRef& core,
                                                             std::string_view name,
                                                             std::string_view note) {
    auto settings = VTRY(core::load_settings(*core));
    if (!settings.remote_control)
        return fail(AppError::make("REMOTE_OFF", "Turn remote control on first", 409));
    auto profile = VTRY(validate_alias(name, note));
    (void)core::upsert_setting(*core, kProfilePendingKey, profile_json(profile));
    {
        auto g = lock_remote(core->remote);
        // The former update time is kept, since a new one comes with the device data of a sync
        // answer.
        std::string updated = g->device_profile ? g->device_profile->profile_updated_at : "";
        g->device_profile = core::DeviceProfile{profile.name, profile.note, updated};
        g->pending_profile = profile;
    }
    core->remote_wake.notify_one();
    publish_remote_status(*core);
    return remote_status(*core);
}

void resume_remote_control(const core::CoreRef& core) {
    auto turn = core->remote_switch.take(core->quit);
    if (!turn) return;
    auto settings = core::load_settings(*core);
    if (!settings || !settings->remote_control || hosted(*core)) return;
    // Settings that say "on" without a stored token can't be resumed, so the device is forgotten
    // and the user has to switch on again.
    if (core::has_secret(kDeviceTokenSecret)) {
        if (start_remote_control(core)) publish_remote_status(*core);
    } else {
        (void)forget_device(*core);
    }
}

bool queue_remote_approval_answer(core::Core& core, const std::string& approval_id,
                                  bool approved) {
    {
        auto g = lock_remote(core.remote);
        auto it = g->approvals.find(approval_id);
        if (it == g->approvals.end()) return false;
        auto command_id = it->second;
        // Keeps one answer for each approval: answering yes and then no before the next sync
        // leaves just the no.
        std::erase_if(g->approval_answers,
                      [&](const auto& a) { return a.approval_id == approval_id; });
        g->approval_answers.push_back({command_id, approval_id, approved});
    }
    core.remote_wake.notify_one();
    return true;
}

}  // namespace vantrel::cloud

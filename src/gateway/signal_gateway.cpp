/*
 * Runs the Signal side of the chat gateway over the one signal-cli daemon the process shares. The
 * receive loop keeps that daemon up for the linked account, turns its notifications into inbound
 * messages and hands them to the loop host. Sending uses the same daemon but never starts one; the
 * timestamps it records let the receive path drop the copies of the gateway's own answers. Linking
 * works on a daemon without an account, which would displace the bot's, so the bot has to be
 * stopped before a link is started. The account is stored in the settings, where sending and the
 * driver's credential check look it up.
 */
#include "gateway/signal_gateway.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/settings.hpp"
#include "gateway/chat_text.hpp"
#include "gateway/signal_daemon.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "util/text.hpp"

namespace vantrel::gateway {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::mutex& timing_mu() {
    static std::mutex m;
    return m;
}
SignalLoopTiming& timing() {
    static SignalLoopTiming t;  // guarded by timing_mu()
    return t;
}
// Hands out a copy, so the loop sleeps without holding the lock; a new timing takes effect at the
// next wait, not in one under way.
SignalLoopTiming current_timing() {
    std::lock_guard lock(timing_mu());
    return timing();
}

// An absent key, a null and a value of another type all give none, so callers need no type checks
// of their own; an empty string still counts as a value.
std::optional<std::string> text_at(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool has_group(const Json& obj) {
    return obj.is_object() && (obj.contains("groupInfo") || obj.contains("groupV2"));
}

// Gives 0 for a missing, non-integer or too large value. The JSON library stores signed and
// unsigned integers apart and is_number_integer is true for both, hence the two branches; the
// unsigned one is range-checked before the cast.
std::int64_t timestamp_of(const Json& obj) {
    if (!obj.is_object()) return 0;
    auto it = obj.find("timestamp");
    if (it == obj.end()) return 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return 0;
}

// A plus sign and at least four ASCII digits: "+1234" passes, "+123" and "+12 34" do not.
bool is_phone(std::string_view id) {
    if (id.size() < 5 || id[0] != '+') return false;
    for (char c : id.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// 36 is the length of a UUID in text form, 32 hex digits and four dashes.
bool is_account_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

AppError link_failed(std::string_view text) {
    return AppError::make(kSignalLinkFailedCode, text, 502);
}

void report(LoopHost& host, std::uint64_t run_id, const std::string& account, bool running,
            std::optional<std::string> error) {
    host.publish(run_id, GatewayStatus{"signal", running, account, std::move(error)});
}

}  // namespace

// Looks at an incoming message first and at a copy of a message sent from the user's own account
// second; an envelope with a dataMessage never reaches the second part. `sent` is the caller's
// snapshot of the timestamps recorded by signal_send.
std::optional<InboundChatMessage> read_signal_notification(const Json& n,
                                                           const std::vector<std::int64_t>& sent) {
    // The object test has to come first because value() throws on other JSON types. A missing
    // method becomes null and simply compares unequal.
    if (!n.is_object() || n.value("method", Json()) != Json("receive")) return std::nullopt;
    auto params = n.find("params");
    if (params == n.end() || !params->is_object() || !params->contains("envelope"))
        return std::nullopt;
    const Json& env = (*params)["envelope"];
    std::optional<std::string> number = text_at(env, "sourceNumber");
    if (!number) {
        // "source" stands in for the number only when it starts with a plus sign; any other
        // content is not taken as a number.
        auto source = text_at(env, "source");
        if (source && !source->empty() && (*source)[0] == '+') number = source;
    }
    std::optional<std::string> uuid = text_at(env, "sourceUuid");
    // The sender is the uuid when there is one, while the chat id of an incoming message prefers
    // the number, so the two fields can differ for one person. An envelope with neither is
    // dropped.
    std::optional<std::string> sender = uuid ? uuid : number;
    if (!sender) return std::nullopt;
    std::string name = text_at(env, "sourceName").value_or(number.value_or(*sender));

    if (env.is_object() && env.contains("dataMessage")) {
        const Json& data = env["dataMessage"];
        if (has_group(data)) return std::nullopt;
        auto text = text_at(data, "message");
        if (!text) return std::nullopt;
        // Without a number the uuid must be set, since an envelope with no sender has already
        // returned. The chat id is what an answer is later addressed to.
        return InboundChatMessage{"signal", number ? *number : *uuid,       name, *sender,
                                  name,     std::string(util::trim(*text)), "",   true};
    }
    if (!env.is_object() || !env.contains("syncMessage")) return std::nullopt;
    const Json& sync = env["syncMessage"];
    if (!sync.is_object() || !sync.contains("sentMessage")) return std::nullopt;
    const Json& sentm = sync["sentMessage"];
    if (has_group(sentm)) return std::nullopt;
    // A sent copy with the timestamp of a message the gateway sent is its own answer coming back;
    // taking it as input would make the bot answer itself in the note-to-self chat.
    std::int64_t ts = timestamp_of(sentm);
    for (auto t : sent)
        if (t == ts) return std::nullopt;  // the echo of our own answer
    // In a note to self the destination is the envelope's own source. One match under any of the
    // three keys is enough, by number or by uuid.
    bool to_self = false;
    for (const char* key : {"destinationNumber", "destination", "destinationUuid"}) {
        auto d = text_at(sentm, key);
        if (d && ((number && *d == *number) || (uuid && *d == *uuid))) to_self = true;
    }
    if (!to_self) return std::nullopt;
    auto text = text_at(sentm, "message");
    if (!text) return std::nullopt;
    // The chat id "self" is the word signal_send_params turns back into a note to self, so the
    // answer lands in the same chat.
    return InboundChatMessage{
        "signal", "self", "Note to Self", *sender, name + " (you)", std::string(util::trim(*text)),
        "",       true};
}

// The recipient is checked before anything reaches signal-cli. "self" has no recipient field at
// all, while a number or account id goes out as a list of one.
std::optional<Json> signal_send_params(std::string_view chat_id, std::string_view chunk) {
    if (chat_id == "self") return Json{{"noteToSelf", true}, {"message", chunk}};
    if (is_phone(chat_id) || is_account_id(chat_id))
        return Json{{"recipient", Json::array({chat_id})}, {"message", chunk}};
    return std::nullopt;
}

void set_signal_loop_timing(SignalLoopTiming t) {
    std::lock_guard lock(timing_mu());
    timing() = t;
}

// Each pass of the outer loop covers one daemon's life, each pass of the inner one a notification.
// The function blocks its thread until the run ends, and both ways out unregister the run: a stop
// also shuts the daemon down, giving up publishes the error first.
void signal_receive_loop(const core::CoreRef& core, const std::string& account,
                         std::uint64_t run_id, rt::CancelToken stop, LoopHost& host) {
    unsigned failures = 0;
    auto stop_path = [&] {
        stop_signal_daemon();
        host.unregister("signal", run_id);
    };
    while (true) {
        if (stop.cancelled()) return stop_path();
        auto daemon = start_signal_daemon(core->data_dir, account);
        if (!daemon) {
            const std::string& e = daemon.error();
            ++failures;
            // The third failed start in a row ends the run, and a message containing "Install"
            // ends it at once, as waiting will not install anything. With the default unit of 5 s
            // the waits are 5 s after the first failure and 10 s after the second.
            if (failures > 2 || e.find("Install") != std::string::npos) {
                std::string text = e;
                if (e.find("not registered") != std::string::npos ||
                    e.find("User") != std::string::npos)
                    text += ". Link your Signal account again.";
                report(host, run_id, account, false, text);
                host.unregister("signal", run_id);
                return;
            }
            if (!rt::sleep_for(current_timing().retry_unit * failures, stop)) return stop_path();
            continue;
        }
        // Only failed starts in a row count. A daemon that starts and dies later is replaced
        // without limit, each time after restart_after.
        failures = 0;
        SignalDaemonRef d = *daemon;
        report(host, run_id, account, true, std::nullopt);
        // The link reads from its start: what signal-cli held for us comes right after it
        // connects, before this loop gets here.
        auto receiver = rt::Broadcast<Json>::subscribe_from_oldest(d->notifications);
        // Woken by either the bot's stop or the daemon's end.
        rt::CancelToken wake = stop.child();
        // recv watches a single token, so the daemon's end is forwarded into a child of the bot's
        // stop token. Cancelling the child leaves `stop` itself untouched, which is how the two
        // cases are told apart after the loop.
        auto on_dead = d->stop_signal.on_cancel([wake] { wake.cancel(); });
        while (true) {
            auto value = receiver.recv(wake);
            if (value) {
                // The sent list is copied afresh for each notification, so a send that finished a
                // moment ago already counts.
                if (auto m = read_signal_notification(*value, copy_signal_sent()))
                    host.hand_on(std::move(*m));
                continue;
            }
            break;  // the bot's stop or the daemon's end
        }
        if (stop.cancelled()) return stop_path();
        d.reset();
        if (!rt::sleep_for(current_timing().restart_after, stop)) return stop_path();
    }
}

// Requires the running daemon to belong to the account in the settings; a linking daemon has none
// and is refused. Chunks go out one after another, and a failure stops at that chunk, with the
// earlier ones already delivered.
TextResult signal_send(const core::CoreRef& core, std::string_view chat_id, std::string_view text) {
    auto settings = core::load_settings(*core);
    if (!settings || !settings->signal.account)
        return std::unexpected(std::string(kLinkSignalFirst));
    auto d = running_signal_daemon();
    if (!d || !d->account || *d->account != *settings->signal.account)
        return std::unexpected(std::string(kSignalNotRunning));
    // The text goes out as it is: its line ends and tabs are part of the message.
    for (const auto& chunk : split_message(text, kSignalChunk)) {
        auto params = signal_send_params(chat_id, chunk);
        if (!params) return std::unexpected(std::string(kInvalidSignalRecipient));
        auto result = signal_rpc_call(*d, "send", *params, 60s);
        if (!result) return std::unexpected(result.error());
        // Recorded for the echo check in read_signal_notification. The range test matches
        // timestamp_of, so a value stored here can be found again there; an answer without a
        // usable timestamp still counts as sent.
        if (result->is_object() && result->contains("timestamp")) {
            const Json& ts = (*result)["timestamp"];
            if (ts.is_number_unsigned() ? ts.get<std::uint64_t>() <= INT64_MAX
                                        : ts.is_number_integer())
                record_signal_sent(ts.is_number_unsigned()
                                       ? static_cast<std::int64_t>(ts.get<std::uint64_t>())
                                       : ts.get<std::int64_t>());
        }
    }
    return {};
}

// The bot must be stopped because the start below replaces a daemon that has an account. The new
// daemon is left running on success, as signal_link_finish needs it.
Result<std::string> signal_link_start(const core::CoreRef& core) {
    for (const auto& st : bot_states(*core))
        if (st.platform == "signal" && st.running)
            return fail(AppError::validation(kStopSignalBotFirst));
    auto d = start_signal_daemon(core->data_dir, std::nullopt);
    if (!d) return fail(link_failed(d.error()));
    auto result = signal_rpc_call(**d, "startLink", Json::object(), 60s);
    if (!result) return fail(link_failed(result.error()));
    if (auto uri = text_at(*result, "deviceLinkUri")) return *uri;
    return fail(link_failed(kNoLinkCode));
}

Result<std::string> signal_link_finish(const core::CoreRef& core, std::string_view raw) {
    std::string uri(util::trim(raw));
    if (!uri.starts_with("sgnl://linkdevice?")) return fail(link_failed(kInvalidLinkCode));
    // Asks for a daemon without an account again, which gives back the one signal_link_start left
    // in the slot while it still runs. The long limit on the call leaves the user time to confirm
    // on the phone.
    auto d = start_signal_daemon(core->data_dir, std::nullopt);
    if (!d) return fail(link_failed(d.error()));
    auto result = signal_rpc_call(
        **d, "finishLink", Json{{"deviceLinkUri", uri}, {"deviceName", kSignalDeviceName}}, 300s);
    if (!result) return fail(link_failed(result.error()));
    auto account = text_at(*result, "number");
    // An answer without a number falls back to the account id, which then serves as the stored
    // account.
    if (!account) account = text_at(*result, "aci");
    if (!account) return fail(link_failed(kNoAccount));
    // This daemon was started without an account and cannot serve the bot. It is stopped before
    // the settings are written, so it is gone even when saving fails.
    stop_signal_daemon();
    auto saved = core::update_settings(*core, [&](core::AppConfig& s) -> Status {
        s.signal.account = *account;
        return {};
    });
    if (!saved) return fail(saved.error());
    return *account;
}

// The order matters: the bot goes first, because its loop would start a new daemon, then the
// daemon, because it uses the folder deleted next. The settings are cleared last.
Status signal_unlink(const core::CoreRef& core) {
    stop_gateway(*core, "signal");
    stop_signal_daemon();
    // Every failure of the deletion is ignored: the link is dropped either way.
    auto dir = signal_config_dir(core->data_dir);
    auto job = rt::BlockingPool::global().run([dir] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
    job.wait();
    auto saved = core::update_settings(*core, [](core::AppConfig& s) -> Status {
        s.signal.account.reset();
        s.signal.enabled = false;
        return {};
    });
    if (!saved) return fail(saved.error());
    return {};
}

void install_signal_gateway() {
    PlatformDriver d;
    // Reports the first thing that is missing, in the order a user has to fix it: readable
    // settings, the installed program, the linked account.
    d.credential = [](core::Core& core) -> std::expected<std::string, std::string> {
        auto settings = core::load_settings(core);
        if (!settings) return std::unexpected(settings.error().message);
        if (!find_signal_cli(core.data_dir))
            return std::unexpected(std::string(kInstallSignalFirst));
        if (!settings->signal.account) return std::unexpected(std::string(kLinkSignalFirst));
        return *settings->signal.account;
    };
    d.loop = [](const core::CoreRef& core, std::string account, std::uint64_t run_id,
                rt::CancelToken stop) {
        auto host = core_loop_host(core);
        signal_receive_loop(core, account, run_id, std::move(stop), *host);
    };
    d.send = [](const core::CoreRef& core, const std::string& chat_id,
                const std::string& text) -> TextResult { return signal_send(core, chat_id, text); };
    set_platform_driver("signal", std::move(d));
}

}  // namespace vantrel::gateway

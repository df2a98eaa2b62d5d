/*
 * Takes one incoming chat message from a platform loop to its reply. handle_chat_message first
 * lets a pairing attempt through, then requires an allowed sender, records the chat, runs a chat
 * command if there is one, and otherwise hands the text to the agent as a turn in the chat's
 * session. The origin key built from platform, chat kind and chat id ties the session, the pending
 * approval and the commands together. Messages run on tasks of their own, so /stop or /approve can
 * be handled while an earlier message still waits for its turn. The end of the file connects
 * platform loops, and e-mail in particular, to this handler.
 */
#include "gateway/chat_handler.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/core.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "gateway/chat_text.hpp"
#include "gateway/chat_turn.hpp"
#include "gateway/email_port.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/registry.hpp"
#include "rt/task.hpp"
#include "run/run_message.hpp"
#include "store/sessions.hpp"
#include "store/sql_row.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::gateway {
namespace {

using store::detail::with_db;

// A function-local static is built on first use, so a runner can be set during static
// initialization without depending on the order of source files.
std::mutex& runner_mu() {
    static std::mutex m;
    return m;
}
ChatTurnRunner& runner_slot() {
    static ChatTurnRunner r;  // guarded by runner_mu()
    return r;
}

// The default ChatTurnRunner, used while no other runner is set.
Result<std::string> engine_turn(const core::CoreRef& core, const std::string& session_id,
                                const std::string& text,
                                std::shared_ptr<const core::EventObserver> observer,
                                bool attended) {
    run::RunMessageRequest req;
    req.session_id = session_id;
    req.prompt = text;
    req.observer = std::move(observer);
    req.attended = attended;
    return run::run_agent_message(core, std::move(req));
}

// The send result is dropped, so a reply that fails to go out does not change what the handler
// does next.
void reply_to_chat(const core::CoreRef& core, const InboundChatMessage& m, std::string_view text) {
    (void)gateway_send(core, m.platform, m.chat_id, text);
}

// The pointer leads into `s`, so it is valid only as long as those settings live; an unknown
// platform gives null.
const core::BotConfig* bot_config_for(const core::AppConfig& s, std::string_view platform) {
    if (platform == "telegram") return &s.telegram;
    if (platform == "discord") return &s.discord;
    if (platform == "slack") return &s.slack;
    if (platform == "signal") return &s.signal;
    if (platform == "email") return &s.email;
    return nullptr;
}

std::optional<store::Session> chat_session(core::Core& core, const std::string& key) {
    auto found =
        with_db(core, [&](core::Db& db) { return store::find_session_by_origin_key(db, key); });
    // A failed lookup is treated like a chat without a session, so /status and /stop answer as if
    // no conversation existed.
    if (!found) return std::nullopt;
    return *found;
}

bool is_running(core::Core& core, const std::string& session_id) {
    for (const auto& id : running_session_ids(core))
        if (id == session_id) return true;
    return false;
}

void pair(const core::CoreRef& core, const InboundChatMessage& m, const std::string& code) {
    if (!check_pairing_code(*core, m.platform, code)) {
        // A wrong code is answered only in direct chats, and not on e-mail or Signal; elsewhere
        // the attempt ends in silence.
        if (m.is_direct && m.platform != "email" && m.platform != "signal")
            reply_to_chat(core, m, kInvalidCodeReply);
        return;
    }
    (void)with_db(*core, [&](core::Db& db) -> Status {
        (void)upsert_allowed_user(db, m.platform, m.user_id, m.sender_name);
        (void)upsert_bot_chat(db, m.platform, m.chat_id, m.title, m.is_direct);
        // Only direct chats get an owner here. remove_allowed_user deletes the chats recorded for
        // a user, so a group stored this way would disappear along with one member.
        if (m.is_direct) (void)record_direct_chat_user(db, m.platform, m.chat_id, m.user_id);
        return {};
    });
    if (core->app) {
        // Telling the app is optional: whatever emit throws is swallowed so that the confirmation
        // below still goes out. The replace handler keeps a sender name with broken UTF-8 from
        // making dump throw.
        try {
            core->app->emit("gateway-paired",
                            nlohmann::json{{"platform", m.platform}, {"user", m.sender_name}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
        } catch (...) {
        }
    }
    reply_to_chat(core, m, adapt_command_hints(m.platform, kPairedReply));
}

// One of the chat commands; false when the name is none of them.
bool run_command(const core::CoreRef& core, const InboundChatMessage& m,
                 const core::AppConfig& settings, const std::string& key, const std::string& name) {
    if (name == "new") {
        // Forces a second session under the same origin key; later lookups by that key return the
        // chat's newest one, so the conversation moves over to it.
        auto s = gateway_session_for_chat(*core, m, settings, true);
        reply_to_chat(core, m, s ? std::string(kNewReply) : s.error());
    } else if (name == "start" || name == "help") {
        reply_to_chat(core, m, adapt_command_hints(m.platform, kHelpText));
    } else if (name == "status") {
        auto s = chat_session(*core, key);
        reply_to_chat(core, m,
                      s ? status_text(s->engine, s->workdir, is_running(*core, s->id))
                        : std::string(kNoConversation));
    } else if (name == "stop") {
        auto s = chat_session(*core, key);
        // cancel_run is reached only when the chat has a session; with none, the reply is the same
        // as for a session with nothing to cancel.
        bool stopped = s && core::cancel_run(*core, s->id);
        reply_to_chat(core, m, stopped ? kStopping : kNothingRunning);
    } else if (name == "approve" || name == "deny") {
        bool yes = name == "approve";
        // Finds the id that the approval observer stored under this chat's key, so both sides must
        // build the key with chat_origin_key.
        auto id = take_chat_approval(*core, key);
        bool answered = id && core::answer_approval(*core, *id, yes);
        // The unanswered case is tested first, so kApproved or kDenied is sent only if
        // answer_approval accepted the id.
        reply_to_chat(core, m, !answered ? kNothingWaiting : yes ? kApproved : kDenied);
    } else {
        // An unknown name is no error: the caller goes on and gives the full text, slash included,
        // to the agent.
        return false;
    }
    return true;
}

// Watches a turn's events and relays approval requests to the chat. The id is stored under the
// chat key for /approve and /deny, and removed once the approval is resolved.
std::shared_ptr<const core::EventObserver> chat_approval_observer(const core::CoreRef& core,
                                                                  std::string key,
                                                                  InboundChatMessage m) {
    // Held weakly so that an observer which outlives its turn does not keep the core alive; after
    // the core is gone, events are ignored.
    std::weak_ptr<core::Core> weak = core;
    return std::make_shared<const core::EventObserver>(
        [weak, key = std::move(key), m = std::move(m)](const std::string&,
                                                       const core::AgentEvent& ev) {
            auto c = weak.lock();
            if (!c) return;
            if (const auto* a = ev.as<core::ev::Approval>()) {
                // Stored before the prompt is sent, so a quick /approve already finds the id. A
                // newer request for the same chat replaces the older id.
                if (auto state = c->gateways.lock()) (*state)->approvals[key] = a->approval_id;
                std::string text =
                    adapt_command_hints(m.platform, approval_prompt(a->tool, a->summary));
                // Sent from a separate task so that delivering the event does not wait for the
                // platform's network call.
                rt::spawn("chat-approval", [c, m, text] { reply_to_chat(c, m, text); });
            } else if (ev.as<core::ev::ApprovalResolved>()) {
                if (auto state = c->gateways.lock()) (*state)->approvals.erase(key);
            }
        });
}

}  // namespace

void set_chat_turn_runner(ChatTurnRunner runner) {
    std::lock_guard lock(runner_mu());
    // Setting an empty runner brings the default back, since chat_turn_runner tests for that.
    runner_slot() = std::move(runner);
}

ChatTurnRunner chat_turn_runner() {
    std::lock_guard lock(runner_mu());
    // Returns a copy, so the lock is released before the turn starts and a long turn does not
    // block set_chat_turn_runner.
    return runner_slot() ? runner_slot() : ChatTurnRunner(engine_turn);
}

std::expected<store::Session, std::string> gateway_session_for_chat(core::Core& core,
                                                                    const InboundChatMessage& m,
                                                                    const core::AppConfig& settings,
                                                                    bool force_new) {
    std::string key = chat_origin_key(m.platform, m.is_direct, m.chat_id);
    if (!force_new) {
        auto found =
            with_db(core, [&](core::Db& db) { return store::find_session_by_origin_key(db, key); });
        // A failed lookup ends here rather than counting as "none found", which would start a new
        // conversation because of a database error.
        if (!found) return std::unexpected(found.error().message);
        if (*found) return **found;
    }
    // Checked only when a session must be created; one that was found has already been returned
    // with the settings it was created with.
    const core::BotConfig* bot = bot_config_for(settings, m.platform);
    if (!bot) return std::unexpected(std::string(kUnknownPlatform));
    store::Session s;
    s.id = util::uuid_v4();
    // A Telegram chat titled "Family" gives "Telegram · Family".
    s.title = platform_display_name(m.platform) + " \u00B7 " + m.title;
    s.engine = bot->engine;
    s.workdir = bot->workdir;
    s.origin = m.platform;
    s.origin_key = key;
    s.permission_mode = settings.permission_mode;
    s.created_at = s.updated_at = util::now_ms();
    s.agent_id = bot->agent_id;
    auto inserted = with_db(core, [&](core::Db& db) { return store::insert_session(db, s); });
    if (!inserted) return std::unexpected(inserted.error().message);
    return s;
}

void handle_chat_message(const core::CoreRef& core, InboundChatMessage m) {
    std::string key = chat_origin_key(m.platform, m.is_direct, m.chat_id);
    auto command = parse_chat_command(m.text);
    // Comes before the allow check, because someone who is pairing is not on the list yet.
    if (command && command->name == "pair") return pair(core, m, command->argument);

    auto allowed =
        with_db(*core, [&](core::Db& db) { return is_allowed_user(db, m.platform, m.user_id); });
    // A failed query counts as not allowed, and strangers get no reply at all.
    if (!allowed || !*allowed) return;
    (void)with_db(*core, [&](core::Db& db) -> Status {
        (void)upsert_bot_chat(db, m.platform, m.chat_id, m.title, m.is_direct);
        if (m.is_direct) (void)record_direct_chat_user(db, m.platform, m.chat_id, m.user_id);
        return {};
    });
    auto settings = core::load_settings(*core);
    if (!settings) return;
    // Commands come before the busy check below; otherwise /stop and /approve would be refused
    // during the very run they are meant for.
    if (command && run_command(core, m, *settings, key, command->name)) return;

    auto session = gateway_session_for_chat(*core, m, *settings, false);
    if (!session) return reply_to_chat(core, m, session.error());
    if (is_running(*core, session->id))
        return reply_to_chat(core, m, adapt_command_hints(m.platform, kBusyReply));
    auto observer = chat_approval_observer(core, key, m);
    if (m.platform == "telegram") send_telegram_typing(m.chat_id);

    // Blocks until the turn ends; meanwhile the observer carries approval requests to the chat.
    auto answer = chat_turn_runner()(core, session->id, m.text, observer, true);
    if (answer) {
        // An answer of nothing but white space is replaced by a fixed text, so the chat still sees
        // that the turn finished.
        reply_to_chat(core, m, util::trim(*answer).empty() ? std::string(kDoneReply) : *answer);
    } else if (answer.error().code == "CANCELLED") {
        reply_to_chat(core, m, kStoppedReply);
    } else {
        reply_to_chat(core, m, "Error: " + answer.error().message);
    }
}

void spawn_chat_message(const core::CoreRef& core, InboundChatMessage message) {
    rt::spawn("chat-message", [core, m = std::move(message)]() mutable {
        handle_chat_message(core, std::move(m));
    });
}

// ---- The loop host and the e-mail port ----

namespace {

// Lets a platform loop reach the gateway through the LoopHost interface. It shares ownership of
// the core, which therefore lives at least as long as the host.
class CoreLoopHost : public LoopHost {
  public:
    explicit CoreLoopHost(core::CoreRef core) : core_(std::move(core)) {}
    void publish(std::uint64_t run_id, core::GatewayStatus status) override {
        publish_run_status(*core_, run_id, std::move(status));
    }
    void unregister(std::string_view platform, std::uint64_t run_id) override {
        unregister_gateway(*core_, platform, run_id);
    }
    void hand_on(InboundChatMessage message) override {
        // Returns without waiting for the message to be handled, so the loop can go on receiving
        // during a long turn.
        spawn_chat_message(core_, std::move(message));
    }
    Result<bool> is_allowed(std::string_view platform, std::string_view user_id) override {
        return with_db(*core_,
                       [&](core::Db& db) { return is_allowed_user(db, platform, user_id); });
    }

  private:
    core::CoreRef core_;
};

}  // namespace

std::unique_ptr<LoopHost> core_loop_host(const core::CoreRef& core) {
    return std::make_unique<CoreLoopHost>(core);
}

// Wraps the port's callbacks as the "email" platform driver. A callback the port lacks leaves its
// driver slot unset.
void install_email_port(EmailPort port) {
    PlatformDriver d;
    if (port.start_credential) d.credential = port.start_credential;
    if (port.run_loop)
        d.loop = [run = port.run_loop](const core::CoreRef& core, std::string credential,
                                       std::uint64_t run_id, rt::CancelToken stop) {
            // The host lives only for this call, so the loop must not keep the reference after it
            // returns.
            auto host = core_loop_host(core);
            run(core, std::move(credential), run_id, std::move(stop), *host);
        };
    if (port.send_reply)
        d.send = [send = port.send_reply](const core::CoreRef& core, const std::string& chat_id,
                                          const std::string& text) -> TextResult {
            return send(*core, chat_id, text);
        };
    set_platform_driver("email", std::move(d));
}

}  // namespace vantrel::gateway

// States of the cloud services, connector and gateways that Core holds. Their owning
// subsystems add their fields here; until then they carry what setup gives them.
#pragma once

#include <cstdint>
#include <any>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <variant>

#include "rt/cancel.hpp"
#include "rt/channel.hpp"

namespace vantrel::net {
class HttpClient;
}

namespace vantrel::core {

// The one-shot cancel signal of a browser sign-in. The receiver counts it as fired when the
// sender sends and also when the sender is dropped unsent (a newer sign-in of the same kind
// took its slot); `token()` is cancelled at that moment, so waits can poll it or register on it.
struct SignInCancelShared {
    rt::Oneshot<std::monostate> channel;
    rt::CancelToken fired;
};

class SignInCancelSender {
  public:
    explicit SignInCancelSender(std::shared_ptr<SignInCancelShared> s) : s_(std::move(s)) {}
    SignInCancelSender(SignInCancelSender&& o) noexcept : s_(std::move(o.s_)) {}
    SignInCancelSender& operator=(SignInCancelSender&& o) noexcept {
        if (this != &o) {
            drop();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    SignInCancelSender(const SignInCancelSender&) = delete;
    SignInCancelSender& operator=(const SignInCancelSender&) = delete;
    ~SignInCancelSender() { drop(); }

    void send() {
        if (!s_) return;
        s_->channel.send(std::monostate{});
        s_->fired.cancel();
        s_.reset();
    }
    bool pairs_with(const SignInCancelShared* s) const { return s_.get() == s; }

  private:
    void drop() {
        if (!s_) return;
        s_->channel.close();
        s_->fired.cancel();
        s_.reset();
    }
    std::shared_ptr<SignInCancelShared> s_;
};

class SignInCancelReceiver {
  public:
    explicit SignInCancelReceiver(std::shared_ptr<SignInCancelShared> s) : s_(std::move(s)) {}
    bool fired() const { return s_->fired.cancelled(); }
    const rt::CancelToken& token() const { return s_->fired; }
    const SignInCancelShared* id() const { return s_.get(); }

  private:
    std::shared_ptr<SignInCancelShared> s_;
};

struct SignInCancel {
    SignInCancelSender sender;
    SignInCancelReceiver receiver;
};

inline SignInCancel make_sign_in_cancel() {
    auto s = std::make_shared<SignInCancelShared>();
    return {SignInCancelSender(s), SignInCancelReceiver(s)};
}

// A flow kind's slot for the sender of its current sign-in. Installing drops (and so fires)
// the older sender; cancel takes it out and sends.
class SignInCancelSlot {
  public:
    void install(SignInCancelSender sender) {
        std::optional<SignInCancelSender> old;
        {
            std::lock_guard lock(mu_);
            old = std::exchange(sender_, std::move(sender));
        }
    }
    // True when a sign-in was waiting.
    bool cancel() {
        std::optional<SignInCancelSender> taken;
        {
            std::lock_guard lock(mu_);
            taken = std::exchange(sender_, std::nullopt);
        }
        if (!taken) return false;
        taken->send();
        return true;
    }
    // Empties the slot when it still holds the sender of this receiver (the flow ended).
    void release(const SignInCancelReceiver& receiver) {
        std::optional<SignInCancelSender> taken;
        std::lock_guard lock(mu_);
        if (sender_ && sender_->pairs_with(receiver.id())) taken = std::exchange(sender_, std::nullopt);
    }

  private:
    std::mutex mu_;
    std::optional<SignInCancelSender> sender_;  // guarded by mu_
};


// The signed-in account as the account service describes it.
struct User {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> profile_image_thumbnail;
    bool operator==(const User&) const = default;
};

// Who is signed in. Signed in while refresh_token is present; the access token lives in
// memory only and may be absent (after a restart) until the next refresh.
struct SessionState {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<User> user;
};

struct RestoreFlight;

// The one account session of the process (core/account.hpp has its operations): base URL
// without trailing '/', the hosted-edition token (never set by the desktop build), one HTTP
// client, the session state and the cancel slot of a waiting browser sign-in.
struct AccountApi {
    std::string base_url;
    std::optional<std::string> cloud_token;
    std::shared_ptr<net::HttpClient> client;  // made on first use when setup leaves it empty
    std::once_flag client_once;
    // Ends every request of the client made here at once; cancelled when the program quits.
    rt::CancelToken quit;

    // Held only for copies and swaps of `state`, never across a network wait.
    std::mutex state_mu;
    SessionState state;  // guarded by state_mu
    // Counts the changes of state.refresh_token that the credential store must follow; the
    // store is written with no lock held and brought up to the newest change afterwards.
    std::uint64_t refresh_changes = 0;  // guarded by state_mu
    // Held across a refresh exchange; requests pass it before copying the access token, and
    // sign-in and sign-out take it, so a late refresh cannot store tokens back.
    std::mutex refresh_gate;

    // One restoration at a time: a later one waits for the running one and shares its result.
    std::mutex restore_mu;
    std::shared_ptr<RestoreFlight> restore_flight;  // guarded by restore_mu

    // The cancel sender of the provider sign-in that waits for the browser, if any; the
    // sender of a finished flow may stay until the next one replaces it.
    SignInCancelSlot pending_provider_sign_in;
};

// The hosted tool list of the connector with the time it was fetched (epoch ms). The tools
// are the MCP layer's records (std::vector<mcp::McpTool>).
struct ConnectorToolCache {
    std::int64_t fetched_at = 0;
    std::any tools;
};
using AccountSession = AccountApi;

// The connector: a copy of the account base URL and its own state.
struct ConnectorState {
    explicit ConnectorState(std::string base = {}) : base_url(std::move(base)) {}
    // Moves the address and the clock only; the locks and caches start afresh.
    ConnectorState(ConnectorState&& o) noexcept
        : base_url(std::move(o.base_url)), now_ms(std::move(o.now_ms)) {}

    std::string base_url;
    std::mutex client_mu;
    std::shared_ptr<net::HttpClient> client;  // made on first use; guarded by client_mu
    // Ends every request of the client made here at once; cancelled when the program quits.
    rt::CancelToken quit;
    std::mutex tool_cache_mu;
    std::optional<ConnectorToolCache> tool_cache;  // guarded by tool_cache_mu
    // Held by the access-token read-and-refresh and by revocation, so a refresh that ends
    // after a disconnect cannot store the tokens again.
    std::mutex refresh_lock;
    SignInCancelSlot sign_in_cancel;
    // The clock of the tool cache and token expiry (epoch ms); tests inject one.
    std::function<std::int64_t()> now_ms;
};

// One platform's published gateway status.
struct GatewayStatus {
    std::string platform;
    bool running = false;
    std::optional<std::string> username;
    std::optional<std::string> error;
    bool operator==(const GatewayStatus&) const = default;
};

// The run that owns a platform's registry entry.
struct RunningGateway {
    std::uint64_t run_id = 0;
    rt::CancelToken stop;  // the loop holds a second handle
    bool settled = false;  // the run has published its first status (running, or why not)
};

// A one-time pairing code of a platform.
struct PendingPairing {
    std::string code;  // six digits
    std::int64_t expires_at = 0;
    std::uint32_t attempts = 0;  // wrong tries so far
};

// The chat gateways' registry, statuses, pairing codes and chat approvals; one lock
// (Core::gateways) guards all of it.
struct GatewayState {
    std::map<std::string, RunningGateway> runs;       // platform -> current run
    std::map<std::string, GatewayStatus> statuses;    // platform -> last published
    std::map<std::string, PendingPairing> pairings;   // platform -> pending code
    std::map<std::string, std::string> approvals;     // chat origin key -> approval id
    std::uint64_t run_counter = 0;                    // last run id given out
    bool startup_done = false;  // the start-up's start_enabled_gateways went through them all
};

// ---- Remote control (kept by cloud/remote_*; nothing of it is persisted) ----

// A tool event relayed to the account service: "toolStart" {id, name, seq, summary} or
// "toolEnd" {id, isError, seq}.
struct RemoteEvent {
    bool start = true;
    std::string id;
    std::string name;     // toolStart only
    std::string summary;  // toolStart only
    bool is_error = false;  // toolEnd only
    std::uint64_t seq = 0;
    bool operator==(const RemoteEvent&) const = default;
};

struct RemoteApproval {
    std::string approval_id;
    std::string tool;
    std::string summary;
    bool operator==(const RemoteApproval&) const = default;
};

// One queued update of a remote command.
struct RemoteUpdate {
    std::string command_id;
    std::uint64_t seq = 0;
    std::string status;
    std::vector<RemoteEvent> events;
    std::string text_delta;
    std::optional<RemoteApproval> approval;
    std::optional<std::string> error;
    bool operator==(const RemoteUpdate&) const = default;
};

// The command's next update while the run's events come in.
struct PartialUpdate {
    std::vector<RemoteEvent> events;
    std::string text_delta;
    std::optional<RemoteApproval> approval;
    std::optional<std::string> error;
    std::uint64_t size_used = 0;
    std::uint64_t units_used = 0;
    bool changed = false;
};

struct RemoteOutbox {
    std::vector<std::string> dirty;  // order of first change
    std::deque<RemoteUpdate> queue;  // oldest first
    std::map<std::string, std::uint64_t> seqs;
    std::map<std::string, std::string> statuses;
    std::map<std::string, PartialUpdate> partials;
    std::set<std::string> closed;
};

struct RemoteCommandRecord {
    std::optional<std::string> session_id;
    bool started = false;
    bool cancel_requested = false;
    bool finished = false;
    bool text_sent = false;
};

struct RemoteCommand {
    std::string id;
    std::string thread_id;
    std::optional<std::string> agent_id;
    std::string prompt;
};

struct ApprovalAnswer {
    std::string command_id;
    std::string approval_id;
    bool approve = false;
    bool operator==(const ApprovalAnswer&) const = default;
};

struct DeviceProfile {
    std::string name;
    std::string note;
    std::string profile_updated_at;
    bool operator==(const DeviceProfile&) const = default;
};

struct RemoteProfile {
    std::string name;
    std::string note;
    bool operator==(const RemoteProfile&) const = default;
};

struct RemoteControlStatus {
    bool enabled = false;
    bool available = true;
    bool signed_in = false;
    std::optional<std::string> device_id;
    bool connected = false;
    std::optional<std::int64_t> last_sync_at;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    std::optional<DeviceProfile> profile;
    bool profile_pending = false;
    std::uint64_t active = 0;
    bool operator==(const RemoteControlStatus&) const = default;
};

// Everything of remote control but the wake-up signal, behind Core::remote.
struct RemoteState {
    std::optional<std::int64_t> last_sync_at;
    bool connected = false;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    std::optional<std::string> device_token;
    std::optional<rt::CancelToken> loop_token;
    std::optional<DeviceProfile> device_profile;
    std::optional<RemoteProfile> pending_profile;
    std::map<std::string, RemoteCommandRecord> commands;
    std::map<std::string, std::deque<RemoteCommand>> thread_queues;
    std::map<std::string, std::string> approvals;  // approval id -> command id
    std::vector<ApprovalAnswer> approval_answers;
    RemoteOutbox outbox;
    std::optional<RemoteControlStatus> published;
};

struct LocalMcpEndpoint {
    std::string token;
    std::uint16_t port = 0;
};

}  // namespace vantrel::core

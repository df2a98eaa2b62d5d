// The remote-control device routes of the account-service stub: register (bearer checked,
// DEVICE_LIMIT on demand), sync (device token checked, a queue of scripted answers, 401
// AGENT_DEVICE_REVOKED for a revoked or unknown token) and unregister. Every request is
// logged with its headers and body; tests wait on the log, never on a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/stub_account_auth.hpp"

namespace vantrel::peers {

struct DeviceCall {
    std::string path;
    std::string authorization;  // the header as sent
    std::string device_token;   // "X-Agent-Device-Token"
    std::string body;           // as sent
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class StubAccountDevice {
  public:
    explicit StubAccountDevice(std::function<bool(const AuthRequest&)> bearer_ok);

    // Registration answers 409 DEVICE_LIMIT while set.
    void set_device_limit(bool on);
    // Registration answers only after this long.
    void set_register_delay(std::chrono::milliseconds delay);
    // The device tokens the service holds now: registered (or accepted) and not removed.
    std::set<std::string> devices() const;
    // The next sync answers, in order; each is used once. Afterwards: {"pollAfterMs":1000}.
    void script_sync(int status, std::string body);
    void script_sync(const nlohmann::json& answer) { script_sync(200, answer.dump()); }
    // The token stops being accepted (401 AGENT_DEVICE_REVOKED).
    void revoke(const std::string& device_token);
    // A token kept from an earlier run.
    void accept_device_token(const std::string& device_token);

    std::vector<DeviceCall> calls() const;
    std::vector<DeviceCall> calls(const std::string& path) const;
    // Waits until `pred` holds for the log or the deadline passes; true when it held.
    bool wait_for(const std::function<bool(const std::vector<DeviceCall>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    std::optional<AuthResponse> handle(const AuthRequest& req);

  private:
    std::function<bool(const AuthRequest&)> bearer_ok_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<DeviceCall> log_;             // guarded by mu_
    std::deque<AuthResponse> scripted_;       // guarded by mu_
    std::set<std::string> tokens_;            // guarded by mu_
    bool device_limit_ = false;               // guarded by mu_
    std::chrono::milliseconds register_delay_{0};  // guarded by mu_
    int serial_ = 0;                          // guarded by mu_
};

}  // namespace vantrel::peers

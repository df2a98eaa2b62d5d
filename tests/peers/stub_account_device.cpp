/*
 * Answers register, sync and unregister for remote-control devices and leaves other paths to the
 * caller by returning nullopt. Registering adds a token to a set, sync and unregister demand a
 * token from that set, and tests can add or remove tokens directly. Each handled request enters
 * the log before it is judged, and that wakes the threads in wait_for(). One mutex guards the
 * state, but the credential callback and the registration delay run outside it.
 */
#include "peers/stub_account_device.hpp"

#include <thread>

namespace vantrel::peers {

using Json = nlohmann::json;

namespace {
AuthResponse error_answer(int status, const char* code, const char* message) {
    return AuthResponse{status, Json{{"error", {{"code", code}, {"message", message}}}}.dump(),
                        "application/json", {}};
}
// Names are matched exactly, so the caller must have lowercased the header names; a missing header
// reads as an empty string.
std::string header(const AuthRequest& req, const std::string& name) {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? std::string() : it->second;
}
}  // namespace

StubAccountDevice::StubAccountDevice(std::function<bool(const AuthRequest&)> bearer_ok)
    : bearer_ok_(std::move(bearer_ok)) {}

void StubAccountDevice::set_device_limit(bool on) {
    std::lock_guard lock(mu_);
    device_limit_ = on;
}

void StubAccountDevice::script_sync(int status, std::string body) {
    std::lock_guard lock(mu_);
    scripted_.push_back(AuthResponse{status, std::move(body), "application/json", {}});
}

void StubAccountDevice::set_register_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    register_delay_ = delay;
}

std::set<std::string> StubAccountDevice::devices() const {
    std::lock_guard lock(mu_);
    return tokens_;
}

void StubAccountDevice::revoke(const std::string& token) {
    std::lock_guard lock(mu_);
    tokens_.erase(token);
}

void StubAccountDevice::accept_device_token(const std::string& token) {
    std::lock_guard lock(mu_);
    tokens_.insert(token);
}

std::vector<DeviceCall> StubAccountDevice::calls() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::vector<DeviceCall> StubAccountDevice::calls(const std::string& path) const {
    std::vector<DeviceCall> out;
    // The log is copied by the other overload, which takes the lock itself. Locking here as well
    // would deadlock, since the mutex is not recursive.
    for (auto& c : calls())
        if (c.path == path) out.push_back(c);
    return out;
}

bool StubAccountDevice::wait_for(const std::function<bool(const std::vector<DeviceCall>&)>& pred,
                                 std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // The predicate is tested before the first wait, so calls already logged count. It runs with
    // the mutex held and must use only the log it is given; calling calls() or devices() from it
    // would deadlock.
    return cv_.wait_for(lock, limit, [&] { return pred(log_); });
}

std::optional<AuthResponse> StubAccountDevice::handle(const AuthRequest& req) {
    static const std::string kPrefix = "/api/agent/remote/device/";
    if (!req.path.starts_with(kPrefix)) return std::nullopt;
    const std::string what = req.path.substr(kPrefix.size());
    if (what != "register" && what != "sync" && what != "unregister") return std::nullopt;
    // Asked before the delay and outside the lock, so the credential is judged as it was when the
    // request arrived.
    bool bearer = bearer_ok_(req);
    if (what == "register") {
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(mu_);
            // Copied out so that the sleep holds no lock; other requests and the test's own calls
            // go on meanwhile. A change to the delay does not affect a registration already
            // sleeping.
            delay = register_delay_;
        }
        // A slow service: the registration's answer comes late, as it does over a slow link.
        std::this_thread::sleep_for(delay);
    }
    std::lock_guard lock(mu_);
    // Logged ahead of the checks, so refused calls show up too. A delayed registration appears
    // only once its delay is over.
    log_.push_back(DeviceCall{req.path, header(req, "authorization"),
                              header(req, "x-agent-device-token"), req.body});
    cv_.notify_all();
    if (req.method != "POST") return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed");
    if (!bearer) return error_answer(401, "UNAUTHORIZED", "Access token expired");
    if (what == "register") {
        // Refused before the counter moves, so a refusal uses up no number: the next success after
        // "dt-1" is still "dt-2", paired with "dev-2".
        if (device_limit_) return error_answer(409, "DEVICE_LIMIT", "Too many devices");
        ++serial_;
        std::string token = "dt-" + std::to_string(serial_);
        tokens_.insert(token);
        return AuthResponse{200,
                            Json{{"deviceId", "dev-" + std::to_string(serial_)},
                                 {"deviceToken", token}}
                                .dump(),
                            "application/json", {}};
    }
    const std::string token = header(req, "x-agent-device-token");
    if (!tokens_.contains(token))
        return error_answer(401, "AGENT_DEVICE_REVOKED", "This device was removed");
    if (what == "unregister") {
        // With the token gone, a later sync or a second unregister gets the 401 above.
        tokens_.erase(token);
        return AuthResponse{200, "{\"ok\":true}", "application/json", {}};
    }
    // Only a sync that passed the method, bearer and token checks takes an answer from the queue;
    // a refused one leaves it for the next.
    if (!scripted_.empty()) {
        auto r = scripted_.front();
        scripted_.pop_front();
        return r;
    }
    return AuthResponse{200, "{\"pollAfterMs\":1000}", "application/json", {}};
}

}  // namespace vantrel::peers

// The connection to the companion browser: a unix socket carrying JSON-RPC 2.0 as one
// compact JSON value per line both ways, with a reader thread that hands each reply to
// the request waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "browser/bridge_state.hpp"
#include "rt/cancel.hpp"

namespace vantrel::browser {

struct BridgeError {
    enum class Kind { Unavailable, Closed, Timeout, Stopped, Rpc };
    Kind kind = Kind::Closed;
    std::string reason;  // Unavailable
    std::int64_t code = 0;
    std::string message;  // Rpc

    static BridgeError unavailable(std::string reason) {
        return {Kind::Unavailable, std::move(reason), 0, {}};
    }
    static BridgeError of(Kind kind) { return {kind, {}, 0, {}}; }
    // What agents and logs see: "Quorvane Browser is not available: NotRunning", ...
    std::string display() const;
};

template <typename T>
using BridgeResult = std::expected<T, BridgeError>;

// A connected socket, closed when the holder goes.
class SocketFd {
  public:
    SocketFd() = default;
    explicit SocketFd(int fd) : fd_(fd) {}
    SocketFd(SocketFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    SocketFd& operator=(SocketFd&& o) noexcept;
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    ~SocketFd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// Connects to the socket at `channel`, retrying a full backlog every 50 ms (40 times),
// all within 5 seconds; the peer must run as this user. Errors: "connect timed out",
// "connect failed: {error}", "peer is another user".
std::expected<SocketFd, std::string> open_bridge_pipe(const std::string& channel);

class BridgeConnection {
  public:
    // Starts the reader thread over the connected socket.
    static std::shared_ptr<BridgeConnection> start(SocketFd socket, std::uint64_t serial);
    BridgeConnection(const BridgeConnection&) = delete;
    BridgeConnection& operator=(const BridgeConnection&) = delete;
    // Stops the reader and closes the socket.
    ~BridgeConnection();

    std::uint64_t serial() const { return serial_; }
    bool closed() const;

    // One line out; a failed write marks the connection closed (Closed).
    BridgeResult<void> send_message(const nlohmann::json& message);
    // A request with the next id: its result, or Rpc, Closed, Timeout (the time-out starts
    // once the line is written), Stopped (the token fired).
    BridgeResult<nlohmann::json> request(std::string_view method, const nlohmann::json& params,
                                         std::chrono::milliseconds timeout,
                                         const rt::CancelToken* cancel = nullptr);

    struct Shared;

  private:
    BridgeConnection(int fd, std::uint64_t serial, std::shared_ptr<Shared> shared);

    int fd_;
    std::uint64_t serial_;
    std::shared_ptr<Shared> shared_;  // with the reader thread
    std::mutex writer_mu_;            // one message at a time on the socket
    std::atomic<std::uint64_t> next_id_{1};
    std::thread reader_;
};

// The open connection in the slot, or none when there is none or it has closed.
std::shared_ptr<BridgeConnection> bridge_connection(BridgeState& state);

// `bridge_request` of the connection.
BridgeResult<nlohmann::json> bridge_request(BridgeConnection& connection, std::string_view method,
                                            const nlohmann::json& params,
                                            std::chrono::milliseconds timeout,
                                            const rt::CancelToken* cancel = nullptr);

}  // namespace vantrel::browser

// A stand-in for Discord's real-time gateway (v10, JSON): HELLO with a chosen interval,
// IDENTIFY answered with READY, heartbeats acknowledged (op 11) or not, scripted
// dispatches with rising sequence numbers, op 1/7/9 and closes on demand. The REST side is
// ChatRestStub's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/ws_stub_server.hpp"

namespace vantrel::peers {

class DiscordGatewayStub {
  public:
    DiscordGatewayStub();
    ~DiscordGatewayStub();

    std::string url() const;  // "ws://127.0.0.1:<port>"
    // The HELLO's "heartbeat_interval" in ms; none leaves the key out.
    void set_interval(std::optional<int> ms);
    void set_acks(bool on);
    // Whether IDENTIFY is answered with READY (on by default).
    void set_ready(bool on);
    // READY frames queued so far; a later close or frame of the test goes out after them.
    std::size_t readies() const;
    // Every new connection gets HELLO and then this close code (none: stays open).
    void set_close_after_hello(std::optional<int> code);
    // Sends a dispatch (op 0) with the connection's next "s" to the newest connection.
    bool dispatch(const std::string& event, nlohmann::json d);
    // Sends {"op":op,"d":d} to the newest connection.
    bool send_op(int op, nlohmann::json d = nullptr);
    bool close(int code);  // newest connection

    WsStubServer& server() { return *server_; }
    // The JSON frames a client sent, with connection numbers.
    struct Frame {
        int connection;
        std::chrono::steady_clock::time_point at;
        nlohmann::json json;
    };
    std::vector<Frame> frames(std::optional<int> op = std::nullopt) const;
    // The client's first frame of the op as sent, byte for byte.
    std::string raw(int op) const;
    // Waits until at least n frames of the op arrived.
    bool wait_op(int op, std::size_t n,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<WsStubServer> server_;
    WsStubServer* ws_ = nullptr;  // the handlers' view of server_, kept through its teardown
};

}  // namespace vantrel::peers

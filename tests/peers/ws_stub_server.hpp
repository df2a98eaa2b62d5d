// A WebSocket server on 127.0.0.1:0 for the chat platforms' stubs: numbered connections,
// frames sent and closes given on demand, every frame from a client logged with its time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::peers {

struct WsFrameLog {
    int connection = 0;  // 1 for the first connection, ...
    std::chrono::steady_clock::time_point at;
    enum class Kind { open, text, close, ended } kind = Kind::text;
    std::string text;     // for text: the frame; for open: the request target
    int close_code = -1;  // for close: the client's code, 0 when the frame had none
};

class WsStubServer {
  public:
    struct Handlers {
        // A client finished the upgrade (target "/?v=10...").
        std::function<void(int conn, const std::string& target)> on_open;
        std::function<void(int conn, const std::string& text)> on_text;
    };
    explicit WsStubServer(Handlers handlers);
    ~WsStubServer();
    WsStubServer(const WsStubServer&) = delete;
    WsStubServer& operator=(const WsStubServer&) = delete;

    int port() const;
    // Queue a text frame to a connection; false when it is gone.
    bool send(int conn, std::string text);
    // Close with the code (0: without a payload) after the frames queued before.
    bool close(int conn, int code);
    int connections() const;  // accepted so far
    int latest() const;       // number of the newest connection, 0 when none
    bool is_open(int conn) const;

    std::vector<WsFrameLog> log() const;
    // Waits until `pred` holds over the log; false after the limit.
    bool wait(const std::function<bool(const std::vector<WsFrameLog>&)>& pred,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel::peers

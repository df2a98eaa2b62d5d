// WebSocket client (ws:// and wss://) with a reader thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"  // HeaderList, Resolver
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::net {

struct WebSocketOptions {
    HeaderList headers;     // extra handshake headers (Origin, Authorization, ...)
    std::string ca_bundle;  // PEM roots for wss; the system's when empty
    std::chrono::milliseconds connect_timeout{30000};  // TCP, TLS and upgrade together
    std::size_t max_message_bytes = 64u << 20;
    Resolver resolver;  // replaces the system lookup (tests)
    // Closes the connection at once when cancelled (pending receives end with the close).
    std::optional<rt::CancelToken> cancel;
    // The longest a send waits when its caller gives no deadline.
    std::chrono::milliseconds send_timeout{30000};
};

struct WsEvent {
    enum class Kind { text, binary, pong, closed };
    Kind kind = Kind::text;
    std::string data;    // message bytes, pong payload, or close reason
    int close_code = 0;  // for closed: the peer's code, 1005 when it gave none, 1006 when the
                         // connection ended without a close frame
};

// Thread-safe: sends may come from any thread while another receives.
class WebSocket {
  public:
    static Result<std::unique_ptr<WebSocket>> connect(const std::string& url,
                                                      WebSocketOptions options = {});
    ~WebSocket();  // aborts and waits for the reader thread

    // Each waits until the frame is written: TIMEOUT at the deadline (or after the
    // send_timeout of the options when none is given), CANCELLED on the token. A frame not
    // yet started then is never sent; one already going out is finished, so the stream stays
    // whole.
    Status send_text(std::string_view text, rt::Deadline deadline = rt::never(),
                     const rt::CancelToken* cancel = nullptr);
    Status send_binary(std::string_view bytes, rt::Deadline deadline = rt::never(),
                       const rt::CancelToken* cancel = nullptr);
    Status ping(std::string_view payload = {}, rt::Deadline deadline = rt::never(),
                const rt::CancelToken* cancel = nullptr);
    // Next message, pong or the close; after the close every call answers the close again.
    // TIMEOUT at the deadline, CANCELLED on the token (the connection stays open).
    Result<WsEvent> receive(rt::Deadline deadline = rt::never(),
                            const rt::CancelToken* cancel = nullptr);
    // Sends a close frame and waits (at most `wait`) for the peer's answer.
    Status close(int code = 1000, std::string_view reason = {},
                 std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // The same with an empty close payload: no code, no reason.
    Status close_without_code(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // Drops the connection without a close handshake.
    void abort();
    bool is_open() const;

    struct Impl;

  private:
    explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantrel::net

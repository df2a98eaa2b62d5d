// The loopback server's own parts, shared by the files that make it up and by nothing else:
// the loop's waker, answers in wire form, connections and their phases, and the server's
// state. The connection thread alone touches a connection; handler threads reach it only
// through the outbox.
#pragma once

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/handler_pool.hpp"
#include "net/http_server.hpp"

namespace vantrel::net {

using Clock = std::chrono::steady_clock;
inline constexpr auto kNever = Clock::time_point::max();

// Wakes the connection loop: rung by handler threads when an answer is ready, by event
// streams when something was queued, and by stop(). Shared with the streams it serves, so a
// stream that outlives the server never writes to a closed descriptor.
struct LoopWaker {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> rung{false};

    ~LoopWaker() {
        if (fd >= 0) ::close(fd);
    }
    void ring() {
        if (rung.exchange(true)) return;
        std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    // Before the loop looks at what woke it: a ring from now on wakes it again. The flag is
    // lowered after the descriptor is read, so a ring in between is not read away unseen.
    void clear() {
        std::uint64_t v;
        while (::read(fd, &v, sizeof v) > 0) {
        }
        rung = false;
    }
};

// ---- bodies in hand (server_requests.cpp) ----

// The sum of the declared bodies of the requests in hand (HttpServerOptions::
// bodies_in_hand_bytes). Shares are given back on any thread; the loop is woken to read the
// bodies that wait.
struct BodyBudget {
    std::mutex mu;
    std::size_t held = 0;  // guarded by mu
    std::size_t limit = SIZE_MAX;
    std::shared_ptr<LoopWaker> waker;

    // A share of `bytes`, or none while the sum has no room for it.
    std::shared_ptr<const void> take(const std::shared_ptr<BodyBudget>& self, std::size_t bytes);
};

// ---- event streams (server_streams.cpp) ----

// What a queued event counts for beyond its bytes (its string and its place in the queue), so
// that a flood of tiny events is bounded as a few large ones are.
inline constexpr std::size_t kQueuedEventCost = 64;
// The most of a stream that is moved onto its connection at a time: the rest waits in the
// queue, where it counts against the stream's backlog.
inline constexpr std::size_t kStreamWindow = 256 * 1024;

struct SseStream::State {
    std::mutex mu;
    std::deque<std::string> queue;  // guarded by mu
    std::size_t queued = 0;         // guarded by mu: what the queue counts for
    // guarded by mu: the stream's bytes on its connection that the client has not taken
    std::size_t unsent = 0;
    // guarded by mu: what may wait for the client, queued and unsent; set by the server that
    // serves the stream
    std::size_t backlog_limit = kDefaultStreamBacklog;
    bool closed = false;                          // guarded by mu
    bool gone = false;                            // guarded by mu
    bool ended = false;                           // guarded by mu
    std::vector<std::function<void()>> on_close;  // guarded by mu
    std::shared_ptr<LoopWaker> waker;             // guarded by mu; set while a connection serves it

    bool push(std::string bytes);
    void close();
    // The stream's end, once: `client_gone` when the client left rather than the server.
    void finish(bool client_gone);
};

// ---- answers (server_answers.cpp) ----

// How the connection goes on after an answer.
enum class After { keep, close };

// A share of answers_waiting_bytes(): counted while it lives, given back when it is released
// or goes. It travels with the answer's bytes, so that every way an answer can go (written,
// its connection dropped, the outbox closed) gives its count back.
class HeldAnswer {
  public:
    HeldAnswer() = default;
    explicit HeldAnswer(std::size_t bytes);
    HeldAnswer(HeldAnswer&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
    HeldAnswer& operator=(HeldAnswer&& o) noexcept;
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;
    ~HeldAnswer() { release(); }

    // Takes over the count of `o`, whose bytes have joined this one's.
    void absorb(HeldAnswer&& o) { bytes_ += std::exchange(o.bytes_, 0); }
    void release();

  private:
    std::size_t bytes_ = 0;
};

// An answer in wire form, made on a handler thread (or the connection thread for the
// server's own refusals) and written by the connection thread.
struct Prepared {
    std::uint64_t conn = 0;
    std::string bytes;
    std::shared_ptr<SseStream::State> stream;  // the answer goes on as this event stream
    bool chunked = true;                       // of the stream
    After after = After::keep;
    HeldAnswer held;  // of `bytes`, for an answer that is not an event stream
};

struct RequestShape {
    bool head_only = false;  // HEAD: the answer's head alone
    bool http10 = false;
    bool keep_alive = true;
};

const char* status_text(int status);
Prepared prepare(HttpResponse&& res, const RequestShape& shape, int keep_alive_seconds);

// Answers ready for the connection thread: made on handler threads, or by deferred answers
// on any thread, and taken by the loop when the waker rings. Shared with the responders,
// which may outlive the server.
struct Outbox {
    std::mutex mu;
    std::vector<Prepared> ready;  // guarded by mu
    bool closed = false;          // guarded by mu: the server stopped, nothing is taken
    std::shared_ptr<LoopWaker> waker;

    void post(Prepared p);
    std::vector<Prepared> take();
    // The last take: what is answered from now on goes nowhere.
    std::vector<Prepared> close();
};

struct HttpResponder::State {
    std::shared_ptr<Outbox> outbox;
    std::uint64_t conn = 0;
    RequestShape shape;
    int keep_alive_seconds = 0;
    std::atomic<bool> sent{false};

    void answer(HttpResponse response);
    // A request is never left without an answer: its connection would wait for good.
    ~State();
};

// ---- connections (server_connections.cpp) ----

enum class Phase {
    idle,     // between requests: no byte of the next one yet
    head,     // part of a request head has come
    body,     // reading the body of an accepted head
    busy,     // a handler is answering
    writing,  // the answer is going out
    stream,   // an event stream
    linger,   // answered and ending: what the client still sends is read and dropped
};

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    std::string remote_addr;
    int remote_port = 0;
    Phase phase = Phase::idle;
    Clock::time_point opened;  // when it was accepted
    Clock::time_point since;   // when the phase began
    Clock::time_point deadline = kNever;
    std::uint32_t interest = 0;  // the events registered with epoll
    bool peer_closed = false;    // the client ended its side
    // A request of it was authenticated (see HttpRequest::authenticated): it never goes to
    // make room for another.
    bool trusted = false;
    // Taken while the server was at its cap and no place was made for it yet: it is judged
    // once its first head is in (see make_room and take_place). Still set on one told that
    // the server is full.
    bool over_cap = false;
    // Its body waits, unread, for room among the bodies in hand (see BodyBudget).
    bool parked = false;
    std::shared_ptr<const void> body_share;

    std::string in;  // received and not yet used

    HttpRequest req;
    RequestShape shape;
    BodyFraming framing;
    std::optional<ChunkedReader> chunks;
    std::size_t body_left = 0;

    std::string out;
    std::size_t out_off = 0;
    After after = After::keep;  // once `out` is written
    HeldAnswer held;            // of the whole answers in `out`, until it is written

    std::shared_ptr<SseStream::State> stream;
    bool stream_chunked = true;
    bool stream_ending = false;

    bool out_pending() const { return out_off < out.size(); }
};

inline constexpr std::uint64_t kListenTag = 0;
inline constexpr std::uint64_t kWakeTag = 1;
inline constexpr std::size_t kReadSlice = 64 * 1024;
inline constexpr std::size_t kReadsPerTurn =
    4;  // per readiness, so one sender cannot hold the loop
inline constexpr auto kLingerQuiet = std::chrono::seconds(1);
inline constexpr auto kLingerMax = std::chrono::seconds(10);
inline constexpr auto kAcceptPause = std::chrono::milliseconds(100);
inline constexpr std::size_t kAcceptsPerTurn = 64;

// The text form of a peer's address; `port` gets its port.
std::string address_of(const sockaddr_storage& a, int& port);

// ---- the server ----

struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    HttpHandler handler;
    DeferredHandler deferred;  // instead of `handler`
};

struct HttpServer::Impl {
    HttpServerOptions opts;
    std::mutex mu;
    std::vector<Route> routes;  // guarded by mu
    HttpHandler fallback;       // guarded by mu
    PreRoutingHook pre;         // guarded by mu

    std::thread thread;
    std::unique_ptr<HandlerPool> pool;
    std::shared_ptr<LoopWaker> waker;
    std::shared_ptr<Outbox> outbox;
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;
    bool started = false;
    int listen_fd = -1;
    int epoll_fd = -1;
    std::size_t max_conns = 1;  // opts.max_connections under the open-files limit, at start

    // The connection thread's own state.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> conns;
    std::vector<std::uint64_t> streams;  // connections in the stream phase
    std::shared_ptr<BodyBudget> budget;
    std::deque<std::uint64_t> parked;  // connections whose bodies wait, in the order they came
    std::uint64_t next_id = 2;
    Clock::time_point next_sweep = kNever;
    Clock::time_point accept_paused_until = kNever;
    bool stopping_by_itself = false;  // the listener failed: serving ended without stop()

    HttpResponse protocol_answer(int status) {
        return opts.protocol_error ? opts.protocol_error(status)
                                   : HttpResponse::text(status, status_text(status));
    }

    Connection* find(std::uint64_t id) {
        auto it = conns.find(id);
        return it == conns.end() ? nullptr : it->second.get();
    }

    void set_deadline(Connection& c, Clock::time_point t) {
        c.deadline = t;
        next_sweep = std::min(next_sweep, t);
    }

    // In http_server.cpp.
    void dispatch(const HttpRequest& req, const HttpResponder& respond);
    void run();
    void flush_at_stop();
    void close_all();
    Result<std::uint16_t> bind_listener();

    // In server_connections.cpp.
    void enter(Connection& c, Phase p, Clock::time_point deadline);
    void update_interest(Connection& c);
    void drop(Connection& c, bool gone = true);
    void accept_all();
    void pause_accepting();
    void resume_accepting();
    static int eviction_rank(const Connection& c);
    static bool waiting_for_head(const Connection& c) {
        return c.over_cap && (c.phase == Phase::idle || c.phase == Phase::head);
    }
    bool evict_one(std::uint64_t spare, bool for_place);
    bool make_room(std::uint64_t newcomer);
    bool take_place(Connection& c);
    void sweep();

    // In server_requests.cpp.
    void on_event(std::uint64_t id, std::uint32_t events);
    bool read_some(Connection& c);
    void advance(Connection& c);
    bool accept_head(Connection& c, RequestHead head);
    bool take_body(Connection& c);
    void start_handler(Connection& c);
    bool hold_body(Connection& c);
    void unpark();

    // In server_answers.cpp.
    void refuse(Connection& c, HttpResponse res);
    void take_answers();
    void write_some(Connection& c);
    void linger(Connection& c);

    // In server_streams.cpp.
    void frame(Connection& c, std::string_view bytes);
    void pump(Connection& c);
    void pump_streams();
    void stream_deadline(Connection& c);
};

}  // namespace vantrel::net

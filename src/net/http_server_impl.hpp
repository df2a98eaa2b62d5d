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

// The two lanes of the bodies in hand (HttpServerOptions::bodies_in_hand_bytes).
enum class Lane { small = 0, large = 1 };

// What the bodies in hand hold, by lane. Shares grow on the connection thread as bytes come and
// are given back on any thread; the loop is woken to read the bodies that wait.
struct BodyBudget {
    struct LaneLimits {
        std::size_t share = SIZE_MAX;    // what the lane's bodies are read within
        std::size_t largest = SIZE_MAX;  // its largest body
    };
    std::mutex mu;
    std::size_t held[2] = {0, 0};    // guarded by mu
    std::size_t handed[2] = {0, 0};  // guarded by mu: of `held`, what whole requests hold
    LaneLimits lanes[2];
    std::shared_ptr<LoopWaker> waker;

    BodyBudget(std::size_t bodies_in_hand, std::size_t max_body, std::shared_ptr<LoopWaker> w);
    bool limited() const { return lanes[1].share != SIZE_MAX; }
    Lane lane_for(std::optional<std::size_t> declared) const;
    std::size_t held_in(Lane lane);
    std::size_t handed_in(Lane lane);
};

// A body's share of its lane: it grows as the body's bytes come (on the connection thread, while
// it is read), and gives them all back when its last copy goes.
class BodyShare {
  public:
    BodyShare(std::shared_ptr<BodyBudget> budget, Lane lane)
        : budget_(std::move(budget)), lane_(lane) {}
    ~BodyShare();
    BodyShare(const BodyShare&) = delete;
    BodyShare& operator=(const BodyShare&) = delete;
    void add(std::size_t bytes);
    // The body is whole and goes with its request to a handler.
    void hand_over();

  private:
    std::shared_ptr<BodyBudget> budget_;
    Lane lane_;
    std::size_t bytes_ = 0;
    bool handed_ = false;
};

// How long the body that goes on alone past its lane's share may send nothing before another
// with bytes waiting takes its turn.
inline constexpr auto kLeadPatience = std::chrono::seconds(2);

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
    // Holds no place of the cap: taken while every place was held and none was made for it yet
    // (it is judged once its first head is in, see take_place), or told that the server is full
    // and ending.
    bool outside = false;
    // Its body is not read for the moment: its lane has no room (see BodyBudget). Its bytes
    // wait in the system meanwhile, its deadline running.
    bool parked = false;
    Lane lane = Lane::large;
    std::uint64_t body_seq = 0;             // the order its body's head came in
    Clock::time_point last_body_byte;       // when a byte of its body last came
    std::shared_ptr<BodyShare> body_share;  // what its body holds, until handed over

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
// Written to one connection per readiness, so one fast reader of a large answer cannot hold it.
inline constexpr std::size_t kWritePerTurn = 1024 * 1024;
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
    std::size_t parked_count = 0;    // connections whose bodies wait for room
    std::uint64_t lead[2] = {0, 0};  // by lane: the body that goes on alone past its share
    std::uint64_t next_body_seq = 1;
    bool bodies_dirty = false;                   // who may read a body is to be looked at again
    Clock::time_point bodies_check_at = kNever;  // when a lead that sends nothing is looked at
    std::size_t outside_count = 0;               // connections that hold no place of the cap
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
    void leave_body(Connection& c);
    static bool waiting_for_head(const Connection& c) {
        return c.outside && (c.phase == Phase::idle || c.phase == Phase::head);
    }
    std::size_t places_taken() const { return conns.size() - outside_count; }
    void set_outside(Connection& c, bool outside);
    bool close_quiet_one(std::uint64_t spare, bool placed_only);
    bool tell_full_one_in_progress(std::uint64_t spare);
    void bound_waiting_heads();
    bool take_place(Connection& c);
    void sweep();

    // In server_requests.cpp.
    void on_event(std::uint64_t id, std::uint32_t events);
    bool read_some(Connection& c);
    void advance(Connection& c);
    bool accept_head(Connection& c, RequestHead head);
    bool take_body(Connection& c);
    void start_handler(Connection& c);
    std::size_t body_room(const Connection& c);
    void park(Connection& c);
    void unpark(Connection& c);
    Connection* pick_lead(Lane lane, std::uint64_t spare);
    void schedule_bodies();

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

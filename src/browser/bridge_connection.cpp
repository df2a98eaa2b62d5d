/*
 * Carries requests to the companion browser over one socket and pairs replies with the threads
 * waiting for them. open_bridge_pipe makes a checked socket, start gives it to a connection and
 * its reader thread, and request registers a Waiter under a fresh id, writes one line and sleeps.
 * The reader cuts the stream into lines, passes each reply to the Waiter with its id, and fails
 * the remaining ones when the stream ends. The mutexes of Shared and of a Waiter are not held
 * together.
 */
#include "browser/bridge_connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "rt/task.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Outcome = BridgeResult<json>;

constexpr auto kConnectLimit = 5s;
constexpr int kBusyRetries = 40;
constexpr auto kBusyPause = 50ms;
// A peer that stops reading cannot hold a writer forever.
constexpr int kSendTimeoutSeconds = 30;

std::string os_error(int e) {
    return std::strerror(e);
}

// "id": a non-negative integer.
std::optional<std::uint64_t> reply_id(const json& msg) {
    auto it = msg.find("id");
    if (it == msg.end()) return std::nullopt;
    // Tested first because is_number_integer is also true for unsigned values, and one above the
    // int64 range must not be read as signed.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

Outcome reply_outcome(const json& msg) {
    // An error member wins even beside a result. A missing, mistyped or too large code stays 0,
    // and a message that is not a string stays empty.
    if (auto err = msg.find("error"); err != msg.end()) {
        BridgeError e = BridgeError::of(BridgeError::Kind::Rpc);
        if (err->is_object()) {
            if (auto c = err->find("code"); c != err->end()) {
                if (c->is_number_integer() && !c->is_number_unsigned())
                    e.code = c->get<std::int64_t>();
                else if (c->is_number_unsigned() &&
                         c->get<std::uint64_t>() <=
                             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    e.code = static_cast<std::int64_t>(c->get<std::uint64_t>());
            }
            if (auto m = err->find("message"); m != err->end() && m->is_string())
                e.message = m->get<std::string>();
        }
        return std::unexpected(e);
    }
    auto result = msg.find("result");
    return result == msg.end() ? json(nullptr) : *result;
}

// Where the reader leaves the outcome of one request.
struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Outcome> outcome;  // guarded by mu
    bool cancelled = false;          // guarded by mu

    // The first outcome stays; a later put finds it set and changes nothing.
    void put(Outcome o) {
        {
            std::lock_guard lock(mu);
            if (!outcome) outcome = std::move(o);
        }
        cv.notify_one();
    }
    void cancel() {
        {
            std::lock_guard lock(mu);
            cancelled = true;
        }
        cv.notify_one();
    }
};

}  // namespace

// Owned jointly by the connection and its reader thread, so the reader needs no pointer to the
// connection. Once closed is true it is not reset.
struct BridgeConnection::Shared {
    std::mutex mu;
    std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> pending;  // guarded by mu
    std::atomic<bool> closed{false};

    void deliver(std::string_view raw) {
        std::string_view line = raw;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = util::trim(line);
        auto msg = util::parse_json(line);
        // Messages with a method are the peer's own, not replies; they and unparsable lines are
        // dropped without ending the connection.
        if (!msg || !msg->is_object() || msg->contains("method")) return;
        auto id = reply_id(*msg);
        if (!id) return;
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock(mu);
            auto it = pending.find(*id);
            if (it == pending.end()) return;  // the request gave up already
            // Taking the entry out under the lock means one reply per request: a second line with
            // the same id finds nothing and is ignored.
            waiter = std::move(it->second);
            pending.erase(it);
        }
        waiter->put(reply_outcome(*msg));
    }

    // closed is set before the map is emptied. A request that inserts too late for the swap sees
    // the flag in its second check, and one that inserted earlier is answered here, so neither
    // waits on an ended reader.
    void finish() {
        closed = true;
        std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> left;
        {
            std::lock_guard lock(mu);
            left.swap(pending);
        }
        for (auto& [id, waiter] : left)
            waiter->put(std::unexpected(BridgeError::of(BridgeError::Kind::Closed)));
    }
};

namespace {

void reader_loop(int fd, const std::shared_ptr<BridgeConnection::Shared>& shared) {
    rt::set_thread_name("bridge-reader");
    std::string buf;
    char chunk[8192];
    bool ok = true;
    while (ok) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The end of the stream: a last line without its line feed still counts.
            if (n == 0 && !buf.empty() && util::utf8_valid(buf)) shared->deliver(buf);
            break;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // A chunk can hold several lines or part of one. With ab, LF, cd, LF, e in the buffer, the
        // lines start at 0 and 3, start ends at 6, and only e is kept for the next chunk.
        for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', start)) {
            const std::string_view line(buf.data() + start, nl - start);
            start = nl + 1;
            // Checked on complete lines, since a chunk may end inside a multi-byte character.
            if (!util::utf8_valid(line)) {
                ok = false;  // a line that is not UTF-8 ends the connection
                break;
            }
            shared->deliver(line);
        }
        buf.erase(0, start);
    }
    shared->finish();
}

}  // namespace

std::string BridgeError::display() const {
    switch (kind) {
        case Kind::Unavailable:
            return "Quorvane Browser is not available: " + reason;
        case Kind::Closed:
            return "The connection to Quorvane Browser closed.";
        case Kind::Timeout:
            return "Quorvane Browser did not answer in time.";
        case Kind::Stopped:
            return "Stopped.";
        case Kind::Rpc:
            return "Quorvane Browser error " + std::to_string(code) + ": " + message;
    }
    return "The connection to Quorvane Browser closed.";
}

// Leaves -1 in the source, so the descriptor has one owner. Without the self test, a self-move
// would keep a closed number.
SocketFd& SocketFd::operator=(SocketFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

SocketFd::~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<SocketFd, std::string> open_bridge_pipe(const std::string& channel) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The name must leave room for the closing zero, which the zeroed addr supplies. An empty name
    // gets the same error.
    if (channel.empty() || channel.size() >= sizeof addr.sun_path)
        return std::unexpected("connect failed: " + os_error(ENAMETOOLONG));
    std::memcpy(addr.sun_path, channel.data(), channel.size());

    const auto deadline = rt::after(kConnectLimit);
    int retries = 0;
    SocketFd fd;
    while (true) {
        if (rt::Clock::now() >= deadline) return std::unexpected(std::string("connect timed out"));
        // Non-blocking, so that a full backlog answers EAGAIN instead of waiting.
        fd = SocketFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0) return std::unexpected("connect failed: " + os_error(errno));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        const int e = errno;
        if (e == EINTR) continue;
        if (e != EAGAIN || retries >= kBusyRetries)
            return std::unexpected("connect failed: " + os_error(e));
        ++retries;
        const auto left = deadline - rt::Clock::now();
        // Cut to the time left, so the pause does not run past the deadline; a negative rest
        // returns at once and the loop then reports the time-out.
        std::this_thread::sleep_for(std::min<rt::Clock::duration>(kBusyPause, left));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // A send that stays blocked for 30 s then fails, which send_message treats as a closed
    // connection.
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Only this user's own companion browser may answer our requests and see the token.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
        return std::unexpected("connect failed: " + os_error(errno));
    if (peer.uid != ::getuid()) return std::unexpected(std::string("peer is another user"));
    return fd;
}

BridgeConnection::BridgeConnection(int fd, std::uint64_t serial, std::shared_ptr<Shared> shared)
    : fd_(fd), serial_(serial), shared_(std::move(shared)) {}

// The connection takes over the descriptor. The thread captures its number and shared but not
// conn, so it does not keep the connection alive and the destructor can run.
std::shared_ptr<BridgeConnection> BridgeConnection::start(SocketFd socket, std::uint64_t serial) {
    auto shared = std::make_shared<Shared>();
    std::shared_ptr<BridgeConnection> conn(new BridgeConnection(socket.release(), serial, shared));
    conn->reader_ = std::thread([fd = conn->fd_, shared] { reader_loop(fd, shared); });
    return conn;
}

// The shutdown wakes a reader blocked in recv. The close waits for the join, or the descriptor
// number could be reused under the reader.
BridgeConnection::~BridgeConnection() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

bool BridgeConnection::closed() const {
    return shared_->closed.load();
}

BridgeResult<void> BridgeConnection::send_message(const json& message) {
    std::string line;
    line.reserve(128);
    // dump throws on a string that is not valid UTF-8. This message then fails before a byte is
    // written, and the connection stays usable.
    try {
        line = message.dump();
    } catch (const json::exception& e) {
        BridgeError err = BridgeError::of(BridgeError::Kind::Rpc);
        err.code = -32700;
        err.message = e.what();
        return std::unexpected(err);
    }
    line += '\n';
    // Held until the whole line is out, since send may take only part of it and another thread's
    // bytes would otherwise land in the middle.
    std::lock_guard lock(writer_mu_);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            shared_->closed = true;
            return std::unexpected(BridgeError::of(BridgeError::Kind::Closed));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

BridgeResult<json> BridgeConnection::request(std::string_view method, const json& params,
                                             std::chrono::milliseconds timeout,
                                             const rt::CancelToken* cancel) {
    if (closed()) return std::unexpected(BridgeError::of(BridgeError::Kind::Closed));
    const std::uint64_t id = next_id_.fetch_add(1);
    auto waiter = std::make_shared<Waiter>();
    {
        // Registered before the line is sent, because the reply can arrive before send_message
        // returns.
        std::lock_guard lock(shared_->mu);
        shared_->pending[id] = waiter;
    }
    auto forget = [&] {
        std::lock_guard lock(shared_->mu);
        shared_->pending.erase(id);
    };
    // The reader may have ended between the check above and the insert.
    if (closed()) {
        forget();
        return std::unexpected(BridgeError::of(BridgeError::Kind::Closed));
    }
    const json msg = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    if (auto sent = send_message(msg); !sent) {
        forget();
        return std::unexpected(sent.error());
    }
    // The time-out starts once the line is out.
    const auto now = rt::Clock::now();
    // Guards now + timeout against overflow: a time-out that does not fit before the largest
    // deadline, such as milliseconds::max(), waits without limit.
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(rt::Deadline::max() - now);
    const bool limited = timeout < room;
    const rt::Deadline deadline = limited ? now + timeout : rt::never();
    // Declared before lock, so on return the Waiter's mutex is released before the registration
    // goes. The callback's own shared_ptr keeps the Waiter alive.
    rt::CancelRegistration on_stop;
    if (cancel) on_stop = cancel->on_cancel([waiter] { waiter->cancel(); });
    std::unique_lock lock(waiter->mu);
    auto done = [&] { return waiter->outcome.has_value() || waiter->cancelled; };
    if (limited)
        waiter->cv.wait_until(lock, deadline, done);
    else
        waiter->cv.wait(lock, done);
    // A reply that is there by now wins over the deadline and the stop.
    if (waiter->outcome) return std::move(*waiter->outcome);
    // Read under the lock, which is released before forget takes the other mutex. A reply arriving
    // after that finds no entry.
    const bool stopped = waiter->cancelled;
    lock.unlock();
    forget();
    return std::unexpected(
        BridgeError::of(stopped ? BridgeError::Kind::Stopped : BridgeError::Kind::Timeout));
}

std::shared_ptr<BridgeConnection> bridge_connection(BridgeState& state) {
    std::lock_guard lock(state.connection_mu);
    // The returned shared_ptr keeps the connection alive if the slot is replaced. A closed one
    // stays in the slot unused.
    if (state.connection && !state.connection->closed()) return state.connection;
    return nullptr;
}

BridgeResult<json> bridge_request(BridgeConnection& connection, std::string_view method,
                                  const json& params, std::chrono::milliseconds timeout,
                                  const rt::CancelToken* cancel) {
    return connection.request(method, params, timeout, cancel);
}

}  // namespace vantrel::browser

// Event streams of the loopback server: what a stream queues from any thread, and how the
// connection thread frames it onto its connection.
#include <algorithm>
#include <charconv>
#include <string>

#include "net/http_server_impl.hpp"

namespace vantrel::net {
namespace {

std::string chunk_size_hex(std::size_t n) {
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, 16);
    return std::string(buf, end);
}

}  // namespace

bool SseStream::State::push(std::string bytes) {
    std::shared_ptr<LoopWaker> w;
    bool kept = true;
    {
        std::lock_guard lk(mu);
        if (closed || gone) return false;
        std::size_t cost = bytes.size() + kQueuedEventCost;
        if (queued + unsent + cost > backlog_limit) {
            // The client is too far behind: the stream ends after what is on its way.
            std::deque<std::string>().swap(queue);
            queued = 0;
            closed = true;
            kept = false;
        } else {
            queue.push_back(std::move(bytes));
            queued += cost;
        }
        w = waker;
    }
    if (w) w->ring();
    return kept;
}

void SseStream::State::close() {
    std::shared_ptr<LoopWaker> w;
    {
        std::lock_guard lk(mu);
        closed = true;
        w = waker;
    }
    if (w) w->ring();
}

void SseStream::State::finish(bool client_gone) {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard lk(mu);
        if (client_gone) gone = true;
        closed = true;
        waker.reset();
        if (ended) return;
        ended = true;
        fns.swap(on_close);
    }
    for (auto& fn : fns) fn();
}

namespace {

// Calls `fn` with each line of an event's data as a "data: " line carries it (a CR before
// its LF dropped).
template <class Fn>
void for_each_data_line(std::string_view data, Fn&& fn) {
    std::size_t start = 0;
    while (true) {
        auto nl = data.find('\n', start);
        auto line = data.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

}  // namespace

std::size_t sse_event_cost(std::string_view event, std::string_view data) {
    std::size_t n = kQueuedEventCost + 1;  // the blank line
    if (!event.empty()) n += 8 + event.size();
    for_each_data_line(data, [&](std::string_view line) { n += 7 + line.size(); });
    return n;
}

std::shared_ptr<SseStream> SseStream::make() {
    return std::make_shared<SseStream>(std::make_shared<State>());
}

bool SseStream::send(std::string_view event, std::string_view data, std::string_view id) {
    std::string out;
    out.reserve(data.size() + event.size() + 16);
    if (!event.empty()) out.append("event: ").append(event).append("\n");
    for_each_data_line(
        data, [&](std::string_view line) { out.append("data: ").append(line).append("\n"); });
    if (!id.empty()) out.append("id: ").append(id).append("\n");
    out.append("\n");
    return state_->push(std::move(out));
}

bool SseStream::send_comment(std::string_view text) {
    return state_->push(": " + std::string(text) + "\n\n");
}

bool SseStream::send_raw(std::string_view bytes) {
    return state_->push(std::string(bytes));
}

void SseStream::close() {
    state_->close();
}

bool SseStream::open() const {
    std::lock_guard lk(state_->mu);
    return !state_->closed && !state_->gone;
}

void SseStream::on_close(std::function<void()> fn) {
    {
        std::lock_guard lk(state_->mu);
        if (!state_->ended) {
            state_->on_close.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void HttpServer::Impl::frame(Connection& c, std::string_view bytes) {
    if (bytes.empty()) return;
    if (c.stream_chunked) c.out.append(chunk_size_hex(bytes.size())).append("\r\n");
    c.out.append(bytes);
    if (c.stream_chunked) c.out.append("\r\n");
}

// Moves what the stream queued onto its connection, a window at a time, and writes it: as long
// as the client takes what is written, the next window follows.
void HttpServer::Impl::pump(Connection& c) {
    const std::uint64_t id = c.id;
    for (;;) {
        std::string chunk;
        bool more = false;
        bool ended = false;
        {
            std::lock_guard lk(c.stream->mu);
            auto& queue = c.stream->queue;
            std::size_t unsent = c.out.size() - c.out_off;
            while (!queue.empty() && unsent + chunk.size() < kStreamWindow) {
                chunk += queue.front();
                c.stream->queued -= queue.front().size() + kQueuedEventCost;
                queue.pop_front();
            }
            more = !queue.empty();
            ended = c.stream->closed && !more;
        }
        frame(c, chunk);
        if (ended && !c.stream_ending) {
            c.stream_ending = true;
            if (c.stream_chunked) c.out.append("0\r\n\r\n");
        }
        // Writing sets the next deadline: the heartbeat, or the end of a stalled client.
        if (!c.out_pending() && !c.stream_ending) return;
        write_some(c);
        Connection* still = find(id);
        if (!still || !still->stream) return;  // gone, or the stream's end went out
        {
            std::lock_guard lk(c.stream->mu);
            c.stream->unsent = c.out.size() - c.out_off;
        }
        if (c.out_pending() || !more) return;
    }
}

void HttpServer::Impl::pump_streams() {
    auto ids = streams;
    for (auto id : ids)
        if (Connection* c = find(id); c && c->stream) pump(*c);
}

void HttpServer::Impl::stream_deadline(Connection& c) {
    auto now = Clock::now();
    set_deadline(c, c.out_pending()
                        ? now + std::chrono::seconds(opts.write_timeout_seconds)
                        : now + std::chrono::seconds(std::max(1, opts.sse_heartbeat_seconds)));
}

}  // namespace vantrel::net

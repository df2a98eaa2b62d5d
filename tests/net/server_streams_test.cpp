// Event streams of the loopback server against raw sockets: a client that falls behind.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_server.hpp"
#include "net/raw_socket.hpp"

using namespace vantrel::net;
using vantrel::test::RawSocket;
using namespace std::chrono_literals;

namespace {

// The body of a chunked answer, or none when its framing is broken or it never ended.
std::optional<std::string> dechunk(std::string_view wire) {
    std::string out;
    for (;;) {
        auto eol = wire.find("\r\n");
        if (eol == std::string_view::npos) return std::nullopt;
        std::size_t size = 0;
        auto [end, ec] = std::from_chars(wire.data(), wire.data() + eol, size, 16);
        if (ec != std::errc() || end != wire.data() + eol) return std::nullopt;
        wire.remove_prefix(eol + 2);
        if (size == 0) return wire.starts_with("\r\n") ? std::optional(out) : std::nullopt;
        if (wire.size() < size + 2 || wire.substr(size, 2) != "\r\n") return std::nullopt;
        out.append(wire.substr(0, size));
        wire.remove_prefix(size + 2);
    }
}

// The numbers the events of a stream body carry ("data: <n> ..."), or none when the body
// holds anything but whole events.
std::optional<std::vector<int>> event_numbers(std::string_view body) {
    std::vector<int> out;
    while (!body.empty()) {
        auto end = body.find("\n\n");
        if (end == std::string_view::npos || !body.starts_with("event: n\ndata: ")) return {};
        int n = -1;
        std::string_view data = body.substr(15, end - 15);
        std::from_chars(data.data(), data.data() + data.size(), n);
        out.push_back(n);
        body.remove_prefix(end + 2);
    }
    return out;
}

}  // namespace

// A client that takes nothing while large events keep coming loses its stream once more
// than the backlog waits for it: the send that finds it so answers false, what was on its
// way still arrives as whole events and the answer ends properly. A client beside it that
// reads gets every one of its events, in order.
TEST(ServerStreams, AClientThatFallsBehindLosesItsStreamAndNoOtherDoes) {
    HttpServerOptions o;
    o.stream_backlog_bytes = 1 << 20;
    o.write_timeout_seconds = 60;  // behind, not gone
    auto srv = std::make_unique<HttpServer>(o);
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::shared_ptr<SseStream>> streams;  // guarded by mu
    std::atomic<bool> slow_closed = false;
    srv->route("GET", "/events", [&](const HttpRequest&) {
        HttpResponse r;
        r.events = SseStream::make();
        std::lock_guard lk(mu);
        streams.push_back(r.events);
        cv.notify_all();
        return r;
    });
    ASSERT_TRUE(srv->start());
    auto open = [&](RawSocket& s, std::size_t nth) {
        ASSERT_TRUE(s.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 5s, [&] { return streams.size() == nth; }));
    };
    RawSocket slow(srv->port()), reader(srv->port());
    open(slow, 1);
    open(reader, 2);
    auto slow_stream = streams[0], reader_stream = streams[1];
    slow_stream->on_close([&] { slow_closed = true; });
    ASSERT_NE(reader.read_until("\r\n\r\n", 5s).find("text/event-stream"), std::string::npos);

    // 16 KiB events until the slow client's stream gives up (the kernel's buffers take some
    // megabytes first); the reader gets a small event beside each.
    const std::string filler(16 * 1024, 'x');
    int sent = 0;
    constexpr int kMost = 4000;  // 64 MiB: far past any buffer
    while (sent < kMost && slow_stream->send("n", std::to_string(sent) + " " + filler)) {
        ASSERT_TRUE(reader_stream->send("n", std::to_string(sent)));
        ++sent;
    }
    ASSERT_LT(sent, kMost) << "the stream of a client that reads nothing never ended";
    EXPECT_FALSE(slow_stream->send("n", "after"));
    EXPECT_FALSE(slow_stream->open());
    for (int i = sent; i < sent + 10; ++i) ASSERT_TRUE(reader_stream->send("n", std::to_string(i)));

    reader_stream->close();
    auto got = reader.read_until("\r\n0\r\n\r\n", 10s);
    auto body = dechunk(got.substr(got.find("\r\n\r\n") + 4));
    ASSERT_TRUE(body) << "the reader's stream is not well framed";
    auto numbers = event_numbers(*body);
    ASSERT_TRUE(numbers);
    ASSERT_EQ(numbers->size(), static_cast<std::size_t>(sent + 10));
    for (int i = 0; i < sent + 10; ++i) ASSERT_EQ((*numbers)[static_cast<std::size_t>(i)], i);

    // The slow client reads at last: the events that were on their way (if any had left before
    // the backlog filled), whole and from the first, then the end.
    auto wire = slow.read_until("", 20s);
    ASSERT_TRUE(slow.eof());
    auto head_end = wire.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    auto slow_body = dechunk(std::string_view(wire).substr(head_end + 4));
    ASSERT_TRUE(slow_body) << "the ended stream is not well framed";
    auto slow_numbers = event_numbers(*slow_body);
    ASSERT_TRUE(slow_numbers) << "an event was cut";
    EXPECT_LT(slow_numbers->size(), static_cast<std::size_t>(sent));
    for (std::size_t i = 0; i < slow_numbers->size(); ++i)
        ASSERT_EQ((*slow_numbers)[i], static_cast<int>(i));
    EXPECT_TRUE(slow_closed);
}

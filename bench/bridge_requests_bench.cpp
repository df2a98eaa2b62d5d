// Companion-browser requests: 10,000 bridge_request round trips to an echo peer on a
// socketpair, against a raw write and line read on the same kind of pair. The bridge's
// own cost (ids, the pending map, the reader thread, the hand-over) should stay within 3x.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/bridge_connection.hpp"

using namespace vantrel;
using nlohmann::json;

namespace {

// Times one JSON-RPC line round trip done two ways, each against its own EchoPeer thread. The raw
// benchmark writes the line and reads the answer on the calling thread, while the bridge benchmark
// gives the client descriptor to a BridgeConnection and waits in bridge_request. Each request
// waits for its reply before the next starts, so the figures show latency, not pipelined
// throughput. The peer's own parsing and dumping is part of both.
constexpr int kRoundTrips = 10000;

// Reads lines and answers each with a reply carrying its id, until the other end closes.
class EchoPeer {
  public:
    EchoPeer() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        client_ = fds[0];
        peer_ = fds[1];
        // Started last, because run() uses peer_ at once.
        thread_ = std::thread([this] { run(); });
    }
    ~EchoPeer() {
        ::shutdown(peer_, SHUT_RDWR);
        // The shutdown ends a recv that is still blocking in run(), so the join returns. Closing
        // peer_ before the join could leave the thread reading a reused descriptor number.
        thread_.join();
        ::close(peer_);
        if (client_ >= 0) ::close(client_);
    }
    // Passes ownership to the caller: the -1 left behind stops the destructor from closing the
    // descriptor a second time. client() only lends it.
    int take_client() { return std::exchange(client_, -1); }
    int client() const { return client_; }

  private:
    void run() {
        std::string buf;
        char chunk[8192];
        while (true) {
            const ssize_t n = ::recv(peer_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            std::string out;
            // Answers every complete line in the buffer with one send. For "A\nB\nC" start ends at
            // 4, and the erase keeps "C" until the rest of its line arrives.
            for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', start)) {
                const json req = json::parse(buf.begin() + start, buf.begin() + nl);
                start = nl + 1;
                out +=
                    json{{"id", req["id"]}, {"jsonrpc", "2.0"}, {"result", {{"ok", true}}}}.dump();
                out += '\n';
            }
            buf.erase(0, start);
            if (!out.empty() && ::send(peer_, out.data(), out.size(), MSG_NOSIGNAL) < 0) return;
        }
    }
    int client_ = -1;
    int peer_ = -1;
    std::thread thread_;
};

void BM_RawLineRoundTrips(benchmark::State& state) {
    EchoPeer peer;
    const int fd = peer.client();
    const json params = {{"name", "snapshot"}, {"arguments", {{"taskId", "task-1"}}}};
    std::string buf;
    char chunk[8192];
    std::uint64_t id = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            const std::string line =
                json{{"id", ++id}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", params}}
                    .dump() +
                "\n";
            if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) std::abort();
            std::size_t nl;
            while ((nl = buf.find('\n')) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) std::abort();
                buf.append(chunk, static_cast<std::size_t>(n));
            }
            benchmark::DoNotOptimize(buf.data());
            // Drops the line with its LF; otherwise the next round would find this old reply and
            // not wait for its own.
            buf.erase(0, nl + 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_RawLineRoundTrips)->Unit(benchmark::kMillisecond);

void BM_BridgeRequestRoundTrips(benchmark::State& state) {
    EchoPeer peer;
    // Declared after peer, so the connection is destroyed first, while the peer's end is still
    // open.
    auto conn = browser::BridgeConnection::start(browser::SocketFd(peer.take_client()), 1);
    const json params = {{"name", "snapshot"}, {"arguments", {{"taskId", "task-1"}}}};
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            auto reply =
                browser::bridge_request(*conn, "tools/call", params, std::chrono::seconds(10));
            if (!reply) {
                state.SkipWithError(reply.error().display().c_str());
                return;
            }
            benchmark::DoNotOptimize(reply);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_BridgeRequestRoundTrips)->Unit(benchmark::kMillisecond);

}  // namespace

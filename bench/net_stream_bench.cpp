// Throughput of the HTTP client's streaming body callback from a loopback server. The
// server writes a prepared answer straight to the socket so that the client is measured.
#include <benchmark/benchmark.h>

#include "net/http_client.hpp"
#include "net/scripted_server.hpp"

using namespace vantrel::net;
using vantrel::test::ScriptedServer;

namespace {

void BM_StreamingBody(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
        std::to_string(size) + "\r\nConnection: close\r\n\r\n" + std::string(size, 'x');
    ScriptedServer srv([&](int fd, const std::string&) { ScriptedServer::write_all(fd, answer); });
    HttpClient client;
    const std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/";
    for (auto _ : state) {
        std::size_t got = 0;
        HttpClientRequest req;
        req.url = url;
        req.on_body = [&](std::string_view chunk) {
            got += chunk.size();
            return true;
        };
        auto res = client.send(std::move(req));
        if (!res || got != size) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
}

}  // namespace

BENCHMARK(BM_StreamingBody)
    ->Arg(64 << 10)
    ->Arg(4 << 20)
    ->Arg(32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

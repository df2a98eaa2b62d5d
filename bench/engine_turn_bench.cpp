// The native turn's own cost and its stream assembly, each as a ratio within one run:
// - a whole turn of 20,000 streamed text deltas from a loopback model server into the
//   recording shell (the fake back end), against the same bytes through ModelStreamReader
//   alone;
// - the assembly of one recorded 50,000-delta Anthropic stream from memory, against the
//   official SDK's MessageStream over the same bytes (tests/node/message_stream_bench.mjs,
//   started once per run with node).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/run_fixture.hpp"
#include "native/native_turn.hpp"
#include "native/replies.hpp"
#include "native/stream_reader.hpp"
#include "net/scripted_server.hpp"
#include "shell/fake.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

using namespace vantrel;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 16384;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A recorded stream as the API sends it (compact JSON, the API's member order):
// message_start, one text block of `deltas` pieces "word ", its stop, the message delta and
// message_stop.
std::string recorded_stream(int deltas) {
    using ordered = nlohmann::ordered_json;
    auto ev = [](const char* type, const ordered& j) {
        return std::string("event: ") + type + "\ndata: " + j.dump() + "\n\n";
    };
    ordered usage = {{"input_tokens", 11}, {"output_tokens", 1}};
    ordered message = {{"id", "msg_bench"},           {"type", "message"},
                       {"role", "assistant"},         {"model", "claude-stub"},
                       {"content", ordered::array()}, {"stop_reason", nullptr},
                       {"stop_sequence", nullptr},    {"usage", usage}};
    std::string out = ev("message_start", {{"type", "message_start"}, {"message", message}});
    out += ev("content_block_start", {{"type", "content_block_start"},
                                      {"index", 0},
                                      {"content_block", {{"type", "text"}, {"text", ""}}}});
    const std::string delta =
        ev("content_block_delta", {{"type", "content_block_delta"},
                                   {"index", 0},
                                   {"delta", {{"type", "text_delta"}, {"text", "word "}}}});
    for (int i = 0; i < deltas; ++i) out += delta;
    out += ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    out +=
        ev("message_delta", {{"type", "message_delta"},
                             {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                             {"usage", {{"output_tokens", 7}}}});
    out += ev("message_stop", {{"type", "message_stop"}});
    return out;
}

// Reader alone: framing, assembly and the reply parse, fed from memory in 16 KiB chunks.
std::size_t read_stream(const std::string& body) {
    std::size_t pieces = 0;
    native::ModelStreamReader reader(native::StreamFormat::anthropic,
                                     [&](std::string_view) { ++pieces; });
    for (std::size_t i = 0; i < body.size(); i += kChunk)
        (void)reader.push(std::string_view(body).substr(i, kChunk));
    auto doc = reader.finish();
    auto reply = native::parse_anthropic_reply(*doc);
    benchmark::DoNotOptimize(reply);
    return pieces;
}

// Reads the rest of a request whose head (and maybe part of its body) is in `head`.
void read_request_body(int fd, const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (auto at = lower.find("content-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 15));
    std::size_t have = head.size() - (head.find("\r\n\r\n") + 4);
    char buf[4096];
    while (have < length) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        have += static_cast<std::size_t>(n);
    }
}

void BM_TurnAgainstReaderAlone(benchmark::State& state) {
    constexpr std::size_t kDeltas = 20'000;
    std::string text;
    for (std::size_t i = 0; i < kDeltas; ++i) text += "word ";
    const std::string body = recorded_stream(kDeltas);
    // The model server writes its prepared answer straight to the socket, so that the
    // turn is measured and not the peer.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    test::ScriptedServer server([&](int fd, const std::string& head) {
        read_request_body(fd, head);
        test::ScriptedServer::write_all(fd, answer);
    });
    const std::string base_url = "http://127.0.0.1:" + std::to_string(server.port());
    test_support::RunFixture fx;

    // One turn on a fresh session (so every turn reads the same short history) with an empty
    // record; answers whether it finished with the streamed text, and its time.
    int sessions = 0;
    auto timed_turn = [&](double& ms) {
        store::Session s;
        s.id = "s" + std::to_string(sessions++);
        s.title = "Bench";
        s.engine = "anthropic";
        (void)store::insert_session(*fx.core, s);
        (void)store::insert_message(*fx.core, s.id, "user", "hi", std::nullopt);
        fx.core->app = std::make_shared<shell::FakeApp>();  // an empty record per turn
        native::NativeTurnInput in;
        in.core = fx.core;
        in.context.session_id = s.id;
        in.session = s;
        in.settings = core::default_settings();
        in.backend = model::AnthropicBackend{"sk-ant", "claude-stub", "high", base_url};

        auto t0 = Clock::now();
        auto out = native::run_native_turn(std::move(in));
        ms = ms_since(t0);
        return out.status == native::NativeTurnOutcome::Status::Done && out.text == text;
    };
    // A first turn outside the figures: the HTTP library is loaded at its first use, once per
    // process, which is no part of a turn's cost.
    double warm_ms = 0;
    if (!timed_turn(warm_ms)) state.SkipWithError("the turn did not finish with the streamed text");

    double reader_ms = 0, turn_ms = 0;
    int n = 0;
    for (auto _ : state) {
        auto r0 = Clock::now();
        std::size_t pieces = read_stream(body);
        reader_ms += ms_since(r0);
        if (pieces != kDeltas) state.SkipWithError("the reader saw the wrong number of deltas");

        double t = 0;
        if (!timed_turn(t)) state.SkipWithError("the turn did not finish with the streamed text");
        turn_ms += t;
        state.SetIterationTime(t / 1000.0);
        ++n;
    }
    state.counters["reader_ms"] = reader_ms / n;
    state.counters["turn_ms"] = turn_ms / n;
    state.counters["ratio"] = turn_ms / reader_ms;  // target: at most 2
}
BENCHMARK(BM_TurnAgainstReaderAlone)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The SDK's median time in ms over the same bytes, or a negative value when node or the
// SDK is missing.
double sdk_median_ms(const std::string& body) {
    auto file = std::filesystem::temp_directory_path() /
                ("vantrel-stream-" + std::to_string(::getpid()) + ".sse");
    std::ofstream(file, std::ios::binary) << body;
    std::string cmd = "cd '" VANTREL_SOURCE_DIR "/tests/node' && node message_stream_bench.mjs '" +
                      file.string() + "' 15";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove(file);
    auto j = json::parse(out, nullptr, false);
    if (!j.is_object() || j.value("text_bytes", 0) != 250'000) return -1;
    return j.value("median_ms", -1.0);
}

void BM_AssemblyAgainstSdk(benchmark::State& state) {
    static const std::string body = recorded_stream(50'000);
    double sdk_ms = sdk_median_ms(body);
    if (sdk_ms <= 0) {
        state.SkipWithError("node or @anthropic-ai/sdk is missing (run npm ci in tests/node)");
        return;
    }
    std::vector<double> ours;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (read_stream(body) != 50'000) state.SkipWithError("wrong number of deltas");
        ours.push_back(ms_since(t0));
        state.SetIterationTime(ours.back() / 1000.0);
    }
    std::sort(ours.begin(), ours.end());
    double median = ours[ours.size() / 2];
    state.counters["ours_ms"] = median;
    state.counters["sdk_ms"] = sdk_ms;
    state.counters["ratio"] = sdk_ms / median;  // target: at least 5
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AssemblyAgainstSdk)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

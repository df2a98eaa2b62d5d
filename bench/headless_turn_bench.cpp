// One whole native turn through the headless channel, run_send to the "finished" event, on
// a local stub that answers at once. The figure is the program's own share: the turn's time
// minus the stub's bare answer to the same request, both measured in the same iteration.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "e2e/headless_driver.hpp"
#include "net/http_client.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"

namespace {

using namespace std::chrono_literals;
using vantrel::e2e::Json;
using vantrel::peers::StubModelServer;
using Clock = std::chrono::steady_clock;

constexpr int kTurns = 100;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU time (user + system) the process has used so far, in ms.
double cpu_ms(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void BM_WholeTurnOwnShare(benchmark::State& state) {
    if (!std::getenv("VANTREL_BIN")) setenv("VANTREL_BIN", VANTREL_BINARY, 1);
    StubModelServer stub;
    const Json message = StubModelServer::anthropic_message(
        Json::array({{{"type", "text"}, {"text", "Done."}}}), "end_turn",
        {{"input_tokens", 11}, {"output_tokens", 7}});
    stub.set_fallback("POST /v1/messages",
                      StubModelServer::anthropic_sse(StubModelServer::anthropic_events(message)));

    vantrel::e2e::PrivateHome home;
    std::filesystem::create_directories(home.data_dir());
    {
        auto db = vantrel::core::open_database(home.data_dir() / "agent.db");
        vantrel::core::Db conn(std::move(*db));
        vantrel::store::Agent a;
        a.id = "scout";
        a.name = "Scout";
        a.color = "#000";
        a.priority = {"anthropic"};
        (void)vantrel::store::insert_agent(conn, a);
        for (int i = 0; i < kTurns + 20; ++i) {
            vantrel::store::Session s;
            s.id = "b" + std::to_string(i);
            s.engine = "anthropic";
            s.agent_id = "scout";
            (void)vantrel::store::insert_session(conn, s);
        }
    }
    vantrel::e2e::HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                                         {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
    if (auto started = app.start(); !started) {
        state.SkipWithError(started.error().message.c_str());
        return;
    }
    app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-bench"}});
    // Reflection is a model call of its own after the turn; keep it out of the figure.
    Json config = app.invoke("config_get").value;
    config["autoReflect"] = false;
    app.invoke("config_set", {{"config", config}});

    // The bare answer: the same request the turn sends, straight to the stub.
    vantrel::net::HttpClient direct;
    std::string body;
    std::vector<double> turns, bares, shares;
    double cpu_start = 0;
    int n = 0;
    std::size_t finished_seen = 0;
    // One turn first, so that connections and caches are as in ordinary use.
    app.invoke("run_send", {{"sessionId", "b" + std::to_string(kTurns + 1)}, {"prompt", "Hi."}});
    if (!app.wait_event("finished", ++finished_seen, 10s)) {
        state.SkipWithError("the warm-up turn did not finish");
        return;
    }
    cpu_start = cpu_ms(app.pid());
    for (auto _ : state) {
        const std::string session = "b" + std::to_string(n++);
        auto t0 = Clock::now();
        app.invoke("run_send", {{"sessionId", session}, {"prompt", "Say done."}});
        if (!app.wait_event("finished", ++finished_seen, 10s)) {
            state.SkipWithError("no finished event");
            break;
        }
        const double turn = ms_since(t0);
        if (body.empty()) body = stub.requests().front().body;

        vantrel::net::HttpClientRequest req;
        req.method = "POST";
        req.url = stub.base_url() + "/v1/messages";
        req.json(body);
        req.header("x-api-key", "sk-bench");
        req.header("anthropic-version", "2023-06-01");
        auto t1 = Clock::now();
        auto bare_answer = direct.send(req);
        const double bare = ms_since(t1);
        if (!bare_answer) {
            state.SkipWithError(bare_answer.error().message.c_str());
            break;
        }
        turns.push_back(turn);
        bares.push_back(bare);
        shares.push_back(turn - bare);
        state.SetIterationTime(std::max(0.0, turn - bare) / 1000.0);
    }
    if (!turns.empty())
        state.counters["app_cpu_ms_per_turn"] = (cpu_ms(app.pid()) - cpu_start) / turns.size();
    state.counters["turn_median_ms"] = median(turns);
    state.counters["stub_median_ms"] = median(bares);
    state.counters["own_share_median_ms"] = median(shares);
    (void)app.stop();
}

BENCHMARK(BM_WholeTurnOwnShare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTurns);

}  // namespace

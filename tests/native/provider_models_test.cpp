// Provider model lists and the local-server probe, against the stub on 127.0.0.1.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <future>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "model/print.hpp"
#include "native/provider_models.hpp"
#include "peers/stub_model_server.hpp"

namespace vantrel::native {
namespace {

using peers::Json;
using peers::StubModelServer;
using peers::StubReply;
using std::chrono::milliseconds;

// One server serves the whole file, so queued replies and recorded requests are shared state.
// SetUp resets it before each test, and checks such as requests().at(0) rely on that.
StubModelServer& stub() {
    static StubModelServer* s = new StubModelServer();  // never stopped: see model_request_test
    return *s;
}

// The lookup result is dereferenced unchecked, so pass only ids that find_provider knows.
const core::Provider& provider(std::string_view id) {
    return *core::find_provider(id);
}

TEST(ModelListUrl, PerProviderKind) {
    struct Case {
        const char* id;
        const char* base;
        const char* url;
    } cases[] = {
        {"ollama", "http://h:11434/v1", "http://h:11434/api/tags"},
        {"ollama", "http://h/v1/v1", "http://h/api/tags"},
        {"ollama", "http://h/v1/", "http://h/v1//api/tags"},
        {"lmstudio", "http://h:1234/v1", "http://h:1234/v1/models"},
        {"openrouter", "https://o/api/v1", "https://o/api/v1/models?supported_parameters=tools"},
        {"groq", "https://g/openai/v1", "https://g/openai/v1/models"},
    };
    for (const auto& c : cases) EXPECT_EQ(model_list_url(provider(c.id), c.base), c.url) << c.id;
}

// Each test gets its own in-memory secret store and database, so a key or setting made in one test
// cannot satisfy another. Tests either go through configure() and invoke(), which exercise stored
// settings and the command channel, or call the *_at functions with a base URL of their own.
class ProviderModels : public ::testing::Test {
  protected:
    void SetUp() override {
        stub().reset();
        secrets_ = core::use_memory_secret_store();
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(":memory:"));
        core_ = core::make_core(std::move(parts));
    }
    // Loads, changes one entry and saves, so providers configured earlier in the same test
    // survive. A failed ASSERT here returns from this helper only; the calling test carries on.
    void configure(const std::string& id, core::ProviderConfig config) {
        auto settings = *core::load_settings(*core_);
        settings.providers[id] = std::move(config);
        ASSERT_TRUE(core::save_settings(*core_, settings).has_value());
    }
    // One call through the command channel: (ok, answer JSON).
    std::pair<bool, Json> invoke(const std::string& provider_id) {
        // The callback holds its own reference to the promise, because invoke() may time out and
        // return before the answer comes. A promise on the stack would then be gone when the
        // callback sets it.
        auto p = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto f = p->get_future();
        commands::invoke_dispatch(core_, "provider_models", Json{{"provider", provider_id}}.dump(),
                                  [p](bool ok, std::string j) {
                                      p->set_value({ok, Json::parse(j)});
                                  });
        // The limit turns a lost answer into a test failure instead of a hang. The caller then
        // gets false with null JSON.
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "provider_models never answered";
            return {};
        }
        return f.get();
    }
    // Failed commands answer with exactly these four fields. The tests compare the whole object,
    // so "details" has to be present as null.
    static Json error(const char* code, const char* message, int status) {
        return {{"code", code}, {"message", message}, {"status", status}, {"details", nullptr}};
    }

    std::shared_ptr<core::MemorySecretBackend> secrets_;
    core::CoreRef core_;
};

TEST_F(ProviderModels, LocalListsThroughTheCommandChannel) {
    // The third config field is the base URL, which sends this local provider to the stub.
    configure("ollama", {"", std::nullopt, stub().base_url() + "/v1"});
    // The repeated "qwen3:4b" must come back once.
    stub().enqueue("GET /api/tags",
                   StubModelServer::ollama_tags({"llama3:8b", "qwen3:4b", "qwen3:4b"}));
    EXPECT_EQ(invoke("ollama"), std::pair(true, Json({"llama3:8b", "qwen3:4b"})));
    EXPECT_EQ(stub().requests().at(0).header("authorization"), "");

    // Of these eight ids four survive: "models/gemini-x" loses its prefix, "models/" is empty
    // without it, "" and "embed:batch" are dropped, and the adjacent pair of "a" collapses. The
    // last "a" stays because "b" stands between, so only neighbouring duplicates are merged.
    std::vector<std::string> ids = {
        "models/gemini-x", "models/", "", "embed:batch", "a", "a", "b", "a"};
    for (int i = 0; i < 600; ++i) ids.push_back("m" + std::to_string(i));
    configure("lmstudio", {"", std::nullopt, stub().base_url() + "/v1"});
    stub().enqueue("GET /v1/models", StubModelServer::openai_models(ids));
    auto [ok, list] = invoke("lmstudio");
    ASSERT_TRUE(ok);
    // The cap applies after filtering: 4 surviving ids plus m0 to m495 make 500. Cutting the raw
    // list at 500 first would leave only 496.
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(Json(std::vector<Json>(list.begin(), list.begin() + 5)),
              Json({"gemini-x", "a", "b", "a", "m0"}));
    EXPECT_EQ(list.back(), "m495");
}

TEST_F(ProviderModels, RefusalsBeforeAnyRequest) {
    // Ids are matched with case, so "Ollama" is unknown although "ollama" exists.
    EXPECT_EQ(invoke("Ollama"),
              std::pair(false, error("VALIDATION_ERROR", "Unknown provider", 400)));
    EXPECT_EQ(invoke("openrouter"),
              std::pair(false, error("API_KEY_REQUIRED", "Add an API key for this provider", 400)));
    EXPECT_TRUE(stub().requests().empty());
}

TEST_F(ProviderModels, HostedProviderRequestAndAnswers) {
    // A hosted provider needs a stored key before anything is sent; the base URL is passed in
    // directly so that the request reaches the stub.
    ASSERT_TRUE(core::set_secret("provider-key:openrouter", "sk-or"));
    const std::string base = stub().base_url() + "/api/v1";
    // The reply is queued under the path alone, while the recorded target below also carries the
    // query.
    stub().enqueue("GET /api/v1/models",
                   StubModelServer::openai_models({"anthropic/claude-x", "openai/gpt-y"}));
    auto ok = fetch_provider_models_at(provider("openrouter"), base);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::vector<std::string>{"anthropic/claude-x", "openai/gpt-y"}));
    auto r = stub().requests().at(0);
    EXPECT_EQ(r.target, "/api/v1/models?supported_parameters=tools");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-or");
    EXPECT_EQ(r.header("http-referer"), "https://vantrel.app");
    EXPECT_EQ(r.header("x-openrouter-title"), "Vantrel");

    // A 200 answer that can't be read as a list counts as an empty list, not an error. This holds
    // for a body that is not JSON and for "data" that is not an array.
    StubReply not_json = StubModelServer::html_error(200);
    StubReply object_list;
    object_list.chunks = {R"({"data": {"id": "x"}})"};
    StubReply odd_elements;
    // Elements are judged one by one: a numeric id, a missing id and a bare string are skipped
    // without losing "kept".
    odd_elements.chunks = {R"({"data": [{"id": 5}, {"name": "n"}, "s", {"id": "kept"}]})"};
    StubReply error_text = StubModelServer::openai_error(500, "");
    // Here "error" is a string rather than an object with a message, so the fixed text is expected
    // while the status stays 500.
    error_text.chunks = {R"({"error": "plain text"})"};
    struct Case {
        StubReply reply;
        Result<std::vector<std::string>> want;
    } cases[] = {
        {not_json, std::vector<std::string>{}},
        {object_list, std::vector<std::string>{}},
        {odd_elements, std::vector<std::string>{"kept"}},
        {StubModelServer::openai_error(403, "forbidden"),
         fail(AppError::make("INVALID_API_KEY", "The provider rejected the API key", 403))},
        {StubModelServer::openai_error(429, "slow down"),
         fail(AppError::make("MODEL_ERROR", "slow down", 429))},
        {error_text, fail(AppError::make("MODEL_ERROR", "Could not list models", 500))},
    };
    // A 403 gets a fixed message in place of "forbidden", whereas the 429 passes the provider's
    // own "slow down" through. Both keep the status they came with.
    for (auto& c : cases) {
        stub().enqueue("GET /api/v1/models", c.reply);
        EXPECT_EQ(fetch_provider_models_at(provider("openrouter"), base), c.want);
    }

    // A line break inside a header value would start a second header, so a key holding one must
    // stop the request before it is sent. The caller sees the same error as for an unreachable
    // provider.
    ASSERT_TRUE(core::set_secret("provider-key:openrouter", "sk\r\nX-Injected: 1"));
    // The log already holds this test's earlier requests, so the check compares counts instead of
    // expecting an empty log.
    std::size_t before = stub().requests().size();
    EXPECT_EQ(fetch_provider_models_at(provider("openrouter"), base).error(),
              AppError::make("NETWORK_ERROR", "Could not reach the provider", 503));
    EXPECT_EQ(stub().requests().size(), before);
}

TEST_F(ProviderModels, LocalServerDown) {
    // Port 1 is expected to have no listener, so the connection itself fails.
    EXPECT_EQ(fetch_provider_models_at(provider("lmstudio"), "http://127.0.0.1:1/v1").error(),
              AppError::make("LOCAL_SERVER_DOWN", "The local model server is not running", 503));
    StubReply silent = StubModelServer::openai_models({"late"});
    // The stub stays silent for 6 s and the call must return within 5.5 s, which shows that the
    // client's own time limit ended the wait.
    silent.stall_before_head = milliseconds(6000);
    stub().enqueue("GET /v1/models", silent);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        fetch_provider_models_at(provider("lmstudio"), stub().base_url() + "/v1").error().code,
        "LOCAL_SERVER_DOWN");
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5500));
}

// A server that sends its head (and perhaps the start of its body) and then stalls has
// answered: the list is empty, the probe says it runs.
TEST_F(ProviderModels, StalledBodyIsAnAnswer) {
    const std::string base = stub().base_url() + "/v1";
    StubReply head_only = StubModelServer::openai_models({"a"});
    // Holding before chunk 0 lets the status and headers out but no body. Below, the body is split
    // at byte 10 and held before chunk 1, so only its first part arrives.
    head_only.hold_before = 0;
    StubReply half = StubModelServer::openai_models({"a"}).split_at({10});
    half.hold_before = 1;
    for (const StubReply& reply : {head_only, half}) {
        stub().enqueue("GET /v1/models", reply);
        EXPECT_EQ(fetch_provider_models_at(provider("lmstudio"), base),
                  Result<std::vector<std::string>>(std::vector<std::string>{}));
        // Each call uses up one queued reply, so the probe needs its own copy.
        stub().enqueue("GET /v1/models", reply);
        EXPECT_EQ(probe_local_server_at(provider("lmstudio"), base), true);
    }
    // The status alone decides that this is an error. "busy" sits in the body that never arrives,
    // so the fixed message is used.
    StubReply refused = StubModelServer::openai_error(500, "busy");
    refused.hold_before = 0;
    stub().enqueue("GET /v1/models", refused);
    EXPECT_EQ(fetch_provider_models_at(provider("lmstudio"), base).error(),
              AppError::make("MODEL_ERROR", "Could not list models", 500));
}

TEST_F(ProviderModels, Probe) {
    // nullopt means that the question does not apply to a hosted provider; false is kept for a
    // local server that was tried and failed. No config is needed in this case.
    EXPECT_EQ(probe_local_server(provider("openrouter"), nullptr), std::nullopt);
    const std::string base = stub().base_url() + "/v1";
    stub().enqueue("GET /api/tags", StubModelServer::ollama_tags({"a"}));
    EXPECT_EQ(probe_local_server_at(provider("ollama"), base), true);
    // An answer is not enough: a 404 on the list path counts as not running.
    stub().enqueue("GET /v1/models", StubModelServer::openai_error(404, "no"));
    EXPECT_EQ(probe_local_server_at(provider("lmstudio"), base), false);
    // The server answers long after the probe's 0.9 s: the probe must have given up. The wide
    // margin keeps a loaded machine from failing the time check.
    StubReply late = StubModelServer::openai_models({"a"});
    late.stall_before_head = milliseconds(3000);
    stub().enqueue("GET /v1/models", late);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_local_server_at(provider("lmstudio"), base), false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2500));
    // This overload takes its address from the config, so the probe goes to the closed port and
    // not to the provider's default address.
    core::ProviderConfig down{"", std::nullopt, "http://127.0.0.1:1/v1"};
    EXPECT_EQ(probe_local_server(provider("lmstudio"), &down), false);
    // Covers all the probes that reached the stub: none may carry a key.
    for (const auto& r : stub().requests()) EXPECT_EQ(r.header("authorization"), "");
}

}  // namespace
}  // namespace vantrel::native

// The cloud model route through the account client, against the account-service stub.
#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "native/model_request.hpp"
#include "peers/stub_account_server.hpp"
#include "peers/stub_model_server.hpp"
#include "store/history.hpp"

namespace vantrel::native {
namespace {

using nlohmann::json;
using peers::StubAccountAuth;
using peers::StubAccountServer;

class CloudRoute : public ::testing::Test {
  protected:
    CloudRoute() {
        core_.account_api = std::make_shared<core::AccountApi>();
        core_.account_api->base_url = stub_.base_url();
    }
    ~CloudRoute() override { core::set_secret_backend(nullptr); }

    void sign_in() {
        auto a = core::post_auth(api(), "/auth/login",
                                 json{{"email", "ada@example.com"}, {"password", StubAccountAuth::kAdaPassword}});
        ASSERT_TRUE(a && core::complete_sign_in(api(), a->body));
        stub_.clear_requests();
    }
    core::AccountApi& api() { return *core_.account_api; }

    struct Outcome {
        Result<model::ModelReply> reply;
        std::string text;
    };
    Outcome call(bool stream = true) {
        Outcome o;
        model::ModelRequest req;
        req.backend = model::CloudBackend{"quorvane-pro", "high"};
        req.system = "You are helpful.";
        req.history = {{store::HistoryRole::UserTurn, {store::Text{"hi"}}}};
        req.on_text_delta = [&o](std::string_view p) { o.text += p; };
        o.reply = stream ? stream_model_request(core_, req, nullptr)
                         : send_model_request(core_, req, nullptr);
        return o;
    }
    std::vector<peers::AccountRequest> message_requests() {
        std::vector<peers::AccountRequest> out;
        for (auto& r : stub_.requests())
            if (r.target == "/api/agent/messages") out.push_back(r);
        return out;
    }

    StubAccountServer stub_;
    std::shared_ptr<core::MemorySecretBackend> secrets_ = core::use_memory_secret_store();
    core::Core core_;
};

TEST_F(CloudRoute, StreamsWithCreditsAndNoAnthropicHeaders) {
    sign_in();
    for (bool stream : {true, false}) {
        auto o = call(stream);
        ASSERT_TRUE(o.reply) << o.reply.error().message;
        EXPECT_EQ(o.reply->usage.credits, 3) << stream;
        EXPECT_EQ(o.text, stream ? "Hello from the cloud" : "") << stream;
        auto sent = json::parse(stub_.auth().last_body("/api/agent/messages"));
        EXPECT_EQ(sent.contains("stream"), stream);
        EXPECT_EQ(sent["model"], "quorvane-pro");
    }
    for (const auto& r : message_requests()) {
        EXPECT_FALSE(r.has_header("anthropic-version"));
        EXPECT_FALSE(r.has_header("x-api-key"));
        EXPECT_FALSE(r.has_header("anthropic-beta"));
        EXPECT_EQ(r.headers.find("user-agent")->second, core::kDesktopUserAgent);
        EXPECT_EQ(r.headers.find("authorization")->second.substr(0, 7), "Bearer ");
    }
}

TEST_F(CloudRoute, ExpiredTokenRefreshesOnceThenAnswersTheSecond401) {
    sign_in();
    stub_.auth().expire_access_tokens();
    auto o = call();
    ASSERT_TRUE(o.reply) << o.reply.error().message;
    EXPECT_EQ(o.text, "Hello from the cloud");
    EXPECT_EQ(message_requests().size(), 2u);
    EXPECT_EQ(stub_.auth().count("/auth/refresh"), 1);

    stub_.clear_requests();
    stub_.auth().script("/api/agent/messages", 401, R"({"error":{"code":"NO","message":"Refused"}})", 2);
    o = call();
    ASSERT_FALSE(o.reply);
    EXPECT_EQ(o.reply.error(), AppError::make("NO", "Refused", 401));
    EXPECT_EQ(message_requests().size(), 2u);
    EXPECT_EQ(stub_.auth().count("/auth/refresh"), 2);
}

TEST_F(CloudRoute, Failures) {
    // Signed out: nothing sent.
    auto o = call();
    EXPECT_EQ(o.reply.error(), AppError::make("NOT_SIGNED_IN", "Not signed in", 401));
    EXPECT_TRUE(stub_.requests().empty());

    sign_in();
    stub_.auth().script("/api/agent/messages", 402,
                        R"({"error":{"code":"INSUFFICIENT_TOKENS","message":"No credits"}})");
    EXPECT_EQ(call().reply.error(), AppError::make("INSUFFICIENT_TOKENS", "No credits", 402));
    stub_.auth().script("/api/agent/messages", 200, "<html>");
    auto bad = call().reply;
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "MODEL_ERROR");
    EXPECT_EQ(bad.error().status, 502);

    // No response at all: the client's NETWORK_ERROR without status.
    api().base_url = "http://127.0.0.1:1";
    auto e = call().reply.error();
    EXPECT_EQ(e.code, "NETWORK_ERROR");
    EXPECT_FALSE(e.status);
}

// An answer that breaks off: a cut stream is NETWORK_ERROR 503 (the text already handed
// out stays), a cut 2xx body is an unreadable reply and a cut error body reads as none.
TEST_F(CloudRoute, AnswersThatBreakOff) {
    peers::StubModelServer server;
    api().base_url = server.base_url();
    {
        std::lock_guard lock(api().state_mu);
        api().state = core::SessionState{"at-1", "rt-1", core::User{"u1", "a@example.com"}};
    }
    const std::string route = "POST /api/agent/messages";
    auto events =
        peers::StubModelServer::anthropic_events(peers::StubModelServer::anthropic_message(
            json::array({{{"type", "text"}, {"text", "Half an answer"}}}), "end_turn",
            {{"input_tokens", 1}, {"output_tokens", 1}}));
    peers::StubReply cut = peers::StubModelServer::anthropic_sse(
        std::vector<peers::Json>(events.begin(), events.begin() + 5));
    cut.close_mid_body = true;
    server.enqueue(route, cut);
    auto o = call();
    ASSERT_FALSE(o.reply);
    EXPECT_EQ(o.reply.error().code, "NETWORK_ERROR");
    EXPECT_EQ(o.reply.error().status, 503);
    EXPECT_FALSE(o.text.empty());

    peers::StubReply whole;
    whole.chunks = {R"({"id":"msg_1","content":[)"};
    whole.close_mid_body = true;
    server.enqueue(route, whole);
    auto body = call().reply;
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code, "MODEL_ERROR");
    EXPECT_EQ(body.error().status, 502);

    peers::StubReply refused = whole;
    refused.status = 402;
    server.enqueue(route, refused);
    EXPECT_EQ(call().reply.error(), AppError::make("", "Payment Required", 402));
}

TEST_F(CloudRoute, HostedTokenWithoutRefresh) {
    api().cloud_token = "svc";
    stub_.auth().set_cloud_token("svc");
    auto o = call();
    ASSERT_TRUE(o.reply) << o.reply.error().message;
    auto r = message_requests().at(0);
    EXPECT_EQ(r.headers.find("x-agent-cloud-token")->second, "svc");
    EXPECT_FALSE(r.has_header("authorization"));
    stub_.clear_requests();
    stub_.auth().script("/api/agent/messages", 401, "{}");
    EXPECT_EQ(call().reply.error().status, 401);
    EXPECT_EQ(message_requests().size(), 1u);
    EXPECT_EQ(stub_.auth().count("/auth/refresh"), 0);
}

}  // namespace
}  // namespace vantrel::native

// `vantrel --headless` with DISPLAY set operates that display: a model turn that calls
// computer_screenshot gets the 1280x720 PNG of the Xvfb screen, and tools_status says
// what the desktop allows. Run under with_display.sh.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "core/database.hpp"
#include "util/encoding.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubRequest;
namespace fs = std::filesystem;

Json find_tool_result(const StubRequest& req) {
    Json body = req.json();
    const Json& last = body["messages"].back();
    if (last["content"].is_array())
        for (const auto& block : last["content"])
            if (block.value("type", "") == "tool_result") return block;
    return nullptr;
}

TEST(HeadlessDesktop, AScreenshotReachesTheModel) {
    PrivateHome home;
    StubModelServer stub;
    fs::create_directories(home.data_dir());
    {
        auto db = core::open_database(home.data_dir() / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        core::Db conn(std::move(*db));
        store::Agent a;
        a.id = "scout";
        a.name = "Scout";
        a.color = "#336699";
        a.priority = {"anthropic"};
        ASSERT_TRUE(store::insert_agent(conn, a));
        store::Session s;
        s.id = "s1";
        s.engine = "anthropic";
        s.agent_id = "scout";
        s.created_at = s.updated_at = 1;
        ASSERT_TRUE(store::insert_session(conn, s));
    }
    stub.set_handler("POST /v1/messages", [](const StubRequest& req) {
        const Json result = find_tool_result(req);
        Json content = result.is_null()
                           ? Json::array({{{"type", "tool_use"},
                                           {"id", "toolu_1"},
                                           {"name", "computer_screenshot"},
                                           {"input", Json::object()}}})
                           : Json::array({{{"type", "text"}, {"text", "I see the screen."}}});
        return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(
            StubModelServer::anthropic_message(content, result.is_null() ? "tool_use" : "end_turn",
                                               {{"input_tokens", 11}, {"output_tokens", 7}})));
    });
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"},
                           {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()},
                           {"DISPLAY", std::getenv("DISPLAY")}});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-x"}}).ok);
    auto config = app.invoke("config_get");
    ASSERT_TRUE(config.ok) << config.value;
    Json cfg = config.value;
    cfg["tools"]["enabled"] = Json::array({"computer"});
    auto set = app.invoke("config_set", {{"config", cfg}});
    ASSERT_TRUE(set.ok) << set.value;

    auto status = app.invoke("tools_status");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["computer"],
              (Json{{"supported", true}, {"screenRecording", true}, {"accessibility", true},
                    {"inputMonitoring", true}}))
        << status.value.dump();

    ASSERT_TRUE(app.invoke("run_send", {{"sessionId", "s1"}, {"prompt", "Look"}}).ok);
    ASSERT_TRUE(app.wait_event("finished", 1, 60s));
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json result = find_tool_result(requests[1]);
    ASSERT_FALSE(result.is_null()) << requests[1].body;
    const std::string dumped = result.dump();
    EXPECT_NE(dumped.find("Screenshot of display screen (1280x720 pixels)"), std::string::npos)
        << dumped.substr(0, 2000);
    EXPECT_NE(dumped.find("displays: screen 1920x1080 at (0, 0) scale 1"), std::string::npos);
    const std::string media = (home.data_dir() / "workspace" / "media" / "computer" / "s1").string();
    EXPECT_NE(dumped.find("MEDIA: " + media + "/shot-"), std::string::npos) << dumped.substr(0, 2000);
    // The PNG itself travels as an image block: its header says 1280x720.
    std::string data;
    for (const auto& block : result["content"])
        if (block.value("type", "") == "image") data = block["source"].value("data", "");
    ASSERT_FALSE(data.empty()) << dumped.substr(0, 2000);
    auto png = util::base64_decode(data);
    ASSERT_TRUE(png && png->size() > 24);
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
               (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 720u);
    EXPECT_EQ(app.stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e

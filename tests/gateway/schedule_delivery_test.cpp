// A schedule's result reaches the chat picked for it through the real outbound delivery, at
// the chat platforms' stub: right after pairing, with no conversation in between.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/chat_handler.hpp"
#include "gateway/platform_api.hpp"
#include "gateway_fixture.hpp"
#include "schedule/schedule_runs.hpp"
#include "store/sql_row.hpp"

namespace vantrel::gateway {
namespace {

using nlohmann::json;
using testing::GatewayFixture;
using testing::kToken;

using ScheduleDelivery = GatewayFixture;

// Three direct chats pair through handle_chat_message, then an interval schedule for each platform
// is saved and run at once. The database and gateway_send are real, while the run's answer is
// canned and notifications are caught in a list. A schedule names just the platform to deliver to,
// so the chat has to come from what pairing recorded.
TEST_F(ScheduleDelivery, ReachesAChatPairedAMomentAgo) {
    secrets->write("telegram-bot-token", kToken);
    secrets->write("discord-bot-token", "disc.good-token");
    secrets->write("slack-bot-token", "xoxb-1");
    // Each platform's direct chat, as its loop hands it over, pairs and says nothing more.
    const InboundChatMessage chats[] = {
        {"telegram", "42", "@alice", "7", "@alice", "", "", true},
        {"discord", "900", "alice", "11", "alice", "", "", true},
        {"slack", "D1", "alice", "U7", "alice", "", "", true},
    };
    for (auto m : chats) {
        // A code is issued for one platform, so each chat needs its own.
        m.text = "/pair " + issue_pairing_code(core(), m.platform).code;
        handle_chat_message(run.core, m);
    }
    // Pairing sends replies to the same stub; left in the log, they would upset the count of one
    // request below.
    stub.clear_log();

    schedule::SchedulePorts ports = schedule::schedule_ports();
    // Two fixed lines stand in for an engine's answer, so the expected text is exact and a lost
    // line break shows.
    ports.run = [](const core::CoreRef&, run::RunMessageRequest) {
        return Result<std::string>("line 1\nline 2");
    };
    ports.chats.send = [](const core::CoreRef& c, const std::string& platform,
                          const std::string& chat_id,
                          const std::string& text) -> std::expected<void, std::string> {
        return gateway_send(c, platform, chat_id, text);
    };
    std::vector<std::string> shown;
    ports.notify = [&](const std::string& title, const std::string&) { shown.push_back(title); };

    // Discord's path carries the paired chat id 900; on the other two the id is not part of the
    // path. The last item is the body field that holds the text.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"telegram", "/sendMessage", "text"},
        {"discord", "/channels/900/messages", "content"},
        {"slack", "/chat.postMessage", "text"},
    };
    for (const auto& [platform, path, key] : cases) {
        schedule::Schedule s;
        s.id = std::string("s-") + platform;
        s.name = "News";
        s.prompt = "Check the news";
        s.kind = "interval";
        s.interval_min = 60;
        s.engine = "ollama";
        s.deliver = json{{"kind", platform}};
        ASSERT_TRUE(store::detail::with_db(
            core(), [&](core::Db& db) { return schedule::save_schedule(db, s); }));
        // Called directly, so the 60-minute interval is not waited for.
        EXPECT_EQ(schedule::run_schedule_job(run.core, s.id, ports), std::nullopt);
        auto sent = stub.requests_to(path);
        ASSERT_EQ(sent.size(), 1u) << platform;
        EXPECT_EQ(sent[0].json()[key], "\u23F0 News\n\nline 1\nline 2") << platform;
    }
    // A result that reached its chat must not be shown as a notification too.
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace vantrel::gateway

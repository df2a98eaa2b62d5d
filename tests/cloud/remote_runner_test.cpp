// The relay of a remote command's run events and the origin keys of remote threads.
#include <gtest/gtest.h>

#include "cloud/remote_runner.hpp"
#include "core/events.hpp"

namespace vantrel::cloud {
namespace {

namespace ev = core::ev;

TEST(RemoteRunner, RelaysTextBlocksToolsAndApprovals) {
    RemoteLock state;
    lock_remote(state)->commands["c1"] = {};
    // The result tells the caller whether the event was an approval request: false for this text,
    // true for the approval below.
    EXPECT_FALSE(relay_remote_turn(state, "c1", core::AgentEvent(ev::Text{"A"})));
    relay_remote_turn(state, "c1", core::AgentEvent(ev::TextDelta{"ignored"}));
    relay_remote_turn(state, "c1", core::AgentEvent(ev::Text{""}));
    relay_remote_turn(state, "c1", core::AgentEvent(ev::Text{"B"}));
    relay_remote_turn(state, "c1", core::AgentEvent(ev::ToolStart{std::string(130, 'i'), "shell", "ls"}));
    EXPECT_TRUE(relay_remote_turn(state, "c1", core::AgentEvent(ev::Approval{"ap-1", "shell", "Run: ls"})));
    {
        auto g = lock_remote(state);
        // The approval request queues the partial at once, so the text and the tool start gathered
        // so far leave in the same update.
        ASSERT_EQ(g->outbox.queue.size(), 1u);
        const auto& u = g->outbox.queue[0];
        // Text blocks are joined by a blank line. The delta is ignored and the empty block adds no
        // separator of its own.
        EXPECT_EQ(u.text_delta, "A\n\nB");
        EXPECT_EQ(u.status, "awaiting_approval");
        EXPECT_EQ(u.events[0].id.size(), 128u);
        EXPECT_EQ(u.approval, (core::RemoteApproval{"ap-1", "shell", "Run: ls"}));
        EXPECT_EQ(g->approvals.at("ap-1"), "c1");
        // An answer is put in place so that the resolution can be seen to clear both the approval
        // and its waiting answer.
        g->approval_answers.push_back({"c1", "ap-1", true});
    }
    relay_remote_turn(state, "c1", core::AgentEvent(ev::ApprovalResolved{"ap-1", true}));
    {
        auto g = lock_remote(state);
        EXPECT_TRUE(g->approvals.empty());
        EXPECT_TRUE(g->approval_answers.empty());
        EXPECT_EQ(g->outbox.statuses.at("c1"), "running");
        EXPECT_TRUE(g->outbox.partials.at("c1").changed);
        g->outbox.closed.insert("c1");
    }
    // A command whose final update is queued elsewhere reports nothing more.
    relay_remote_turn(state, "c1", core::AgentEvent(ev::Text{"late"}));
    EXPECT_TRUE(lock_remote(state)->outbox.partials.at("c1").text_delta.empty());
}

TEST(RemoteRunner, LongThreadIdsKeepDistinctOriginKeys) {
    const std::string at64(64, 't');
    EXPECT_EQ(remote_origin_key("t1"), "remote:t1");
    EXPECT_EQ(remote_origin_key(at64), "remote:" + at64);
    const auto a = remote_origin_key(at64 + "a"), b = remote_origin_key(at64 + "b");
    EXPECT_NE(a, b);
    // A longer id keeps its first 47 characters, then "#" and 16 more. As 47 + 1 + 16 = 64, the
    // key is as long as that of a 64-character id. The two ids share their first 64 characters, so
    // only the last 16 tell their keys apart.
    EXPECT_EQ(a.substr(0, 7 + 47 + 1), "remote:" + std::string(47, 't') + "#");
    EXPECT_EQ(a.size(), 7u + 47 + 1 + 16);
}

}  // namespace
}  // namespace vantrel::cloud

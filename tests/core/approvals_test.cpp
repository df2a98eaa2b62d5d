/*
 * Plays both sides of an approval: request_approval blocks on a second thread while the test's
 * thread answers it, cancels the run or lets the time run out. The id comes to the test through
 * the run's observer and a promise, and the answer goes back through answer_approval and the
 * core's map of pending approvals. A request that ends without a yes returns false. Once one has
 * been shown, its end is also announced by an approvalResolved event.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/events.hpp"
#include "run_fixture.hpp"

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::core;
using test_support::RunFixture;

namespace {

// One request running on its own thread; the approval id arrives through the observer.
struct Asking : RunFixture {
    RunContext ctx;
    std::promise<std::string> id_promise;
    // Declared last, so it is destroyed first. The destructor of a future from std::async waits
    // for its thread, which still uses ctx and id_promise through the captured this pointer.
    std::future<bool> outcome;

    explicit Asking(std::string session = "s1") {
        ctx.session_id = std::move(session);
        // Reacts to the Approval event alone. The ApprovalResolved event that follows comes
        // through here too, and setting the promise a second time would throw.
        ctx.observer =
            std::make_shared<const EventObserver>([this](const std::string&, const AgentEvent& e) {
                if (auto* a = e.as<ev::Approval>()) id_promise.set_value(a->approval_id);
            });
    }
    // Starts the request and returns its id once the observer has delivered it. Call it once per
    // object, because a promise hands out its future only once. The timeout is that of the
    // approval; the wait for the id has its own limit of five seconds.
    std::string ask(rt::Clock::duration timeout = kApprovalTimeout) {
        outcome = std::async(std::launch::async, [this, timeout] {
            return request_approval(*core, ctx, "bash", "rm -rf build", timeout);
        });
        auto f = id_promise.get_future();
        if (f.wait_for(5s) != std::future_status::ready) throw std::runtime_error("no approval");
        return f.get();
    }
    // Needs ask() first and works once, since get() empties the future.
    bool result() {
        if (outcome.wait_for(5s) != std::future_status::ready) throw std::runtime_error("hung");
        return outcome.get();
    }
    // The "approvalResolved" events as "id approved".
    std::vector<std::string> resolved() {
        std::vector<std::string> out;
        for (auto& p : app->payloads()) {
            auto j = nlohmann::json::parse(p);
            if (j["event"]["type"] == "approvalResolved")
                out.push_back(j["event"]["approvalId"].get<std::string>() + " " +
                              (j["event"]["approved"].get<bool>() ? "true" : "false"));
        }
        return out;
    }
    // The first star opens the lock's result, the second reaches the map through the guard. The
    // guard is a temporary, so the lock is released when the statement ends.
    std::size_t pending() { return (**core->pending_approvals.lock()).size(); }
};

}  // namespace

TEST(Approvals, AnswerReachesTheWaitingCallOnce) {
    for (bool answer : {true, false}) {
        Asking a;
        auto id = a.ask();
        // The length of a UUID in text form: 32 hex digits and four hyphens.
        EXPECT_EQ(id.size(), 36u);
        // The entry is in the map before the id is announced, so an answer given at once finds it.
        EXPECT_EQ(a.pending(), 1u);
        EXPECT_TRUE(answer_approval(*a.core, id, answer));
        EXPECT_EQ(a.result(), answer);
        EXPECT_FALSE(answer_approval(*a.core, id, !answer));  // already answered
        EXPECT_EQ(a.resolved(), std::vector<std::string>{id + (answer ? " true" : " false")});
        EXPECT_EQ(a.pending(), 0u);
    }
}

TEST(Approvals, UnknownIdIsRefused) {
    RunFixture f;
    EXPECT_FALSE(answer_approval(*f.core, "00000000-0000-4000-8000-000000000000", true));
}

TEST(Approvals, UnattendedRunIsDeniedWithoutAnyEvent) {
    RunFixture f;
    RunContext ctx;
    ctx.session_id = "s1";
    ctx.approvals_allowed = false;
    // Runs on the test's own thread. If this call waited, nobody would be there to answer it.
    EXPECT_FALSE(request_approval(*f.core, ctx, "bash", "ls"));
    EXPECT_TRUE(f.app->events().empty());
    EXPECT_TRUE((**f.core->pending_approvals.lock()).empty());
}

TEST(Approvals, StoppedRunResolvesAsDenied) {
    Asking a;
    auto id = a.ask();
    a.ctx.cancel.cancel();
    EXPECT_FALSE(a.result());
    EXPECT_EQ(a.resolved(), std::vector<std::string>{id + " false"});
    EXPECT_FALSE(answer_approval(*a.core, id, true));
    EXPECT_EQ(a.pending(), 0u);
}

TEST(Approvals, TimeOutResolvesAsDenied) {
    Asking a;
    auto id = a.ask(50ms);
    EXPECT_FALSE(a.result());
    EXPECT_EQ(a.resolved(), std::vector<std::string>{id + " false"});
    EXPECT_FALSE(answer_approval(*a.core, id, true));
}

TEST(Approvals, AnswerFromAnotherSessionDoesNotResolve) {
    Asking a("s1");
    auto id = a.ask();
    // A wrong session is refused without using up the request: it stays pending, and the right
    // session can still answer.
    EXPECT_FALSE(answer_approval(*a.core, id, true, "s2"));
    EXPECT_EQ(a.pending(), 1u);
    EXPECT_TRUE(answer_approval(*a.core, id, true, "s1"));
    EXPECT_TRUE(a.result());
}

TEST(Approvals, PoisonedMapDeniesQuietly) {
    RunFixture f;
    f.core->pending_approvals.poison();
    RunContext ctx;
    ctx.session_id = "s1";
    EXPECT_FALSE(request_approval(*f.core, ctx, "bash", "ls"));
    EXPECT_TRUE(f.app->events().empty());
    EXPECT_FALSE(answer_approval(*f.core, "x", true));
}

TEST(Approvals, TaskShowsTheWaitWhileItLasts) {
    Asking a;
    AgentTask t;
    t.id = "task-1";
    t.agent_id = "a1";
    t.session_id = "s1";
    t.status = "running";
    (**a.core->live_tasks.lock())["s1"] = LiveTaskEntry{t, false};
    auto id = a.ask();
    // The task is already updated when ask() returns, because that happens before the observer
    // gets the id.
    EXPECT_EQ((**a.core->live_tasks.lock()).at("s1").task.status, "needs_you");
    EXPECT_EQ((**a.core->live_tasks.lock()).at("s1").task.waiting, "bash · rm -rf build");
    ASSERT_TRUE(answer_approval(*a.core, id, true));
    // Waiting for the result comes before the next checks, as the asking thread restores the
    // task's status before its call returns.
    ASSERT_TRUE(a.result());
    EXPECT_EQ((**a.core->live_tasks.lock()).at("s1").task.status, "running");
    EXPECT_FALSE((**a.core->live_tasks.lock()).at("s1").task.waiting);
}

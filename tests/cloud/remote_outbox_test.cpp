// Remote control's text measures, outbox, sync body and answer records, and the poll
// loop's timing (through an injected clock and wait).
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/remote_loop.hpp"
#include "cloud/remote_runtime.hpp"
#include "cloud/remote_sync.hpp"
#include "../core/run_fixture.hpp"

namespace vantrel::cloud {
namespace {

using nlohmann::json;

core::RemoteEvent tool_start(std::string id) {
    core::RemoteEvent e;
    e.id = std::move(id);
    e.name = "shell";
    e.summary = "ls";
    return e;
}

TEST(RemoteTextMeasures, CountsUtf16UnitsAndCutsWholeCharacters) {
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, two units
    const std::string name = std::string(119, 'n') + grin;  // 121 units
    EXPECT_EQ(utf16_len(name), 121u);
    // A cut at 120 units would fall between the two halves of the surrogate pair, so the whole
    // character is left out and 119 units remain.
    EXPECT_EQ(truncate_chars(name, 120), std::string(119, 'n'));
    EXPECT_EQ(truncate_chars("abc", 0), "");
    EXPECT_EQ(truncate_chars("abc", 5), "abc");
    EXPECT_EQ(escaped_char_size(0x01), 6u);
    EXPECT_EQ(escaped_char_size('\t'), 2u);
    EXPECT_EQ(escaped_char_size(U'\u00e9'), 2u);
    EXPECT_EQ(escaped_char_size(0x1F600), 4u);
    EXPECT_EQ(json_size(json("\x01")), 8u);
    // A lone 0xFF byte is not valid UTF-8, so no JSON text can be written for it; the measure
    // answers with a marker value instead of throwing.
    EXPECT_EQ(json_size(json(std::string("\xff"))), kUnwritableSize);
}

TEST(RemoteOutbox, LongTextIsSpreadOverUpdatesWithinBudgets) {
    core::RemoteOutbox ob;
    // The text is split at 100,000 characters: 250,000 gives two full updates and a rest of
    // 50,000, which has to be flushed before it reaches the queue.
    append_command_text(ob, "c1", std::string(250'000, 'a'));
    flush_partial_update(ob, "c1");
    ASSERT_EQ(ob.queue.size(), 3u);
    EXPECT_EQ(ob.queue[0].text_delta.size(), 100'000u);
    EXPECT_EQ(ob.queue[1].text_delta.size(), 100'000u);
    EXPECT_EQ(ob.queue[2].text_delta.size(), 50'000u);
    EXPECT_EQ(ob.queue[0].seq, 1u);
    EXPECT_EQ(ob.queue[2].seq, 3u);
    EXPECT_EQ(ob.queue[0].status, "running");

    core::RemoteOutbox quotes;
    append_command_text(quotes, "c2", std::string(100'000, '"'));
    ASSERT_EQ(quotes.queue.size(), 1u);
    // Here the escaped size closes the update before the character count does: each quotation mark
    // takes two bytes in JSON, so 98,304 of them fill 196,608 bytes. The other 1,696 stay in the
    // partial, since no flush was asked for.
    EXPECT_EQ(quotes.queue[0].text_delta.size(), 98'304u);
    EXPECT_EQ(quotes.partials["c2"].text_delta.size(), 100'000u - 98'304u);
}

TEST(RemoteOutbox, EventsCarrySequenceNumbersAndTheTwoHundredthCloses) {
    core::RemoteOutbox ob;
    // The 200th event closes the partial and queues it without a flush, so event 201 starts a new
    // one. The numbering runs on across updates of the same command instead of starting again.
    for (int i = 0; i < 201; ++i) push_command_event(ob, "c1", tool_start("t" + std::to_string(i)));
    ASSERT_EQ(ob.queue.size(), 1u);
    EXPECT_EQ(ob.queue[0].events.size(), 200u);
    EXPECT_EQ(ob.queue[0].seq, 200u);
    EXPECT_EQ(ob.partials["c1"].events.size(), 1u);
    EXPECT_EQ(ob.partials["c1"].events[0].seq, 201u);
    append_command_text(ob, "c1", "x");
    flush_partial_update(ob, "c1");
    EXPECT_EQ(ob.queue.back().seq, 201u);  // the number of its last event
    // An update without events takes a number of its own.
    partial_entry(ob, "c1").changed = true;
    flush_partial_update(ob, "c1");
    EXPECT_EQ(ob.queue.back().seq, 202u);
    // A partial that never changed gives nothing and leaves dirty.
    partial_entry(ob, "c9");
    flush_partial_update(ob, "c9");
    // The three are the closed batch of 200 events, the update with event 201 and the text, and
    // the one without events; the untouched c9 adds none.
    EXPECT_EQ(ob.queue.size(), 3u);
    EXPECT_TRUE(ob.dirty.empty());
    EXPECT_EQ(update_json(ob.queue[0])["events"][0],
              json({{"id", "t0"}, {"name", "shell"}, {"seq", 1}, {"summary", "ls"}, {"type", "toolStart"}}));
}

TEST(RemoteOutbox, CancelOfAnUnknownCommandQueuesOneFinalUpdate) {
    RemoteLock state;
    // Nothing is known under this id, so there is no run to stop, yet the service still gets a
    // final answer. Asking again must not queue a second one, hence the single entry checked
    // below.
    EXPECT_EQ(request_command_cancel(state, "ghost-1"), std::nullopt);
    EXPECT_EQ(request_command_cancel(state, "ghost-1"), std::nullopt);
    auto g = lock_remote(state);
    ASSERT_EQ(g->outbox.queue.size(), 1u);
    EXPECT_EQ(update_json(g->outbox.queue[0]),
              json::parse(R"({"commandId":"ghost-1","events":[],"seq":1000000000,"status":"cancelled","textDelta":""})"));
}

// Builds a running update whose text is plain x characters. These need no escaping, so each one
// adds exactly one byte to the JSON size, and the size tests below can hit a limit to the byte.
core::RemoteUpdate text_update(std::string id, std::size_t bytes) {
    core::RemoteUpdate u;
    u.command_id = std::move(id);
    u.seq = 1;
    u.status = "running";
    u.text_delta = std::string(bytes, 'x');
    return u;
}

TEST(SyncBody, TakesAtMostAHundredUpdatesAndShrinksOversizeOnes) {
    RemoteLock state;
    {
        auto g = lock_remote(state);
        for (int i = 0; i < 150; ++i) g->outbox.queue.push_back(text_update("c" + std::to_string(i), 10));
    }
    // The last argument has two levels of optional. An empty std::optional<std::string> is a known
    // "no linked browser" and is sent as null, while std::nullopt, used further down, leaves the
    // member out of the body altogether.
    auto batch = sync_body(state, {}, std::optional<std::string>());
    EXPECT_EQ(batch.update_count, 100u);
    EXPECT_EQ(batch.body["updates"].size(), 100u);
    EXPECT_TRUE(batch.body["linkedBrowserDeviceId"].is_null());
    EXPECT_EQ(lock_remote(state)->outbox.queue.size(), 150u);  // nothing removed here

    RemoteLock big;
    auto u = text_update("c1", 0);
    // The size with empty text is the fixed cost of the update. Filling the text with the ceiling
    // minus that cost makes an update of exactly kUpdateCeiling bytes, and one byte less makes the
    // largest that passes unchanged.
    const auto overhead = update_json_size(u);
    u.text_delta.assign(kUpdateCeiling - overhead, 'x');
    ASSERT_EQ(update_json_size(u), kUpdateCeiling);
    auto fits = text_update("c2", kUpdateCeiling - 1 - overhead);
    lock_remote(big)->outbox.queue = {u, fits};
    batch = sync_body(big, {}, std::nullopt);
    EXPECT_FALSE(batch.body.contains("linkedBrowserDeviceId"));
    EXPECT_EQ(batch.update_count, 2u);
    // The ceiling itself is already too large: an update of exactly that size is cut by one byte,
    // to kUpdateCeiling - 1.
    EXPECT_EQ(json_size(batch.body["updates"][0]), kUpdateCeiling - 1);
    EXPECT_EQ(json_size(batch.body["updates"][1]), kUpdateCeiling - 1);  // sent unchanged
}

TEST(SyncBody, ABaseBodyAtTheCeilingLeavesNoBudget) {
    RemoteLock state;
    lock_remote(state)->outbox.queue.push_back(text_update("c1", 100));
    json probe = {{"agents", json::array()}, {"approvalAnswers", json::array()},
                  {"updates", json::array()}, {"linkedBrowserDeviceId", ""}};
    // The probe has the same members as the real body with an empty device id. Each b then adds
    // one byte, so the padded body measures exactly 921,598 bytes before any update is added.
    const auto pad = 921'598 - json_size(probe);
    auto batch = sync_body(state, {}, std::optional<std::string>(std::string(pad, 'b')));
    EXPECT_EQ(json_size(batch.body) - 2, 921'598u - 2);  // the empty updates array stays
    // Even with its text emptied the update does not fit, so none is counted as sent and the entry
    // stays in the queue.
    EXPECT_EQ(batch.update_count, 0u);
    // The shrinking works on the queued entry itself, not on a copy made for the body.
    EXPECT_TRUE(lock_remote(state)->outbox.queue[0].text_delta.empty());  // shrunk as far as it goes
}

TEST(SyncAnswer, ReadsAndRefuses) {
    auto ok = read_sync_response(json::parse(
        R"({"commands":[{"id":"c1","threadId":"t1","prompt":"hi"}],"device":null,"pollAfterMs":0,"extra":1})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->commands[0].agent_id, std::nullopt);
    EXPECT_EQ(ok->device, std::nullopt);
    // Zero is kept as read; raising it to a usable pause is left to the poll loop.
    EXPECT_EQ(ok->poll_after_ms, 0u);
    // An empty object is a device with default values, which differs from null, read above as no
    // device at all.
    auto empty_device = read_sync_response(json::parse(R"({"device":{}})"));
    ASSERT_TRUE(empty_device);
    EXPECT_EQ(empty_device->device, core::DeviceProfile{});
    EXPECT_TRUE(read_sync_response(json::object()));
    // Absent members are fine, as the empty object above shows, but a member that is present must
    // have the right form: null is no list of cancels, a pause must be a whole number from zero
    // up, and a command needs its prompt.
    for (const char* bad : {"null", R"({"pollAfterMs":-1})", R"({"pollAfterMs":1.5})",
                            R"({"cancels":null})", R"({"commands":[{"id":"c1","threadId":"t1"}]})",
                            R"({"device":{"name":null}})", R"("<html>")"})
        EXPECT_FALSE(read_sync_response(json::parse(bad))) << bad;
    EXPECT_FALSE(read_profile(json(nullptr)));
}

TEST(SyncAnswer, AliasRules) {
    auto p = validate_alias("  Desk one  ", "a\r\nb\x01\tc");
    // The name is trimmed at both ends. In the memo CRLF becomes LF and the 0x01 byte is dropped,
    // while the tab is kept.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Desk one");
    EXPECT_EQ(p->note, "a\nb\tc");
    struct Case { std::string name, note, message; };
    // The third row breaks two rules and gets the length message, so length is checked before
    // control characters. In the last row the 2,001 carriage returns still count towards the
    // limit; they are not dropped before the memo is measured.
    const Case refused[] = {
        {"a\tb", "", "The alias cannot contain control characters"},
        {"   ", "", "The alias must be 1 to 60 characters"},
        {std::string(61, 'a') + "\t", "", "The alias must be 1 to 60 characters"},
        {"ok", std::string(2001, '\r'), "The memo can be up to 2000 characters"},
    };
    for (const auto& c : refused) {
        auto r = validate_alias(c.name, c.note);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().status, 400);
    }
}

// ---- The loop's timing ----

struct ScriptedHost : SyncHost {
    // Handed out in order, one for each request; once they run out, every further request is
    // answered with an empty object, which counts as a successful sync.
    std::vector<Result<json>> answers;
    std::size_t next = 0;
    std::vector<json> bodies;
    std::optional<std::string> sync_token() override { return std::string("dt-1"); }
    std::vector<json> sync_agents() override { return {}; }
    std::optional<std::string> linked_browser_device_id() override { return std::nullopt; }
    Result<json> send_sync(const std::string&, const json& body) override {
        bodies.push_back(body);
        if (next < answers.size()) return answers[next++];
        return json::object();
    }
};

// Runs the real poll loop without sleeping. The injected wait records the pause asked for and
// returns at once, so a test scripts the answers and compares the list of pauses.
struct PollLoop : ::testing::Test {
    test_support::RunFixture run;
    std::vector<std::uint64_t> waits;
    std::size_t stop_after = 0;

    void SetUp() override {
        // The hook outlives the fixture unless it is cleared, and the lambda holds a pointer to
        // this fixture, so TearDown has to reset it.
        set_loop_clock_for_tests([this](core::Core&) {
            return LoopClock{[] { return std::int64_t{42}; },
                             [this](const rt::CancelToken& token, std::uint64_t ms) {
                                 waits.push_back(ms);
                                 // The loop has no end of its own here; cancelling the token at
                                 // the wait numbered stop_after is what makes remote_poll_loop
                                 // return. A new test must therefore set stop_after before it
                                 // starts the loop.
                                 if (waits.size() >= stop_after) token.cancel();
                                 return token.cancelled() ? rt::Notify::Woke::Cancelled
                                                          : rt::Notify::Woke::Deadline;
                             }};
        });
    }
    void TearDown() override { set_loop_clock_for_tests(nullptr); }

    // Plays one answer per round and stops at the wait after the last one, so the pause at index n
    // follows the answer at index n. The waits are cleared first, which lets one test call this
    // several times.
    std::vector<std::uint64_t> run_loop(std::vector<Result<json>> answers) {
        auto host = std::make_shared<ScriptedHost>();
        host->answers = std::move(answers);
        stop_after = host->answers.size();
        waits.clear();
        remote_poll_loop(run.core, rt::CancelToken(), host);
        return waits;
    }
};

// As the wire gives it (a parsed number is unsigned).
Result<json> poll_after(std::uint64_t ms) {
    return json::parse("{\"pollAfterMs\":" + std::to_string(ms) + "}");
}

Result<json> failure(int status, const char* code = "ERROR_X") {
    return fail(AppError::make(code, "failed", static_cast<std::uint16_t>(status)));
}

TEST_F(PollLoop, BacksOffOnFailuresAndFollowsTheService) {
    // Failures double the pause from 5 s: 5, 10, 20, 40, then 60 where doubling would give 80. A
    // success without pollAfterMs ends the streak and waits 5 s, and a 429 after it waits 15 s,
    // not the 5 s of another first failure.
    EXPECT_EQ(run_loop({failure(500), failure(500), failure(500), failure(500), failure(500),
                        failure(500), json::object(), failure(429)}),
              (std::vector<std::uint64_t>{5'000, 10'000, 20'000, 40'000, 60'000, 60'000, 5'000,
                                          15'000}));
    // The service's wish is kept between 1 s and 30 s: 0 is raised to 1,000 and 45,000 is lowered
    // to 30,000.
    EXPECT_EQ(run_loop({poll_after(0), poll_after(1'000),
                        poll_after(45'000)}),
              (std::vector<std::uint64_t>{1'000, 1'000, 30'000}));
    // An unreadable 2xx is a failed sync, not an accepted one.
    EXPECT_EQ(run_loop({json("<html>"), json(nullptr)}),
              (std::vector<std::uint64_t>{5'000, 10'000}));
    // The error stays in the shared state after the loop has ended, so it can be read here.
    EXPECT_EQ(lock_remote(run.core->remote)->error, kSyncAnswerUnreadable);
}

TEST_F(PollLoop, WaitsBrieflyWhileWorkWaitsAndKeepsUnacceptedUpdates) {
    {
        // The guard lives in its own block so that the lock is released before the loop, which
        // works on the same state, starts.
        auto g = lock_remote(run.core->remote);
        for (int i = 0; i < 101; ++i) g->outbox.queue.push_back(text_update("c" + std::to_string(i), 3));
    }
    // The HTML answer keeps every update; then 100 are accepted (1 waits: 1.5 s), then the last.
    EXPECT_EQ(run_loop({json("<html>"), poll_after(9'000), poll_after(9'000)}),
              (std::vector<std::uint64_t>{5'000, 1'500, 9'000}));
    auto g = lock_remote(run.core->remote);
    EXPECT_TRUE(g->outbox.queue.empty());
    EXPECT_TRUE(g->connected);
    EXPECT_EQ(g->error, std::nullopt);
    // The injected clock stands at 42.
    EXPECT_EQ(g->last_sync_at, 42);
}

TEST_F(PollLoop, AcceptedAnswersAndProfileLeaveAfterAFailure) {
    lock_remote(run.core->remote)->pending_profile = core::RemoteProfile{"n", "m"};
    lock_remote(run.core->remote)->approvals["a1"] = "c1";
    lock_remote(run.core->remote)->approval_answers.push_back({"c1", "a2", true});
    // The answer carried is removed once accepted; a rejection with nothing else drops it.
    auto host_waits = run_loop({failure(503), poll_after(20'000)});
    EXPECT_EQ(host_waits, (std::vector<std::uint64_t>{5'000, 20'000}));
    auto g = lock_remote(run.core->remote);
    EXPECT_TRUE(g->approval_answers.empty());
    EXPECT_FALSE(g->pending_profile);
}

// The time of the last sync is when the service answered, not when the request left.
TEST_F(PollLoop, LastSyncIsTheTimeTheAnswerCame) {
    // Moves the clock forward during the request, which tells the two moments apart: a time read
    // before sending would be 100, one read after the answer is 7,100.
    struct SlowHost : ScriptedHost {
        std::int64_t* now = nullptr;
        Result<json> send_sync(const std::string& token, const json& body) override {
            *now += 7'000;  // the request took seven seconds
            return ScriptedHost::send_sync(token, body);
        }
    };
    std::int64_t now = 100;
    SlowHost host;
    host.now = &now;
    // Calls a single round directly with its own clock, so neither the loop nor the clock
    // installed by the fixture takes part.
    auto out = sync_once(run.core->remote, host, [&] { return now; });
    EXPECT_EQ(out.kind, SyncOutcome::Kind::Synced);
    EXPECT_EQ(lock_remote(run.core->remote)->last_sync_at, 7'100);
}

TEST_F(PollLoop, RejectedUpdateIsNeverSentAgain) {
    {
        auto g = lock_remote(run.core->remote);
        // The command has to be registered, so that the rejection concerns one this computer is
        // working on.
        g->commands["c1"] = {};
        g->outbox.queue.push_back(text_update("c1", 3));
    }
    auto host = std::make_shared<ScriptedHost>();
    // The first round sends the running update and is told BAD_UPDATE. That entry is then replaced
    // by a final "failed" update, and this is what the second round carries.
    host->answers = {failure(400, "BAD_UPDATE"), json::object()};
    stop_after = 2;
    // The loop is started by hand because run_loop keeps its host to itself, and this test needs
    // the bodies that were sent.
    remote_poll_loop(run.core, rt::CancelToken(), host);
    ASSERT_EQ(host->bodies.size(), 2u);
    ASSERT_EQ(host->bodies[1]["updates"].size(), 1u);
    EXPECT_EQ(host->bodies[1]["updates"][0]["seq"], kFinalUpdateSeq);
    EXPECT_EQ(host->bodies[1]["updates"][0]["error"], kUpdateRejected);
    EXPECT_EQ(host->bodies[1]["updates"][0]["status"], "failed");
}

// A task that throws while it holds the state leaves the state in use, and a round that
// throws is a failed sync: the status stops saying "connected" and the loop goes on.
TEST_F(PollLoop, AFaultLeavesTheStateInUseAndTheLoopGoing) {
    // The exception unwinds the guard on another thread. The lock taken after the join succeeds
    // only if the throw released it, and the value written before the throw must still be there.
    std::thread([&] {
        try {
            auto g = lock_remote(run.core->remote);
            g->connected = true;  // as after an earlier sync
            throw std::runtime_error("failed inside");
        } catch (const std::runtime_error&) {
        }
    }).join();
    ASSERT_TRUE(lock_remote(run.core->remote)->connected);

    struct ThrowingHost : ScriptedHost {
        Result<json> send_sync(const std::string& token, const json& body) override {
            // Only the first request throws. It records its body first, so the list is no longer
            // empty and the next request goes to the scripted host, which answers with an empty
            // object.
            if (bodies.empty()) {
                bodies.push_back(body);
                throw std::runtime_error("unexpected answer");
            }
            return ScriptedHost::send_sync(token, body);
        }
    };
    std::vector<std::pair<bool, std::optional<std::string>>> seen;
    // Replaces the fixture's clock with one that also notes the status at each pause. It takes the
    // state lock inside the wait, so the loop must not hold that lock while it waits.
    set_loop_clock_for_tests([&](core::Core&) {
        return LoopClock{[] { return std::int64_t{42}; },
                         [&](const rt::CancelToken& token, std::uint64_t ms) {
                             auto g = lock_remote(run.core->remote);
                             seen.emplace_back(g->connected, g->error);
                             waits.push_back(ms);
                             if (waits.size() >= 2) token.cancel();
                             return token.cancelled() ? rt::Notify::Woke::Cancelled
                                                      : rt::Notify::Woke::Deadline;
                         }};
    });
    auto host = std::make_shared<ThrowingHost>();
    remote_poll_loop(run.core, rt::CancelToken(), host);
    // The first 5 s is the pause after a first failure and the second is the normal one after a
    // success; a second failure would have given 10 s.
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{5'000, 5'000}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<bool, std::optional<std::string>>{false, "INTERNAL"}));
    EXPECT_EQ(seen[1], (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
    EXPECT_EQ(host->bodies.size(), 2u);
}

}  // namespace
}  // namespace vantrel::cloud

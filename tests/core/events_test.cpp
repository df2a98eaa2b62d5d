/*
 * Follows an agent event from its JSON text to its effects. The first tests check the JSON and the
 * helpers that make labels, clipped texts and service names out of tool calls. The later ones
 * publish events on a run and look at its three outlets: the payload sent to the window, the call
 * to the observer, and the live task, which is also written to the database when an approval
 * starts or ends. A failure in one outlet must not keep the event from the others.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "core/service_detection.hpp"
#include "run_fixture.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::core;
using test_support::RunFixture;

TEST(AgentEventJson, EveryKindInItsKeyOrder) {
    struct Case {
        AgentEvent event;
        const char* json;
    };
    // JSON has no way to write these two values, so a cost holding either must come out as null.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The expected texts fix the key order and the edge cases. The largest token count is 2^64 -
    // 1, which a signed or floating-point number would not hold exactly. The byte 0xff is not
    // valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so one bad byte doesn't cost the
    // whole event.
    const Case cases[] = {
        {ev::Started{"claude-code", std::nullopt},
         R"({"type":"started","engine":"claude-code","model":null})"},
        {ev::Started{"anthropic", "claude-x"},
         R"({"type":"started","engine":"anthropic","model":"claude-x"})"},
        {ev::Engine{"a1", "codex", {{"claude-code", "not signed in"}, {"opencode", "missing"}}},
         R"({"type":"engine","agentId":"a1","engine":"codex","skipped":[{"engine":"claude-code","reason":"not signed in"},{"engine":"opencode","reason":"missing"}]})"},
        {ev::Engine{"a1", "codex", {}},
         R"({"type":"engine","agentId":"a1","engine":"codex","skipped":[]})"},
        {ev::Text{"Hi"}, R"({"type":"text","text":"Hi"})"},
        {ev::TextDelta{"word "}, R"({"type":"textDelta","delta":"word "})"},
        {ev::TextDelta{"say \"x\"\n\t\\\x01"},
         R"({"type":"textDelta","delta":"say \"x\"\n\t\\\u0001"})"},
        {ev::TextDelta{"bad \xff byte, ünï ✓"},
         "{\"type\":\"textDelta\",\"delta\":\"bad \xEF\xBF\xBD byte, ünï ✓\"}"},
        {ev::ToolStart{"t1", "bash", "ls -la"},
         R"({"type":"toolStart","id":"t1","name":"bash","summary":"ls -la"})"},
        {ev::ToolEnd{"t1", "ok", false},
         R"({"type":"toolEnd","id":"t1","output":"ok","isError":false})"},
        {ev::Approval{"ap", "bash", "rm x"},
         R"({"type":"approval","approvalId":"ap","tool":"bash","summary":"rm x"})"},
        {ev::ApprovalResolved{"ap", true},
         R"({"type":"approvalResolved","approvalId":"ap","approved":true})"},
        {ev::Usage{18446744073709551615ull, 2, std::nullopt, 0.25},
         R"({"type":"usage","inputTokens":18446744073709551615,"outputTokens":2,"credits":null,"costUsd":0.25})"},
        {ev::Usage{1, 2, -3, nan},
         R"({"type":"usage","inputTokens":1,"outputTokens":2,"credits":-3,"costUsd":null})"},
        {ev::Usage{1, 2, std::nullopt, inf},
         R"({"type":"usage","inputTokens":1,"outputTokens":2,"credits":null,"costUsd":null})"},
        {ev::Notice{"ENGINE_FALLBACK", "Using codex"},
         R"({"type":"notice","code":"ENGINE_FALLBACK","message":"Using codex"})"},
        {ev::Compacted{}, R"({"type":"compacted"})"},
        {ev::Refresh{}, R"({"type":"refresh"})"},
        {ev::Speaker{"a2", "Ada"}, R"({"type":"speaker","agentId":"a2","name":"Ada"})"},
        {ev::Finished{"done", "All set"},
         R"({"type":"finished","status":"done","text":"All set"})"},
    };
    // The payload must hold the event's JSON unchanged inside its wrapper, so each case is checked
    // in both forms.
    for (const auto& c : cases) {
        EXPECT_EQ(agent_event_json(c.event), c.json);
        EXPECT_EQ(agent_event_payload("s1", c.event),
                  std::string(R"({"sessionId":"s1","event":)") + c.json + "}");
    }
    // The session id is escaped as well, or a quote in it would end the string early.
    EXPECT_EQ(agent_event_payload("s\"1", ev::Refresh{}),
              R"({"sessionId":"s\"1","event":{"type":"refresh"}})");
    EXPECT_EQ(agent_event_payload("s\"1", ev::TextDelta{"hi"}),
              R"({"sessionId":"s\"1","event":{"type":"textDelta","delta":"hi"}})");
}

// The payload writer against the JSON library's own writer: each byte that needs an escape
// (or is the first of a multi-byte character) at every place of texts up to 20 bytes long,
// so each eight-byte step of the plain-text check meets it.
TEST(AgentEventJson, StreamedPieceMatchesTheJsonLibrary) {
    // The zero byte is built by count, because a literal would end at it. The others sit around
    // the limits: 0x1f is the last control character that needs an escape, the space right after
    // it needs none, and 0x7f also passes as it is.
    const std::string specials[] = {
        std::string(1, '\0'), "\x01",         "\x1f", "\"", "\\", "\n", "\x7f",
        "\xc3\xa9",           "\xe2\x9c\x93", " "};
    // Lengths 0 to 20 with len + 1 places each make 231 positions, and ten specials make that 2310
    // texts, each tried with two session ids. At the far end the special starts at byte 20, in the
    // third group of eight.
    for (std::size_t len = 0; len <= 20; ++len)
        for (const auto& special : specials)
            for (std::size_t at = 0; at <= len; ++at) {
                std::string text(len, 'a');
                text.insert(at, special);
                // The second id carries the same text after four other bytes, so the special falls
                // at another place within its group of eight.
                for (const std::string& sid : {std::string("s1"), "sid-" + text}) {
                    nlohmann::ordered_json want = {
                        {"sessionId", sid}, {"event", {{"type", "textDelta"}, {"delta", text}}}};
                    EXPECT_EQ(agent_event_payload(sid, ev::TextDelta{text}), want.dump())
                        << len << " " << at;
                }
            }
}

TEST(ClipText, CollapsesWhiteSpaceAndCutsByCharacters) {
    struct Case {
        const char* in;
        std::size_t n;
        const char* out;
    };
    // The limit counts characters, not bytes, and the ellipsis comes on top of it: "abc def" cut
    // at 3 gives three letters and the mark. A cut may leave a space before the mark, as in "ab
    // …". White space at the end is dropped before the length is judged, so "abc   " fits into 3
    // and gets no mark.
    const Case cases[] = {
        {"  a \t b\n\nc  ", 10, "a b c"},
        {"abc def", 3, "abc…"},
        {"ab cd", 3, "ab …"},
        {"abc", 3, "abc"},
        {"abc   ", 3, "abc"},
        {"ünïcödé", 3, "ünï…"},
        {"a\u3000b\u00a0c", 10, "a b c"},  // ideographic and no-break spaces are white space
        {" \n\t ", 5, ""},
        {"", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_text(c.in, c.n), c.out) << c.in;
}

TEST(StepLabel, JoinsNamePartsAndClipsTheSummary) {
    // The name is split at double underscores and its leading mcp part is dropped; the rest is
    // joined with the summary.
    EXPECT_EQ(step_label("mcp__github__create_issue", "Open an issue"),
              "github · create_issue · Open an issue");
    EXPECT_EQ(step_label("bash", ""), "bash");
    EXPECT_EQ(step_label("mcp__", "x"), " · x");  // nothing of the name left
    // Four underscores leave an empty part between them, which is skipped, and a blank summary
    // adds no separator.
    EXPECT_EQ(step_label("a____b", "  "), "a · b");
    // The summary is clipped to 90 characters before it is joined, so the tool's name doesn't
    // count towards the limit.
    std::string long_summary(100, 'x');
    EXPECT_EQ(step_label("read_file", long_summary), "read_file · " + std::string(90, 'x') + "…");
}

TEST(ServicesForTool, PatternsFirstThenOneCategory) {
    struct Case {
        const char* name;
        const char* summary;
        std::vector<std::string> services;
    };
    // Patterns look at the name and the summary, and all that match are returned. Only when none
    // does is a single category taken from the tool's name, and that may be none, as for
    // computer_screenshot. Case is ignored. How strict a match is depends on the pattern: gmail is
    // found inside mygmailbox, but aws is not found inside laws, so that call falls back to shell.
    const Case cases[] = {
        {"shell", "gh pr list", {"github"}},
        {"mcp__zoom__create_meeting", "", {"zoom"}},
        {"web_fetch", "https://github.com/x/y", {"github"}},
        {"web_fetch", "", {"web"}},
        {"WebFetch", "https://example.org", {"web"}},
        {"read_file", "notes.txt", {"files"}},
        {"grep", "TODO", {"files"}},
        {"send_message", "hello", {"message"}},
        {"schedule_create", "daily", {"schedule"}},
        {"quorvane_search", "", {"quorvane"}},
        {"computer_screenshot", "", {}},
        {"bash", "echo GMAIL", {"gmail"}},
        {"bash", "mygmailbox", {"gmail"}},
        {"bash", "the laws of motion", {"shell"}},
        {"bash", "aws s3 ls", {"aws"}},
        {"web_fetch", "https://mail.google.com and https://x.com/foo", {"gmail", "x"}},
        {"bash", "docker ps && psql -c 1", {"docker", "postgresql"}},
        {"web_fetch", "https://t.me/channel", {"telegram"}},
        {"web_fetch", "https://acme.atlassian.net/browse/ABC-1", {"jira"}},
        {"bash", "linear", {"linear"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services_for_tool(c.name, c.summary), c.services) << c.name << " " << c.summary;
    // Adding or removing a pattern means changing this number too.
    EXPECT_EQ(service_patterns().size(), 39u);
}

namespace {

// A run in session s1 that has a live task, so published events have something to update. The
// observer notes how many events the window had by then, which lets a test check the order of the
// two.
struct LiveRun : RunFixture {
    RunContext ctx;
    std::vector<std::string> observed;

    LiveRun() {
        ctx.session_id = "s1";
        ctx.observer = std::make_shared<const EventObserver>(
            [this](const std::string& sid, const AgentEvent& e) {
                // The window has the event before the observer sees it.
                observed.push_back(sid + " " + std::string(e.type()) + " " +
                                   std::to_string(app->events().size()));
            });
        AgentTask t;
        t.id = "task-1";
        t.agent_id = "a1";
        t.session_id = "s1";
        t.title = "t";
        t.origin = "desktop";
        t.status = "running";
        t.started_at = t.updated_at = 1;
        (**core->live_tasks.lock())["s1"] = LiveTaskEntry{t, false};
    }
    // Returns a copy made under the lock. It doesn't follow later events, so call it again after
    // each publish.
    LiveTaskEntry entry() { return (**core->live_tasks.lock()).at("s1"); }
    void publish(AgentEvent e) { publish_agent_event(*core, ctx, std::move(e)); }
    int count(const char* sql) {
        return query([&](SQLite::Database& db) { return db.execAndGet(sql).getInt(); });
    }
};

}  // namespace

TEST(PublishAgentEvent, EmitsPayloadThenCallsObserver) {
    LiveRun r;
    r.publish(ev::TextDelta{"Hel"});
    r.publish(ev::Finished{"done", "Hello"});
    EXPECT_EQ(
        r.app->events(),
        (std::vector<std::pair<std::string, std::string>>{
            {"agent-event", R"({"sessionId":"s1","event":{"type":"textDelta","delta":"Hel"}})"},
            {"agent-event",
             R"({"sessionId":"s1","event":{"type":"finished","status":"done","text":"Hello"}})"}}));
    // The last number is the count of events in the window at that moment: 1 and 2 mean that each
    // event was there before its observer call.
    EXPECT_EQ(r.observed, (std::vector<std::string>{"s1 textDelta 1", "s1 finished 2"}));
    EXPECT_FALSE(r.entry().changed);  // neither kind touches the task
}

// Pieces that grow one after another through the buffer the publishing thread keeps: each
// payload holds its own piece and nothing after it.
TEST(PublishAgentEvent, GrowingPiecesEachGetTheirExactPayload) {
    LiveRun r;
    std::vector<std::string> want;
    // All pieces go out on this one thread, and the step from 400 to 401 makes a payload just one
    // byte longer than the one before it.
    for (std::size_t n : {1, 20, 45, 90, 100, 180, 400, 401, 1000}) {
        const std::string piece(n, 'a');
        r.publish(ev::TextDelta{piece});
        want.push_back(R"({"sessionId":"s1","event":{"type":"textDelta","delta":")" + piece +
                       "\"}}");
    }
    EXPECT_EQ(r.app->payloads(), want);
}

// A streamed piece goes out through the publisher as publish_agent_event sends it: the
// same payload to the window and the same event to the observer, whatever the id and the
// piece hold, also after a piece too large for the kept buffer.
TEST(PublishAgentEvent, StreamedPiecesThroughThePublisherAsThroughPublish) {
    const std::string large(100 * 1024, 'x');
    // The short piece after the large one shows that the publisher still works once the buffer has
    // been exceeded. The empty piece must be sent as well.
    const std::vector<std::string> pieces = {"Hel", "", "say \"x\"\n", "bad \xff", large, "lo"};
    // Replaces the observer that LiveRun sets up. The vector is captured by reference and has to
    // live until the last event is published.
    auto watch = [](LiveRun& r, std::vector<std::string>& seen) {
        r.ctx.observer = std::make_shared<const EventObserver>(
            [&seen](const std::string& sid, const AgentEvent& e) {
                seen.push_back(sid + " " + agent_event_json(e));
            });
    };
    for (const char* sid : {"s1", "s\"1\n"}) {
        LiveRun direct, streamed;
        std::vector<std::string> direct_seen, streamed_seen;
        watch(direct, direct_seen);
        watch(streamed, streamed_seen);
        // Set before the publisher is built, since that receives the context in its constructor.
        direct.ctx.session_id = streamed.ctx.session_id = sid;
        TextDeltaPublisher publisher(*streamed.core, streamed.ctx);
        for (const auto& p : pieces) {
            direct.publish(ev::TextDelta{p});
            publisher.publish(p);
        }
        EXPECT_EQ(streamed.app->events(), direct.app->events()) << sid;
        // Two empty lists would be equal too, so the number of events is checked as well as the
        // match.
        EXPECT_EQ(streamed.app->events().size(), pieces.size());
        EXPECT_EQ(streamed_seen, direct_seen) << sid;
        EXPECT_EQ(streamed_seen.size(), pieces.size());
    }
    LiveRun windowless;
    // With no window the piece still reaches the observer. The 0 at the end of its note shows that
    // nothing was emitted.
    windowless.core->app = nullptr;
    TextDeltaPublisher(*windowless.core, windowless.ctx).publish("Hel");
    EXPECT_EQ(windowless.observed, std::vector<std::string>{"s1 textDelta 0"});
}

TEST(PublishAgentEvent, ToolStartsKeepEightStepsAndEachServiceOnce) {
    LiveRun r;
    for (int i = 1; i <= 9; ++i)
        r.publish(ev::ToolStart{"t" + std::to_string(i), "bash", "gh issue " + std::to_string(i)});
    // The tenth call. Of ten steps the last eight stay, so the list begins with the third gh call
    // and ends with this one, which has no summary and adds no service. The count still covers all
    // ten.
    r.publish(ev::ToolStart{"t10", "computer_screenshot", ""});
    auto t = r.entry().task;
    EXPECT_EQ(t.tool_count, 10);
    ASSERT_EQ(t.steps.size(), 8u);
    EXPECT_EQ(t.steps.front(), "bash · gh issue 3");
    EXPECT_EQ(t.steps.back(), "computer_screenshot");
    EXPECT_EQ(t.services, (std::vector<std::string>{"github"}));
    EXPECT_TRUE(r.entry().changed);
}

TEST(PublishAgentEvent, TaskFieldsFollowEachEventKind) {
    LiveRun r;
    auto stamp = [&] { return r.entry().task.updated_at; };

    // The note keeps 140 characters and the mark. The blank text that follows must not replace it.
    r.publish(ev::Text{std::string(200, 'y')});
    EXPECT_EQ(r.entry().task.note, std::string(140, 'y') + "…");
    r.publish(ev::Text{" \n "});
    EXPECT_EQ(r.entry().task.note, std::string(140, 'y') + "…");

    // Usage events carry totals so far, so the newer one replaces the older: 250 and 9, not the
    // sums 350 and 14.
    r.publish(ev::Usage{100, 5, std::nullopt, std::nullopt});
    r.publish(ev::Usage{250, 9, std::nullopt, std::nullopt});
    EXPECT_EQ(r.entry().task.input_tokens, 250);
    EXPECT_EQ(r.entry().task.output_tokens, 9);

    // Only a tool end with the error flag raises the error count.
    r.publish(ev::ToolEnd{"t", "boom", true});
    EXPECT_EQ(r.entry().task.error_count, 1);

    // A successful tool end touches nothing, not even the stamp or the changed flag.
    (**r.core->live_tasks.lock())["s1"].changed = false;
    (**r.core->live_tasks.lock())["s1"].task.updated_at = 7;
    r.publish(ev::ToolEnd{"t", "fine", false});
    EXPECT_EQ(stamp(), 7);
    EXPECT_FALSE(r.entry().changed);
    r.publish(ev::Text{"   "});  // leaves the note, but still counts as a change
    // The stamp was set to 7 by hand, far below a real clock, so a fresh stamp is larger even if
    // this all runs within one millisecond.
    EXPECT_GT(stamp(), 7);
    EXPECT_TRUE(r.entry().changed);
}

TEST(PublishAgentEvent, ApprovalWritesTaskAndSampleAtOnce) {
    LiveRun r;
    r.publish(ev::Approval{"ap1", "mcp__github__delete_repo", "vantrel/old"});
    // Nothing has saved this task before, so the row can only come from the publish call itself.
    auto waiting = r.query([](SQLite::Database& db) {
        return db.execAndGet("SELECT status || '|' || waiting FROM agent_tasks").getString();
    });
    EXPECT_EQ(waiting, "needs_you|github · delete_repo · vantrel/old");
    EXPECT_EQ(r.count("SELECT COUNT(*) FROM agent_task_samples WHERE status = 'needs_you'"), 1);

    // Samples are keyed by their millisecond: let the clock pass the first one's stamp so the
    // second is a row of its own.
    const auto first_at = r.entry().task.updated_at;
    while (util::now_ms() <= first_at) std::this_thread::yield();
    // A refusal also ends the wait: the task goes back to running and its waiting text is cleared,
    // just as after a yes.
    r.publish(ev::ApprovalResolved{"ap1", false});
    EXPECT_EQ(r.count("SELECT COUNT(*) FROM agent_tasks WHERE status = 'running' AND waiting IS "
                      "NULL"),
              1);
    EXPECT_EQ(r.count("SELECT COUNT(*) FROM agent_task_samples"), 2);
    EXPECT_FALSE(r.entry().task.waiting);
}

TEST(PublishAgentEvent, FailedWriteKeepsTheChangedFlag) {
    LiveRun r;
    // Only the database is poisoned, so the live task can still be updated. The flag must stay
    // set, because the new status has not been written.
    r.core->db->poison();
    r.publish(ev::Approval{"ap1", "bash", "rm -rf build"});
    EXPECT_EQ(r.entry().task.status, "needs_you");
    EXPECT_TRUE(r.entry().changed);
    EXPECT_EQ(r.app->events().size(), 1u);
}

TEST(PublishAgentEvent, WithoutLiveEntryOrWindowTheEventStillFlows) {
    LiveRun r;
    // There is no live task under this id. The event still goes out, and the tool call must not be
    // counted on the task of s1.
    r.ctx.session_id = "other";
    r.publish(ev::ToolStart{"t", "bash", "ls"});
    EXPECT_EQ(
        r.app->payloads(),
        std::vector<std::string>{
            R"({"sessionId":"other","event":{"type":"toolStart","id":"t","name":"bash","summary":"ls"}})"});
    EXPECT_EQ(r.entry().task.tool_count, 0);

    r.ctx.session_id = "s1";
    // Done after the last use of entry(), which needs this lock. From here on the live task can't
    // be reached and the window refuses events.
    r.core->live_tasks.poison();
    r.app->fail_emit(true);
    r.publish(ev::Approval{"ap", "bash", "x"});
    EXPECT_EQ(r.observed.size(), 2u);  // the observer runs though the lock and the emit failed
    // An approval normally writes a sample at once, but without the live task there is nothing to
    // write.
    EXPECT_EQ(r.count("SELECT COUNT(*) FROM agent_task_samples"), 0);
}

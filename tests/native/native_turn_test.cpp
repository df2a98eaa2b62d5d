// Whole native turns against the stub model server with a scripted tool port: events, rows,
// requests, stop reasons, the step limit, stops, sub-agents, overflow recovery and
// compaction.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "model/print.hpp"
#include "native/compaction.hpp"
#include "native/native_turn.hpp"
#include "native/sub_agent.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/checkpoints.hpp"
#include "turn_fixture.hpp"

namespace vantrel::native {
namespace {

using nlohmann::json;
using peers::StubModelServer;
using peers::StubReply;
using testing::TurnFixture;

// Routes are written as method, space, path. The stub is scripted with this string and bodies()
// rebuilds it from each recorded request, so both spellings must match exactly.
constexpr const char* kMessagesRoute = "POST /v1/messages";
constexpr const char* kChatRoute = "POST /v1/chat/completions";

// One server serves the whole test process, so replies and recorded requests outlive a single
// test. That is why SetUp() and the loops over cases call reset().
StubModelServer& turn_stub() {
    static StubModelServer* stub = new StubModelServer();  // never stopped, see model tests
    return *stub;
}

json text_block(const std::string& text) {
    return {{"type", "text"}, {"text", text}};
}
// The id is what the tool_result in the following request refers back to as tool_use_id, so tests
// pick distinct ids when they need to tell calls apart.
json tool_block(const std::string& id, const std::string& name, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
// A streamed Anthropic reply with usage 11 in / 7 out.
StubReply reply(json content, const std::string& stop = "end_turn") {
    // The fixed usage lets a test count model replies through the totals: two replies give 22 in
    // and 14 out, four give 44 and 28.
    return StubModelServer::anthropic_sse(
        StubModelServer::anthropic_events(StubModelServer::anthropic_message(
            std::move(content), stop, {{"input_tokens", 11}, {"output_tokens", 7}})));
}

// GoogleTest builds a new fixture object for each test, so t brings a new database, port and event
// list, while stub refers to the shared server. Tests seed rows with t.add() and script replies
// first, then run the turn and read back events, rows and requests.
class NativeTurn : public ::testing::Test {
  protected:
    StubModelServer& stub = turn_stub();
    TurnFixture t;

    void SetUp() override { stub.reset(); }

    model::AnthropicBackend anthropic() {
        return {"sk-ant", "claude-stub", "high", stub.base_url()};
    }
    // This backend's base URL carries the /v1 part itself, whereas anthropic() passes the bare
    // server address. Both end up on paths that start with /v1, as the route constants show.
    model::OpenAiBackend openai() { return {stub.base_url() + "/v1", "gpt-stub", {}, "sk-oa"}; }

    NativeTurnOutcome run(model::ModelBackend backend, std::string soul = "You are Scout.") {
        return run_in(t, std::move(backend), std::move(soul));
    }
    // Takes the fixture as an argument so that a loop over cases can give each case its own
    // database while sharing the stub. The turn runs to its end before this returns, so events and
    // rows can be read straight afterwards.
    NativeTurnOutcome run_in(TurnFixture& f, model::ModelBackend backend,
                             std::string soul = "You are Scout.") {
        NativeTurnInput in;
        in.core = f.fx.core;
        in.context = f.ctx;
        in.session.id = "s1";
        in.session.workdir = f.workdir.string();
        in.settings = core::default_settings();
        in.settings.soul = std::move(soul);
        in.backend = std::move(backend);
        return run_native_turn(std::move(in));
    }
    // Returns the parsed bodies in the order the stub lists its requests, so sent[0] is the first
    // request of the turn. Requests to other routes are left out.
    std::vector<json> bodies(const std::string& route) {
        std::vector<json> out;
        for (auto& r : stub.requests())
            if (r.method + " " + r.path == route) out.push_back(r.json());
        return out;
    }
    // Joins the streamed pieces, so a test compares the whole text and does not depend on how the
    // reply was split into deltas.
    std::string deltas() {
        std::string out;
        for (auto& e : t.events_of("textDelta")) out += e["delta"].get<std::string>();
        return out;
    }
    std::vector<std::string> notice_codes() {
        std::vector<std::string> out;
        for (auto& e : t.events_of("notice")) out.push_back(e["code"]);
        return out;
    }
};

// The tool_result blocks of the last user message of an Anthropic request body.
std::vector<json> last_tool_results(const json& body) {
    std::vector<json> out;
    const json& last = body["messages"].back();
    // This records a failure but carries on, because the ASSERT macros return without a value and
    // cannot be used in a function that returns a vector.
    EXPECT_EQ(last["role"], "user");
    for (const json& b : last["content"])
        if (b["type"] == "tool_result") out.push_back(b);
    return out;
}

// The basic two-request round: the model calls a tool, the result goes back, and the second reply
// ends the turn. The tool is unknown on purpose, which shows that a failing tool is reported to
// the model and does not fail the turn.
TEST_F(NativeTurn, ToolRoundEventsRowsAndTheResultSentBack) {
    t.add("user", "hi");
    stub.enqueue(kMessagesRoute,
                 reply({tool_block("toolu_1", "nope_tool", {{"a", 1}, {"b", 2}})}, "tool_use"));
    stub.enqueue(kMessagesRoute, reply({text_block("Done.")}));

    auto out = run(anthropic());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done) << out.error->message;
    EXPECT_EQ(out.text, "Done.");
    // Both replies count: 2 x 11 in and 2 x 7 out. The third member stays empty, matching the null
    // costUsd in the usage event below.
    EXPECT_EQ(out.usage, (UsageTotals{22, 14, std::nullopt}));
    EXPECT_TRUE(out.stored_rows);

    auto starts = t.events_of("toolStart");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["id"], "toolu_1");
    // The summary is the input as compact JSON. nlohmann::json keeps object keys sorted by
    // default, so the text is stable whatever order the keys were given in.
    EXPECT_EQ(starts[0]["summary"], R"({"a":1,"b":2})");
    auto ends = t.events_of("toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["output"], "Unknown tool nope_tool");
    EXPECT_EQ(ends[0]["isError"], true);
    auto usage = t.events_of("usage");
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0]["inputTokens"], 11);
    EXPECT_EQ(usage[0]["outputTokens"], 7);
    // Usage events carry the running total of the turn, not the share of one reply: 11 after the
    // first request, 22 after the second.
    EXPECT_EQ(usage[1]["inputTokens"], 22);
    EXPECT_EQ(usage[1]["outputTokens"], 14);
    EXPECT_TRUE(usage[1]["costUsd"].is_null());
    EXPECT_EQ(deltas(), "Done.");
    ASSERT_EQ(t.events_of("text").size(), 1u);

    auto rows = t.rows();
    ASSERT_EQ(t.roles(), (std::vector<std::string>{"user", "assistant", "tool", "assistant"}));
    // A reply that holds nothing but a tool call still gets its own assistant row, with empty
    // content. The tool row that follows has a readable line as content and the real result blocks
    // in its payload.
    EXPECT_EQ(rows[1].content, "");
    EXPECT_EQ(rows[2].content, R"(nope_tool: {"a":1,"b":2})");
    EXPECT_EQ(rows[3].content, "Done.");
    EXPECT_EQ((**rows[2].payload)["blocks"][0]["t"], "tool_result");

    auto sent = bodies(kMessagesRoute);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["system"].dump().find("You are Scout.") != std::string::npos, true);
    std::vector<std::string> tools;
    for (auto& d : sent[0]["tools"]) tools.push_back(d["name"]);
    // The comparison covers the whole list, so a turn that offers one more tool by default fails
    // here.
    EXPECT_EQ(tools, std::vector<std::string>{"delegate_task"});
    auto results = last_tool_results(sent[1]);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["tool_use_id"], "toolu_1");
    EXPECT_EQ(results[0]["is_error"], true);
    EXPECT_NE(results[0]["content"].dump().find("Unknown tool nope_tool"), std::string::npos);
}

// The second agent to answer one message: every request form reads a conversation that ends
// with an assistant turn as a reply to go on with, so the first agent's answer comes as
// attributed context in the user's turn.
TEST_F(NativeTurn, ALaterAgentGetsEarlierRepliesAsContextInTheUserTurn) {
    store::Agent atlas;
    atlas.id = "agent-a";
    atlas.name = "Atlas";
    // The agent must exist in the store, since the expected context names it as Atlas while the
    // message rows carry just the id agent-a.
    ASSERT_TRUE(store::insert_agent(*t.fx.core, atlas));
    t.add("user", "earlier question");
    t.add("assistant", "earlier answer");
    t.add("user", "Which is faster?");
    // This reply and the tool row after it come later than the newest user message, so they belong
    // to the message that agent-b is about to answer.
    const auto first = t.add("assistant", "Atlas thinks the train.");
    const auto tools = t.add("tool", "", json{{"cliTool", {{"name", "Bash"}}}});
    for (auto id : {first.id, tools.id})
        t.fx.query([&](SQLite::Database& db) {
            // The rows are added without an author, so it is set here by hand. Both must belong to
            // agent-a, because the turn below runs as agent-b and has to see them as another
            // agent's work.
            SQLite::Statement st(db, "UPDATE messages SET agent_id = 'agent-a' WHERE id = ?");
            st.bind(1, id);
            return st.exec();
        });
    // The exact text matters: it has the heading, the agent's name and its reply, and no trace of
    // the tool row that Atlas also stored.
    const std::string context =
        "[Replies of the other agents to this message]\n\nAtlas:\nAtlas thinks the train.";
    stub.enqueue(kMessagesRoute, reply({text_block("The plane.")}));
    stub.enqueue(kChatRoute,
                 StubModelServer::openai_json(StubModelServer::openai_completion("The plane.")));
    // The Anthropic form runs first and clears up after itself at the end of the loop body. The
    // chat form comes last and leaves through continue, so its rows stay.
    for (model::ModelBackend backend :
         {model::ModelBackend(anthropic()), model::ModelBackend(openai())}) {
        const bool chat = std::holds_alternative<model::OpenAiBackend>(backend);
        NativeTurnInput in;
        in.core = t.fx.core;
        in.context = t.ctx;
        in.session.id = "s1";
        in.agent_id = "agent-b";
        in.settings = core::default_settings();
        in.backend = backend;
        auto out = run_native_turn(std::move(in));
        ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done) << out.error->message;

        auto sent = bodies(chat ? kChatRoute : kMessagesRoute);
        ASSERT_EQ(sent.size(), 1u);
        json messages = sent[0]["messages"];
        // The chat form may carry the system prompt as the first message of the list. Dropping it
        // lets the same count and indexes hold for both forms.
        if (chat && messages[0]["role"] == "system") messages.erase(messages.begin());
        // The three are the earlier question, the earlier answer, and one user turn that holds the
        // new question together with Atlas's reply. If that reply were sent as an assistant turn,
        // the list would end with it.
        ASSERT_EQ(messages.size(), 3u) << messages.dump();
        EXPECT_EQ(messages[1]["role"], "assistant");
        const json& last = messages.back();
        EXPECT_EQ(last["role"], "user");
        if (chat) {
            // Chat content may be a plain string or a list of parts, so the check accepts both and
            // looks for the two texts without fixing how they are joined.
            const std::string text = last["content"].is_string()
                                         ? last["content"].get<std::string>()
                                         : last["content"].dump();
            EXPECT_NE(text.find("Which is faster?"), std::string::npos) << text;
            EXPECT_NE(text.find("Atlas thinks the train."), std::string::npos) << text;
            continue;
        }
        ASSERT_EQ(last["content"].size(), 2u) << last.dump();
        EXPECT_EQ(last["content"][0]["text"], "Which is faster?");
        EXPECT_EQ(last["content"][1]["text"], context);
        // The next form answers the same message afresh.
        t.fx.query([&](SQLite::Database& db) {
            // Removes what the first run stored after the seeded rows, which is its own answer.
            // Left in place, that answer would change the conversation the second form sees.
            SQLite::Statement st(db, "DELETE FROM messages WHERE id > ?");
            st.bind(1, tools.id);
            return st.exec();
        });
    }
}

// The saved blob must hold the content from before the tool ran. If the checkpoint were taken
// after the handler, it would read "new" instead of "old".
TEST_F(NativeTurn, WriteFileLeavesAManifestWithTheOldFile) {
    auto user = t.add("user", "rewrite the notes");
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the turn starts. The handler below relies on the same thing.
    std::ofstream(t.workdir / "notes.txt") << "old";
    t.port->on("write_file", [&](auto&, auto&) {
        std::ofstream(t.workdir / "notes.txt") << "new";
        return model::tool_ok("Wrote notes.txt");
    });
    stub.enqueue(
        kMessagesRoute,
        reply({tool_block("toolu_w", "write_file", {{"path", "notes.txt"}, {"content", "new"}})},
              "tool_use"));
    stub.enqueue(kMessagesRoute, reply({text_block("Rewritten.")}));
    ASSERT_EQ(run(anthropic()).status, NativeTurnOutcome::Status::Done);

    auto cps = store::list_checkpoints(t.fx.dir, "s1");
    ASSERT_EQ(cps.size(), 1u);
    EXPECT_EQ(cps[0].user_message_id, user.id);
    ASSERT_EQ(cps[0].files.size(), 1u);
    const auto& f = cps[0].files[0];
    // The tool was given the relative path notes.txt, while the manifest holds it joined to the
    // session's working directory.
    EXPECT_EQ(f.path, (t.workdir / "notes.txt").string());
    // Has to be an ASSERT, because the optional is dereferenced two lines further on to build the
    // blob's path.
    ASSERT_TRUE(f.blob);
    std::ifstream blob(store::checkpoints_dir(t.fx.dir, "s1") / cps[0].id / "blobs" / *f.blob);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(blob), {}), "old");
}

// Parent and sub-agent share one reply queue, so the enqueue order is the order of requests: the
// parent's delegate call, the sub-agent's two steps, then the parent's closing answer. The index
// in sent follows the same order.
TEST_F(NativeTurn, DelegateTaskRunsASubAgentWhoseReportIsTheOutput) {
    t.add("user", "look into it");
    stub.enqueue(kMessagesRoute,
                 reply({tool_block("toolu_d", "delegate_task",
                                   {{"task", "  Find  the\nthing  "}, {"context", "   "}})},
                       "tool_use"));
    // The sub-agent: a refused tool, then its report.
    stub.enqueue(kMessagesRoute, reply({text_block("Checking."),
                                        tool_block("toolu_m", "memory", {{"action", "add"}})},
                                       "tool_use"));
    stub.enqueue(kMessagesRoute, reply({text_block("Report: found it")}));
    stub.enqueue(kMessagesRoute, reply({text_block("All done.")}));

    auto out = run(anthropic());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done) << out.error->message;
    EXPECT_EQ(out.text, "All done.");
    // The sub-agent's requests are charged to the turn: four replies give 4 x 11 = 44 in and 4 x 7
    // = 28 out.
    EXPECT_EQ(out.usage, (UsageTotals{44, 28, std::nullopt}));

    auto sent = bodies(kMessagesRoute);
    ASSERT_EQ(sent.size(), 4u);
    const json& sub_first = sent[1]["messages"];
    // The sub-agent starts from a single opening message and does not get the parent's
    // conversation, so whatever it needs must be in the task or the context.
    ASSERT_EQ(sub_first.size(), 1u);
    std::string opening = sub_first[0]["content"].is_string()
                              ? sub_first[0]["content"].get<std::string>()
                              : sub_first[0]["content"][0]["text"].get<std::string>();
    // Whitespace around the task is trimmed, but the double space and the line break inside it are
    // kept. The context was blank, so no context section follows.
    EXPECT_EQ(opening, std::string(kSubAgentOpening) + "Find  the\nthing");
    EXPECT_TRUE(opening.ends_with("## Task\nFind  the\nthing"));
    // Parent and sub-agent send the same system prompt. What makes the sub-agent different is in
    // its opening message.
    EXPECT_EQ(sent[1]["system"], sent[0]["system"]);
    auto refused = last_tool_results(sent[2]);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0]["content"].dump().find(
                  "memory is not available to a sub-agent. Mention it in your report instead."),
              std::string::npos);
    auto report = last_tool_results(sent[3]);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["tool_use_id"], "toolu_d");
    EXPECT_NE(report[0]["content"].dump().find("Report: found it"), std::string::npos);

    auto starts = t.events_of("toolStart");
    ASSERT_EQ(starts.size(), 1u);  // the refused call publishes nothing
    // For display, inner runs of whitespace shrink to one space, unlike in the opening message
    // above, where the task keeps its inner layout.
    EXPECT_EQ(starts[0]["summary"], "Find the thing");
    auto ends = t.events_of("toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["output"], "Report: found it");
    EXPECT_EQ(ends[0]["isError"], false);
    // The sub-agent's tokens also show up in the parent's usage events, so the last event agrees
    // with the outcome's total.
    EXPECT_EQ(t.events_of("usage").back()["inputTokens"], 44);
    EXPECT_EQ(deltas(), "All done.");  // the sub-agent's text is not streamed
    // The four rows are the parent's alone: neither the sub-agent's text nor its refused call is
    // stored in the conversation.
    EXPECT_EQ(t.roles(), (std::vector<std::string>{"user", "assistant", "tool", "assistant"}));
    // The port is never asked: delegate_task is handled by the turn itself, and memory is refused
    // before it gets that far.
    EXPECT_TRUE(t.port->executed().empty());
}

TEST_F(NativeTurn, DelegateTaskWithoutATaskPublishesNothing) {
    auto turn = std::make_shared<TurnShared>(t.fx.dir, "s1", 0);
    // The three inputs are a missing task, one that is not a string, and one that is blank after
    // trimming. They must all give the same error result, without an exception from the JSON
    // access.
    for (json input : {json::object(), json{{"task", 5}}, json{{"task", " \n "}}}) {
        auto out = run_delegate_task(t.fx.core, t.ctx, {"d", "delegate_task", input}, turn);
        EXPECT_EQ(out.text, "task is required");
        EXPECT_TRUE(out.is_error);
    }
    // The input is checked before toolStart is published, so a bad call cannot leave a start event
    // without its end.
    EXPECT_TRUE(t.events().empty());
    // The context is trimmed like the task and follows it under its own heading.
    EXPECT_EQ(sub_agent_prompt("do it", " the facts \n"),
              std::string(kSubAgentOpening) + "do it\n\n## Context from the parent\nthe facts");
}

TEST_F(NativeTurn, SubAgentEnds) {
    json nope = tool_block("toolu_n", "nope_tool", json::object());
    json shell = tool_block("toolu_s", "shell", json::object());
    const std::string limit_note =
        "\n\n[The sub-agent stopped after 25 steps before finishing. Its work may be "
        "incomplete.]";
    // The tool succeeds but cancels the token on its way out, so the stop is noticed after the
    // step's tools and before another request is sent.
    t.port->on("shell", [](const core::ToolContext& ctx, auto&) {
        ctx.cancel.cancel();
        return model::tool_ok("ran");
    });
    // A fallback takes the place of a queue when the same reply must come at every step. The exact
    // request count shows where the loop ended, which the returned text alone would not.
    struct Case {
        const char* name;
        std::vector<StubReply> replies;
        std::optional<StubReply> fallback;
        std::string text;
        bool is_error;
        std::size_t requests;
    };
    // The report is the last non-blank text the sub-agent wrote. With "Earlier" and then an empty
    // reply the result is "Earlier"; with no text at all a fixed sentence stands in. Reaching the
    // limit is not an error and keeps the text with a note added, while a refusal, a failed
    // request and a stop all set is_error.
    std::vector<Case> cases = {
        {"a first reply without tools is the report",
         {reply({text_block("Found it.")})},
         {},
         "Found it.",
         false,
         1},
        {"an empty last reply keeps the earlier text",
         {reply({text_block("Earlier"), nope}, "tool_use"), reply({text_block("")})},
         {},
         "Earlier",
         false,
         2},
        {"no text at all",
         {reply({nope}, "tool_use"), reply(json::array())},
         {},
         "(The sub-agent finished without a report.)",
         false,
         2},
        {"tools at every step stop after 25 requests",
         {},
         reply({text_block("Working"), nope}, "tool_use"),
         "Working" + limit_note,
         false,
         25},
        {"pause_turn asks again without running tools",
         {reply({nope}, "pause_turn"), reply({text_block("done")})},
         {},
         "done",
         false,
         2},
        {"refusal ends at once as an error",
         {reply({text_block("No."), nope}, "refusal")},
         {},
         "No.",
         true,
         1},
        {"a failed request",
         {StubModelServer::anthropic_error(400, "invalid_request_error", "bad")},
         {},
         "The sub-agent failed: bad",
         true,
         1},
        {"a stop between steps", {reply({shell}, "tool_use")}, {}, "Cancelled", true, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.reset();
        for (auto& r : c.replies) stub.enqueue(kMessagesRoute, r);
        if (c.fallback) stub.set_fallback(kMessagesRoute, *c.fallback);
        core::ToolContext ctx = t.ctx;
        // Each case gets a new token in a copy of the context, so the case that cancels cannot
        // stop another one or the fixture's own context.
        ctx.cancel = rt::CancelToken();
        auto turn = std::make_shared<TurnShared>(t.fx.dir, "s1", 0);
        // The tool is called directly here, with no parent turn to fill in the shared state, so
        // the backend and the system prompt are set by hand.
        turn->backend = anthropic();
        turn->system_prompt = "sys";
        auto out =
            run_delegate_task(t.fx.core, ctx, {"d1", "delegate_task", json{{"task", "x"}}}, turn);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.is_error, c.is_error);
        EXPECT_EQ(stub.request_count(kMessagesRoute), c.requests);
    }
}

TEST_F(NativeTurn, SubAgentOutputIsCutForTheWindowOnly) {
    std::string report(5'000, 'r');
    stub.enqueue(kMessagesRoute, reply({text_block(report)}));
    auto turn = std::make_shared<TurnShared>(t.fx.dir, "s1", 0);
    turn->backend = anthropic();
    auto out =
        run_delegate_task(t.fx.core, t.ctx, {"d1", "delegate_task", json{{"task", "x"}}}, turn);
    // The model gets the full 5,000 characters. The toolEnd event below carries the first 2,000 of
    // them.
    EXPECT_EQ(out.text, report);
    auto ends = t.events_of("toolEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["output"], std::string(2'000, 'r'));
    std::string long_task(300, 't');
    stub.enqueue(kMessagesRoute, reply({text_block("ok")}));
    run_delegate_task(t.fx.core, t.ctx, {"d2", "delegate_task", json{{"task", long_task}}}, turn);
    // The summary in toolStart has a limit of its own: 300 characters of task become 140.
    EXPECT_EQ(t.events_of("toolStart").back()["summary"], std::string(140, 't'));
}

// Each case scripts a stop reason and checks what follows from it: how many requests are sent,
// which rows are stored, which notices appear, and whether tools run.
TEST_F(NativeTurn, StopReasons) {
    struct Case {
        const char* name;
        std::vector<StubReply> replies;
        std::size_t requests;
        std::vector<std::string> roles;
        std::vector<std::string> notices;
        // Counts calls that reached the port. A call to the unknown nope_tool counts too, so 1
        // shows that the tool step took place and 0 that it was skipped.
        std::size_t executed;
        std::string text;
    };
    json nope = tool_block("toolu_n", "nope_tool", json::object());
    // The tool calls in a reply decide more than max_tokens does: with calls the turn runs them
    // and goes on without a notice, without calls it ends with MAX_TOKENS. A pause_turn reply is
    // stored and asked again, which gives two assistant rows in a row. A blank last reply is
    // stored as a row, yet the outcome keeps "first".
    std::vector<Case> cases = {
        {"refusal ends the turn without running its tools",
         {reply({text_block("No."), nope}, "refusal")},
         1,
         {"user", "assistant"},
         {"REFUSAL"},
         0,
         "No."},
        {"max_tokens without calls",
         {reply({text_block("cut")}, "max_tokens")},
         1,
         {"user", "assistant"},
         {"MAX_TOKENS"},
         0,
         "cut"},
        {"max_tokens with calls runs them",
         {reply({nope}, "max_tokens"), reply({text_block("ok")})},
         2,
         {"user", "assistant", "tool", "assistant"},
         {},
         1,
         "ok"},
        {"pause_turn asks again without running tools",
         {reply({nope}, "pause_turn"), reply({text_block("ok")})},
         2,
         {"user", "assistant", "assistant"},
         {},
         0,
         "ok"},
        {"a blank reply keeps the earlier text",
         {reply({text_block("first"), nope}, "tool_use"), reply({text_block(" \n ")})},
         2,
         {"user", "assistant", "tool", "assistant"},
         {},
         1,
         "first"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<TurnFixture>();  // a new database per case
        stub.reset();
        f->add("user", "go");
        for (auto& r : c.replies) stub.enqueue(kMessagesRoute, r);
        auto out = run_in(*f, anthropic());
        // Even a refusal or a cut reply ends as Done. The notice is what tells the user about it.
        ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(stub.request_count(kMessagesRoute), c.requests);
        EXPECT_EQ(f->roles(), c.roles);
        std::vector<std::string> notices;
        for (auto& e : f->events_of("notice")) notices.push_back(e["code"]);
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(f->port->executed().size(), c.executed);
    }
}

TEST_F(NativeTurn, StepLimitStopsAfterFortyStepsWithANotice) {
    t.add("user", "loop");
    // The fallback answers every request with another tool call, so nothing but the step limit can
    // end this turn.
    stub.set_fallback(kMessagesRoute,
                      reply({tool_block("toolu_l", "nope_tool", json::object())}, "tool_use"));
    auto out = run(anthropic());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done);
    EXPECT_EQ(stub.request_count(kMessagesRoute), 40u);
    auto rows = t.rows();
    // One user row, 40 steps of an assistant row and a tool row each, and the closing notice make
    // 82. Step k sits at indexes 2k-1 and 2k, so the 40th step's tool row is at 80.
    ASSERT_EQ(rows.size(), 1u + 80u + 1u);
    EXPECT_EQ(rows[80].role, "tool");  // the 40th step's tools ran and were stored
    const std::string message =
        "Stopped after 40 steps before finishing. Send \"continue\" to keep going.";
    // The notice is stored as a row as well as published, so it is still in the conversation when
    // the events are gone.
    EXPECT_EQ(rows.back().role, "notice");
    EXPECT_EQ(rows.back().content, message);
    EXPECT_EQ(**rows.back().payload, json({{"code", "STEP_LIMIT"}}));
    auto notices = t.events_of("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["message"], message);
}

// A stop in the middle of a step must not lose the step. The first tool has already run, so its
// result is stored, and the turn ends as cancelled afterwards.
TEST_F(NativeTurn, StopDuringToolsStoresTheStepThenEndsCancelled) {
    t.add("user", "go");
    t.port->on("shell", [](const core::ToolContext& ctx, auto&) {
        ctx.cancel.cancel();
        return model::tool_ok("ran");
    });
    stub.enqueue(kMessagesRoute, reply({tool_block("a", "shell", json::object()),
                                        tool_block("b", "read_file", json::object())},
                                       "tool_use"));
    auto out = run(anthropic());
    EXPECT_EQ(out.status, NativeTurnOutcome::Status::Cancelled);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, AppError::cancelled());
    EXPECT_EQ(stub.request_count(kMessagesRoute), 1u);
    auto rows = t.rows();
    ASSERT_EQ(t.roles(), (std::vector<std::string>{"user", "assistant", "tool"}));
    auto blocks = (**rows[2].payload)["blocks"];
    EXPECT_EQ(blocks[0]["content"], "ran");
    // The second call is not carried out but still gets a result. The Anthropic API rejects a
    // conversation in which a tool_use has no matching tool_result, so a gap here would break the
    // next turn.
    EXPECT_EQ(blocks[1]["content"], "Cancelled");
}

TEST_F(NativeTurn, SetupErrorEndsTheTurnBeforeAnyRequest) {
    t.add("user", "hi");
    { auto g = t.fx.core->lock_db(); }
    // The user row has to be added before this, since the point is that the turn's own database
    // work fails during setup. The outcome must then be an error with nothing stored and nothing
    // sent.
    t.fx.core->db->poison();
    auto out = run(anthropic());
    EXPECT_EQ(out.status, NativeTurnOutcome::Status::Error);
    EXPECT_EQ(out.error->code, "INTERNAL");
    EXPECT_FALSE(out.stored_rows);
    EXPECT_EQ(stub.request_count(kMessagesRoute), 0u);
}

// ---- OpenAI-compatible overflow recovery and compaction ----

bool is_summary_request(const json& body) {
    // Summary and turn requests share the chat route, so they are told apart by the summary
    // prompt's opening words in the first message. Dumping the content makes the search work for a
    // string as well as for a list of parts.
    return body.contains("messages") && !body["messages"].empty() &&
           body["messages"][0].value("content", json()).dump().find("You compress an agent") !=
               std::string::npos;
}

// Each overflow leads to a compaction and another try, at most twice: request, summary, request,
// summary, request. The third overflow is returned as the turn's error.
TEST_F(NativeTurn, OverflowRecoversTwiceThenEndsWithTheError) {
    t.add("user", "first");
    t.add("assistant", "answer");
    t.add("user", "second");
    // A handler is used instead of a queue because the reply depends on the request: summaries
    // succeed while the turn's own requests keep overflowing.
    stub.set_handler(kChatRoute, [](const peers::StubRequest& r) {
        if (is_summary_request(r.json()))
            return StubModelServer::openai_json(StubModelServer::openai_completion("summary"));
        return StubModelServer::openai_error(400,
                                             "This model's maximum context length is 8 tokens");
    });
    auto out = run(openai());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Error);
    EXPECT_EQ(out.error->status, 400);
    EXPECT_NE(out.error->message.find("maximum context length"), std::string::npos);
    std::size_t summaries = 0, streamed = 0;
    for (auto& b : bodies(kChatRoute)) {
        if (is_summary_request(b))
            ++summaries;
        else if (b.value("stream", false))
            ++streamed;
    }
    EXPECT_EQ(streamed, 3u);
    EXPECT_EQ(summaries, 2u);
    auto roles = t.roles();
    // Both summaries stay stored although the turn itself failed.
    EXPECT_EQ(std::count(roles.begin(), roles.end(), "summary"), 2);
}

// Nothing comes before the only user message and there is no tool output to clear, so recovery
// could not make the request smaller. The turn must not send the same request again.
TEST_F(NativeTurn, OverflowWithNothingToCompactOrClearEndsAtOnce) {
    t.add("user", "only message");
    stub.set_fallback(kChatRoute, StubModelServer::openai_error(400, "prompt is too long"));
    auto out = run(openai());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Error);
    std::size_t streamed = 0;
    for (auto& b : bodies(kChatRoute)) streamed += b.value("stream", false) ? 1 : 0;
    EXPECT_EQ(streamed, 1u);
    EXPECT_FALSE(out.stored_rows);
}

// Three things must hold together: an OpenAI-compatible backend, status 400 or 413, and a known
// phrase in the message, in any letter case. The false rows each miss something: status 500, no
// phrase, the Anthropic backend, a cancellation that happens to have a fitting text, and an error
// without a status.
TEST(OverflowRule, OnlyOpenAiStatus400Or413WithAPhrase) {
    model::ModelBackend oa = model::OpenAiBackend{"http://x", "m", {}, {}};
    model::ModelBackend an = model::AnthropicBackend{"k", "m", "high", "http://x"};
    struct Case {
        AppError error;
        model::ModelBackend backend;
        bool overflow;
    } cases[] = {
        {AppError::make("MODEL_ERROR", "Maximum Context length exceeded", 400), oa, true},
        {AppError::make("MODEL_ERROR", "input is too long", 413), oa, true},
        {AppError::make("MODEL_ERROR", "too many tokens", 500), oa, false},
        {AppError::make("MODEL_ERROR", "bad request", 400), oa, false},
        {AppError::make("MODEL_ERROR", "prompt is too long", 400), an, false},
        {AppError::make("CANCELLED", "context window", 400), oa, false},
        {AppError{"context_length_exceeded", "NETWORK_ERROR", std::nullopt, nullptr}, oa, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(is_context_overflow(c.error, c.backend), c.overflow) << c.error.message;
}

// Results of 5,000 and 2,001 bytes are replaced and the one of 1,500 is kept for being short. The
// last message keeps its 9,000 bytes because the newest tool output is spared whatever its size.
TEST(ClearOldToolOutputs, ClearsLongResultsButTheMostRecent) {
    auto result = [](std::size_t n) { return store::ToolResult{"id", std::string(n, 'r')}; };
    std::vector<store::HistoryMessage> h = {
        {store::HistoryRole::UserTurn, {result(5000)}},
        {store::HistoryRole::AssistantTurn, {store::Text{"x"}}},
        {store::HistoryRole::UserTurn, {result(1500), result(2001)}},
        {store::HistoryRole::UserTurn, {result(9000)}},
    };
    std::size_t freed = clear_old_tool_outputs(h);
    const std::string placeholder =
        "[Earlier tool output cleared to save context (5000 bytes). Run the tool again if you "
        "need it.]";
    EXPECT_EQ(std::get<store::ToolResult>(h[0].blocks[0]).content, placeholder);
    EXPECT_EQ(std::get<store::ToolResult>(h[2].blocks[0]).content.size(), 1500u);
    const std::string placeholder_2001 =
        "[Earlier tool output cleared to save context (2001 bytes). Run the tool again if you "
        "need it.]";
    EXPECT_EQ(std::get<store::ToolResult>(h[2].blocks[1]).content, placeholder_2001);
    EXPECT_EQ(std::get<store::ToolResult>(h[3].blocks[0]).content.size(), 9000u);
    // The return value is the net saving, as the placeholder takes up room too. It is 94 bytes
    // long in both cases, so 4,906 + 1,907 = 6,813 bytes are freed.
    EXPECT_EQ(freed, (5000 - placeholder.size()) + (2001 - placeholder_2001.size()));
    EXPECT_EQ(clear_old_tool_outputs(h), 0u);  // already cleared results stay as they are
}

// The chat route for size-check turns: summaries, one tool call on the first step of a
// turn (when asked), then a plain answer.
StubReply size_check_reply(const peers::StubRequest& r, bool tool_first) {
    // Checked first, so that a summary request is never answered with the tool call meant for a
    // step of the turn.
    if (is_summary_request(r.json()))
        return StubModelServer::openai_json(StubModelServer::openai_completion("sum"));
    // In the chat format the arguments are a string that contains JSON, not an object, hence the
    // quoted braces.
    json call = {{"id", "call_1"}, {"function", {{"name", "nope_tool"}, {"arguments", "{}"}}}};
    // On the first step the conversation ends with the user's message. After a tool round it ends
    // with the tool's result, so the second request gets the plain answer and the turn finishes.
    bool first = r.json()["messages"].back()["role"] == "user";
    return tool_first && first
               ? StubModelServer::openai_sse(StubModelServer::openai_chunks(
                     StubModelServer::openai_completion("", json::array({call}), "tool_calls")))
               : StubModelServer::openai_sse(
                     StubModelServer::openai_chunks(StubModelServer::openai_completion("done")));
}

// Tests both sides of the limit: an estimate equal to the threshold is left alone and one above it
// is compacted. Since extra is 0 or 1, it also serves as the expected number of summaries and
// compacted events.
TEST_F(NativeTurn, SizeCheckCompactsOnlyAboveTheThreshold) {
    for (std::size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        auto f = std::make_unique<TurnFixture>();
        stub.reset();
        const std::string soul = "You are Scout.";
        // Pad the earlier user message so that the estimate is exactly 480,000 + extra.
        auto estimate_of = [&](std::size_t pad) {
            // This history must mirror the three rows added below, and the soul passed to the run.
            // If they drift apart, the real estimate is no longer exactly at the limit.
            std::vector<store::HistoryMessage> h = {
                {store::HistoryRole::UserTurn, {store::Text{std::string(pad, 'x')}}},
                {store::HistoryRole::AssistantTurn, {store::Text{"answer"}}},
                {store::HistoryRole::UserTurn, {store::Text{"next"}}}};
            return context_estimate(h, soul);
        };
        std::size_t pad = 1000;
        // Measures the estimate with 1,000 characters and adds the difference, which works because
        // each plain x adds one to the estimate. The ASSERT below confirms it before the turn
        // relies on it.
        pad += kCompactionThreshold + extra - estimate_of(pad);
        ASSERT_EQ(estimate_of(pad), kCompactionThreshold + extra);
        f->add("user", std::string(pad, 'x'));
        f->add("assistant", "answer");
        f->add("user", "next");
        stub.set_handler(kChatRoute,
                         [](const peers::StubRequest& r) { return size_check_reply(r, false); });
        auto out = run_in(*f, openai(), soul);
        ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done);
        std::size_t summaries = 0;
        for (auto& b : bodies(kChatRoute)) summaries += is_summary_request(b) ? 1 : 0;
        EXPECT_EQ(summaries, extra);
        EXPECT_EQ(f->events_of("compacted").size(), extra);
        if (extra) {
            // Compaction does not end the turn: the answer is stored after the summary row.
            EXPECT_EQ(f->roles().back(), "assistant");
        }
    }
}

TEST_F(NativeTurn, SizeCheckTakesStoredTextThatIsNotUtf8) {
    // The byte E9 followed by a space is not valid UTF-8. By default nlohmann::json throws when it
    // dumps such a string, so the size check has to replace the byte as it counts or the turn
    // would fail.
    t.add("user", "caf\xE9 au lait");
    t.add("assistant", "b");
    t.add("user", "next");
    stub.set_handler(kChatRoute,
                     [](const peers::StubRequest& r) { return size_check_reply(r, false); });
    auto out = run(openai());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done) << out.error->message;
    // Counted as the replacement character, as a request body writes it.
    const std::vector<store::HistoryMessage> bad = {
        {store::HistoryRole::UserTurn, {store::Text{"caf\xE9"}}}};
    const std::vector<store::HistoryMessage> replaced = {
        {store::HistoryRole::UserTurn, {store::Text{"caf\uFFFD"}}}};
    EXPECT_EQ(context_estimate(bad, ""), context_estimate(replaced, ""));
}

TEST_F(NativeTurn, SizeCheckCompactsOncePerTurn) {
    // The latest user message is never summarised, so the history stays over the threshold.
    t.add("user", "a");
    t.add("assistant", "b");
    // 600,000 characters exceed the 480,000 threshold on their own. The two short rows before them
    // give the compaction something to summarise.
    t.add("user", std::string(600'000, 'x'));
    // With true the first step calls a tool, so the turn sends two requests and the size is over
    // the limit at both. The second must not lead to another summary.
    stub.set_handler(kChatRoute,
                     [](const peers::StubRequest& r) { return size_check_reply(r, true); });
    auto out = run(openai());
    ASSERT_EQ(out.status, NativeTurnOutcome::Status::Done) << out.error->message;
    std::size_t summaries = 0, turns = 0;
    for (auto& b : bodies(kChatRoute)) (is_summary_request(b) ? summaries : turns) += 1;
    EXPECT_EQ(summaries, 1u);
    EXPECT_EQ(turns, 2u);
}

// Compaction is called directly, without a turn around it. Rows one to four are summarised and the
// newest user message stays as it is.
TEST_F(NativeTurn, CompactionSummarisesEverythingBeforeTheLatestUserMessage) {
    t.add("user", "one");
    t.add("assistant", "two");
    t.add("tool", "three");
    auto fourth = t.add("assistant", "four");
    t.add("user", "five");
    // The summary reply is plain JSON, unlike the streamed replies of a turn. Its two text blocks
    // are joined with a blank line, as the payload check below shows.
    stub.enqueue(kMessagesRoute, StubModelServer::anthropic_json(StubModelServer::anthropic_message(
                                     {text_block("Part one"), text_block("Part two")})));
    auto stored = compact_conversation(*t.fx.core, t.ctx, anthropic());
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(*stored);
    auto rows = t.rows();
    EXPECT_EQ(rows.back().role, "summary");
    EXPECT_EQ(rows.back().content, "Earlier conversation summarized");
    // upToId names the last row the summary covers, here the fourth, so "five" stays outside it.
    // The content column holds a fixed label, and the summary text itself is in the payload.
    EXPECT_EQ(**rows.back().payload,
              json({{"summary", "Part one\n\nPart two"}, {"upToId", fourth.id}}));
    auto sent = bodies(kMessagesRoute);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0]["system"].dump().find("You compress an agent conversation"),
              std::string::npos);
    EXPECT_NE(sent[0]["messages"].back().dump().find("Summarize the conversation above now."),
              std::string::npos);
    // Accepts a missing tools field as well as an empty one, since either way the model cannot
    // answer with a tool call.
    EXPECT_TRUE(sent[0].value("tools", json::array()).empty());
    EXPECT_EQ(t.events_of("compacted").size(), 1u);
}

TEST_F(NativeTurn, CompactionWithNothingBeforeTheUserMessageOrABlankSummary) {
    t.add("user", "only");
    auto none = compact_conversation(*t.fx.core, t.ctx, anthropic());
    // The result has three outcomes: an error, true when a summary was stored, and false when
    // there was nothing to store. The ASSERT checks for an error and the EXPECT below reads the
    // flag.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(stub.request_count(kMessagesRoute), 0u);

    t.add("assistant", "a");
    t.add("user", "b");
    stub.enqueue(kMessagesRoute, StubModelServer::anthropic_json(
                                     StubModelServer::anthropic_message({text_block("  ")})));
    auto blank = compact_conversation(*t.fx.core, t.ctx, anthropic());
    ASSERT_TRUE(blank);
    // A blank summary counts as nothing to store. A row for it would stand for the earlier
    // conversation while saying nothing about it, so no row and no event may appear.
    EXPECT_FALSE(*blank);
    EXPECT_EQ(t.roles().back(), "user");
    EXPECT_TRUE(t.events_of("compacted").empty());
}

TEST_F(NativeTurn, StopCutsTheSummaryRequestShort) {
    t.add("user", "a");
    t.add("assistant", "b");
    t.add("user", "c");
    StubReply slow =
        StubModelServer::anthropic_json(StubModelServer::anthropic_message({text_block("late")}));
    // The server holds back its reply for five seconds and the test requires a return in under
    // four, so it passes only if the stop interrupts the wait.
    slow.stall_before_head = std::chrono::seconds(5);
    stub.enqueue(kMessagesRoute, slow);
    std::thread stopper([&] {
        // Stop once the request has reached the server.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stub.request_count(kMessagesRoute) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        t.ctx.cancel.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = compact_conversation(*t.fx.core, t.ctx, anthropic());
    // Must come before the ASSERT, which returns from the test when it fails. Destroying a thread
    // that is still joinable calls std::terminate and would take down the whole test process.
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "CANCELLED");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(t.roles().back(), "user");
}

}  // namespace
}  // namespace vantrel::native

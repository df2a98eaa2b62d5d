// The Claude Code stream reader on transcripts: real ones the CLI printed against the stub
// model server, and small made ones for the cases a real run rarely shows.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/claude.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;

// Stands in for the application behind the stream reader. Published events and stored tool records
// go into separate lists, in call order, so tests can check what was shown and what was kept
// independently.
class Recorder final : public ClaudeEvents {
  public:
    std::vector<json> events;
    std::vector<std::pair<std::string, json>> tools;
    void publish(core::AgentEvent event) override {
        // Events are compared in their serialized form, so the field names and null values of that
        // JSON are tested too.
        events.push_back(json::parse(core::agent_event_json(event)));
    }
    void store_tool(const std::string& content, const json& payload) override {
        tools.emplace_back(content, payload);
    }
    // Expects each recorded event to have a "type". The result is a list of copies, empty if
    // nothing matched.
    std::vector<json> of(const std::string& type) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e["type"] == type) out.push_back(e);
        return out;
    }
};

struct Played {
    ClaudeStreamState state;
    Recorder rec;
    // Includes the line that made the reader stop.
    std::size_t lines_read = 0;
};

// Feeds a fixture line by line, stopping where the driver would stop reading.
Played play(const std::string& name, std::optional<std::string> resuming = std::nullopt) {
    Played p;
    // Plays the part of a stored resume id. A session id in the transcript replaces it; without
    // one it stays.
    p.state.external_id = std::move(resuming);
    std::ifstream in(std::string(VANTREL_FIXTURES) + "/cli/" + name);
    // A missing fixture is reported here, but the function goes on and returns an empty run.
    EXPECT_TRUE(in) << name;
    for (std::string line; std::getline(in, line);) {
        // Counted before the line is handled, so the stopping line is part of the total.
        ++p.lines_read;
        handle_claude_line(p.state, line, p.rec);
        if (p.state.stop_requested) break;
    }
    return p;
}

TEST(ClaudeStream, ToolCallsTextUsageAndDenials) {
    auto p = play("tool_call.jsonl");
    // The whole list is compared, which fixes the order as well: each toolEnd follows its
    // toolStart, and the denial notice comes after the usage. Text and tool output keep their
    // spaces and line breaks.
    EXPECT_EQ(
        p.rec.events,
        (std::vector<json>{
            {{"type", "text"}, {"text", "  Let me check.\n"}},
            {{"type", "toolStart"}, {"id", "toolu_1"}, {"name", "Bash"}, {"summary", "echo hi"}},
            {{"type", "toolEnd"}, {"id", "toolu_1"}, {"output", "hi\n"}, {"isError", false}},
            {{"type", "toolStart"},
             {"id", "toolu_2"},
             {"name", "Write"},
             {"summary", "/tmp/x.txt"}},
            {{"type", "toolEnd"},
             {"id", "toolu_2"},
             {"output",
              "Claude requested permissions to write to /tmp/x.txt\nbut you haven't granted it "
              "yet."},
             {"isError", true}},
            {{"type", "text"}, {"text", "Done."}},
            {{"type", "usage"},
             {"inputTokens", 17},
             {"outputTokens", 7},
             {"credits", nullptr},
             {"costUsd", 0.0123}},
            {{"type", "notice"},
             {"code", "PERMISSION_DENIED"},
             {"message", "Write was not allowed in this permission mode"}},
        }));
    ASSERT_EQ(p.rec.tools.size(), 2u);
    EXPECT_EQ(p.rec.tools[0].first, "Bash: echo hi");
    // The stored payload has the same name, summary, output and error flag as the two events,
    // joined in one record.
    EXPECT_EQ(
        p.rec.tools[0].second,
        json::parse(
            R"({"cliTool":{"name":"Bash","summary":"echo hi","output":"hi\n","isError":false}})"));
    // The second argument is the CLI's error output and the third tells whether it ended cleanly.
    auto done = finish_claude_run(p.state, "", true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "Done.");
    EXPECT_EQ(done->external_id, "sess-1");
}

TEST(ClaudeStream, RealBashRun) {
    // Starts with another id to show that the one printed by the CLI wins over the id that was
    // asked for.
    auto p = play("real_bash.jsonl", "old-session");
    ASSERT_EQ(p.rec.tools.size(), 1u);
    EXPECT_EQ(p.rec.tools[0].first, "Bash: echo probe-ok");
    EXPECT_EQ(p.rec.of("toolEnd")[0]["output"], "probe-ok");
    EXPECT_EQ(p.rec.of("text")[0]["text"], "probe reply");
    EXPECT_EQ(p.rec.of("usage")[0]["inputTokens"], 22);
    auto done = finish_claude_run(p.state, "", true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "probe reply");
    EXPECT_EQ(done->external_id, "0318f19e-da10-4016-b806-15d185be46c2");
}

TEST(ClaudeStream, SubAgentLinesPublishNothing) {
    auto p = play("sub_agent.jsonl");
    // Only the top-level Task call and its result; the result line counts whatever its
    // parent, and a fractional token count reads as 0.
    ASSERT_EQ(p.rec.events.size(), 3u);
    EXPECT_EQ(p.rec.events[0]["type"], "toolStart");
    EXPECT_EQ(p.rec.events[0]["summary"], "look around");
    EXPECT_EQ(p.rec.events[1]["output"], "found it");
    EXPECT_EQ(p.rec.events[2], json::parse(R"({"type":"usage","inputTokens":0,"outputTokens":3,
                                               "credits":null,"costUsd":null})"));
    EXPECT_FALSE(p.state.error_code);  // the sub-agent's "error" is not the run's
    // The answer comes from the result line, although no text event was published.
    EXPECT_EQ(finish_claude_run(p.state, "", true)->text, "All found.");
}

TEST(ClaudeStream, NoiseIsSkippedAndTheLastResultWins) {
    auto p = play("noise.jsonl", "resumed-id");
    // Each of the two results publishes its usage, while only the last one supplies the text.
    EXPECT_EQ(p.rec.of("usage").size(), 2u);
    EXPECT_EQ(p.rec.of("usage")[1]["inputTokens"], 0);
    auto done = finish_claude_run(p.state, "", true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "second");
    EXPECT_EQ(done->external_id, "sess-3");  // the non-init system line changed nothing

    // A result line without a session id must not erase the id the run was resumed with, or the
    // next turn could not resume.
    ClaudeStreamState quiet;
    quiet.external_id = "resumed-id";
    Recorder rec;
    handle_claude_line(quiet, R"({"type":"result","result":"x"})", rec);
    EXPECT_EQ(finish_claude_run(quiet, "", true)->external_id, "resumed-id");
}

// Claude Code gives a result for each turn it takes, also for those it takes by itself:
// resuming a session whose background task had not ended, it first answers that notice, and
// a task that ends after the answer brings a later turn (each "origin" a task notification).
// Only the prompt's own result answers the turn.
TEST(ClaudeStream, OnlyThePromptsOwnResultAnswersTheTurn) {
    const struct Case {
        const char* fixture;
        // Counted from 1, as in an editor.
        std::size_t answered_at;  // the line
        const char* answer;
    } cases[] = {
        {"real_resume_with_unfinished_task.jsonl", 7, "ANSWER-3"},
        {"real_task_ends_after_the_answer.jsonl", 8, "ANSWER-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ClaudeStreamState state;
        Recorder rec;
        std::ifstream in(std::string(VANTREL_FIXTURES) + "/cli/" + c.fixture);
        std::size_t n = 0;
        // Feeds lines until the verdict says the prompt was answered. An earlier result, for a
        // turn the CLI took by itself, must not end the loop.
        for (std::string line; std::getline(in, line);) {
            handle_claude_line(state, line, rec);
            if (claude_line_verdict(state) == LineVerdict::answered) break;
            ++n;
        }
        EXPECT_EQ(n + 1, c.answered_at);
        auto done = finish_claude_run(state, "", true);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->text, c.answer);
    }
}

TEST(ClaudeStream, RejectedRateLimitStopsTheRun) {
    auto p = play("rate_limit_event.jsonl");
    // Allowed overage and warnings are ignored; the rejected event ends the reading.
    EXPECT_EQ(p.lines_read, 7u);
    EXPECT_EQ(p.rec.of("text").size(), 1u);
    // The run did not end cleanly, yet the status below is 502: the failure was reported in the
    // stream itself, unlike the bare unclean exit in NoResult, which gives 500.
    auto failed = finish_claude_run(p.state, "", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "CLI_LIMIT");
    EXPECT_EQ(failed.error().message, "Claude usage limit reached (five_hour)");
    EXPECT_EQ(failed.error().status, 502);
    ASSERT_TRUE(failed.error().details);
    // The reset time is handed on in milliseconds.
    EXPECT_EQ(*failed.error().details, json::parse(R"({"resetAt":1900000000000})"));

    // The reset time may come in seconds or milliseconds, and its size decides. 99999999999 is
    // still taken as seconds and multiplied by 1000; 100000000000, one more, is taken as
    // milliseconds and kept. A number not written as a plain integer, or a string, gives no reset
    // time.
    struct Case {
        const char* reset;
        std::optional<std::int64_t> at;
    } cases[] = {{"99999999999", 99'999'999'999'000},
                 {"100000000000", 100'000'000'000},
                 {"1.9e9", std::nullopt},
                 {"\"soon\"", std::nullopt}};
    for (const auto& c : cases) {
        ClaudeStreamState st;
        Recorder rec;
        // The line is put together as text so that a spelling such as 1.9e9 reaches the reader
        // unchanged.
        handle_claude_line(
            st,
            std::string(
                R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected","resetsAt":)") +
                c.reset + "}}",
            rec);
        EXPECT_EQ(st.reset_at, c.at) << c.reset;
        // The event names no limit type, so "usage" stands in its place, and the run is refused
        // even when the reset time cannot be read.
        EXPECT_EQ(st.error_message, "Claude usage limit reached (usage)");
    }
}

TEST(ClaudeStream, RealApiErrors) {
    // 429: the assistant error "rate_limit" decides the code, its text the message.
    auto limit = finish_claude_run(play("real_429.jsonl").state, "", false);
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().code, "CLI_LIMIT");
    EXPECT_EQ(limit.error().message,
              "API Error: Request rejected (429) · Number of request tokens has exceeded your "
              "per-minute rate limit");
    // This error carries no reset time, so there are no details at all rather than an empty value.
    EXPECT_FALSE(limit.error().details);

    auto auth = play("real_401.jsonl");
    // The text of a failed sign-in becomes the error message and is not also shown as an answer.
    EXPECT_TRUE(auth.rec.of("text").empty());
    auto failed = finish_claude_run(auth.state, "", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "CLI_AUTH");
    EXPECT_EQ(failed.error().message, "Invalid API key · Fix external API key");

    // A lost resume id: no "result" text, the reason in "errors".
    auto lost = finish_claude_run(play("real_resume_lost.jsonl").state, "", false);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, "CLI_FAILED");
    EXPECT_EQ(lost.error().message,
              "No conversation found with session ID: 3b241101-e2bb-4255-8caf-4136c566a962");
    EXPECT_EQ(lost.error().status, 502);
}

TEST(ClaudeStream, ErrorPrecedence) {
    // Error output is given and the exit is clean in each case, so the results also show that
    // "ignored" never reaches the message.
    auto run = [](std::vector<std::string> lines) {
        ClaudeStreamState st;
        Recorder rec;
        for (const auto& l : lines) handle_claude_line(st, l, rec);
        return finish_claude_run(st, "ignored", true);
    };
    // The rejected event comes second but its message replaces the one from the assistant error.
    auto a = run(
        {R"({"type":"assistant","error":"billing_error","message":{"content":[]}})",
         R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected","rateLimitType":"seven_day"}})"});
    EXPECT_EQ(a.error().message, "Claude usage limit reached (seven_day)");
    EXPECT_EQ(a.error().code, "CLI_LIMIT");

    // The other way round for a result line: an error already taken from an assistant message is
    // not overwritten by the later result text.
    auto b = run(
        {R"({"type":"assistant","error":"rate_limit","message":{"content":[{"type":"text","text":"  "}]}})",
         R"({"type":"result","is_error":true,"result":"later text"})"});
    EXPECT_EQ(b.error().message, "rate_limit");  // blank text: the error value itself
    EXPECT_EQ(b.error().code, "CLI_LIMIT");

    // Without an earlier error the result's own text is the message, and a text about credit does
    // not turn the code into CLI_LIMIT.
    auto c = run({R"({"type":"result","is_error":true,"result":"Credit balance is too low"})"});
    EXPECT_EQ(c.error().code, "CLI_FAILED");
    EXPECT_EQ(c.error().message, "Credit balance is too low");

    // An error result with no text falls back to the fixed sentence.
    auto d = run({R"({"type":"result","is_error":true})"});
    EXPECT_EQ(d.error().message, "Claude Code stopped without a result.");

    auto e = run(
        {R"({"type":"assistant","error":"server_error","message":{"content":[{"type":"text","text":"shown"}]}})",
         R"({"type":"result","result":"fine"})"});
    ASSERT_TRUE(e);  // an unknown error value is an ordinary message
    EXPECT_EQ(e->text, "fine");
}

TEST(ClaudeStream, NoResult) {
    // No line is ever fed to this state, so the outcome depends only on the error output and the
    // way the CLI ended.
    ClaudeStreamState st;
    const struct Case {
        std::string err;
        bool clean;
        const char* code;
        const char* message;
        int status;
    } cases[] = {
        {"", true, "CLI_FAILED", "Claude Code stopped without a result.", 502},
        {"", false, "CLI_FAILED", "Claude Code stopped without a result.", 500},
        {"  Please run /login\n", false, "CLI_AUTH", "Please run /login", 500},
    };
    for (const auto& c : cases) {
        auto r = finish_claude_run(st, c.err, c.clean);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().status, c.status);
    }
}

TEST(ClaudeStream, Summaries) {
    // A field counts only if it holds a string, so the number in file_path is passed over for
    // path. With several usable fields the order of preference decides, here pattern before url.
    // Input that is not an object, or has no known field, gives an empty summary.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"file_path":5,"path":"/src"})", "/src"},
        {R"({"pattern":"TODO","url":"https://x"})", "TODO"},
        {R"("just text")", ""},
        {"null", ""},
        {R"({"other":"x"})", ""},
    };
    // One document is parsed again for each case, so a node must be used before the next parse.
    LineJson doc;
    for (const auto& [input, summary] : cases) {
        ASSERT_TRUE(doc.parse(input));
        EXPECT_EQ(claude_tool_summary(doc.root()), summary) << input;
    }
    EXPECT_EQ(claude_tool_summary(JsonNode()), "");
    std::string long_cmd;
    // Each é takes two bytes in UTF-8, 400 in all. The expected 320 bytes are 160 whole
    // characters, so the cut must not fall inside one.
    for (int i = 0; i < 200; ++i) long_cmd += "é";
    const std::string input = json{{"command", long_cmd}}.dump();  // the doc points into it
    ASSERT_TRUE(doc.parse(input));
    EXPECT_EQ(claude_tool_summary(doc.root()), long_cmd.substr(0, 320));

    // Without input the record still names the tool; an unmatched result stores nothing.
    ClaudeStreamState st;
    Recorder rec;
    handle_claude_line(
        st,
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Glob"}]}})",
        rec);
    handle_claude_line(
        st,
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"zz","content":"x"}]}})",
        rec);
    handle_claude_line(
        st,
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":null}]}})",
        rec);
    ASSERT_EQ(rec.tools.size(), 1u);
    EXPECT_EQ(rec.tools[0].first, "Glob: ");
    EXPECT_EQ(rec.of("toolEnd").size(), 2u);

    // Long output is cut: 5000 bytes go in and 4000 come out. The call "t" was already answered
    // above, but its toolEnd event is published all the same.
    std::string big(5000, 'o');
    handle_claude_line(
        st,
        json{{"type", "user"},
             {"message",
              {{"content", {{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", big}}}}}}}
            .dump(),
        rec);
    EXPECT_EQ(rec.of("toolEnd").back()["output"].get<std::string>().size(), 4000u);
}

}  // namespace
}  // namespace vantrel::cli

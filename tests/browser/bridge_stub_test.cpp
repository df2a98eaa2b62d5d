// The bridge against the companion-browser stand-in: connection and greeting, requests and
// the reader, tasks, approvals, stops and exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/bridge_call.hpp"
#include "browser/bridge_connection.hpp"
#include "browser/bridge_tasks.hpp"
#include "peers/companion_browser_stub.hpp"
#include "util/random.hpp"

namespace vantrel::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using peers::CompanionReply;
using namespace std::chrono_literals;

// Begins with a space because it is appended directly to the reason in each BROWSER_CLOSED text.
constexpr const char* kClosedTail =
    " Quorvane Browser was closed or cannot be reached. Ask the user to open it, or continue "
    "without the browser.";

// Records what the approval callback was asked and holds the answer it gives. taken() returns a
// copy and clears nothing, so the counts in a test add up over its calls.
struct Asked {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> questions;  // guarded by mu
    bool answer = true;
    std::vector<std::pair<std::string, std::string>> taken() {
        std::lock_guard lock(mu);
        return questions;
    }
};

class Bridge : public ::testing::Test {
  protected:
    // The stub is built but not started; a test that wants a browser calls start() itself. root_
    // comes first in the class because stub_ is built from it.
    Bridge()
        : root_(fs::temp_directory_path() / ("vantrel-bridge-" + util::uuid_v4())),
          stub_(root_),
          state_(new BridgeState()) {
        // Calls may log from several threads at once, so the line is added under log_mu_.
        state_->log = [this](const std::string& line) {
            std::lock_guard lock(log_mu_);
            log_.push_back(line);
        };
    }
    // The browser side is stopped before the state goes away. Tests that may leave a thread using
    // the state set keep_state_ first.
    ~Bridge() override {
        stub_.stop();
        if (keep_state_) {
            // A finisher thread may still hold it: kept, reachable, until the process ends.
            static auto* kept = new std::vector<std::unique_ptr<BridgeState>>;
            // The list is reached through a static pointer that is not deleted, so no static
            // destructor frees the states while a thread may still use them.
            kept->push_back(std::move(state_));
        } else {
            // Freed here and not by member destruction, which would destroy log_ and log_mu_ first
            // although the log callback still refers to them.
            state_.reset();
        }
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The mode is captured by value because the callbacks outlive this call. An unattended run
    // refuses without recording a question, so asked_ counts only questions put to a user.
    BridgeApprovals approvals(std::string mode, bool attended = true) {
        BridgeApprovals a;
        a.permission_mode = [mode] { return mode; };
        a.attended = attended;
        a.ask_approval = [this, attended](const std::string& tool, const std::string& text) {
            if (!attended) return false;
            std::lock_guard lock(asked_.mu);
            asked_.questions.emplace_back(tool, text);
            return asked_.answer;
        };
        return a;
    }
    // Each call belongs to session "s1", so calls in one test share a task. The untidy title is
    // deliberate: the task name must come out as "My title".
    BridgeToolOutput call(const std::string& tool, const json& args,
                          const std::string& mode = "acceptEdits",
                          const rt::CancelToken& cancel = rt::CancelToken(), bool attended = true) {
        return bridge_tool_call("s1", "  My   title ", tool, approvals(mode, attended), *state_,
                                args, cancel);
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mu_);
        return log_;
    }
    // A connection of our own, without the greeting: request ids start at 1.
    std::shared_ptr<BridgeConnection> raw_connection() {
        // Skips the shared state, so no hello or initialize takes up an id and raw replies in a
        // test can name ids in advance.
        auto fd = open_bridge_pipe(stub_.channel());
        // EXPECT and not ASSERT, because a fatal assertion returns void and this method returns a
        // pointer.
        EXPECT_TRUE(fd) << fd.error();
        return BridgeConnection::start(std::move(*fd), 1);
    }

    fs::path root_;
    peers::CompanionBrowserStub stub_;
    // Held by pointer so that the destructor can either free it early or move it into the kept
    // list.
    std::unique_ptr<BridgeState> state_;
    bool keep_state_ = false;
    Asked asked_;
    std::mutex log_mu_;
    std::vector<std::string> log_;  // guarded by log_mu_
};

TEST_F(Bridge, NoCompanionBrowser) {
    auto out = call("browser_navigate", {{"url", "https://a.example"}});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(
        out.text,
        std::string("BROWSER_CLOSED: Quorvane Browser is not available: NotRunning") + kClosedTail);
    // The tool name is checked before the connection: nothing is listening here, yet the text is
    // not BROWSER_CLOSED.
    EXPECT_EQ(call("browser_task_start", json::object()).text,
              "Unknown browser tool browser_task_start");
}

TEST_F(Bridge, TwoCallsShareOneConnectionAndGreeting) {
    stub_.start();
    std::vector<std::thread> calls;
    std::atomic<int> ok{0};
    // Both threads start with no connection. One must make it while the other waits for the
    // result, or there would be two connections or two hellos.
    for (int i = 0; i < 2; ++i)
        calls.emplace_back([&] {
            if (!call("browser_recipe_list", json::object()).is_error) ++ok;
        });
    for (auto& t : calls) t.join();
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(stub_.connections(), 1);
    auto reqs = stub_.requests();
    // At least three, since the two recipe_list calls follow. The greeting comes first whichever
    // thread wins, so its three positions are fixed.
    ASSERT_GE(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "quorvane/hello");
    EXPECT_EQ(reqs[0].id, 1);
    EXPECT_EQ(
        reqs[0].params,
        json({{"client",
               {{"kind", "quorvane-agent"}, {"name", "quorvane-agent"}, {"version", "1.0.15"}}},
              {"token", "stub-token"}}));
    EXPECT_EQ(reqs[1].method, "initialize");
    EXPECT_EQ(reqs[1].id, 2);
    EXPECT_EQ(reqs[2].method, "notifications/initialized");
    int hellos = 0;
    for (auto& r : reqs) hellos += r.method == "quorvane/hello";
    EXPECT_EQ(hellos, 1);
    // A single line for both calls, so joining an existing connection logs nothing.
    EXPECT_EQ(log(), std::vector<std::string>{"quorvane-browser bridge: connected to Quorvane "
                                              "Browser 9.1.0 (pid " +
                                              std::to_string(::getpid()) + ")"});
}

TEST_F(Bridge, RefusesAnotherProtocol) {
    stub_.start();
    // The two replies are used in order, one for each call below. The second names no version,
    // which is read as protocol 0 and refused too.
    stub_.queue_method("quorvane/hello", {json{{"protocolVersion", 2}}});
    stub_.queue_method("quorvane/hello", {json::object()});
    const std::string mismatch =
        "Quorvane Browser is not available: protocol 2 (this app speaks 1)";
    EXPECT_EQ(call("browser_snapshot", json::object()).text,
              "BROWSER_CLOSED: " + mismatch + kClosedTail);
    EXPECT_EQ(log(),
              std::vector<std::string>{"quorvane-browser bridge: handshake failed: " + mismatch});
    EXPECT_EQ(call("browser_snapshot", json::object()).text,
              "BROWSER_CLOSED: Quorvane Browser is not available: protocol 0 (this app speaks 1)" +
                  std::string(kClosedTail));
    // A failed greeting leaves no connection behind in the state, so each later call greets anew.
    EXPECT_EQ(bridge_connection(*state_), nullptr);
}

TEST_F(Bridge, SendsOnlyTheSessionsTask) {
    stub_.start();
    auto out = call("browser_navigate",
                    {{"taskId", "mine"}, {"approvalId", "x"}, {"url", "https://a.example"}});
    // The agent's own taskId and approvalId are replaced or dropped; only the bridge decides which
    // task a call belongs to.
    EXPECT_EQ(out.text, "ok navigate");
    auto starts = stub_.tool_calls("task_start");
    ASSERT_EQ(starts.size(), 1u);
    // The name is the session title with its spaces trimmed and collapsed.
    EXPECT_EQ(starts[0].params["arguments"],
              json({{"approvalBy", "client"}, {"name", "My title"}, {"source", "agent-app"}}));
    auto navs = stub_.tool_calls("navigate");
    ASSERT_EQ(navs.size(), 1u);
    EXPECT_EQ(navs[0].params["arguments"],
              json({{"taskId", "task-1"}, {"url", "https://a.example"}}));
    // The task is reused; tools outside tasks carry no task id.
    call("browser_snapshot", json::object());
    // recipe_list works outside tasks: the id passed in is removed and none is put in its place.
    call("browser_recipe_list", {{"taskId", "t"}});
    EXPECT_EQ(stub_.tool_calls("task_start").size(), 1u);
    EXPECT_EQ(stub_.tool_calls("recipe_list")[0].params["arguments"], json::object());
    // Each call raises the use count while it runs and lowers it afterwards, so it is back to zero
    // between calls.
    EXPECT_EQ(state_->tasks["s1"].active_uses, 0u);
}

TEST_F(Bridge, RestartsATaskThisAppFinished) {
    stub_.start();
    ASSERT_FALSE(call("browser_snapshot", json::object()).is_error);
    // Not finished by us: the browser's answer reaches the agent.
    stub_.queue_tool("snapshot", CompanionReply::tool_error("TASK_FINISHED", "gone"));
    // The session keeps task-1 after this answer. The next snapshot goes to it again, which the
    // count of two task_starts below confirms.
    EXPECT_EQ(call("browser_snapshot", json::object()).text, "TASK_FINISHED: gone");

    // Marks task-1 as ended by this app, which turns the same TASK_FINISHED answer into a reason
    // to start a new task and repeat the call.
    note_finished_task(*state_, "task-1");
    stub_.queue_tool("snapshot", CompanionReply::tool_error("TASK_FINISHED", "gone"));
    // Meant for the repeated call. It goes to the agent unchanged, since a second restart could go
    // on without end.
    stub_.queue_tool("snapshot", CompanionReply::tool_error("TASK_FINISHED", "again"));
    EXPECT_EQ(call("browser_snapshot", json::object()).text, "TASK_FINISHED: again");  // once only
    auto snaps = stub_.tool_calls("snapshot");
    // One good call, one passed-on error, then the failed call and its repeat: four snapshots,
    // with only the last sent to task-2.
    ASSERT_EQ(snaps.size(), 4u);
    EXPECT_EQ(snaps[3].params["arguments"]["taskId"], "task-2");
    EXPECT_EQ(stub_.tool_calls("task_start").size(), 2u);

    // TASK_NOT_FOUND forgets the task: the next call starts another.
    stub_.queue_tool("snapshot", CompanionReply::tool_error("TASK_NOT_FOUND", "no"));
    // The error itself is still returned and the call is not repeated; only the next call gets a
    // new task.
    EXPECT_EQ(call("browser_snapshot", json::object()).text, "TASK_NOT_FOUND: no");
    call("browser_snapshot", json::object());
    EXPECT_EQ(stub_.tool_calls("task_start").size(), 3u);
}

TEST_F(Bridge, AnswersDemandedApprovalsFiveTimes) {
    stub_.start();
    // Six demands against a limit of five questions. Demands ap1 to ap5 are each answered yes and
    // the click is repeated, making six clicks; ap6 then comes back as the error.
    for (int i = 1; i <= 6; ++i)
        stub_.queue_tool("click",
                         CompanionReply::tool_error(
                             "APPROVAL_REQUIRED", "needs a yes",
                             {{"approvalId", "ap" + std::to_string(i)}, {"summary", "Click Buy"}}));
    // Asked in "auto" too: the browser itself wants the user's word.
    auto out = call("browser_click", {{"ref", "e1"}}, "auto");
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.code, "APPROVAL_REQUIRED");
    // The details are appended to the message as compact JSON, so the agent sees which approval
    // was still open.
    EXPECT_EQ(out.text,
              "APPROVAL_REQUIRED: needs a yes\n{\"approvalId\":\"ap6\",\"summary\":\"Click Buy\"}");
    auto asked = asked_.taken();
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("browser_click"), std::string("Click Buy")));
    auto clicks = stub_.tool_calls("click");
    ASSERT_EQ(clicks.size(), 6u);
    EXPECT_FALSE(clicks[0].params["arguments"].contains("approvalId"));
    // Each repeat carries the id from the reply just before it: the first click has none and the
    // sixth has ap5.
    EXPECT_EQ(clicks[5].params["arguments"]["approvalId"], "ap5");

    // Refused: nothing more is sent.
    asked_.answer = false;
    stub_.queue_tool("click",
                     CompanionReply::tool_error("APPROVAL_REQUIRED", "m", {{"approvalId", "z"}}));
    EXPECT_EQ(call("browser_click", {{"ref", "e1"}}).text,
              "The user denied this action. Do not retry it; explain what you needed instead.");
    // Six clicks from before plus one. The refusal ends the call without a repeat.
    EXPECT_EQ(stub_.tool_calls("click").size(), 7u);

    // The browser confirms tab moves with the user itself.
    stub_.queue_tool("adopt_tab",
                     CompanionReply::tool_error("APPROVAL_REQUIRED", "m", {{"approvalId", "t"}}));
    EXPECT_EQ(call("browser_adopt_tab", {{"tabId", 3}}).code, "APPROVAL_REQUIRED");
    // Five questions from the first click and one from the refused one. The adopt_tab demand added
    // none; its error went straight to the agent.
    EXPECT_EQ(asked_.taken().size(), 6u);
}

TEST_F(Bridge, AsksBeforeActingInAskModeAndBeforeUploads) {
    stub_.start();
    // With nobody to ask, the call ends with this text before anything is sent, as the empty click
    // list shows.
    EXPECT_EQ(call("browser_click", {{"ref", "e1"}}, "ask", rt::CancelToken(), false).text,
              "This action needs approval, and this run is unattended. Skip it and report what "
              "you would have done.");
    EXPECT_TRUE(stub_.tool_calls("click").empty());

    EXPECT_FALSE(call("browser_click", {{"ref", "e1"}}).is_error);  // acceptEdits: sent at once
    // In "auto" mode even an upload goes out without a question, while acceptEdits asks for
    // uploads but not for clicks.
    EXPECT_FALSE(call("browser_upload_files", {{"paths", {"/etc/hosts"}}}, "auto").is_error);
    EXPECT_TRUE(asked_.taken().empty());
    EXPECT_FALSE(call("browser_upload_files", {{"paths", {"/etc/hosts"}}}).is_error);
    // The question names the files, so the user can judge what would leave the machine.
    EXPECT_EQ(asked_.taken().back().second, "Upload /etc/hosts in Quorvane Browser");

    // A saved recipe is fetched to be shown; an inline one is shown as it is.
    stub_.queue_tool(
        "recipe_inspect",
        CompanionReply::text(json{
            {"recipe",
             {{"name", "buy"},
              {"steps",
               json::array({{{"tool", "click"}, {"args", {{"target", {{"text", "Buy"}}}}}}})}}}}
                                 .dump()));
    // The call names only an id, so the steps must be fetched before the user can be asked about
    // them.
    EXPECT_FALSE(call("browser_recipe_run", {{"recipeId", "r1"}}, "ask").is_error);
    EXPECT_EQ(asked_.taken().back().second,
              "Run recipe \"buy\" in Quorvane Browser on no site: 1 steps (click text=\"Buy\")");
    EXPECT_EQ(stub_.tool_calls("recipe_inspect")[0].params["arguments"],
              json({{"recipeId", "r1"}}));
    // With both an id and an inline recipe, the inline one is described. The inspect count
    // therefore stays at one.
    call("browser_recipe_run",
         {{"recipeId", "r1"}, {"recipe", {{"name", "inline"}, {"steps", json::array()}}}}, "ask");
    EXPECT_EQ(stub_.tool_calls("recipe_inspect").size(), 1u);
}

TEST_F(Bridge, StopEndsTheWaitAndTheTaskUse) {
    stub_.start();
    // Gets the greeting and task_start out of the way, so the next request counted after "before"
    // is wait_for itself.
    ASSERT_FALSE(call("browser_snapshot", json::object()).is_error);
    const std::size_t before = stub_.requests().size();
    // The last value tells the stub to leave the request unanswered, so only the cancel can end
    // this call early.
    stub_.queue_tool("wait_for", {nullptr, std::nullopt, true});
    rt::CancelToken token;
    // Cancels only once the stub has seen the request. An earlier cancel could stop the call
    // before it waits and prove nothing about the wait.
    std::thread stopper([&] {
        if (stub_.wait_requests(before + 1)) token.cancel();
    });
    auto out = call("browser_wait_for", {{"textAppears", "never"}}, "acceptEdits", token);
    stopper.join();
    EXPECT_EQ(out.text, "Stopped.");
    // The stopped path must release its use of the task too; a count left at one would keep the
    // task from being seen as idle.
    EXPECT_EQ(state_->tasks["s1"].active_uses, 0u);
}

TEST_F(Bridge, RequestsAndTheReader) {
    stub_.start();
    auto conn = raw_connection();
    stub_.queue_method("a", {nullptr, std::nullopt, true});
    CompanionReply b;
    // Sent while "a" (id 1) and "b" (id 2) both wait. The string id "1" matches no request, and
    // the blank and non-JSON lines are skipped. Then "b" is answered before "a", so replies are
    // matched by id and not by order.
    b.raw =
        "{\"id\":\"1\",\"result\":\"wrong\"}\n\n  not json\n{\"id\":2,\"result\":\"B\"}\r\n"
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"A\"}\n";
    stub_.queue_method("b", b);
    BridgeResult<json> a_result;
    std::thread first([&] { a_result = bridge_request(*conn, "a", json::object(), 10s); });
    // Makes sure "a" has taken id 1 before "b" is sent, because the raw reply names both ids.
    ASSERT_TRUE(stub_.wait_requests(1));
    EXPECT_EQ(bridge_request(*conn, "b", json::object(), 10s), json("B"));
    first.join();
    EXPECT_EQ(a_result, json("A"));

    stub_.queue_method("c", {nullptr, std::nullopt, true});
    // The connection outlives a time-out: "d" is sent on it next and gets its answer.
    EXPECT_EQ(bridge_request(*conn, "c", json::object(), 1s).error().display(),
              "Quorvane Browser did not answer in time.");
    // Nothing is queued for "d", so the stub gives JSON-RPC's standard "method not found" code.
    EXPECT_EQ(bridge_request(*conn, "d", json::object(), 10s).error().display(),
              "Quorvane Browser error -32601: no such method");
    // An error that is not an object still fails the request, with code 0 and an empty message.
    stub_.queue_method("e", {nullptr, json("oops")});
    EXPECT_EQ(bridge_request(*conn, "e", json::object(), 10s).error().display(),
              "Quorvane Browser error 0: ");
    // The code is 2^63, one more than a signed 64-bit integer holds. It is reported as 0 and the
    // message is kept.
    stub_.queue_method("f", {nullptr, json{{"code", 9223372036854775808ull}, {"message", "big"}}});
    EXPECT_EQ(bridge_request(*conn, "f", json::object(), 10s).error().display(),
              "Quorvane Browser error 0: big");
    CompanionReply bare;
    // Requests "a" to "g" take ids 1 to 7, so another request added above would break this match.
    // A reply with neither result nor error counts as success with null.
    bare.raw = "{\"id\":7}\n";
    stub_.queue_method("g", bare);
    EXPECT_EQ(bridge_request(*conn, "g", json::object(), 10s), json(nullptr));

    // Three waiting requests all learn that the browser went away.
    {
        // Puts the raw connection where bridge_connection looks, so the check below can show that
        // a closed one is not handed out.
        std::lock_guard lock(state_->connection_mu);
        state_->connection = conn;
    }
    for (int i = 0; i < 3; ++i) stub_.queue_method("h", {nullptr, std::nullopt, true});
    const std::size_t seen = stub_.requests().size();
    std::vector<std::thread> waiting;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> texts(3);
    for (int i = 0; i < 3; ++i)
        waiting.emplace_back([&, i] {
            texts[i] = bridge_request(*conn, "h", json::object(), 30s).error().display();
        });
    // Drops the connection only when all three requests have arrived; a later one would test
    // sending on a closed connection instead.
    ASSERT_TRUE(stub_.wait_requests(seen + 3));
    stub_.drop_connections();
    for (auto& t : waiting) t.join();
    for (const auto& t : texts) EXPECT_EQ(t, "The connection to Quorvane Browser closed.");
    EXPECT_EQ(bridge_connection(*state_), nullptr);
    // A request made after the loss reports Closed and not a time-out.
    EXPECT_EQ(bridge_request(*conn, "late", json::object(), 1s).error().kind,
              BridgeError::Kind::Closed);

    // A line that is not UTF-8 ends the connection.
    auto other = raw_connection();
    CompanionReply bad;
    // 0xFF cannot occur in UTF-8. A line of valid text that is not JSON is merely skipped, but
    // this one costs the whole connection.
    bad.raw = "\xff\xfe\n";
    stub_.queue_method("x", bad);
    EXPECT_EQ(bridge_request(*other, "x", json::object(), 10s).error().kind,
              BridgeError::Kind::Closed);
    EXPECT_TRUE(other->closed());
}

TEST_F(Bridge, ExitWaitsThreeSecondsAtMost) {
    // Set first, because finishing gives up on the stalled request and a thread may still hold the
    // state when the fixture is destroyed.
    keep_state_ = true;
    stub_.start();
    ASSERT_FALSE(call("browser_snapshot", json::object()).is_error);
    stub_.queue_tool("task_finish", {nullptr, std::nullopt, true});
    const std::size_t before = stub_.requests().size();
    const auto start = rt::Clock::now();
    finish_all_bridge_tasks(*state_);
    const auto took = rt::Clock::now() - start;
    // The lower bound sits just under three seconds to allow for timer differences; the upper one
    // leaves room for a slow machine.
    EXPECT_GE(took, 2900ms);  // it did wait for the stalled browser
    EXPECT_LT(took, 6s);
    // The task is dropped and remembered as finished here even though the browser did not confirm
    // it.
    EXPECT_TRUE(state_->tasks.empty());
    EXPECT_TRUE(finished_here(*state_, "task-1"));
    ASSERT_TRUE(stub_.wait_requests(before + 1));
    EXPECT_EQ(stub_.tool_calls("task_finish")[0].params["arguments"], json({{"taskId", "task-1"}}));
}

TEST_F(Bridge, RefusesASocketOfAnotherUser) {
    // Only root can serve as another user, so other accounts skip the test instead of failing it.
    if (::getuid() != 0) GTEST_SKIP() << "serving as another user needs root";
    stub_.start_as_nobody();
    // The refusal rests on who owns the other end of the socket, and it happens before any task is
    // started.
    EXPECT_EQ(
        call("browser_snapshot", json::object()).text,
        std::string("BROWSER_CLOSED: Quorvane Browser is not available: peer is another user") +
            kClosedTail);
}

}  // namespace
}  // namespace vantrel::browser

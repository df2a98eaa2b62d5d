/*
 * Sends tool calls through execute_tool and checks what happens before a tool's body runs:
 * switched-off groups, missing or blank arguments, the working folder's boundary and the question
 * to the user. Recording bodies take the place of the real core tools, so a test can tell a
 * refused call from one that went through. Approval requests reach the fixture through the
 * observer in the call's context, and a helper thread answers them while the call is under way.
 * Two tests stand apart from the executor: a table for approval_risk and the size limit of tool
 * images.
 */
#include "tools/executor.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/approvals.hpp"
#include "core/events.hpp"
#include "core/run_fixture.hpp"
#include "core/settings.hpp"
#include "tools/approval.hpp"
#include "tools/definitions.hpp"
#include "tools/providers.hpp"
#include "tools/tool_body.hpp"
#include "util/encoding.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A call as its body received it, so tests can check that the arguments arrived unchanged.
struct BodyCall {
    std::string name;
    json args;
};

// The bodies the executor hands calls to, recording what they got.
struct FakeBodies {
    std::mutex mu;
    std::vector<BodyCall> calls;  // guarded by mu

    // The registered bodies keep a pointer to this object, so it must be alive when one of them
    // runs. The fixture holds it as a member and installs it anew for each test.
    void install() {
        for (const auto& d : core_tool_definitions()) {
            const std::string name = (*d)["name"];
            register_tool_body(name, [this, name](const json& args, const CallContext&) {
                std::lock_guard lock(mu);
                calls.push_back({name, args});
                return model::tool_ok(name + " ran");
            });
        }
        // Any command containing "rm -rf" counts as dangerous here, which gives the approval test
        // a known trigger without depending on the real rules.
        register_dangerous_test(
            [](std::string_view cmd) { return cmd.find("rm -rf") != std::string_view::npos; });
    }
    // Empties the record as it returns it, so a check sees just the calls made since the one
    // before.
    std::vector<BodyCall> taken() {
        std::lock_guard lock(mu);
        return std::exchange(calls, {});
    }
};

// What a call returned, with the approval requests raised on the way; an empty `asked` means that
// nobody was asked.
struct Outcome {
    model::ToolOutput out;
    std::vector<core::ev::Approval> asked;
};

class Executor : public ::testing::Test {
  protected:
    // Builds the ground for the path checks: a working folder, a folder beside it, and an
    // attachment that lies in the workspace, outside the working folder.
    void SetUp() override {
        bodies_.install();
        wd_ = fx_.dir / "proj";
        fs::create_directories(wd_);
        fs::create_directories(fx_.dir / "elsewhere");
        std::ofstream(wd_ / "inside.txt") << "in";
        std::ofstream(fx_.dir / "elsewhere" / "secret.txt") << "s";
        // A link inside the working folder that leads out of it: "link/secret.txt" looks inside by
        // its text but resolves to the file in `elsewhere`.
        fs::create_directory_symlink(fx_.dir / "elsewhere", wd_ / "link");
        attachment_ = fx_.core->workspace / "attachments" / "ab12" / "note.txt";
        fs::create_directories(attachment_.parent_path());
        std::ofstream(attachment_) << "pasted";
    }

    // The defaults allow edits and set a working folder. The session id is fixed to "s1", which
    // the permission override further down uses as its key.
    core::ToolContext context(std::string mode = "acceptEdits", bool with_workdir = true) {
        core::ToolContext ctx;
        ctx.session_id = "s1";
        ctx.permission_mode = std::move(mode);
        if (with_workdir) ctx.workdir = wd_;
        auto observer = std::make_shared<core::EventObserver>(
            [this](const std::string&, const core::AgentEvent& e) {
                if (auto a = e.as<core::ev::Approval>()) {
                    // The answering thread waits on the same list, so a request is added under the
                    // lock and then announced.
                    std::lock_guard lock(mu_);
                    asked_.push_back(*a);
                    cv_.notify_all();
                }
            });
        ctx.observer = observer;
        return ctx;
    }

    // Runs the call while a second thread answers the first approval request with `answer`.
    Outcome run(const core::ToolContext& ctx, const std::string& name, const json& input,
                bool answer = false) {
        {
            // Has to happen before the thread starts: a leftover request or `done_` from the
            // previous call would make it answer an old id or give up at once.
            std::lock_guard lock(mu_);
            asked_.clear();
            done_ = false;
        }
        // The answer has to come from another thread, because this one is inside execute_tool
        // until the call is over.
        std::thread answerer([&] {
            std::unique_lock lock(mu_);
            // `done_` covers calls that never ask; without it the thread would wait on and the
            // join below would not return.
            cv_.wait(lock, [&] { return done_ || !asked_.empty(); });
            if (asked_.empty()) return;
            // The id is copied and the lock released before answering, so the observer can take
            // `mu_` if more events arrive meanwhile. Just the first request gets an answer, so a
            // call is expected to ask at most once.
            const std::string id = asked_.front().approval_id;
            lock.unlock();
            core::answer_approval(*fx_.core, id, answer);
        });
        Outcome o;
        o.out = execute_tool(fx_.core, ctx, model::ToolCall{"t1", name, input});
        {
            std::lock_guard lock(mu_);
            done_ = true;
            cv_.notify_all();
        }
        answerer.join();
        // Locked again only after the join, since the answering thread needs `mu_` to wake up and
        // finish.
        std::lock_guard lock(mu_);
        o.asked = asked_;
        return o;
    }

    // Starts from the default settings on each call, so the lists replace those of an earlier call
    // and do not add to them. A failed ASSERT leaves this helper but not the test that called it.
    void set_disabled(std::vector<std::string> groups, std::vector<std::string> enabled = {}) {
        auto cfg = core::default_settings();
        cfg.tools.disabled = std::move(groups);
        cfg.tools.enabled = std::move(enabled);
        ASSERT_TRUE(core::save_settings(*fx_.core, cfg));
    }

    test_support::RunFixture fx_;
    FakeBodies bodies_;
    fs::path wd_, attachment_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<core::ev::Approval> asked_;  // guarded by mu_
    bool done_ = false;                      // guarded by mu_
};

TEST_F(Executor, GroupsAndOrigin) {
    set_disabled({"shell", "web"});
    // Mode "auto" keeps ordinary approval questions out of the way, so the refusals below come
    // from the groups and the origin.
    auto ctx = context("auto");
    EXPECT_EQ(run(ctx, "shell", {{"command", "echo hi"}}).out.text,
              "The shell tools are turned off in Settings → Tools.");
    auto web = run(ctx, "web_fetch", {{"url", "https://example.org"}}).out;
    EXPECT_EQ(web.text, "The web tools are turned off in Settings → Tools.");
    EXPECT_TRUE(web.is_error);
    EXPECT_EQ(run(ctx, "computer_screenshot", json::object()).out.text,
              "The computer tools are turned off in Settings → Tools.");
    // The computer group is off here as well, yet the text is the one about the origin, so the
    // origin is checked before the group.
    auto scheduled = ctx;
    scheduled.origin = core::OriginKind::Schedule;
    EXPECT_EQ(run(scheduled, "computer_screenshot", json::object()).out.text,
              kComputerOriginRefused);
    EXPECT_TRUE(bodies_.taken().empty());

    // With its group on, a computer tool reaches its body, and a hosted tool the connector
    // that the higher layers install (stand-ins here that answer what they were given).
    set_disabled({}, {"computer"});
    // FakeBodies registers the core tools, and computer tools are not among them, so this one
    // needs a body of its own.
    register_tool_body("computer_screenshot", [](const json&, const CallContext&) {
        return model::tool_ok("computer_screenshot ran");
    });
    std::vector<std::string> hosted;
    ToolProviders p;
    p.computer_definitions = [] {
        return std::vector<store::JsonValue>{json{{"name", "computer_screenshot"}}};
    };
    p.connector_tool = [&hosted](const std::shared_ptr<core::Core>&, const core::ToolContext&,
                                 const std::string& name, const store::JsonValue&) {
        hosted.push_back(name);
        return model::tool_ok(name + " ran on the connector");
    };
    set_tool_providers(p);
    EXPECT_EQ(run(ctx, "computer_screenshot", json::object()).out.text, "computer_screenshot ran");
    // The group is on, but computer_key has neither a definition nor a body here. "computer" lacks
    // the underscore and so is no computer tool at all.
    EXPECT_EQ(run(ctx, "computer_key", json::object()).out.text, "Unknown tool computer_key");
    EXPECT_EQ(run(ctx, "computer", json::object()).out.text, "Unknown tool computer");
    EXPECT_EQ(run(ctx, "quorvane__search", json::object()).out.text,
              "quorvane__search ran on the connector");
    // The connector saw this one name, so the computer calls before it did not pass through there.
    EXPECT_EQ(hosted, std::vector<std::string>{"quorvane__search"});
    EXPECT_EQ(run(ctx, "mcp__fs__read", json::object()).out.text, "Unknown tool mcp__fs__read");
    // The connector callback refers to the local `hosted`, so the providers are reset before it
    // goes out of scope.
    reset_tool_providers();
}

TEST_F(Executor, PathArguments) {
    // In mode "auto" and without a working folder, so the argument checks alone decide the
    // outcome.
    auto no_wd = context("auto", false);
    // A blank path counts as none. For glob and list_dir a missing path means the working folder,
    // so the error is that none is open. For read_file a missing path is an error in itself, while
    // the relative "a.txt" fails for want of a folder to resolve it against. move_path needs both
    // of its ends.
    struct Case {
        const char* name;
        json input;
        const char* error;
    } cases[] = {
        {"glob", {{"pattern", "*"}}, "No working folder is open. Pass an absolute path."},
        {"list_dir", {{"path", "  "}}, "No working folder is open. Pass an absolute path."},
        {"read_file", {{"path", "a.txt"}}, "No working folder is open. Use an absolute path."},
        {"read_file", json::object(), "path is required"},
        {"move_path", {{"to", "/tmp/x"}}, "path is required"},
        {"move_path", {{"from", "/tmp/x"}, {"to", " "}}, "path is required"},
    };
    for (const auto& c : cases) {
        auto o = run(no_wd, c.name, c.input);
        EXPECT_EQ(o.out.text, c.error) << c.name << " " << c.input;
        EXPECT_TRUE(o.out.is_error);
    }
    // The checks come before the body, so none of the refused calls may have been recorded.
    EXPECT_TRUE(bodies_.taken().empty());
    // With a working folder, glob without a path searches it; the body reads its own arguments.
    auto o = run(context("auto"), "glob", {{"pattern", "*.txt"}});
    EXPECT_EQ(o.out.text, "glob ran");
    auto calls = bodies_.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, json({{"pattern", "*.txt"}}));
}

TEST_F(Executor, ShellApprovalFlow) {
    // Accepting edits does not extend to commands: in this mode the shell still asks.
    auto ctx = context("acceptEdits");
    auto denied = run(ctx, "shell", {{"command", "echo hi"}}, false);
    ASSERT_EQ(denied.asked.size(), 1u);
    EXPECT_EQ(denied.asked[0].tool, "shell");
    EXPECT_EQ(denied.asked[0].summary, "Run: echo hi");
    EXPECT_EQ(denied.out.text, kDeniedText);
    EXPECT_TRUE(denied.out.is_error);
    EXPECT_TRUE(bodies_.taken().empty());
    // The answered approval is gone: answering it again reaches nobody.
    EXPECT_FALSE(core::answer_approval(*fx_.core, denied.asked[0].approval_id, true));

    // The summary must tell the user that the command will go on in the background, and the flag
    // must still reach the body.
    auto approved = run(ctx, "shell", {{"command", "echo hi"}, {"background", true}}, true);
    ASSERT_EQ(approved.asked.size(), 1u);
    EXPECT_EQ(approved.asked[0].summary, "Run: echo hi (background)");
    EXPECT_EQ(approved.out.text, "shell ran");
    auto calls = bodies_.taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, json({{"command", "echo hi"}, {"background", true}}));

    // A blank command is asked about first, then refused.
    auto blank = run(ctx, "shell", {{"command", "  "}}, true);
    EXPECT_EQ(blank.asked.size(), 1u);
    EXPECT_EQ(blank.out.text, kCommandRequired);
    // Mode "auto" skips the question, so the refusal comes at once and the prepared answer is
    // never used.
    auto blank_auto = run(context("auto"), "shell", {{"command", "\t"}}, true);
    EXPECT_TRUE(blank_auto.asked.empty());
    EXPECT_EQ(blank_auto.out.text, kCommandRequired);

    // An unattended run has nobody to ask, so a call that needs approval is refused with a fixed
    // text and raises no request.
    auto unattended = ctx;
    unattended.approvals_allowed = false;
    auto u = run(unattended, "shell", {{"command", "echo hi"}});
    EXPECT_TRUE(u.asked.empty());
    EXPECT_EQ(u.out.text, core::kUnattendedApprovalText);

    // A mode changed while the run goes on applies from the next call.
    ASSERT_TRUE(fx_.core->permission_overrides.lock().value()->emplace("s1", "auto").second);
    auto overridden = run(ctx, "shell", {{"command", "echo hi"}});
    EXPECT_TRUE(overridden.asked.empty());
    EXPECT_EQ(overridden.out.text, "shell ran");
    // Even with "auto" in force a dangerous command is asked about, under a summary of its own. It
    // is denied here, so its body does not run.
    auto dangerous = run(ctx, "shell", {{"command", "rm -rf /"}}, false);
    ASSERT_EQ(dangerous.asked.size(), 1u);
    EXPECT_EQ(dangerous.asked[0].summary, "Potentially destructive command: rm -rf /");
}

TEST_F(Executor, InsideOutsideAndLinks) {
    const std::string from = (fx_.dir / "elsewhere" / "secret.txt").string();
    // Paths are judged by where they lead and shown as they were given. "link/secret.txt" resolves
    // to the folder beside the working folder and is asked about in "acceptEdits", and so is the
    // not yet existing "link/new.txt". An attachment may be read unasked even in mode "ask", but
    // writing to it is asked about even in "auto". A move with one end outside counts as a write
    // outside.
    struct Case {
        const char* mode;
        const char* name;
        json input;
        std::string asks;  // empty: runs without asking
    } cases[] = {
        {"acceptEdits", "read_file", {{"path", "inside.txt"}}, ""},
        {"ask", "read_file", {{"path", attachment_.string()}}, ""},
        {"acceptEdits",
         "read_file",
         {{"path", "link/secret.txt"}},
         "Read outside the working folder: link/secret.txt"},
        {"acceptEdits",
         "write_file",
         {{"path", "link/new.txt"}, {"content", "x"}},
         "Write outside the working folder: link/new.txt"},
        {"auto",
         "write_file",
         {{"path", attachment_.string()}, {"content", "x"}},
         "Write outside the working folder: " + attachment_.string()},
        {"acceptEdits",
         "move_path",
         {{"from", from}, {"to", "moved.txt"}},
         "Write outside the working folder: " + from + " → moved.txt"},
        {"acceptEdits", "move_path", {{"from", "inside.txt"}, {"to", "moved.txt"}}, ""},
        {"auto", "shell", {{"command", "ls"}}, ""},
        {"auto", "delete_path", {{"path", "inside.txt"}}, ""},
        {"acceptEdits",
         "delete_path",
         {{"path", "inside.txt"}},
         "Delete (cannot be undone): inside.txt"},
        {"auto",
         "read_file",
         {{"path", "/etc/hostname"}},
         "Read outside the working folder: /etc/hostname"},
        {"auto",
         "grep",
         {{"pattern", "x"}, {"path", "link"}},
         "Read outside the working folder: /x/ link"},
        {"auto", "memory", {{"action", "list"}}, ""},
    };
    for (const auto& c : cases) {
        // Denying by default lets one call check both sides: a case that should ask ends with the
        // denial text, and one that should not ask runs through.
        auto o = run(context(c.mode), c.name, c.input, false);
        if (c.asks.empty()) {
            EXPECT_TRUE(o.asked.empty()) << c.name << " " << c.input;
            EXPECT_FALSE(o.out.is_error) << c.name << " " << o.out.text;
        } else {
            // Exactly one request, so that a tool with two paths such as move_path asks once for
            // the pair.
            ASSERT_EQ(o.asked.size(), 1u) << c.name << " " << c.input;
            EXPECT_EQ(o.asked[0].summary, c.asks);
            EXPECT_EQ(o.asked[0].tool, c.name);
            EXPECT_EQ(o.out.text, kDeniedText);
        }
    }
    // Attachments are read without asking even without a working folder.
    auto no_wd = run(context("ask", false), "read_file", {{"path", attachment_.string()}});
    EXPECT_TRUE(no_wd.asked.empty());
    EXPECT_EQ(no_wd.out.text, "read_file ran");
}

TEST(ApprovalRisk, ToolModeOutside) {
    // The outside flag is passed in directly, so the rules are tested without any files. It makes
    // reads, edits and deletes ask even in "auto", but does not matter to web_fetch or
    // computer_click.
    struct Case {
        const char* tool;
        const char* mode;
        bool outside;
        const char* want;  // null: no question
    } cases[] = {
        {"read_file", "auto", true, "Read outside the working folder: S"},
        {"list_dir", "ask", false, nullptr},
        {"shell", "acceptEdits", false, "Run: S"},
        {"shell", "weird", false, "Run: S"},
        {"shell", "ask", false, "Run: S"},
        {"shell", "auto", false, nullptr},
        {"edit_file", "auto", true, "Write outside the working folder: S"},
        {"edit_file", "ask", false, "edit_file: S"},
        {"multi_edit", "acceptEdits", false, nullptr},
        {"delete_path", "auto", true, "Delete outside the working folder (cannot be undone): S"},
        {"delete_path", "auto", false, nullptr},
        {"delete_path", "ask", false, "Delete (cannot be undone): S"},
        {"image_generate", "ask", false, "Generate an image (uses credits or your API key): S"},
        {"image_generate", "acceptEdits", false, nullptr},
        {"schedule_create", "acceptEdits", false, "schedule_create: S"},
        {"schedule_delete", "ask", false, "schedule_delete: S"},
        {"schedule_delete", "auto", false, nullptr},
        {"schedule_list", "ask", false, nullptr},
        {"send_message", "ask", false, nullptr},
        {"memory", "ask", false, nullptr},
        {"web_fetch", "ask", true, nullptr},
        {"mcp__fs__write", "ask", false, "mcp__fs__write: S"},
        {"mcp__fs__write", "acceptEdits", false, nullptr},
        {"computer_click", "ask", true, nullptr},
    };
    // "S" is passed as the summary, so the expected texts show where it ends up. An unknown mode
    // such as "weird" still asks for the shell, so a mistyped mode does not switch the question
    // off.
    for (const auto& c : cases) {
        auto got = approval_risk(c.tool, json::object(), c.outside, c.mode, "S");
        if (c.want)
            EXPECT_EQ(got.value_or("<none>"), c.want) << c.tool << " " << c.mode;
        else
            EXPECT_EQ(got, std::nullopt) << c.tool << " " << c.mode;
    }
}

TEST(ToolImage, FiveMebibytesAtMost) {
    // The random part of the name keeps test programs that run at the same time out of each
    // other's folder.
    const fs::path dir = fs::temp_directory_path() / ("vantrel-img-" + util::uuid_v4());
    fs::create_directories(dir);
    // One file of exactly the limit and one a single byte larger, to pin the limit as inclusive.
    const fs::path exact = dir / "exact.png", over = dir / "over.png";
    std::ofstream(exact, std::ios::binary) << std::string(kMaxToolImageBytes, 'a');
    std::ofstream(over, std::ios::binary) << std::string(kMaxToolImageBytes + 1, 'a');
    auto ok = tool_image_base64({"image/png", exact.string()});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "image/png");
    // The whole content is compared, so an image at the limit must come through without being cut.
    EXPECT_EQ(ok->second, util::base64_encode(std::string(kMaxToolImageBytes, 'a')));
    // A file that is too large and one that does not exist both give an empty result, so callers
    // have one failure to handle.
    EXPECT_FALSE(tool_image_base64({"image/png", over.string()}));
    EXPECT_FALSE(tool_image_base64({"image/png", (dir / "missing.png").string()}));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel::tools

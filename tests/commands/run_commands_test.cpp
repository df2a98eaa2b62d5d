// The run commands through the dispatcher: run_send's checks in their order, the attachment
// records rebuilt from the files, and run_cancel / run_list / approval_answer answers.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/run_commands.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "run/run_registry.hpp"
#include "store/agents.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::commands;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The answer to one command, with value parsed from its JSON text: the result when ok is true, the
// error otherwise. The default, not ok with a null value, is also what run_call gives back when it
// times out.
struct RunOutcome {
    bool ok = false;
    json value;
};

// Turns the dispatcher's callback into a plain return value by blocking on a future for up to ten
// seconds. The callback shares ownership of the promise, so an answer that comes after the wait
// was given up still writes to a live object.
RunOutcome run_call(const core::CoreRef& core, std::string_view name, const json& args) {
    auto p = std::make_shared<std::promise<RunOutcome>>();
    auto f = p->get_future();
    invoke_dispatch(core, name, args.dump(), [p](bool ok, std::string j) {
        p->set_value({ok, json::parse(j)});
    });
    // ADD_FAILURE marks the test as failed without ending it. A fatal ASSERT would not compile in
    // a function that returns a value, so the caller goes on with the empty outcome.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " never answered";
        return {};
    }
    return f.get();
}

// Builds the whole error object, null details included, since the tests compare it with the answer
// for full equality. A missing or additional key fails them just as a wrong message does.
json error_answer(std::string code, std::string message, int status) {
    return {{"code", code}, {"details", nullptr}, {"message", message}, {"status", status}};
}

// Each test gets its own in-memory database and its own folder in the temp directory, so rows and
// files do not carry over to the next one.
class RunCommands : public testing::Test {
  protected:
    RunCommands() {
        fs::create_directories(attachments);
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(":memory:"));
        parts.data_dir = dir;
        core = core::make_core(std::move(parts));
    }
    // The core is let go before its data folder is deleted. The error_code form of remove_all
    // reports a failure without throwing, because an exception leaving a destructor would end the
    // test program.
    ~RunCommands() override {
        core.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A stored copy inside the attachments folder.
    json stored(const std::string& name, const std::string& bytes = "x") {
        fs::create_directories(attachments / name);
        auto path = attachments / name / name;
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the record is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return {{"name", name}, {"path", path.string()}, {"size", 1}, {"image", nullptr}};
    }

    // Must stay above attachments, whose initializer reads dir: members are initialized in the
    // order they are declared.
    fs::path dir = fs::temp_directory_path() / ("vantrel-runcmd-" + util::uuid_v4());
    fs::path attachments = dir / "workspace" / "attachments";
    core::CoreRef core;
};

TEST_F(RunCommands, SendChecksInOrder) {
    json ten = json::array();
    // These files all exist, so a refusal further down comes from the count or from the entry a
    // case adds, not from one of these.
    for (int i = 0; i < 10; ++i) ten.push_back(stored("f" + std::to_string(i) + ".txt"));
    json eleven = ten;
    eleven.push_back(stored("extra.txt"));
    auto outside = dir / "mine.txt";
    std::ofstream(outside) << "mine";
    // The record is made while the file exists and the file is deleted afterwards, which leaves a
    // well-formed record whose path leads to nothing.
    json gone = stored("notes.txt");
    fs::remove(gone["path"].get<std::string>());
    json bad_link = {{"name", "x"},
                     {"path", (attachments / ".." / "mine.txt").string()},
                     {"size", 1},
                     {"image", nullptr}};
    // This path exists inside the attachments folder, but it is the folder that stored() made
    // around f0.txt. Being present there is not enough: it has to be a file.
    json folder = {{"name", "f0.txt"},
                   {"path", (attachments / "f0.txt").string()},
                   {"size", 0},
                   {"image", nullptr}};

    const json missing_notes = error_answer(
        "ATTACHMENT_MISSING", "notes.txt is no longer available. Attach it again.", 400);
    // No session s1 is stored, and that makes no difference to these refusals. In the deleted-copy
    // case the bad entry stands between two good ones, and the message names it by the name in its
    // record, notes.txt.
    struct Case {
        const char* what;
        json args;
        json rejection;  // null: accepted
    } cases[] = {
        {"empty", {{"prompt", " \n "}}, error_answer("VALIDATION_ERROR", "Message is empty", 400)},
        {"null lists are none",
         {{"prompt", ""}, {"agents", nullptr}, {"attachments", nullptr}},
         error_answer("VALIDATION_ERROR", "Message is empty", 400)},
        {"eleven",
         {{"prompt", "x"}, {"attachments", eleven}},
         error_answer("TOO_MANY_ATTACHMENTS", "Attach up to 10 files at a time", 400)},
        {"deleted copy after a good one",
         {{"prompt", "x"}, {"attachments", {ten[0], gone, eleven[10]}}},
         missing_notes},
        {"a file elsewhere",
         {{"prompt", "x"},
          {"attachments",
           {{{"name", "mine.txt"}, {"path", outside.string()}, {"size", 4}, {"image", nullptr}}}}},
         error_answer("ATTACHMENT_MISSING", "mine.txt is no longer available. Attach it again.",
                      400)},
        {"dot-dot",
         {{"prompt", "x"}, {"attachments", {bad_link}}},
         error_answer("ATTACHMENT_MISSING", "x is no longer available. Attach it again.", 400)},
        {"a folder",
         {{"prompt", "x"}, {"attachments", {folder}}},
         error_answer("ATTACHMENT_MISSING", "f0.txt is no longer available. Attach it again.",
                      400)},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["sessionId"] = "s1";
        auto out = run_call(core, "run_send", args);
        EXPECT_FALSE(out.ok) << c.what;
        EXPECT_EQ(out.value, c.rejection) << c.what;
    }

    // Busy comes first, before any attachment is looked at.
    ASSERT_TRUE(run::claim_session(*core, "s1"));
    // Eleven attachments are refused on their own in the table above, so a 409 here shows that the
    // claim is tested before the count.
    auto busy =
        run_call(core, "run_send", {{"sessionId", "s1"}, {"prompt", ""}, {"attachments", eleven}});
    EXPECT_EQ(busy.value, error_answer("BUSY", "This session is already running", 409));
}

// What run_send acknowledges is stored by the time it answers, whatever the run does next:
// the trimmed message, first in the session, with the session's new title and time (the
// run it started may already have stored its own message beside it). A run that cannot
// start (its session is gone) has let go of the session by then.
TEST_F(RunCommands, TheMessageIsStoredWhenTheSendAnswers) {
    store::Agent agent;
    agent.id = "a1";
    agent.name = "Ann";
    agent.color = "teal";  // no engines: the run ends at its first agent
    ASSERT_TRUE(store::insert_agent(*core, agent));
    store::Session session;
    session.id = "s1";
    session.title = "New session";
    session.agent_id = "a1";
    // The low starting time lets the later check for updated_at above 1 tell that the send has
    // moved it.
    session.created_at = session.updated_at = 1;
    ASSERT_TRUE(store::insert_session(*core, session));

    // What the store and the registry hold at the moment of the answer, read inside the callback.
    // Reading after the dispatcher returned would give the background run time to change them.
    struct AtAnswer {
        bool ok = false;
        std::vector<store::Message> messages;
        std::optional<store::Session> session;
        std::vector<std::string> running;
    };
    // The callback writes to seen by reference, so this helper relies on run_send answering before
    // invoke_dispatch returns. An empty result means that no answer came in that time, and the
    // ASSERT_TRUE after each call stops the test there.
    auto send = [&](const json& args) {
        std::optional<AtAnswer> seen;
        invoke_dispatch(core, "run_send", args.dump(), [&](bool ok, std::string) {
            AtAnswer a;
            a.ok = ok;
            // A failed load turns into an empty list, and for the session into none, so it shows
            // up as a failed check in the test.
            a.messages =
                store::load_session_messages(*core, "s1").value_or(std::vector<store::Message>{});
            a.session = store::load_session(*core, "s1").value_or(std::nullopt);
            a.running = run::running_session_ids(*core);
            seen = std::move(a);
        });
        return seen;
    };
    // The outer spaces and the newline must be trimmed: both the stored content and the session
    // title have to come out as "plan the trip".
    auto sent = send({{"sessionId", "s1"}, {"prompt", "  plan the trip \n"}});
    ASSERT_TRUE(sent) << "run_send answers before the dispatcher returns";
    EXPECT_TRUE(sent->ok);
    ASSERT_FALSE(sent->messages.empty());
    EXPECT_EQ(sent->messages[0].role, "user");
    EXPECT_EQ(sent->messages[0].content, "plan the trip");
    ASSERT_TRUE(sent->session);
    EXPECT_EQ(sent->session->title, "plan the trip");
    EXPECT_GT(sent->session->updated_at, 1);
    // The run can go on after the answer, so the registry is polled until s1 is let go. The last
    // check of this test expects no running session at all, and a leftover s1 would fail it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!run::running_session_ids(*core).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_TRUE(run::running_session_ids(*core).empty()) << "the run never ended";

    // This id has no stored session, yet the answer is still ok: run_send does not report the
    // missing session to its caller.
    auto gone = send({{"sessionId", "gone"}, {"prompt", "hello"}});
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->ok);
    EXPECT_TRUE(gone->running.empty());
}

// Arguments that do not fit the record's shape are answered with a plain string, not with the
// object of code, message and status. The list here holds one object with a name and nothing else,
// and the comparison covers just the start of the text.
TEST_F(RunCommands, AttachmentArgumentShape) {
    auto out = run_call(core, "run_send",
                        {{"sessionId", "s1"}, {"prompt", "x"}, {"attachments", {{{"name", "a"}}}}});
    EXPECT_FALSE(out.ok);
    ASSERT_TRUE(out.value.is_string());
    EXPECT_TRUE(out.value.get<std::string>().starts_with(
        "invalid args `attachments` for command `run_send`: invalid value"))
        << out.value;
}

// The claimed sizes, 1 and 0, must be replaced by the real byte counts, 5 and 4. The image type is
// worked out anew as well: shot.png gains image/png although its bytes are plain digits, and the
// PDF loses the type it claimed.
TEST_F(RunCommands, RecordsAreRebuiltFromTheFiles) {
    json png = stored("shot.png", "12345");
    png["size"] = 1;
    json pdf = stored("doc.pdf", "pdf!");
    pdf["size"] = 0;
    pdf["image"] = "image/png";
    pdf["name"] = "doc?.pdf";
    std::vector<store::Attachment> given = {*store::read_attachment(png),
                                            *store::read_attachment(pdf)};
    // The check is called directly, so no run is started. A blank prompt is accepted because
    // attachments are given; without them it is refused as an empty message.
    auto rebuilt = check_run_send(*core, "s1", "  ", given);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    ASSERT_EQ(rebuilt->size(), 2u);
    EXPECT_EQ((*rebuilt)[0].size, 5u);
    EXPECT_EQ((*rebuilt)[0].image, "image/png");
    EXPECT_EQ((*rebuilt)[1].size, 4u);
    EXPECT_EQ((*rebuilt)[1].image, std::nullopt);
    // The expected name is computed with sanitize_file_name itself, so this tests that the
    // function is applied, not what it produces. The path is kept as given and still leads to the
    // stored file.
    EXPECT_EQ((*rebuilt)[1].name, store::sanitize_file_name("doc?.pdf"));
    EXPECT_EQ((*rebuilt)[1].path, pdf["path"]);
}

TEST_F(RunCommands, CancelListAndApprovals) {
    // With nothing running, run_cancel answers false rather than an error object.
    EXPECT_EQ(run_call(core, "run_cancel", {{"sessionId", "s1"}}).value, false);
    EXPECT_EQ(run_call(core, "run_list", json::object()).value, json::array());
    // The claim alone is enough for run_cancel and run_list to see s1 as running, so this test
    // needs no agent, engine or stored session.
    auto token = run::claim_session(*core, "s1");
    ASSERT_TRUE(token);
    EXPECT_EQ(run_call(core, "run_cancel", {{"sessionId", "s1"}}).value, true);
    EXPECT_TRUE(token->cancelled());
    // Cancelling sets the token's flag and leaves the claim in place, so s1 is still listed.
    EXPECT_EQ(run_call(core, "run_list", json::object()).value, json::array({"s1"}));
    EXPECT_EQ(
        run_call(core, "approval_answer", {{"approvalId", "nobody"}, {"approved", true}}).value,
        false);
}

TEST_F(RunCommands, AttachmentsAddAndPaste) {
    // The source lies outside the attachments folder, where run_send would refuse it. The added
    // record passes check_run_send below, so its path must lead to a copy inside that folder.
    auto src = dir / "report.txt";
    std::ofstream(src) << "hello";
    auto added = run_call(core, "attachments_add", {{"paths", {src.string()}}});
    ASSERT_TRUE(added.ok) << added.value;
    ASSERT_EQ(added.value.size(), 1u);
    EXPECT_EQ(added.value[0]["name"], "report.txt");
    EXPECT_EQ(added.value[0]["size"], 5);
    auto pasted = run_call(core, "attachments_paste", {{"name", "p.png"}, {"data", "aGk="}});
    ASSERT_TRUE(pasted.ok) << pasted.value;
    EXPECT_EQ(pasted.value["image"], "image/png");
    // Both answers are accepted by run_send as they come.
    auto rebuilt = check_run_send(
        *core, "s1", "",
        {*store::read_attachment(added.value[0]), *store::read_attachment(pasted.value)});
    EXPECT_TRUE(rebuilt) << rebuilt.error().message;
    // The name is the one accepted above, so the refusal comes from the data.
    auto refused =
        run_call(core, "attachments_paste", {{"name", "p.png"}, {"data", "not base64!"}});
    EXPECT_FALSE(refused.ok);
}

}  // namespace

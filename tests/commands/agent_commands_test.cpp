// Agent, agent-document and CLI-account commands through the dispatcher, in process.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "commands/agent_commands.hpp"
#include "commands/agent_input.hpp"
#include "commands/dispatch.hpp"
#include "core/cli_accounts.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/settings.hpp"
#include "platform/opener.hpp"
#include "store/agents.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::commands;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The defaults, not ok and a null value, are also what a call that timed out returns, so they must
// stay distinct from a successful answer.
struct AgentOutcome {
    bool ok = false;
    json value;
};

// Builds the whole error object, with a null "details", because the tests compare with == and an
// extra, missing or changed key in an answer would then fail them.
json agent_error(const std::string& code, const std::string& message, int status) {
    return {{"code", code}, {"details", nullptr}, {"message", message}, {"status", status}};
}

// Each test gets a new fixture object, and with it an empty in-memory database and its own
// temporary folder, so sort numbers start at 0 and no test sees another's agents or files.
class AgentCommands : public testing::Test {
  protected:
    AgentCommands() {
        bind_agent_commands();  // other tests put stand-in bodies on some of these names
        fs::create_directories(dir);
        core::CoreParts parts;
        parts.db = std::move(*core::open_database(":memory:"));
        parts.data_dir = dir;
        core = core::make_core(std::move(parts));
    }
    ~AgentCommands() override {
        // The core is released before its data folder is deleted, so that the fixture no longer
        // holds it while the files go away.
        core.reset();
        // With an error_code, remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Turns the callback answer of invoke_dispatch into a plain return value. Arguments go in as
    // JSON text and the answer is parsed back, so a test goes through the same text form as a real
    // caller.
    AgentOutcome call(std::string_view name, const json& args) {
        // The callback shares ownership of the promise. If the wait below gives up after ten
        // seconds, an answer that comes later still finds a live promise to set.
        auto p = std::make_shared<std::promise<AgentOutcome>>();
        auto f = p->get_future();
        invoke_dispatch(core, name, args.dump(), [p](bool ok, std::string j) {
            p->set_value({ok, json::parse(j)});
        });
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << name << " never answered";
            return {};
        }
        return f.get();
    }
    // For commands that are expected to succeed. It uses EXPECT rather than ASSERT because it has
    // to return a value, so after a failure the caller goes on with the error object.
    json ok(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << " " << args.dump() << " -> " << r.value.dump();
        return r.value;
    }
    // A null id creates an agent, and an id changes the agent that has it.
    json save(const json& input, const json& id = nullptr) {
        return ok("agent_save", {{"id", id}, {"input", input}});
    }
    // The smallest input that agent_save accepts: a name and at least one engine. The braces
    // around a single string make a JSON array of one, not a bare string.
    static json input(const std::string& name, json priority = {"claude-code"}) {
        return {{"name", name}, {"priority", std::move(priority)}};
    }
    void exec(const std::string& sql) {
        auto db = *core->lock_db();
        (**db).exec(sql);
    }
    std::string query(const std::string& sql) {
        auto db = *core->lock_db();
        SQLite::Statement q(**db, sql);
        return q.executeStep() ? q.getColumn(0).getString() : "<none>";
    }
    // Writes a source document under dir/src, outside any agent's folders. Calling it again with
    // the same name overwrites the file, and the stream is closed on return, so callers find the
    // full size on disk.
    fs::path file(const std::string& name, std::size_t bytes = 1) {
        fs::create_directories(dir / "src");
        auto path = dir / "src" / name;
        std::ofstream out(path, std::ios::binary);
        out << std::string(bytes, 'x');
        return path;
    }
    fs::path knowledge(const std::string& id) {
        return store::agent_knowledge_dir(core->workspace, id);
    }
    // Keeps the order of the answer, so comparing the result also checks how the command sorts.
    static std::vector<std::string> names(const json& docs) {
        std::vector<std::string> out;
        for (const auto& d : docs) out.push_back(d["name"]);
        return out;
    }

    // The random part keeps test processes that run at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("vantrel-agentcmd-" + util::uuid_v4());
    core::CoreRef core;
};

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST_F(AgentCommands, SaveChecksAndNormalisesInput) {
    save(input("seed"));  // so that colours below follow sort 1
    const std::string file_path = file("plain.txt").string();
    // One save and its expected result. With an error in "rejected" the whole answer must equal
    // it; otherwise "key" names the one answer field that must equal "stored".
    struct Case {
        std::string label;
        json input;
        std::optional<json> rejected;  // the error, or accepted
        std::string key;
        json stored;
    };
    // The lengths sit right at the limits. Forty three-byte characters are 120 bytes and still
    // pass, so names are counted in characters. A description of 299 letters and two spaces counts
    // 301 and is refused although it would trim to 299, while 1 + 298 + 1 = 300 passes and is
    // stored as 298. In the array form the fields are told apart by position alone.
    const std::vector<Case> cases = {
        {"trimmed name", input("  Coder  "), {}, "name", "Coder"},
        {"41 characters", input(repeated("a", 41)),
         agent_error("VALIDATION_ERROR", "Name must be 1 to 40 characters", 400), "", nullptr},
        {"blank name", input("   "),
         agent_error("VALIDATION_ERROR", "Name must be 1 to 40 characters", 400), "", nullptr},
        {"40 three-byte characters",
         input(repeated("\xE6\x97\xA5", 40)),
         {},
         "name",
         repeated("\xE6\x97\xA5", 40)},
        {"unknown and repeated engines dropped",
         input("p", {"codex", "nope", "codex", "claude-code"}),
         {},
         "priority",
         {"codex", "claude-code"}},
        {"only unknown engines", input("p", {"nope", "nix"}),
         agent_error("VALIDATION_ERROR", "Add at least one engine", 400), "", nullptr},
        {"15 known engines keep 12",
         input("p",
               {"claude-code", "codex", "opencode", "quorvane", "anthropic", "openai", "openrouter",
                "ollama", "lmstudio", "zai", "deepseek", "gemini", "groq", "mistral", "xai"}),
         {},
         "priority",
         {"claude-code", "codex", "opencode", "quorvane", "anthropic", "openai", "openrouter",
          "ollama", "lmstudio", "zai", "deepseek", "gemini"}},
        {"description counted before trimming",
         {{"name", "d"}, {"priority", {"codex"}}, {"description", repeated("d", 299) + "  "}},
         agent_error("VALIDATION_ERROR", "Description or instructions are too long", 400),
         "",
         nullptr},
        {"description stored trimmed",
         {{"name", "d"}, {"priority", {"codex"}}, {"description", " " + repeated("d", 298) + " "}},
         {},
         "description",
         repeated("d", 298)},
        {"a new agent asks for edits", input("m"), {}, "permissionMode", "acceptEdits"},
        {"a file as workdir",
         {{"name", "w"}, {"priority", {"codex"}}, {"workdir", file_path}},
         agent_error("VALIDATION_ERROR", "That folder does not exist", 400),
         "",
         nullptr},
        {"blank workdir is none",
         {{"name", "w"}, {"priority", {"codex"}}, {"workdir", "   "}},
         {},
         "workdir",
         nullptr},
        {"a colour outside the palette",
         {{"name", "c"}, {"priority", {"codex"}}, {"color", "pink"}},
         {},
         "color",
         nullptr},  // checked by position below
        {"the array form",
         json::array({"arr", "", "", "sky", {"codex"}, "ask", nullptr}),
         {},
         "permissionMode",
         "ask"},
    };
    for (const auto& c : cases) {
        // The "id" key is left out altogether here, which creates an agent just as a null id does.
        auto r = call("agent_save", {{"input", c.input}});
        if (c.rejected) {
            EXPECT_FALSE(r.ok) << c.label;
            EXPECT_EQ(r.value, *c.rejected) << c.label;
            continue;
        }
        // This must stop the test: an error answer has no "id" or "sort" for the lines below to
        // read.
        ASSERT_TRUE(r.ok) << c.label << ": " << r.value.dump();
        if (c.key == "color") {
            // The unknown colour is replaced by the one for the agent's position. The seed has
            // sort 0 and seven accepted cases come before this one, so it gets sort 8, and 8 % 8 =
            // 0 wraps round to the first colour.
            EXPECT_EQ(r.value["color"],
                      std::string(kAgentColors[r.value["sort"].get<std::size_t>() % 8]))
                << c.label;
        } else {
            EXPECT_EQ(r.value[c.key], c.stored) << c.label;
        }
        // The star unwraps the result of the load; what remains may still be empty when no such
        // agent exists, and the ASSERT checks that.
        auto stored = *store::load_agent(*core, r.value["id"].get<std::string>());
        ASSERT_TRUE(stored) << c.label;
        // Compares the complete answer with the agent read back from the store, so a field that is
        // answered but not saved, or saved differently, fails here even when the case names
        // another key.
        EXPECT_EQ(json::parse(store::write_agent(*stored).dump()), r.value) << c.label;
    }
}

TEST_F(AgentCommands, NewAgentsTakeThePaletteAndFolders) {
    std::vector<std::string> colors;
    // Four saves without a colour take sorts 0 to 3 and so the first four palette entries in
    // order.
    for (const char* name : {"a", "b", "c", "d"}) {
        auto a = save(input(name));
        colors.push_back(a["color"]);
        const std::string id = a["id"];
        EXPECT_TRUE(fs::is_directory(core->workspace / "agents" / id / "knowledge"));
        EXPECT_TRUE(fs::is_directory(core->workspace / "agents" / id / "files"));
    }
    EXPECT_EQ(colors, (std::vector<std::string>{"indigo", "teal", "rose", "amber"}));

    // A change keeps id, sort and creation time; a null mode keeps the mode.
    auto first = ok("agents_list", json::object())[0];
    // This save sets the mode to "ask" so that the next one, with a null mode, has a value other
    // than the default to keep. A change that fell back to "acceptEdits" would show.
    auto changed =
        save({{"name", "A2"}, {"priority", {"codex"}}, {"permissionMode", "ask"}}, first["id"]);
    changed =
        save({{"name", "A3"}, {"priority", {"codex"}}, {"permissionMode", nullptr}}, first["id"]);
    EXPECT_EQ(changed["id"], first["id"]);
    EXPECT_EQ(changed["sort"], 0);
    EXPECT_EQ(changed["createdAt"], first["createdAt"]);
    EXPECT_EQ(changed["permissionMode"], "ask");
    // Sorts 0 to 3 are taken, so the next free position is 4 and the colour comes from palette
    // entry 4, even though the agent itself stays at sort 0.
    EXPECT_EQ(changed["color"], "violet");  // no colour given: the next free position's
    EXPECT_EQ(call("agent_save", {{"id", "nope"}, {"input", input("x")}}).value,
              agent_error("NOT_FOUND", "Agent not found", 404));

    // Fifty agents: a new one is refused, a change still passes.
    for (int i = 4; i < 50; ++i) {
        // Inserted straight through the store, without the command. The loop adds sorts 4 to 49 to
        // the four agents already there, which makes exactly 50.
        store::Agent a;
        a.id = "agent-" + std::to_string(i);
        a.name = a.id;
        a.priority = {"codex"};
        a.sort = i;
        ASSERT_TRUE(store::insert_agent(*core, a));
    }
    EXPECT_EQ(call("agent_save", {{"input", input("51st")}}).value,
              agent_error("VALIDATION_ERROR", "Up to 50 agents", 400));
    // The limit applies to creation only; otherwise a full list could no longer be edited.
    EXPECT_TRUE(call("agent_save", {{"id", "agent-4"}, {"input", input("kept")}}).ok);
}

TEST_F(AgentCommands, ArgumentsOfTheWrongShapeAreRefused) {
    // In turn: no priority, no name, a name that is a number, and an input that is neither an
    // object nor an array.
    for (const json& bad : {json{{"name", "x"}}, json{{"priority", {"codex"}}},
                            json{{"name", 7}, {"priority", {"codex"}}}, json("x")}) {
        auto r = call("agent_save", {{"input", bad}});
        EXPECT_FALSE(r.ok) << bad.dump();
        // Input that cannot be decoded is answered with a plain string, unlike the validation
        // errors, which are objects with a code and a status.
        EXPECT_TRUE(r.value.is_string()) << r.value.dump();
    }
    EXPECT_EQ(query("SELECT COUNT(*) FROM agents"), "0");
}

TEST_F(AgentCommands, FirstAgentAdoptsOrphansOrNothingIsStored) {
    // Two kinds of orphan: s1 has no agent at all, and s2 names an agent that does not exist. The
    // first agent saved must take over both.
    exec(
        "INSERT INTO sessions(id, title, engine, created_at, updated_at, agent_id) VALUES "
        "('s1', 't', 'codex', 1, 1, NULL), ('s2', 't', 'codex', 1, 1, 'gone')");
    auto a = save(input("first"));
    EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE agent_id = '" +
                    a["id"].get<std::string>() + "'"),
              "2");

    // The adoption fails after the insert: neither the agent nor any adoption stays.
    exec("DELETE FROM agents; UPDATE sessions SET agent_id = NULL; DROP TABLE schedules");
    // The agents table was emptied first because only a save into an empty list adopts orphans.
    // Without the schedules table that step fails, and the insert made before it has to be rolled
    // back too.
    auto r = call("agent_save", {{"input", input("second")}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "INTERNAL");
    EXPECT_EQ(query("SELECT COUNT(*) FROM agents"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE agent_id IS NULL"), "2");
}

TEST_F(AgentCommands, DeleteAndReorder) {
    auto only = save(input("only"));
    // With a single agent left, the rule to keep one is checked before the id is looked up, so
    // even an unknown id gets this error. The same id gives NOT_FOUND below, once there are three
    // agents.
    EXPECT_EQ(call("agent_delete", {{"id", "nope"}}).value,
              agent_error("VALIDATION_ERROR", "Keep at least one agent", 400));
    auto b = save(input("b"));
    auto c = save(input("c"));
    exec(
        "INSERT INTO sessions(id, title, engine, created_at, updated_at, agent_id) VALUES "
        "('s1', 't', 'codex', 1, 1, '" +
        only["id"].get<std::string>() + "')");
    EXPECT_EQ(call("agent_delete", {{"id", "nope"}}).value,
              agent_error("NOT_FOUND", "Agent not found", 404));
    EXPECT_TRUE(ok("agent_delete", {{"id", only["id"]}}).is_null());
    // The sessions of a deleted agent move to the first one that remains: b has sort 1 and c has
    // sort 2, so b gets s1.
    EXPECT_EQ(query("SELECT agent_id FROM sessions WHERE id = 's1'"), b["id"].get<std::string>());

    // a, b, c, d with sorts 0..3: ["c", "a"] gives c 0 and a 1, b and d keep theirs.
    exec("DELETE FROM agents");
    std::vector<std::string> ids;
    for (const char* name : {"a", "b", "c", "d"}) ids.push_back(save(input(name))["id"]);
    // The list names c twice and holds an unknown id. Only the first mention of c counts, and
    // neither the repeat nor "ghost" uses up a position.
    auto list = ok("agent_reorder", {{"ids", {ids[2], ids[0], ids[2], "ghost"}}});
    std::map<std::string, std::int64_t> got;
    for (const auto& a : list) got[a["name"]] = a["sort"];
    // c and a take 0 and 1 from their places in the list, while b keeps 1 and d keeps 3. A reorder
    // with a partial list can therefore leave two agents with the same sort.
    EXPECT_EQ(got, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 1}, {"c", 0}, {"d", 3}}));
    // Only the two ends of the list are checked, because a and b tie at sort 1.
    EXPECT_EQ(list[0]["name"], "c");
    EXPECT_EQ(list[3]["name"], "d");
}

TEST_F(AgentCommands, DocumentsAddNamesAndLimits) {
    const std::string id = save(input("docs"))["id"];
    // Returns the outcome as it is, since the answer is either the number of documents added or an
    // error object, and the tests below need both.
    auto add = [&](const std::vector<fs::path>& paths) {
        json list = json::array();
        for (const auto& p : paths) list.push_back(p.string());
        return call("agent_docs_add", {{"id", id}, {"paths", list}});
    };
    const auto notes = file("notes.txt");
    const auto env = file(".env");
    // The same file added three times is kept three times, as "notes.txt", "notes (2).txt" and
    // "notes (3).txt".
    for (int i = 0; i < 3; ++i) EXPECT_EQ(add({notes}).value, 1);
    // The leading dot of ".env" does not start an extension, so the number goes at the end: ".env
    // (2)".
    for (int i = 0; i < 2; ++i) EXPECT_EQ(add({env}).value, 1);
    EXPECT_EQ(add({dir / "src", file("plan.final.pdf")}).value, 1);  // the folder is skipped
    // Only the last dot starts the extension, so the second copy becomes "plan.final (2).pdf" and
    // not "plan (2).final.pdf".
    EXPECT_EQ(add({file("plan.final.pdf")}).value, 1);
    // Links are followed: one to a file adds the file under the link's name, one to a folder
    // is skipped as the folder is.
    fs::create_symlink(notes, dir / "linked-notes.txt");
    fs::create_symlink(dir / "src", dir / "src-link");
    EXPECT_EQ(add({dir / "linked-notes.txt", dir / "src-link"}).value, 1);
    // The content was copied, not the link, so the document does not depend on the original
    // staying in place.
    EXPECT_FALSE(fs::is_symlink(knowledge(id) / "linked-notes.txt"));
    auto docs = ok("agent_docs", {{"id", id}});
    // The names come back in byte order: a space sorts before a dot, which puts "notes (2).txt"
    // ahead of "notes.txt".
    EXPECT_EQ(names(docs["knowledge"]),
              (std::vector<std::string>{".env", ".env (2)", "linked-notes.txt", "notes (2).txt",
                                        "notes (3).txt", "notes.txt", "plan.final (2).pdf",
                                        "plan.final.pdf"}));
    EXPECT_EQ(docs["knowledgeDir"], knowledge(id).string());
    EXPECT_EQ(docs["files"], json::array());

    // A file of exactly the limit is accepted, and one byte more is refused.
    EXPECT_EQ(add({file("big", kMaxAgentDocBytes)}).value, 1);
    EXPECT_EQ(add({file("bigger", kMaxAgentDocBytes + 1)}).value,
              agent_error("VALIDATION_ERROR", "Each document can be up to 20 MB", 400));
    EXPECT_FALSE(fs::exists(knowledge(id) / "bigger"));
    EXPECT_EQ(add({dir / "missing"}).value,
              agent_error("VALIDATION_ERROR", "Cannot read " + (dir / "missing").string(), 400));

    // 99 present, three paths: one is copied, then the limit.
    for (const auto& e : fs::directory_iterator(knowledge(id))) fs::remove(e.path());
    // Each temporary stream creates an empty file and closes it at once; only the number of files
    // matters here.
    for (int i = 0; i < 99; ++i) std::ofstream(knowledge(id) / ("d" + std::to_string(i)));
    EXPECT_EQ(add({file("one"), file("two"), file("three")}).value,
              agent_error("VALIDATION_ERROR", "Up to 100 documents per agent", 400));
    // An add that fails half way keeps what it has already copied. The limit is checked for each
    // file in turn, so "one" becomes the 100th document and "two" is refused.
    EXPECT_TRUE(fs::exists(knowledge(id) / "one"));
    EXPECT_FALSE(fs::exists(knowledge(id) / "two"));
    // The agent is checked even when there is nothing to copy, so an empty list does not count as
    // success for an unknown id.
    EXPECT_EQ(call("agent_docs_add", {{"id", "nope"}, {"paths", json::array()}}).value,
              agent_error("NOT_FOUND", "Agent not found", 404));
}

TEST_F(AgentCommands, FreeNameNeverReplacesAFile) {
    fs::create_directories(dir / "k");
    std::ofstream(dir / "k" / "a.txt") << "old";
    std::ofstream(dir / "k" / "a (2).txt") << "old 2";
    // Both "a.txt" and "a (2).txt" are taken, so the search goes on to 3. The path returned is the
    // name really used, which callers cannot work out beforehand.
    auto target = copy_to_free_name(file("a.txt", 3), dir / "k", "a.txt");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->filename(), "a (3).txt");
    std::ifstream in(dir / "k" / "a (2).txt");
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "old 2");
}

// A copy is whole or absent: one cut short by a failed read leaves nothing in the folder,
// with an unnamed copy or a named partial one, and a partial copy an earlier crash left is
// never listed and is removed by the next add.
TEST_F(AgentCommands, ADocumentIsWholeOrAbsent) {
    const std::string id = save(input("docs"))["id"];
    const fs::path k = knowledge(id);
    fs::create_directories(k);
    const fs::path unreadable = dir / "src";  // opens, and every read of it fails
    fs::create_directories(unreadable);
    // Runs the same checks for both ways of copying, as each has its own means of leaving nothing
    // behind after a failure.
    for (bool unnamed : {true, false}) {
        auto copied = copy_to_free_name(unreadable, k, "notes.txt", unnamed);
        ASSERT_FALSE(copied) << unnamed;
        EXPECT_EQ(copied.error().message, "Is a directory");
        // Looks at the folder itself rather than at agent_docs, because the listing leaves partial
        // copies out and would hide a leftover.
        EXPECT_TRUE(fs::is_empty(k)) << unnamed;
        // The name must still be free after the failed copy, and the result must have all 3000
        // bytes.
        auto whole = copy_to_free_name(file("notes.txt", 3000), k, "notes.txt", unnamed);
        ASSERT_TRUE(whole) << whole.error().message;
        EXPECT_EQ(fs::file_size(*whole), 3000u);
        // The second round expects an empty folder again, so the good copy has to go.
        fs::remove(*whole);
    }

    // Plays the part of a crash by writing a file whose name starts with the prefix that marks
    // partial copies.
    const fs::path left = k / (std::string(store::kPartialDocPrefix) + "0123456789abcdef");
    std::ofstream(left) << "half a document";
    std::ofstream(k / ".env") << "KEY=1";
    // ".env" must stay in the list: partial copies are recognised by their prefix, and other files
    // that start with a dot are ordinary documents.
    EXPECT_EQ(names(ok("agent_docs", {{"id", id}})["knowledge"]), std::vector<std::string>{".env"});
    EXPECT_EQ(ok("agent_docs_add", {{"id", id}, {"paths", {file("plan.md").string()}}}), 1);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(names(ok("agent_docs", {{"id", id}})["knowledge"]),
              (std::vector<std::string>{".env", "plan.md"}));
}

// The adds of one agent run one at a time in the order they came, so the limit holds
// however many arrive at once; a delete of the agent sent meanwhile answers after them.
TEST_F(AgentCommands, AddsOfOneAgentKeepTheLimitAndADeleteComesAfterThem) {
    // A second agent is needed because the last one cannot be deleted, and the delete below has to
    // succeed.
    save(input("other"));
    const std::string id = save(input("docs"))["id"];
    const fs::path k = knowledge(id);
    fs::create_directories(k);
    // Leaves room for five documents. Each add brings ten, so the first copies five and hits the
    // limit, and the other nineteen find the folder full. All twenty therefore answer with the
    // same error.
    for (int i = 0; i < 95; ++i) std::ofstream(k / ("d" + std::to_string(i)));
    json paths = json::array();
    for (int i = 0; i < 10; ++i) paths.push_back(file("f" + std::to_string(i), 64 << 10).string());

    // Guards "answered", which the callbacks may fill from other threads.
    std::mutex mu;
    std::vector<std::string> answered;
    std::vector<std::future<json>> adds;
    auto send = [&](const std::string& name, const json& args) {
        auto p = std::make_shared<std::promise<json>>();
        auto f = p->get_future();
        invoke_dispatch(core, name, args.dump(), [&, p, name](bool, std::string j) {
            {
                // The name is recorded before the promise is set. Once a future is ready its entry
                // is already in the list, so the checks at the end cannot miss one.
                std::lock_guard lock(mu);
                answered.push_back(name);
            }
            p->set_value(json::parse(j));
        });
        return f;
    };
    // Nothing is waited for between the sends, so the adds overlap unless the commands queue them,
    // and the delete is sent while they may still be running.
    for (int i = 0; i < 20; ++i)
        adds.push_back(send("agent_docs_add", {{"id", id}, {"paths", paths}}));
    auto deleted = send("agent_delete", {{"id", id}});
    const json limit = agent_error("VALIDATION_ERROR", "Up to 100 documents per agent", 400);
    for (auto& a : adds) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(a.get(), limit);
    }
    ASSERT_EQ(deleted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(deleted.get().is_null());
    // Exactly 100, so no add slipped past the limit. The count also shows that the documents stay
    // on disk after the agent is deleted.
    EXPECT_EQ(std::distance(fs::directory_iterator(k), fs::directory_iterator()), 100);
    std::lock_guard lock(mu);
    ASSERT_EQ(answered.size(), 21u);
    // The twenty adds and one delete make 21 answers, and the delete comes last because it was
    // sent last.
    EXPECT_EQ(answered.back(), "agent_delete");
}

TEST_F(AgentCommands, DocumentRemoval) {
    const std::string id = save(input("docs"))["id"];
    std::ofstream(knowledge(id) / "a.txt") << "x";
    fs::create_directories(knowledge(id) / "sub");
    struct Case {
        std::string kind, name;
        json answer;
    };
    // The order of the cases matters. "a.txt" must survive all the refusals until " a.txt "
    // removes it, which shows that names are trimmed, and the same name is then not found. The
    // entry for "files" shows that only the folder of the given kind is searched.
    const std::vector<Case> cases = {
        {"Knowledge", "a.txt", agent_error("VALIDATION_ERROR", "Unknown folder", 400)},
        {"knowledge", "a/b", agent_error("VALIDATION_ERROR", "Invalid file name", 400)},
        {"knowledge", "a\\b", agent_error("VALIDATION_ERROR", "Invalid file name", 400)},
        {"knowledge", "a:b", agent_error("VALIDATION_ERROR", "Invalid file name", 400)},
        {"knowledge", "..", agent_error("VALIDATION_ERROR", "Invalid file name", 400)},
        {"knowledge", repeated("n", 201),
         agent_error("VALIDATION_ERROR", "Invalid file name", 400)},
        {"knowledge", "sub", agent_error("NOT_FOUND", "File not found", 404)},
        {"files", "a.txt", agent_error("NOT_FOUND", "File not found", 404)},
        {"knowledge", " a.txt ", nullptr},
        {"knowledge", "a.txt", agent_error("NOT_FOUND", "File not found", 404)},
    };
    for (const auto& c : cases) {
        auto r = call("agent_doc_remove", {{"id", id}, {"kind", c.kind}, {"name", c.name}});
        EXPECT_EQ(r.value, c.answer) << c.kind << " " << c.name;
    }
    // A subfolder is not a document: it is reported as not found and left in place.
    EXPECT_TRUE(fs::is_directory(knowledge(id) / "sub"));
    // An id of ".." gets the same answer as a missing file, not an agent error.
    EXPECT_EQ(call("agent_doc_remove", {{"id", ".."}, {"kind", "files"}, {"name", "x"}}).value,
              agent_error("NOT_FOUND", "File not found", 404));
}

TEST_F(AgentCommands, OpenFolder) {
    // The test keeps its own pointer so that it can read the recorded calls after the opener has
    // been installed.
    auto opener = std::make_shared<platform::RecordingOpener>();
    platform::install_opener(opener);
    const std::string id = save(input("open"))["id"];
    // The folder was made when the agent was saved. Removing it shows that the command creates it
    // again before opening it.
    fs::remove_all(store::agent_files_dir(core->workspace, id));
    EXPECT_TRUE(ok("agent_open_folder", {{"id", id}, {"kind", "files"}}).is_null());
    EXPECT_TRUE(fs::is_directory(store::agent_files_dir(core->workspace, id)));
    EXPECT_EQ(call("agent_open_folder", {{"id", id}, {"kind", "File"}}).value,
              agent_error("VALIDATION_ERROR", "Unknown folder", 400));
    EXPECT_EQ(call("agent_open_folder", {{"id", "nope"}, {"kind", "files"}}).value,
              agent_error("NOT_FOUND", "Agent not found", 404));
    // One call in total: the unknown kind and the unknown agent were both refused before the
    // opener was reached.
    ASSERT_EQ(opener->calls().size(), 1u);
    EXPECT_EQ(opener->calls()[0].target, store::agent_files_dir(core->workspace, id).string());

    // An opener that cannot open folders. Its message must reach the caller, but under the code
    // OPEN_FAILED instead of the internal error it returns.
    struct Failing : platform::Opener {
        Status open_url(std::string_view) override { return {}; }
        Status open_path(const fs::path&) override {
            return fail(AppError::internal("no handler"));
        }
    };
    platform::install_opener(std::make_shared<Failing>());
    EXPECT_EQ(call("agent_open_folder", {{"id", id}, {"kind", "knowledge"}}).value,
              agent_error("OPEN_FAILED", "no handler", 500));
    // The installed opener is not part of the fixture, so it is taken out here or later tests
    // would meet the failing one.
    platform::install_opener(nullptr);
}

TEST_F(AgentCommands, CliAccounts) {
    // Reduces each account to "cli:label" in list order, which makes the order easy to compare.
    // The default account has an empty label and shows as "claude:".
    auto accounts = [](const json& config) {
        std::vector<std::string> out;
        for (const auto& a : config["cliAccounts"])
            out.push_back(a["cli"].get<std::string>() + ":" + a["label"].get<std::string>());
        return out;
    };
    auto work = ok("cli_account_add", {{"cli", "claude"}, {"label", "Work"}});
    // A new account is appended, so it is the last entry of the configuration that comes back.
    const json added = work["cliAccounts"].back();
    EXPECT_EQ(added["cli"], "claude");
    EXPECT_EQ(added["label"], "Work");
    EXPECT_EQ(added["enabled"], true);
    EXPECT_TRUE(std::regex_match(added["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
    // Two different refusals: "opencode" is a known CLI without accounts, while "Claude" is not
    // known at all because names are matched by exact case.
    EXPECT_EQ(call("cli_account_add", {{"cli", "opencode"}, {"label", "x"}}).value,
              agent_error("VALIDATION_ERROR", "This CLI has no accounts", 400));
    EXPECT_EQ(call("cli_account_add", {{"cli", "Claude"}, {"label", "x"}}).value,
              agent_error("VALIDATION_ERROR", "Unknown CLI", 400));

    // Kept to show further down that an id is only valid together with its own CLI.
    const std::string codex_id =
        ok("cli_account_add", {{"cli", "codex"}, {"label", "C"}})["cliAccounts"].back()["id"];
    json config;
    // The default and "Work" are there already, so L2 to L9 bring claude to ten. The codex
    // accounts do not count towards that limit.
    for (int i = 2; i <= 9; ++i)
        config = ok("cli_account_add", {{"cli", "claude"}, {"label", "L" + std::to_string(i)}});
    EXPECT_EQ(call("cli_account_add", {{"cli", "claude"}, {"label", "11th"}}).value,
              agent_error("TOO_MANY_ACCOUNTS", "Up to 10 accounts per CLI", 409));

    // The third claude entry ("L2") becomes claude's first.
    std::vector<json> claude;
    for (const auto& a : config["cliAccounts"])
        if (a["cli"] == "claude") claude.push_back(a);
    const std::string third = claude[2]["id"];
    // Both marks are set so that the checks can tell whether a command clears the two of them or
    // just one. These functions take no core, so the marks are not tied to this fixture's core.
    core::set_cli_limit_mark("claude", third, 99);
    core::set_cli_auth_failure("claude", third);
    auto used = ok("cli_account_use", {{"cli", "claude"}, {"id", third}});
    auto order = accounts(used);
    EXPECT_EQ(order[0], "claude:L2");
    EXPECT_EQ(order[1], "claude:");  // the default follows
    // Choosing an account also clears its marks, so it starts without the old limit or sign-in
    // failure.
    EXPECT_EQ(core::read_cli_marks("claude", third), core::CliMarks{});

    // Reset clears both marks and leaves the list alone.
    core::set_cli_limit_mark("claude", third, 99);
    core::set_cli_auth_failure("claude", third);
    EXPECT_TRUE(ok("cli_account_reset", {{"cli", "claude"}, {"id", third}}).is_null());
    EXPECT_EQ(core::read_cli_marks("claude", third), core::CliMarks{});
    // Compares with the order after the switch, so a reset that moved or dropped an account would
    // fail.
    EXPECT_EQ(accounts(ok("config_get", json::object())), order);
    EXPECT_EQ(call("cli_account_reset", {{"cli", "claude"}, {"id", codex_id}}).value,
              agent_error("NOT_FOUND", "Account not found", 404));

    EXPECT_EQ(call("cli_account_remove", {{"cli", "claude"}, {"id", "default"}}).value,
              agent_error("VALIDATION_ERROR", "The default account cannot be removed", 400));
    EXPECT_EQ(call("cli_account_remove", {{"cli", "claude"}, {"id", codex_id}}).value,
              agent_error("NOT_FOUND", "Account not found", 404));
    const fs::path home = core::cli_account_home(core->data_dir, "codex", codex_id);
    EXPECT_EQ(home, dir / "cli-accounts" / "codex" / codex_id);
    // The inner folder makes the home non-empty, so removing the account has to delete the whole
    // tree.
    fs::create_directories(home / "inner");
    core::set_cli_limit_mark("codex", codex_id, 5);
    auto removed = ok("cli_account_remove", {{"cli", "codex"}, {"id", codex_id}});
    EXPECT_FALSE(fs::exists(home));
    EXPECT_EQ(core::read_cli_marks("codex", codex_id), core::CliMarks{});
    for (const auto& a : removed["cliAccounts"]) EXPECT_NE(a["id"], codex_id);
}

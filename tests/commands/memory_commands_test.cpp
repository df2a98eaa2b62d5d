// Memory, skill and skills-gallery commands through the dispatcher, in process; the gallery
// against the account-service stub.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <future>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "commands/memory_commands.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "peers/stub_account_server.hpp"
#include "store/skills.hpp"
#include "tools/agent_tools.hpp"
#include "util/random.hpp"

using namespace vantrel;
using namespace vantrel::commands;
using nlohmann::json;
namespace fs = std::filesystem;

using testing_support::Outcome;
// Builds the error value a refused command hands back, from a code, a message and an HTTP-style
// status. The code may be null, for errors that come without one of their own.
const auto memory_error = testing_support::app_error_json;

namespace {

// Repeats a whole string, where std::string(n, c) can only repeat one byte. The Hangul syllable
// used below is three bytes in UTF-8, so 600 of them are 600 characters but 1800 bytes.
std::string repeat_text(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Gives each test its own database, workspace folder and account-service stub. Commands are sent
// through the dispatcher by name with JSON arguments, as the window sends them, and their effect
// is then read back through other commands, the skill files on disk or the stub's request log.
class MemoryCommands : public testing::Test {
  protected:
    MemoryCommands() {
        // The handlers have to be registered before the first call, and registering again puts
        // back a handler that an earlier test replaced.
        bind_memory_commands();
        fs::create_directories(dir);
        core::CoreParts parts;
        // SQLite's ":memory:" database belongs to its connection and is gone with it, so no rows
        // pass from one test to the next.
        parts.db = std::move(*core::open_database(":memory:"));
        parts.data_dir = dir;
        // The members are built before this body runs, so the stub already has its address here.
        // Gallery requests go to it instead of the real service.
        parts.account_base_url = account.base_url();
        core = core::make_core(std::move(parts));
    }
    ~MemoryCommands() override {
        // The core is let go before its data folder is deleted, so that the folder is not pulled
        // away from under it.
        core.reset();
        std::error_code ec;
        // The overload with an error code does not throw when the removal fails, which matters
        // because an exception leaving a destructor ends the whole test program.
        fs::remove_all(dir, ec);
    }

    // Sends one command and waits for its outcome. A command that gives no answer is recorded as a
    // failure here, so the callers need not check for it.
    Outcome call(std::string_view name, const json& args) {
        Outcome r = testing_support::call_command(core, name, args);
        if (!r.answered) ADD_FAILURE() << name << " never answered";
        return r;
    }
    // Expects success and returns the parsed value. The expectation does not stop the test, so
    // after a failure the caller goes on with whatever value came back.
    json ok(std::string_view name, const json& args = json::object()) {
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << " " << args.dump() << " -> " << r.text;
        return r.value;
    }
    json fails(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_FALSE(r.ok) << name << " " << args.dump() << " -> " << r.text;
        return r.value;
    }
    // Runs SQL behind the commands' back, for states they cannot set themselves, such as a chosen
    // timestamp. The database lock lasts only until this helper returns, so the next command can
    // take it.
    void exec(const std::string& sql) {
        auto db = *core->lock_db();
        (**db).exec(sql);
    }
    fs::path skill_file(const std::string& name) {
        return store::skills_dir(core->workspace) / name / "SKILL.md";
    }
    // Binary mode keeps line endings as they are on disk, so the comparisons below are byte for
    // byte.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The path and query of each recorded request, in the order of the stub's log.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : account.requests()) out.push_back(r.target);
        return out;
    }

    peers::StubAccountServer account;
    // The random part keeps test processes that run side by side out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("vantrel-memcmd-" + util::uuid_v4());
    core::CoreRef core;
};

}  // namespace

TEST_F(MemoryCommands, SaveChecksTrimsAndMapsTheTarget) {
    // Exactly at the limit: 600 characters pass although they take 1800 bytes, so the limit has to
    // count characters and not bytes.
    const std::string hangul600 = repeat_text("한", 600);
    const json bad = memory_error("VALIDATION_ERROR", "Write 1 to 600 characters", 400);
    struct Case {
        std::string target, content;
        json want;  // the stored memory {target, content}, or the error
    };
    // Trimming comes before the length check, so the first case passes despite its extra
    // whitespace. The ideographic space U+3000 counts as whitespace too, which leaves the third
    // case empty. Only the exact word "user" selects that target: "User", "notes" and an empty
    // string all end up as "memory".
    const Case cases[] = {
        {"user", " \n\t" + hangul600 + "\r\n  ", {{"target", "user"}, {"content", hangul600}}},
        {"user", repeat_text("한", 601), bad},
        {"user", " \n\t \u3000", bad},
        {"User", "likes tea", {{"target", "memory"}, {"content", "likes tea"}}},
        {"", "deploys with make", {{"target", "memory"}, {"content", "deploys with make"}}},
        {"notes", "x", {{"target", "memory"}, {"content", "x"}}},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty table, so the list read below holds the result of this
        // save alone.
        exec("DELETE FROM memories");
        auto r =
            call("memory_save", {{"id", nullptr}, {"target", c.target}, {"content", c.content}});
        auto list = ok("memories_list");
        // Only an error value has a "code" member, so it tells the refused cases from the stored
        // ones. A refused save must leave the table empty.
        if (c.want.contains("code")) {
            EXPECT_FALSE(r.ok) << c.target;
            EXPECT_EQ(r.value, c.want);
            EXPECT_TRUE(list.empty());
            continue;
        }
        EXPECT_TRUE(r.ok && r.value.is_null()) << r.text;
        // Stops the test here if nothing was stored, since the next lines index the first entry.
        ASSERT_EQ(list.size(), 1u) << c.target;
        EXPECT_EQ(list[0]["target"], c.want["target"]) << c.target;
        EXPECT_EQ(list[0]["content"], c.want["content"]) << c.target;
    }
}

TEST_F(MemoryCommands, AnIdChangesOnlyTheContentAndUnknownIdsChangeNothing) {
    ok("memory_save", {{"target", "user"}, {"content", "lives in Busan"}});
    ok("memory_save", {{"target", "memory"}, {"content", "repo uses ninja"}});
    // Two saves in quick succession could get the same time, so fixed times are written in. With
    // 1000 and 2000 the ninja memory must come first.
    exec("UPDATE memories SET updated_at = 1000 WHERE content = 'lives in Busan'");
    exec("UPDATE memories SET updated_at = 2000 WHERE content = 'repo uses ninja'");
    auto list = ok("memories_list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["content"], "repo uses ninja") << "newest first";
    EXPECT_EQ(list[0].size(), 4u) << list[0].dump();  // id, target, content, updatedAt
    const auto user_id = list[1]["id"].get<std::int64_t>();

    // The target sent along with an id is ignored: the memory stays "user" although "memory" is
    // passed. The new content is trimmed just as for a new memory.
    EXPECT_TRUE(
        ok("memory_save", {{"id", user_id}, {"target", "memory"}, {"content", " lives in Seoul "}})
            .is_null());
    list = ok("memories_list");
    EXPECT_EQ(list[0]["id"], user_id) << "the change made it the newest";
    EXPECT_EQ(list[0]["target"], "user");
    EXPECT_EQ(list[0]["content"], "lives in Seoul");

    // An unknown id is answered like a success, but the save does not turn into an insert: the
    // count stays at two.
    EXPECT_TRUE(
        ok("memory_save", {{"id", 999}, {"target", "user"}, {"content", "ghost"}}).is_null());
    EXPECT_TRUE(ok("memory_delete", {{"id", 999}}).is_null());
    EXPECT_EQ(ok("memories_list").size(), 2u);

    EXPECT_TRUE(ok("memory_delete", {{"id", user_id}}).is_null());
    list = ok("memories_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["content"], "repo uses ninja");
}

TEST_F(MemoryCommands, SkillSaveWritesTheFileAndChecksItsInput) {
    // The line break in the description becomes a space, because the front matter gives each field
    // one line and a break would end the field early.
    auto saved = ok("skill_save", {{"name", "weekly-report"},
                                   {"description", "Write the\nMonday report"},
                                   {"body", "Do it."}});
    EXPECT_EQ(saved["name"], "weekly-report");
    EXPECT_EQ(saved["description"], "Write the Monday report");
    EXPECT_GT(saved["updatedAt"].get<std::int64_t>(), 0);
    // For a plain body the command writes the front matter itself, then a blank line, the body and
    // a closing line break.
    EXPECT_EQ(read(skill_file("weekly-report")),
              "---\nname: weekly-report\ndescription: Write the Monday report\n---\n\nDo it.\n");

    // A body with its own front matter is the whole file: other fields stay.
    const std::string own = "---\nname: pdf\ndescription: Fill PDFs\nlicense: MIT\n---\n\nSteps.";
    ok("skill_save", {{"name", "pdf"}, {"description", "Fill PDFs"}, {"body", own}});
    EXPECT_EQ(read(skill_file("pdf")), own);
    EXPECT_EQ(ok("skill_get", {{"name", "pdf"}}), own);

    // Four bytes of opening marker and 65532 of filler make exactly 65536. Starting with the
    // marker makes the body the whole file, so no generated front matter is added to the size; one
    // more byte is refused.
    const std::string fits = "---\n" + std::string(65536 - 4, 'x');
    struct Case {
        std::string name, description, body;
        std::string message;  // empty: saved
    };
    const Case cases[] = {
        {"My Skill", "d", "b", store::kBadSkillName},
        {"-lead", "d", "b", store::kBadSkillName},
        {"ok", " \n ", "b", store::kBadSkillDescription},
        {"ok", std::string(1025, 'd'), "b", store::kBadSkillDescription},
        {"big", "d", fits + "x", "Skill is too large (max 64 KB)"},
        {"big", "d", fits, ""},
    };
    for (const auto& c : cases) {
        auto r = call("skill_save",
                      {{"name", c.name}, {"description", c.description}, {"body", c.body}});
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok) << c.name << " " << r.text;
            EXPECT_EQ(fs::file_size(skill_file(c.name)), 65536u);
        } else {
            EXPECT_EQ(r.value, memory_error("VALIDATION_ERROR", c.message, 400)) << c.name;
        }
    }
    // Both cases named "ok" failed on their description, and a refused save must not leave a file
    // behind.
    EXPECT_FALSE(fs::exists(skill_file("ok")));

    std::vector<std::string> names;
    for (const auto& s : ok("skills_list")) names.push_back(s["name"]);
    // The list comes sorted by name, not in the order of saving, which was weekly-report, pdf,
    // big.
    EXPECT_EQ(names, (std::vector<std::string>{"big", "pdf", "weekly-report"}));
}

TEST_F(MemoryCommands, SkillGetAndDelete) {
    EXPECT_EQ(fails("skill_get", {{"name", "Bad"}}),
              memory_error("VALIDATION_ERROR", "Invalid skill name", 400));
    EXPECT_EQ(fails("skill_get", {{"name", "nope"}}),
              memory_error("NOT_FOUND", "No skill named nope", 404));
    // A name is checked before it becomes part of a path. This one would otherwise point outside
    // the skills folder.
    EXPECT_EQ(fails("skill_delete", {{"name", "../x"}}),
              memory_error("VALIDATION_ERROR", "Invalid skill name", 400));
    EXPECT_TRUE(ok("skill_delete", {{"name", "nope"}}).is_null());

    ok("skill_save", {{"name", "tidy"}, {"description", "Tidy up"}, {"body", "Sort the files."}});
    // An extra folder beside SKILL.md shows that deleting removes the skill's whole tree and not
    // just the one file.
    fs::create_directories(skill_file("tidy").parent_path() / "scripts");
    EXPECT_TRUE(ok("skill_delete", {{"name", "tidy"}}).is_null());
    EXPECT_FALSE(fs::exists(skill_file("tidy").parent_path()));
    EXPECT_TRUE(ok("skills_list").empty());

    // A skill folder that is a link: the link goes, the folder it points to stays.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "SKILL.md") << "---\nname: linked\ndescription: d\n---\n";
    fs::create_directory_symlink(outside, store::skills_dir(core->workspace) / "linked");
    EXPECT_TRUE(ok("skill_delete", {{"name", "linked"}}).is_null());
    // symlink_status looks at the link itself. A plain exists follows the link, and would report a
    // dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store::skills_dir(core->workspace) / "linked")));
    EXPECT_TRUE(fs::exists(outside / "SKILL.md"));
}

// Commands on one skill keep the order they arrived in, and the agent's own save of it takes
// its turn among them: a save sent while a delete of the same skill is still at work (its
// worker busy, here held) waits for it, the agent's save after it waits for both and so is
// what stays; a skill of another name is saved meanwhile.
TEST_F(MemoryCommands, ASaveAfterADeleteOfTheSameSkillIsWhatStays) {
    ok("skill_save", {{"name", "notes"}, {"description", "Old"}, {"body", "Old notes."}});
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> deleting;
    // Replaces the real delete with one that signals its start and then blocks until released. It
    // refers to locals of this test, so the real handlers have to be bound again before the test
    // ends.
    ASSERT_TRUE(register_command("skill_delete", [&, gate](Call& c) -> Answer {
        deleting.set_value();
        gate.wait();
        fs::remove_all(store::skills_dir(core->workspace) / c.args.text("name"));
        return answer_null();
    }));
    // Sends without waiting and returns a future for the outcome. The promise is shared with the
    // callback because the answer can arrive long after this lambda has returned.
    auto send = [&](std::string_view name, const json& args) {
        auto p = std::make_shared<std::promise<Outcome>>();
        auto f = p->get_future();
        invoke_dispatch(core, name, args.dump(), [p](bool ok, std::string j) {
            p->set_value({ok, json::parse(j), j, true});
        });
        return f;
    };
    auto deleted = send("skill_delete", {{"name", "notes"}});
    // From here on the delete is known to be running, so the saves that follow arrive behind it.
    deleting.get_future().wait();
    auto saved = send("skill_save", {{"name", "notes"}, {"description", "New"}, {"body", "New."}});
    auto other = send("skill_save", {{"name", "other"}, {"description", "O"}, {"body", "O."}});
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(other.get().ok);
    // The other skill's save was sent later and is already done, so this one is waiting for its
    // turn and is not merely slow.
    EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The agent's own save of the skill comes last, and takes its turn after both.
    auto agents = std::async(std::launch::async, [&] {
        // The tool call returns only when it has finished, so it runs on a thread of its own while
        // this one releases the delete.
        return tools::run_agent_tool(
            core, "skill_save", {{"name", "notes"}, {"description", "Agent's"}, {"body", "A."}});
    });

    release.set_value();
    ASSERT_EQ(deleted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(saved.get().ok);
    ASSERT_EQ(agents.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto tool = agents.get();
    EXPECT_FALSE(tool.is_error) << tool.text;
    // Puts the real handlers back, and with them drops the one that refers to this test's locals.
    bind_memory_commands();
    EXPECT_EQ(store::front_matter_field(ok("skill_get", {{"name", "notes"}}).get<std::string>(),
                                        "description"),
              "Agent's");
}

TEST_F(MemoryCommands, GallerySearchShapesItsQuery) {
    // A search text of 150 characters is cut to the first 100, not refused.
    const std::string x100 = std::string(100, 'x');
    struct Case {
        json args;
        std::string target;
    };
    // The parameters go out in a fixed order, and values the service does not offer are left out:
    // "Research" with a capital, "music", "newest". The search text is trimmed, then cut by
    // characters, so 100 syllables become 100 groups of nine encoded characters. A cursor is never
    // shortened, since part of one would be meaningless: 500 characters pass, 501 are dropped.
    // Null counts as absent.
    const Case cases[] = {
        {json::object(), "/api/skills/?limit=24"},
        {{{"q", "  pdf  "}, {"category", "Research"}, {"sort", "newest"}, {"cursor", ""}},
         "/api/skills/?limit=24&q=pdf"},
        {{{"q", std::string(150, 'x')},
          {"category", "research"},
          {"sort", "latest"},
          {"cursor", "c1"}},
         "/api/skills/?limit=24&q=" + x100 + "&category=research&sort=latest&cursor=c1"},
        {{{"q", repeat_text("한", 150)}, {"category", "music"}, {"sort", "popular"}},
         "/api/skills/?limit=24&q=" + repeat_text("%ED%95%9C", 100) + "&sort=popular"},
        {{{"q", " \t "}, {"cursor", std::string(501, 'c')}}, "/api/skills/?limit=24"},
        {{{"q", "a b&c=d"}, {"cursor", std::string(500, 'c')}},
         "/api/skills/?limit=24&q=a+b%26c%3Dd&cursor=" + std::string(500, 'c')},
        {{{"q", nullptr}, {"category", nullptr}, {"sort", nullptr}, {"cursor", nullptr}},
         "/api/skills/?limit=24"},
    };
    for (const auto& c : cases) {
        account.clear_requests();
        call("gallery_skills",
             c.args);  // the stub may refuse a made-up cursor; only the request counts
        EXPECT_EQ(targets(), std::vector<std::string>{c.target}) << c.args.dump();
    }
}

TEST_F(MemoryCommands, GalleryAnswersPassThroughAndCarryNoCredentials) {
    account.set_gallery(peers::StubAccountServer::sample_items(),
                        peers::StubAccountServer::sample_details());
    // Member order and values as the service wrote them.
    const std::string page =
        R"({"nextCursor":"o24","items":[{"slug":"z","name":"Z","installCount":1.5,"extra":[null,true]}],"total":7})";
    account.answer_next("/api/skills/", 200, page);
    auto r = call("gallery_skills", {{"q", "pdf"}});
    EXPECT_TRUE(r.ok);
    // Compares the raw text, because parsing into a JSON value sorts the members and would hide a
    // change of order.
    EXPECT_EQ(r.text, page);

    // The prepared answer was used up by the first call, so this one is served from the stub's
    // sample items.
    auto page2 = ok("gallery_skills", {{"q", "PDF"}});
    ASSERT_EQ(page2["items"].size(), 1u);
    EXPECT_EQ(page2["items"][0]["slug"], "pdf-tools");

    auto detail = ok("gallery_skill", {{"slug", "pdf-tools"}});
    EXPECT_EQ(detail, peers::StubAccountServer::sample_details()["pdf-tools"]);

    // An empty slug reads the catalogue path itself, with no query at all.
    ok("gallery_skill", {{"slug", ""}});

    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/skills/?limit=24&q=pdf",
                                                   "/api/skills/?limit=24&q=PDF",
                                                   "/api/skills/pdf-tools", "/api/skills/"}));
    for (const auto& req : account.requests()) {
        EXPECT_EQ(req.line.substr(0, 4), "GET ") << req.line;
        EXPECT_FALSE(req.has_header("authorization")) << req.line;
        EXPECT_FALSE(req.has_header("x-agent-cloud-token")) << req.line;
        EXPECT_FALSE(req.has_header("x-agent-device-token")) << req.line;
        EXPECT_EQ(req.headers.find("user-agent")->second, "QuorvaneAgentDesktop/1.0.15");
    }
}

TEST_F(MemoryCommands, GalleryErrors) {
    const json refused = memory_error("PATH_NOT_ALLOWED", "This request is not allowed", 400);
    // The slug becomes part of the request path, so capitals, slashes, spaces, dots and question
    // marks are refused, as are 81 characters. The call after the loop shows that 80 still pass.
    for (const std::string& slug : std::vector<std::string>{"Bad/Slug", "pdf tools", "a.b",
                                                            "pdf?x=1", std::string(81, 'a')}) {
        EXPECT_EQ(fails("gallery_skill", {{"slug", slug}}), refused) << slug;
    }
    call("gallery_skill",
         {{"slug", std::string(80, 'a')}});  // admitted; the stub knows no such skill
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/skills/" + std::string(80, 'a')})
        << "nothing sent for a refused slug";

    // The service's message is passed on, and the code is null because the body gives none.
    account.answer_next("/api/skills/", 500, R"({"message":"down"})");
    EXPECT_EQ(fails("gallery_skills", json::object()), memory_error(nullptr, "down", 500));
    EXPECT_EQ(fails("gallery_skill", {{"slug", "missing"}}),
              memory_error("NOT_FOUND", "Skill not found", 404));
    // A body that is not JSON is not shown to the user. The message is the standard phrase for
    // status 502, which differs from the page's text by its capital G.
    account.answer_next("/api/skills/", 502, "<html>Bad gateway</html>");
    EXPECT_EQ(fails("gallery_skills", json::object()), memory_error(nullptr, "Bad Gateway", 502));

    // Nobody listening at the account address.
    core->account_api->base_url = "http://127.0.0.1:1";
    EXPECT_EQ(fails("gallery_skills", json::object())["code"], "NETWORK_ERROR");
}

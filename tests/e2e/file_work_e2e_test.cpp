// File commands of one conversation or one agent in order, through the real
// `vantrel --headless`, the model played by the Messages stub: a delete sent while a rewind
// puts 450 files back, document adds of one agent sent all at once against its limit and
// beside its delete, and a kill -9 in the middle of document copies.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "tools/shell/proc_check.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using peers::StubModelServer;
using peers::StubReply;
using peers::StubRequest;
namespace fs = std::filesystem;

constexpr std::uintmax_t kDocBytes = 20u << 20;  // the largest document

// The SKILL.md of a save of `body` (no front matter of its own).
std::string skill_text(const std::string& name, const std::string& description,
                       const std::string& body) {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n" + body + "\n";
}

// A body of 12 to 60 KB that says whose save it is.
std::string skill_body(const std::string& who, int n) {
    std::string body = who + " save " + std::to_string(n) + "\n";
    body.append(12'000 + static_cast<std::size_t>(n * 7919 % 48'000), char('a' + n % 26));
    return body;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_files(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

class FileWork : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work);
        seed_conversation(home, {.agent_mode = "auto", .workdir = work.string()});
    }

    std::unique_ptr<HeadlessApp> start() {
        auto app = std::make_unique<HeadlessApp>(
            home, std::vector<std::pair<std::string, std::string>>{
                      {"VANTREL_ENDPOINT_ANTHROPIC", stub.base_url()}});
        auto started = app->start();
        EXPECT_TRUE(started) << started.error().message;
        EXPECT_TRUE(
            app->invoke("secret_set", {{"name", "anthropic-api-key"}, {"value", "sk-ant-e2e"}}).ok);
        return app;
    }

    std::int64_t first_user_message(const std::string& session) const {
        SQLite::Database db((home.data_dir() / "agent.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db,
                            "SELECT min(id) FROM messages WHERE session_id = ? AND role = 'user'");
        q.bind(1, session);
        return q.executeStep() ? q.getColumn(0).getInt64() : -1;
    }

    fs::path knowledge() const {
        return store::agent_knowledge_dir(home.data_dir() / "workspace", "scout");
    }

    StubModelServer stub;
    PrivateHome home;
    fs::path work = home.root / "work";
};

// A turn deletes a folder of 450 files; its rewind is sent, and 0 to 19 ms later a delete of
// the conversation. The delete waits for the rewind, so every file it reports restored is
// back with its bytes; only a delete that came first (the rewind then finds no session) may
// leave them gone.
TEST_F(FileWork, ADeleteSentDuringARewindWaitsUntilEveryFileIsBack) {
    constexpr int kRounds = 20, kFiles = 450;
    std::string folder;
    std::mutex mu;
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        if (after_tool_result(req)) return text_reply("Done.");
        std::lock_guard lock(mu);
        return tool_reply("toolu_1", "delete_path", {{"path", folder}, {"recursive", true}});
    });
    auto app = start();
    int restored_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path dir = work / ("round" + std::to_string(round));
        fs::create_directories(dir);
        for (int f = 0; f < kFiles; ++f)
            std::ofstream(dir / ("file" + std::to_string(f) + ".txt"))
                << "round " << round << " file " << f << "\n";
        {
            std::lock_guard lock(mu);
            folder = dir.string();
        }
        auto created = app->invoke("session_create",
                                   {{"input", {{"agentId", "scout"}, {"workdir", work.string()}}}});
        ASSERT_TRUE(created.ok) << created.value;
        const std::string id = created.value["id"];
        ASSERT_TRUE(app->invoke("run_send", {{"sessionId", id}, {"prompt", "clear it"}}).ok);
        ASSERT_TRUE(app->wait_event("finished", round + 1, 60s)) << "the turn never finished";
        ASSERT_FALSE(fs::exists(dir));
        ASSERT_TRUE(vantrel::testing::eventually(
            [&] { return app->invoke("run_list").value == Json::array(); }, 10s));

        const auto message = first_user_message(id);
        auto rewind = std::async(std::launch::async, [&] {
            return app->invoke("session_rewind", {{"id", id}, {"messageId", message}});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(round));  // the race's offset
        auto deleted = app->invoke("session_delete", {{"id", id}});
        auto rewound = rewind.get();
        EXPECT_TRUE(deleted.ok && deleted.value.is_null()) << deleted.value;
        if (!rewound.ok) {
            EXPECT_EQ(rewound.value["message"], "Session not found") << round;
            continue;
        }
        ++restored_rounds;
        EXPECT_EQ(rewound.value["files"]["restored"].size(), std::size_t(kFiles)) << round;
        EXPECT_EQ(rewound.value["files"]["skipped"], Json::array()) << round;
        for (const auto& p : rewound.value["files"]["restored"]) {
            const fs::path path(p.get<std::string>());
            ASSERT_TRUE(fs::exists(path)) << round << " " << path;
            EXPECT_TRUE(read_file(path).starts_with("round " + std::to_string(round) + " file "));
        }
    }
    std::cout << restored_rounds << " of " << kRounds << " rewinds came before the delete\n";
    EXPECT_GT(restored_rounds, 0);
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// Whether `pid` holds a file of `dir` open for writing: a copy into it is under way.
bool copying_into(int pid, const fs::path& dir) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (fs::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const std::string target = fs::read_symlink(it->path(), lec).string();
        if (lec || !target.starts_with(dir.string() + "/")) continue;
        std::ifstream info(proc + "/fdinfo/" + it->path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("flags:") && (std::stoul(line.substr(6), nullptr, 8) & 3) != 0)
                return true;
    }
    return false;
}

// An agent holding 95 documents gets 20 adds of 10 files at once, and a delete of the agent
// once the first add is copying: the adds run in turn, so the folder ends at exactly 100
// documents (the files copied before the limit stay), and the delete runs after every add
// that came before it. An add that ran first answers the limit; one that a busy machine sent
// after the delete finds no agent. When the delete answers, no copy is under way and the
// folder holds its last count. (The order in which the client threads read their answers is
// the scheduler's, so it proves nothing.)
TEST_F(FileWork, AddsAtOnceKeepTheLimitAndADeleteOfTheAgentAnswersAfterThem) {
    seed_conversation(home, {.session_id = "s2", .agent_id = "keeper", .agent_name = "Keeper"});
    auto app = start();
    fs::create_directories(knowledge());
    for (int i = 0; i < 95; ++i) std::ofstream(knowledge() / ("old" + std::to_string(i)));
    const fs::path src = home.root / "docs";
    fs::create_directories(src);
    Json paths = Json::array();
    for (int i = 0; i < 10; ++i) {
        const fs::path p = src / ("doc" + std::to_string(i) + ".bin");
        std::ofstream(p) << "document " << i;
        fs::resize_file(p, 4u << 20);
        paths.push_back(p.string());
    }
    std::vector<std::future<Answer>> adds;
    for (int i = 0; i < 20; ++i)
        adds.push_back(std::async(std::launch::async, [&] {
            return app->invoke("agent_docs_add", {{"id", "scout"}, {"paths", paths}});
        }));
    // Once the first add has begun copying, the delete of the agent is sent.
    ASSERT_TRUE(vantrel::testing::eventually([&] { return count_files(knowledge()) > 95; }, 30s));
    const auto deleted = app->invoke("agent_delete", {{"id", "scout"}});
    const bool copying = copying_into(app->pid(), knowledge());
    const auto count_at_delete = count_files(knowledge());
    EXPECT_TRUE(deleted.ok) << deleted.value;
    EXPECT_FALSE(copying) << "the delete answered while an add was still copying";
    EXPECT_EQ(count_at_delete, 100u);
    int before_delete = 0;
    for (auto& a : adds) {
        auto got = a.get();
        EXPECT_FALSE(got.ok);
        const auto message = got.value["message"];
        if (message == "Up to 100 documents per agent")
            ++before_delete;
        else
            EXPECT_EQ(message, "Agent not found");
    }
    EXPECT_GT(before_delete, 0);
    EXPECT_EQ(count_files(knowledge()), 100u);
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// 20 adds of a 20 MiB document each at once, and the program ended while one is being copied:
// by kill -9, or by a quit, which lets the copy under way finish (within its bound) and drops
// the adds still queued. After the restart every document listed, and every file of the
// folder, is a whole one.
TEST_F(FileWork, AKillOrAQuitDuringDocumentCopiesLeavesOnlyWholeDocuments) {
    const fs::path src = home.root / "docs";
    fs::create_directories(src);
    for (int i = 0; i < 20; ++i) {
        std::string bytes(kDocBytes, '\0');
        for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 31 + i);
        std::ofstream(src / ("report" + std::to_string(i) + ".pdf"), std::ios::binary) << bytes;
    }
    auto whole = [&](const fs::path& p) {
        const int i = std::stoi(p.filename().string().substr(6));
        return fs::file_size(p) == kDocBytes &&
               read_file(p) == read_file(src / ("report" + std::to_string(i) + ".pdf"));
    };
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "kill -9" : "quit");
        fs::remove_all(knowledge());
        auto app = start();
        std::vector<std::future<void>> adds;
        for (int i = 0; i < 20; ++i) {
            const std::string p = (src / ("report" + std::to_string(i) + ".pdf")).string();
            adds.push_back(std::async(std::launch::async, [&app, p] {
                (void)app->invoke("agent_docs_add", {{"id", "scout"}, {"paths", {p}}});
            }));
        }
        // A copy is under way, after some documents are already whole (looked for often: a
        // copy takes some milliseconds).
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!(count_files(knowledge()) >= 2 && copying_into(app->pid(), knowledge())) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(200us);
        ASSERT_TRUE(copying_into(app->pid(), knowledge())) << "no copy was seen under way";
        if (kill) {
            app->kill9();
        } else {
            EXPECT_EQ(app->stop().value_or(-1), 0);
        }
        for (auto& a : adds) a.get();

        const std::size_t left = count_files(knowledge());
        EXPECT_GE(left, 2u);
        EXPECT_LT(left, 20u) << "the end came after every copy";
        for (const auto& e : fs::directory_iterator(knowledge()))
            EXPECT_TRUE(whole(e.path())) << e.path() << " " << fs::file_size(e.path());

        app = start();
        auto docs = app->invoke("agent_docs", {{"id", "scout"}});
        ASSERT_TRUE(docs.ok) << docs.value;
        EXPECT_EQ(docs.value["knowledge"].size(), left);
        for (const auto& d : docs.value["knowledge"]) EXPECT_EQ(d["size"], kDocBytes) << d;
        EXPECT_EQ(app->stop().value_or(-1), 0);
    }
}

// Four clients save skills of 12 to 60 KB, one after another each, and the program is killed
// with -9 after a different number of saves every round: after each restart every skill reads
// whole, its last acknowledged text or the one that was being written, and lists with its
// description.
TEST_F(FileWork, SkillsSavedByFourClientsReadWholeAfterEveryKill) {
    constexpr int kClients = 4, kRounds = 6;
    const std::string names[] = {"alpha", "beta", "gamma"};
    // Per skill: the texts it may hold (the last acknowledged and the one under way). A
    // skill whose first save was under way at the kill may not be there at all: kNone.
    const std::string kNone = std::string("\0none", 5);
    std::map<std::string, std::set<std::string>> may_hold;
    std::mutex mu;
    // What every skill saved so far holds, read whole; the texts each may hold from now on.
    auto read_all = [&](HeadlessApp& app) {
        std::size_t there = 0;
        for (auto& [skill, texts] : may_hold) {
            auto got = app.invoke("skill_get", {{"name", skill}});
            if (!got.ok && texts.contains(kNone) && got.value["code"] == "NOT_FOUND") continue;
            EXPECT_TRUE(got.ok) << skill << ": " << got.value;
            if (!got.ok) continue;
            ++there;
            EXPECT_TRUE(texts.contains(got.value.get<std::string>()))
                << skill << " holds " << got.value.get<std::string>().size() << " bytes of neither";
            texts = {got.value.get<std::string>()};
        }
        std::erase_if(may_hold, [&](const auto& kv) { return kv.second.contains(kNone); });
        auto listed = app.invoke("skills_list");
        ASSERT_TRUE(listed.ok);
        EXPECT_EQ(listed.value.size(), there);
        for (const auto& s : listed.value)
            EXPECT_FALSE(s["description"].get<std::string>().empty());
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto app = start();
        read_all(*app);

        std::atomic<int> acknowledged = 0;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                RawHttp conn(app->port());
                for (int n = 0;; ++n) {
                    const std::string skill = "c" + std::to_string(c) + "-" + names[n % 3];
                    const std::string who =
                        "client " + std::to_string(c) + " round " + std::to_string(round);
                    const std::string description = who + ", save " + std::to_string(n);
                    const std::string body = skill_body(who, n);
                    const std::string text = skill_text(skill, description, body);
                    {
                        std::lock_guard lock(mu);
                        auto [at, first] = may_hold.try_emplace(skill);
                        if (first) at->second.insert(kNone);
                        at->second.insert(text);
                    }
                    auto a = conn.send(app->command_request(
                                 "skill_save",
                                 {{"name", skill}, {"description", description}, {"body", body}}))
                                 ? conn.answer(10s)
                                 : std::nullopt;
                    if (!a || a->status != 200 || !a->body.starts_with("{\"ok\"")) return;
                    std::lock_guard lock(mu);
                    may_hold[skill] = {text};
                    ++acknowledged;
                }
            });
        const int before_kill = 8 + round * 13;
        ASSERT_TRUE(vantrel::testing::eventually([&] { return acknowledged >= before_kill; }, 60s));
        app->kill9();
        for (auto& t : clients) t.join();
    }
    auto app = start();
    read_all(*app);
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

// One skill saved at once by the agent's skill_save tool (30 calls of a turn) and by the
// user's command (30 saves), while a reader reads its SKILL.md from the disk and lists the
// skills: every read is one whole save of either, and the listing always has the skill with
// its description.
TEST_F(FileWork, TheAgentsSkillSaveAndTheUsersNeverMix) {
    constexpr int kSaves = 30;
    std::set<std::string> texts;
    for (int n = 0; n < kSaves; ++n) {
        texts.insert(skill_text("shared", "Agent's " + std::to_string(n), skill_body("agent", n)));
        texts.insert(skill_text("shared", "User's " + std::to_string(n), skill_body("user", n)));
    }
    std::atomic<int> calls = 0;
    stub.set_handler("POST /v1/messages", [&](const StubRequest& req) -> StubReply {
        if (!after_tool_result(req)) calls = 0;
        const int n = calls++;
        if (n >= kSaves) return text_reply("Saved.");
        return tool_reply("toolu_" + std::to_string(n), "skill_save",
                          {{"name", "shared"},
                           {"description", "Agent's " + std::to_string(n)},
                           {"body", skill_body("agent", n)}});
    });
    auto app = start();
    ASSERT_TRUE(app->invoke("skill_save", {{"name", "shared"},
                                           {"description", "User's 0"},
                                           {"body", skill_body("user", 0)}})
                    .ok);
    const fs::path file =
        home.data_dir() / "workspace" / ".claude" / "skills" / "shared" / "SKILL.md";

    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, mixed = 0, listings = 0, unlisted = 0;
    std::thread reader([&] {
        RawHttp conn(app->port());
        while (!done) {
            const std::string text = read_file(file);
            ++reads;
            if (!texts.contains(text)) ++mixed;
            auto a = conn.send(app->command_request("skills_list", Json::object()))
                         ? conn.answer(10s)
                         : std::nullopt;
            ++listings;
            const auto list = a ? Json::parse(a->body, nullptr, false) : Json();
            const bool shown = list.is_object() && list.contains("ok") && list["ok"].size() == 1 &&
                               !list["ok"][0]["description"].get<std::string>().empty();
            if (!shown) ++unlisted;
        }
    });
    ASSERT_TRUE(app->invoke("run_send", {{"sessionId", "s1"}, {"prompt", "save the skill"}}).ok);
    RawHttp user(app->port());
    for (int n = 1; n < kSaves; ++n) {
        auto a = user.send(app->command_request("skill_save",
                                                {{"name", "shared"},
                                                 {"description", "User's " + std::to_string(n)},
                                                 {"body", skill_body("user", n)}}))
                     ? user.answer(10s)
                     : std::nullopt;
        EXPECT_TRUE(a && a->body.starts_with("{\"ok\"")) << n;
    }
    EXPECT_TRUE(app->wait_event("finished", 1, 120s));
    done = true;
    reader.join();
    std::cout << reads << " reads of the file and " << listings << " listings beside " << kSaves
              << " saves of the agent and " << kSaves << " of the user\n";
    EXPECT_EQ(calls.load(), kSaves + 1);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(unlisted, 0);
    EXPECT_TRUE(texts.contains(read_file(file)));
    EXPECT_EQ(app->stop().value_or(-1), 0);
}

}  // namespace
}  // namespace vantrel::e2e

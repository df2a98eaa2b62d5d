// Moving to the hosted copy, bringing it back, bot placement and the hosted commands against
// the account-service stub and its object store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/bot_placement.hpp"
#include "cloud/bundle.hpp"
#include "cloud/cloud_move.hpp"
#include "cloud/hosted.hpp"
#include "cloud/pull_back.hpp"
#include "cloud/sealed_bundle.hpp"
#include "core/account.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "gateway/registry.hpp"
#include "platform/opener.hpp"
#include "peers/stub_account_server.hpp"
#include "store/agents.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"
#include "store/skills.hpp"

namespace vantrel::cloud {
namespace {

using nlohmann::json;

// Each test gets its own account stub, run folder and in-memory secret store. Member order
// matters: api refers into run.core, so run must be declared before it, and stub comes first so
// that it is destroyed last, after the core that sends requests to it.
struct CloudFixture : ::testing::Test {
    peers::StubAccountServer stub;
    test_support::RunFixture run;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();
    core::AccountApi& api = *run.core->account_api;

    // The API base address and the storage prefix must both point at this stub. Moves and
    // pull-backs refuse bundle addresses outside the prefix, so setting only the first would let
    // init succeed and then fail the transfer with BAD_UPLOAD_URL or BAD_DOWNLOAD_URL.
    CloudFixture() {
        api.base_url = stub.base_url();
        set_storage_prefix(stub.base_url() + "/storage/");
    }
    // The secret backend and the storage prefix are set through free functions and outlive the
    // fixture, so they are reset here to keep one test's stub address and secrets from reaching
    // the next.
    ~CloudFixture() override {
        core::set_secret_backend(nullptr);
        set_storage_prefix("");
    }
    // Goes through the real login request and completion instead of planting a session. An ASSERT
    // in a helper returns only from the helper, so after a failed sign-in the test body still runs
    // on and fails again at its first signed-in call.
    void sign_in() {
        auto a = core::post_auth(api, "/auth/login",
                                 json{{"email", "ada@example.com"}, {"password", peers::StubAccountAuth::kAdaPassword}});
        ASSERT_TRUE(a && a->status == 200);
        ASSERT_TRUE(core::complete_sign_in(api, a->body));
    }
    peers::StubAccountCloud& cloud() { return stub.cloud(); }
    // Parsing discards the order of the keys, because nlohmann::json keeps objects sorted. Checks
    // on the order in which keys were sent must therefore use cloud().last_body() directly.
    json body(const std::string& path) { return json::parse(cloud().last_body(path)); }
};

using CloudMove = CloudFixture;
using PullBack = CloudFixture;
using BotPlacement = CloudFixture;
using CloudCacheTest = CloudFixture;

TEST_F(CloudMove, MemoriesOnlySealsTheDocumentAndCompletesInOrder) {
    sign_in();
    ASSERT_TRUE(store::add_memory(*run.core, "user", "older"));
    ASSERT_TRUE(store::add_memory(*run.core, "memory", "newer"));
    MoveInput in;
    in.selection.memories = true;
    in.timezone = "Europe/Berlin";
    auto answer = cloud_move(run.core, in);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["opId"], "op-1");

    // The sealed form is 33 bytes longer than the document, the five marker bytes included, and
    // init is told the sealed length: a 100-byte document is announced as 133.
    const std::string sealed = cloud().uploaded();
    const std::string doc = cloud().opened_document();
    EXPECT_EQ(sealed.substr(0, 5), "ZQVB1");
    EXPECT_EQ(sealed.size(), doc.size() + 33);
    EXPECT_EQ(body("/api/agent/cloud/bundle/init"), json({{"bytes", sealed.size()}}));
    auto parsed = json::parse(doc);
    EXPECT_EQ(parsed["version"], 1);
    // Expected values are read back from the store because the timestamps are not known
    // beforehand, and so that the test need not assume which of two quick additions is listed
    // first.
    const auto stored = store::list_memories(*run.core).value();  // most recently changed first
    ASSERT_EQ(parsed["memories"].size(), 2u);
    EXPECT_EQ(parsed["memories"][0], json({{"target", stored[0].target}, {"content", stored[0].content},
                                           {"updatedAt", stored[0].updated_at}}));
    // Unselected parts must be null. Since parsed is not const, operator[] inserts null for an
    // absent key, so this loop accepts a left-out key as well as an explicit null.
    for (const char* part : {"config", "skills", "schedules", "bots", "secrets", "sessions", "agents"})
        EXPECT_TRUE(parsed[part].is_null()) << part;
    // The raw text is compared because key order is part of what is checked: bots, keyHex,
    // timezone, uploadId. rfind with position 0 is a prefix test, and the key must be 64 lowercase
    // hex digits, that is 32 bytes.
    const std::string complete = cloud().last_body("/api/agent/cloud/bundle/complete");
    EXPECT_EQ(complete.rfind("{\"bots\":[],\"keyHex\":\"", 0), 0u) << complete;
    EXPECT_LT(complete.find("\"timezone\":\"Europe/Berlin\""), complete.find("\"uploadId\""));
    const std::string key = json::parse(complete)["keyHex"];
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(CloudMove, ConfigSecretsAndATelegramBot) {
    sign_in();
    ASSERT_TRUE(core::set_secret("telegram-bot-token", "123:abc"));
    // Stored only so that its absence from the document below proves that the sign-in token stays
    // behind even when secrets are selected.
    ASSERT_TRUE(core::set_secret("refresh-token", "rt"));
    ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-a"));
    auto settings = core::load_settings(*run.core).value();
    // Remote control is tied to this device, so the moved config must carry false and a null
    // device id, while the local settings keep it switched on.
    settings.remote_control = true;
    settings.remote_device_id = "dev-1";
    settings.telegram.enabled = true;
    ASSERT_TRUE(core::save_settings(*run.core, settings));

    MoveInput in;
    in.selection.config = true;
    in.selection.secrets = true;
    in.bots = {"telegram"};
    in.timezone = "UTC";
    ASSERT_TRUE(cloud_move(run.core, in));
    auto doc = json::parse(cloud().opened_document());
    // The exact count makes any setting added to or dropped from the exported config show up here.
    // It also backs the null check on remoteDeviceId, which by itself would pass for a missing
    // key.
    EXPECT_EQ(doc["config"].size(), 26u);
    EXPECT_EQ(doc["config"]["remoteControl"], false);
    EXPECT_TRUE(doc["config"]["remoteDeviceId"].is_null());
    EXPECT_FALSE(doc["secrets"].contains("refresh-token"));
    EXPECT_EQ(doc["secrets"]["telegram-bot-token"], "123:abc");
    // Asking for a bot brings the bots section along even with no allowed users or chats, as empty
    // arrays and not as null. The agents array is also present although it was not selected,
    // unlike in the memories-only move.
    EXPECT_EQ(doc["bots"], json({{"allowed", json::array()}, {"chats", json::array()}}));
    EXPECT_TRUE(doc["agents"].is_array());
    const std::string fp = fingerprint_of("123:abc");
    EXPECT_EQ(body("/api/agent/cloud/bundle/complete")["bots"],
              json::array({{{"fingerprint", fp}, {"platform", "telegram"}}}));
    // A completed move records the bot under platform:fingerprint with the value cloud and
    // switches Telegram off locally, so that the same token is not served from two places.
    const auto cache = load_cloud_cache(*run.core);
    EXPECT_TRUE(cache.known);
    EXPECT_EQ(cache.leases, (std::map<std::string, std::string>{{"telegram:" + fp, "cloud"}}));
    EXPECT_FALSE(core::load_settings(*run.core)->telegram.enabled);
    EXPECT_TRUE(core::load_settings(*run.core)->remote_control);  // local settings keep theirs
}

TEST_F(CloudMove, RefusalsBeforeAndDuringTheUpload) {
    sign_in();
    // Nothing is selected here, so the list of bots alone decides the outcome. With an empty list
    // the move still goes through init and upload, which the later cases depend on.
    auto move_with = [&](std::vector<std::string> bots) {
        MoveInput in;
        in.bots = std::move(bots);
        return cloud_move(run.core, in);
    };
    // Platform names are matched by exact case, and a known platform needs its token in the secret
    // store. Both checks come before init, as the zero count shows, so a refused move leaves no
    // open upload on the service.
    EXPECT_EQ(move_with({"signal"}).error().message, "Add the signal bot token first");
    EXPECT_EQ(move_with({"Telegram"}).error().message, "Unknown platform");
    EXPECT_EQ(cloud().count("/api/agent/cloud/bundle/init"), 0);

    cloud().set_upload_url("https://elsewhere.example.com/u");
    auto foreign = move_with({});
    EXPECT_EQ(foreign.error(), AppError::make("BAD_UPLOAD_URL", "Unexpected upload address", 502));
    // The override stays in force until it is cleared. Without this line the next move would fail
    // on the address again and never reach the scripted 403.
    cloud().set_upload_url(std::nullopt);

    // The id up-2 depends on the number of earlier inits: the foreign-address attempt used the
    // first, so this is the second. Another move that reaches init above this point would shift
    // the number, and the 403 would no longer be hit.
    cloud().script("/storage/upload/up-2", 403, "");
    auto refused = move_with({});
    EXPECT_EQ(refused.error(), AppError::make("UPLOAD_FAILED", "Upload failed (403 Forbidden)", 502));
    EXPECT_EQ(cloud().count("/api/agent/cloud/bundle/complete"), 0);

    cloud().script("/api/agent/cloud/bundle/init", 200, R"({"url":"x"})");
    EXPECT_EQ(move_with({}).error().message, "no upload id");
}

// The limit is inclusive: exactly kMaxMoveDocument bytes pass and one more is refused. The check
// takes a size, so the edge can be tested without building a document that large.
TEST_F(CloudMove, TwoHundredMegabyteEdge) {
    EXPECT_TRUE(check_move_size(kMaxMoveDocument));
    auto over = check_move_size(kMaxMoveDocument + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), AppError::validation(kMoveTooLarge));
}

// Builds an export in which sections pair an entry to accept with ones to refuse: a memory target
// in the wrong case, a blank memory, a bad skill name, an unknown schedule engine, unsafe
// knowledge file names and an agent id with a path in it. The agent texts are kept apart so they
// can be spliced into the agents array.
std::string export_document() {
    const std::string agent = R"({"id":"ag-1","name":"Helper","description":"","instructions":"","color":"teal",)"
                              R"("priority":["claude"],"permissionMode":"ask","workdir":"/no/such/folder","sort":0,)"
                              R"("createdAt":1,"updatedAt":2})";
    const std::string evil = R"({"id":"../evil","name":"E","description":"","instructions":"","color":"teal",)"
                             R"("priority":[],"permissionMode":"ask","workdir":null,"sort":1,"createdAt":1,"updatedAt":2})";
    return std::string(R"({"version":1,"createdAt":5,"config":{"soul":"remote"},)") +
           R"("memories":[{"target":"user","content":"likes tea","updatedAt":1},)"
           R"({"target":"User","content":"x","updatedAt":1},{"target":"memory","content":"  \n","updatedAt":1}],)"
           R"("skills":[{"name":"notes","text":"---\ndescription: Notes\n---\nbody","updatedAt":9},)"
           R"({"name":"Bad_Name","text":"x","updatedAt":9}],)"
           R"("schedules":[{"id":"sc-1","name":"Daily","prompt":"p","kind":"daily","timeHhmm":"09:00","weekdays":null,)"
           R"("engine":"claude-code","deliver":{"kind":"notify"},"enabled":true,"nextRunAt":123,"createdAt":1},)"
           R"({"id":"sc-2","name":"B","prompt":"p","kind":"bogus","engine":"claude","deliver":null,"enabled":true,"createdAt":1}],)"
           R"("bots":{"allowed":[{"platform":"telegram","userId":"42","display":"Ann","addedAt":1}],)"
           R"("chats":[{"platform":"telegram","chatId":"c1","title":"Chat","lastSeen":1}]},)"
           R"("secrets":{"anthropic-api-key":"sk-remote"},)"
           R"("sessions":[{"session":{"id":"s-1","title":"T","engine":"claude","model":null,"workdir":null,)"
           R"("origin":"desktop","originKey":null,"externalId":null,"permissionMode":"ask","createdAt":1,)"
           R"("updatedAt":2,"agentId":null},"messages":[{"role":"user","content":"hi","payload":null,"createdAt":3},)"
           R"({"role":"assistant","content":"yo","payload":{"k":1},"createdAt":4}]}],)"
           R"("agents":[{"agent":)" + agent + R"(,"knowledge":[["notes.md","n"],["a/b","x"],[".hidden","x"]]},)"
           R"({"agent":)" + evil + R"(,"knowledge":[]}]})";
}

TEST_F(PullBack, MergesTheExportOnceAndSkipsWhatItRefuses) {
    sign_in();
    cloud().set_export(export_document());
    auto first = cloud_pull_back(run.core);
    ASSERT_TRUE(first) << first.error().message;
    // Of three memories one is added; the other two are dropped without a leftOut entry. Config
    // and secrets are in the export but are not applied. The leftOut order is that of the merge,
    // skills, agents, then schedules, not that of the document. Lines whose text contains a
    // parenthesis followed by a quote need the R"x( form, since that pair would end a plain raw
    // string.
    EXPECT_EQ(
        write_pull_back_summary(*first),
        R"({"config":false,"memoriesAdded":1,"skillsWritten":1,"schedules":1,"allowedUsers":1,)"
        R"("secrets":0,"sessions":1,"agents":1,"leftOut":[)"
        R"({"what":"skill","of":null,"id":"Bad_Name","name":"Bad_Name","folder":null,)"
        R"x("reason":"Skill names use lowercase letters, digits and hyphens (max 64)"},)x"
        R"({"what":"workdir","of":"agent","id":"ag-1","name":"Helper","folder":"/no/such/folder",)"
        R"("reason":"The folder is not on this computer"},)"
        R"({"what":"knowledge","of":"agent","id":"ag-1","name":"a/b","folder":null,)"
        R"x("reason":"Not a plain file name (no /, \\ or : and no leading dot), among the documents of agent \"Helper\""},)x"
        R"({"what":"knowledge","of":"agent","id":"ag-1","name":".hidden","folder":null,)"
        R"x("reason":"Not a plain file name (no /, \\ or : and no leading dot), among the documents of agent \"Helper\""},)x"
        R"({"what":"agent","of":null,"id":"../evil","name":"E","folder":null,)"
        R"x("reason":"Its id \"../evil\" is not a plain name (no /, \\ or : and no leading dot)"},)x"
        R"({"what":"schedule","of":null,"id":"sc-2","name":"B","folder":null,"reason":"Unknown engine"}]})");
    const auto ws = run.core->workspace;
    EXPECT_TRUE(std::filesystem::exists(store::agent_knowledge_dir(ws, "ag-1") / "notes.md"));
    EXPECT_FALSE(std::filesystem::exists(store::agent_knowledge_dir(ws, "ag-1") / ".hidden"));
    auto agent = store::load_agent(*run.core, "ag-1").value();
    ASSERT_TRUE(agent);
    EXPECT_FALSE(agent->workdir);  // not an existing folder here
    {
        // The inner block releases the database guard before the test goes back to the store and
        // pulls a second time.
        auto guard = run.core->lock_db().value();
        auto schedules = schedule::load_schedules(*guard).value();
        ASSERT_EQ(schedules.size(), 1u);
        // The export carried nextRunAt 123 for this schedule. It is not taken over, so a time
        // computed by the hosted copy cannot count as due here.
        EXPECT_FALSE(schedules[0].next_run_at);
        EXPECT_EQ(schedules[0].agent_id, "ag-1");  // adopted by the first agent
    }
    // The export holds the soul text "remote" and an Anthropic key; neither may overwrite what
    // this computer has.
    EXPECT_EQ(core::load_settings(*run.core)->soul, core::default_settings().soul);
    EXPECT_FALSE(core::get_secret("anthropic-api-key"));
    EXPECT_EQ(store::load_session_messages(*run.core, "s-1")->size(), 2u);

    // Pulling the same export again must add nothing. The four counts are unsigned and summed, so
    // a zero total means that each one is zero.
    auto second = cloud_pull_back(run.core);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->memories_added + second->skills_written + second->sessions + second->agents, 0u);
}

TEST_F(PullBack, ExportFailures) {
    sign_in();
    auto pull = [&] { return cloud_pull_back(run.core); };
    cloud().set_export(R"({"version":2})");
    EXPECT_EQ(pull().error(), AppError::validation("Unsupported bundle version 2"));
    // A missing version reads as 0 and is refused by the version check. The memories case below
    // also lacks a version yet reports the missing field, so the whole document is decoded before
    // its version is looked at.
    cloud().set_export("{}");
    EXPECT_EQ(pull().error().message, "Unsupported bundle version 0");
    cloud().set_export(R"({"memories":[{"target":"user","content":"x"}]})");
    // Only the start of the message is compared, which leaves the column number free to vary with
    // the text.
    EXPECT_EQ(pull().error().message.rfind("Bundle is damaged: missing field `updatedAt` at line 1 column ", 0), 0u);
    cloud().set_export("{}");
    // Twenty bytes are too few to be recognised as a sealed bundle, so the error is about the
    // format and not about the key. The cut is lifted afterwards so that it does not affect the
    // cases below.
    cloud().truncate_export(20);
    EXPECT_EQ(pull().error().message, "Not a Vantrel bundle");
    cloud().truncate_export(std::nullopt);
    // These replies pin the order of the checks. A missing url is reported first, even beside a
    // two-digit key; then the key's form, as here, where the url "x" is unusable too; and last
    // whether the address lies under the storage prefix.
    cloud().script("/api/agent/cloud/bundle/export/latest", 200, R"({"url":"x","keyHex":"0x12"})");
    EXPECT_EQ(pull().error(), AppError::validation("Bad key"));
    cloud().script("/api/agent/cloud/bundle/export/latest", 200, R"({"keyHex":"00"})");
    EXPECT_EQ(pull().error(), AppError::internal("no url"));
    const std::string key(64, 'a');
    cloud().script("/api/agent/cloud/bundle/export/latest", 200,
                   json({{"url", "https" + stub.base_url().substr(4) + "/storage/export"}, {"keyHex", key}}).dump());
    EXPECT_EQ(pull().error().code, "BAD_DOWNLOAD_URL");
    // The key is now well formed and the address is accepted, so the download happens and the
    // failure comes from opening the bundle with a key that did not seal it.
    cloud().script("/api/agent/cloud/bundle/export/latest", 200,
                   json({{"url", stub.base_url() + "/storage/export"}, {"keyHex", key}}).dump());
    EXPECT_EQ(pull().error().message, "The bundle key does not match");
    cloud().script("/storage/export", 403, "");
    EXPECT_EQ(pull().error(), AppError::make("DOWNLOAD_FAILED", "Download failed (403 Forbidden)", 502));
}

TEST_F(PullBack, TheHostedCopyStartsEmptyAndThenHoldsWhatWasMoved) {
    sign_in();
    auto empty = cloud_pull_back(run.core);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(
        write_pull_back_summary(*empty),
        R"({"config":false,"memoriesAdded":0,"skillsWritten":0,"schedules":0,"allowedUsers":0,)"
        R"("secrets":0,"sessions":0,"agents":0,"leftOut":[]})");

    ASSERT_TRUE(store::add_memory(*run.core, "user", "tea at four"));
    MoveInput in;
    in.selection.memories = true;
    in.timezone = "Europe/Berlin";
    ASSERT_TRUE(cloud_move(run.core, in));
    const auto moved = store::list_memories(*run.core).value();
    // The local memories are removed so that the pull has something to add; left in place, they
    // would be recognised as already present and memories_added would be 0. The list is copied out
    // first, so deleting does not disturb the loop.
    for (const auto& m : moved) ASSERT_TRUE(store::delete_memory(*run.core, m.id).value());

    auto back = cloud_pull_back(run.core);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->memories_added, 1u);
    const auto memories = store::list_memories(*run.core).value();
    ASSERT_EQ(memories.size(), 1u);
    EXPECT_EQ(memories[0].content, "tea at four");
}

TEST_F(PullBack, SaveExportReplacesTheFileWithoutSecrets) {
    sign_in();
    cloud().set_export(R"({"version":1,"createdAt":2,"secrets":{"anthropic-api-key":"sk-x"}})");
    const auto path = run.dir / "export.json";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the export runs. Starting from an existing file shows that its content is replaced and that
    // the result still ends up with mode 0600.
    std::ofstream(path) << "old content";
    ASSERT_TRUE(cloud_save_export(run.core, path));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is indented by two spaces, starts with version and has no final newline. Secrets
    // stay visible as a null key, while the value from the export must appear nowhere in the text.
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"secrets\": null"), std::string::npos);
    EXPECT_EQ(text.find("sk-x"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Parent folders are not created. The system error, number 2 for a missing path, is passed on
    // inside an INTERNAL error.
    auto missing = cloud_save_export(run.core, run.dir / "no" / "such" / "x.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "INTERNAL");
    EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
}

TEST_F(BotPlacement, CheckFollowsTheServiceAndFallsBackToTheLease) {
    ASSERT_TRUE(core::set_secret("telegram-bot-token", "tok"));
    // Not known: no request.
    EXPECT_TRUE(check_bot_location(run.core, "telegram"));
    EXPECT_EQ(cloud().count("/api/agent/cloud/bots/check"), 0);
    // Marking the cache as known is what makes the check ask the service; before this the same
    // call was allowed without any request.
    update_cloud_cache(*run.core, [](CloudCache& c) { c.known = true; });
    sign_in();
    const std::string key = lease_key("telegram", fingerprint_of("tok"));

    cloud().script("/api/agent/cloud/bots/check", 200, R"({"location":"cloud"})");
    auto refused = check_bot_location(run.core, "telegram");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::make("BOT_RUNS_IN_CLOUD", kBotRunsInCloud, 409));
    EXPECT_EQ(load_cloud_cache(*run.core).leases.at(key), "cloud");
    // The gateway's own check (bot_start, start-up) asks the same once installed.
    install_bot_location_check();
    // A scripted reply answers a single request, so it has to be queued again for the check made
    // through the gateway.
    cloud().script("/api/agent/cloud/bots/check", 200, R"({"location":"cloud"})");
    EXPECT_EQ(gateway::check_bot_location(run.core, "telegram").error().code, "BOT_RUNS_IN_CLOUD");

    // Failures are treated differently. On a 503 the service gives no verdict, so the lease
    // recorded above decides and still says cloud; a 404 is passed to the caller with its own
    // message.
    cloud().script("/api/agent/cloud/bots/check", 503, R"({"error":{"message":"down"}})");
    EXPECT_FALSE(check_bot_location(run.core, "telegram"));  // the lease says cloud
    cloud().script("/api/agent/cloud/bots/check", 404, R"({"error":{"code":"NF","message":"gone"}})");
    EXPECT_EQ(check_bot_location(run.core, "telegram").error().message, "gone");

    // A null location means that the bot is placed nowhere: the start is allowed and the old lease
    // is removed, so that a later outage cannot fall back on it.
    cloud().script("/api/agent/cloud/bots/check", 200, R"({"location":null})");
    EXPECT_TRUE(check_bot_location(run.core, "telegram"));
    EXPECT_FALSE(load_cloud_cache(*run.core).leases.contains(key));
}

TEST_F(BotPlacement, SetBotPlacesAndRefuses) {
    // The arguments are checked in order: platform, location, then token. The first call has both
    // a bad platform and a bad location and reports the platform. Location names are matched by
    // exact case too.
    EXPECT_EQ(cloud_set_bot(run.core, "Telegram", "nowhere").error().message, "Unknown platform");
    EXPECT_EQ(cloud_set_bot(run.core, "telegram", "Cloud").error().message, "Unknown location");
    EXPECT_EQ(cloud_set_bot(run.core, "signal", "cloud").error().message, "Add the bot token first");
    ASSERT_TRUE(core::set_secret("discord-bot-token", "d-tok"));
    auto s = core::load_settings(*run.core).value();
    s.discord.enabled = true;
    ASSERT_TRUE(core::save_settings(*run.core, s));
    // The local bot is switched off even though the request then fails for lack of a sign-in, and
    // no lease is written. A failed placement can thus leave the bot running nowhere, but not in
    // both places.
    EXPECT_EQ(cloud_set_bot(run.core, "discord", "cloud").error().code, "NOT_SIGNED_IN");
    EXPECT_FALSE(core::load_settings(*run.core)->discord.enabled);
    EXPECT_TRUE(load_cloud_cache(*run.core).leases.empty());
    sign_in();
    ASSERT_TRUE(cloud_set_bot(run.core, "discord", "desktop"));
    EXPECT_EQ(load_cloud_cache(*run.core).leases.at(lease_key("discord", fingerprint_of("d-tok"))), "desktop");
    EXPECT_EQ(body("/api/agent/cloud/bots"),
              json({{"fingerprint", fingerprint_of("d-tok")}, {"location", "desktop"}, {"platform", "discord"}}));
}

TEST_F(CloudCacheTest, ReadingRulesAndConcurrentUpdates) {
    auto stored = [&](const json& v) {
        ASSERT_TRUE(core::upsert_setting(*run.core, kCloudCacheKey, v));
    };
    // The cache must tolerate any stored shape: an empty object or a known that is not a boolean
    // gives the defaults, and leases without known are kept with known false.
    stored(json::object());
    EXPECT_EQ(load_cloud_cache(*run.core), CloudCache{});
    stored(json{{"known", "yes"}});
    EXPECT_EQ(load_cloud_cache(*run.core), CloudCache{});
    stored(json{{"leases", {{"telegram:ab", "cloud"}}}});
    EXPECT_EQ(load_cloud_cache(*run.core), (CloudCache{false, {{"telegram:ab", "cloud"}}}));

    // Eight writers with ten distinct keys each, p0:0 to p7:9, add 80 leases to the telegram:ab
    // entry already stored, hence 81. If reading, changing and writing back were not one step,
    // overlapping updates would overwrite each other and the total would fall short.
    std::vector<std::thread> writers;
    // The writer captures i by value because the loop changes it while threads are running; by
    // reference, they could share keys and miss the total.
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            for (int j = 0; j < 10; ++j)
                update_cloud_cache(*run.core, [&](CloudCache& c) {
                    c.leases["p" + std::to_string(i) + ":" + std::to_string(j)] = "cloud";
                });
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(load_cloud_cache(*run.core).leases.size(), 81u);  // no update lost
    const std::string fp = fingerprint_of("x");
    EXPECT_EQ(fp.size(), 32u);
    EXPECT_EQ(fp, fingerprint_of("x"));
}

TEST_F(CloudFixture, StatusPowerLogsAndOfferPages) {
    sign_in();
    ASSERT_TRUE(core::set_secret("slack-bot-token", "xoxb"));
    // Only the first entry is usable. The second has a number as its location and the third is not
    // an object; both must be skipped without failing the whole status call.
    cloud().set_status(json{{"subscription", nullptr},
                            {"instance", {{"state", "running"}}},
                            {"bots", json::array({{{"platform", "slack"}, {"fingerprint", "f1"}, {"location", "cloud"}},
                                                  {{"platform", "slack"}, {"fingerprint", "f2"}, {"location", 5}},
                                                  "junk"})}});
    // This lease is unknown to the service. A status answer replaces the cached leases instead of
    // adding to them, so old:1 must be gone afterwards and known must be true.
    update_cloud_cache(*run.core, [](CloudCache& c) { c.leases["old:1"] = "cloud"; });
    auto status = cloud_status(run.core).value();
    EXPECT_EQ(status["localBots"], json({{"slack", fingerprint_of("xoxb")}}));
    EXPECT_EQ(status.begin().key(), "localBots");
    EXPECT_EQ(load_cloud_cache(*run.core), (CloudCache{true, {{"slack:f1", "cloud"}}}));

    // The action is checked before anything is sent, so an unknown one causes no request.
    EXPECT_EQ(cloud_power(run.core, "reboot").error(), AppError::validation("Unknown action"));
    EXPECT_EQ(cloud().count("/api/agent/cloud/power"), 0);
    ASSERT_TRUE(cloud_power(run.core, "restart"));
    EXPECT_EQ(body("/api/agent/cloud/power"), json({{"action", "restart"}}));
    ASSERT_TRUE(cloud_logs(run.core, 0));
    // The position travels in the query string and not in a body, so the recorded requests are
    // searched for the full target.
    bool asked = false;
    for (const auto& r : stub.requests())
        if (r.target == "/api/agent/cloud/logs?after=0") asked = true;
    EXPECT_TRUE(asked);

    // Records the addresses it is asked to open, so that no browser starts during the test.
    auto opener = std::make_shared<platform::RecordingOpener>();
    platform::install_opener(opener);
    // A page address must be https: a javascript: address and a plain http one are both reported
    // as if no url had come, and nothing is opened. Each scripted reply is used up by one call, so
    // the later checkout and portal calls get the stub's ordinary answers.
    cloud().script("/api/agent/cloud/checkout", 200, R"x({"url":"javascript:alert(1)"})x");
    EXPECT_EQ(cloud_checkout(run.core).error(), AppError::internal("no checkout url"));
    cloud().script("/api/agent/cloud/portal", 200, R"({"url":"http://pay.example.com/p"})");
    EXPECT_EQ(cloud_portal(run.core).error(), AppError::internal("no portal url"));
    EXPECT_TRUE(opener->calls().empty());
    ASSERT_TRUE(cloud_checkout(run.core));
    ASSERT_TRUE(cloud_portal(run.core));
    ASSERT_EQ(opener->calls().size(), 2u);
    EXPECT_EQ(opener->calls()[0].target, "https://pay.example.com/checkout/1");
    // The opener is installed outside the fixture, whose destructor does not reset it, so it has
    // to be removed here.
    platform::install_opener(nullptr);
}

}  // namespace
}  // namespace vantrel::cloud

namespace vantrel::cloud {
namespace {

// Hands a bundle built in memory straight to merge_bundle, so neither an account stub nor a
// sign-in is needed. The same bundle is merged twice, first with the database refusing one message
// and then without, to show that a failed session leaves nothing behind that would block a later
// try.
TEST(PullBackMerge, SessionAndMessagesGoInTogetherAndRefusedAgentsAreSkipped) {
    test_support::RunFixture run;
    // The guard lives only for the length of this call, so the database is free again when
    // merge_bundle runs.
    auto exec = [&](const char* sql) {
        auto guard = run.core->lock_db().value();
        (*guard)->exec(sql);
    };
    // Makes the database itself refuse one message text, which brings about a failure in the
    // middle of writing a session that has valid data.
    exec("CREATE TRIGGER refuse_boom BEFORE INSERT ON messages WHEN NEW.content = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
    Bundle b;
    b.version = 1;
    SessionEntry e;
    e.session.id = "s-1";
    e.session.title = "T";
    e.session.engine = "claude-code";
    // The order matters: "first" is inserted before "boom" is refused, so there is already a
    // session and a message to roll back.
    e.messages = {{"user", "first", std::nullopt, 1}, {"assistant", "boom", std::nullopt, 2}};
    b.sessions = std::vector<SessionEntry>{e};
    AgentEntry bad;
    bad.agent.id = "ag-bad";
    bad.agent.name = "Bad";
    bad.agent.color = "chartreuse";  // not one of the agent colours
    b.agents = std::vector<AgentEntry>{bad};

    auto failed = merge_bundle(*run.core, b);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("boom refused"), std::string::npos);
    EXPECT_FALSE(store::load_session(*run.core, "s-1").value());  // nothing of it stays
    EXPECT_FALSE(store::load_agent(*run.core, "ag-bad").value());

    exec("DROP TRIGGER refuse_boom");
    // The session counts as newly added with both messages. Had the failed attempt left its row
    // behind, it would have been taken as present and the count would be 0. The agent with the
    // unknown colour is only listed as left out and does not fail the merge.
    auto again = merge_bundle(*run.core, b);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->sessions, 1u);
    EXPECT_EQ(again->agents, 0u);
    EXPECT_EQ(again->left_out,
              (std::vector<LeftOut>{{"agent", std::nullopt, "ag-bad", "Bad", std::nullopt,
                                     "Unknown colour \"chartreuse\""}}));
    EXPECT_EQ(store::load_session_messages(*run.core, "s-1")->size(), 2u);
}

}  // namespace
}  // namespace vantrel::cloud

// The dispatcher, the command table and the settings and secret commands, in process.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/table.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"

using namespace vantrel;
using namespace vantrel::commands;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct DispatchOutcome {
    bool ok = false;
    std::string json;
    // The thread that ran the reply callback, not the one that reads the outcome.
    std::thread::id thread;
};

// Turns the callback into a blocking call. The callback shares ownership of the promise, so an
// answer that arrives after the ten-second limit still finds a live object to write to, although
// nobody reads it any more.
DispatchOutcome dispatch_call(const core::CoreRef& core, std::string_view name,
                              std::string_view args) {
    auto p = std::make_shared<std::promise<DispatchOutcome>>();
    auto f = p->get_future();
    invoke_dispatch(core, name, args, [p](bool ok, std::string j) {
        // The id has to be taken inside the callback; after f.get() it would be the test's own
        // thread in every case.
        p->set_value({ok, std::move(j), std::this_thread::get_id()});
    });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " never answered";
        return {};
    }
    return f.get();
}

core::CoreRef fresh_core() {
    core::CoreParts parts;
    // Each call opens a separate in-memory database, so settings saved in one test are not seen by
    // the next.
    parts.db = std::move(*core::open_database(":memory:"));
    // The space in the path is deliberate input for the app_info test, which expects it unchanged
    // in the answer.
    parts.data_dir = "/tmp/vantrel data";
    return core::make_core(std::move(parts));
}

// Reads the stored settings with plain SQL instead of the settings functions, so a test can tell
// "nothing saved" (nullopt) from defaults filled in on reading. The database lock is held until
// the function returns.
std::optional<std::string> config_row(core::Core& c) {
    auto db = c.lock_db();
    SQLite::Statement q(***db, "SELECT value FROM settings WHERE key = 'config'");
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
}

class Dispatch : public testing::Test {
  protected:
    // Installs a new memory store before each test and keeps a handle to it, so the tests can look
    // at stored values directly and make the store unavailable.
    void SetUp() override { secrets = core::use_memory_secret_store(); }
    core::CoreRef core = fresh_core();
    std::shared_ptr<core::MemorySecretBackend> secrets;
};

}  // namespace

TEST(CommandTable, HoldsEveryCommandOnceWithExactLookup) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 121u);
    int sync = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Comparing the index also catches duplicates: if one name stood at 3 and 9, the lookup
        // could return only one of them and the other row would fail.
        EXPECT_EQ(find_command(table[i].name), static_cast<int>(i)) << table[i].name;
        // Whatever is not async counts as sync here, so 121 commands with 68 sync leave 53 async.
        // Adding a command or changing its kind means changing these totals.
        if (table[i].kind != Kind::async) ++sync;
    }
    // bg_kill waits for a stop: it runs on a task, not on the main loop.
    EXPECT_EQ(sync, 68);
    EXPECT_EQ(table[find_command("bg_kill")].kind, Kind::async);
    // Near misses: another case, a trailing space, a bare prefix, the empty name and a real name
    // with a letter added. Each must give -1, which also means a lookup result needs checking
    // before it is used as an index.
    for (const char* other : {"Sessions_list", "sessions_list ", "session", "", "config_sets"}) {
        EXPECT_EQ(find_command(other), -1) << other;
    }
    const auto& run_send = table[find_command("run_send")];
    ASSERT_EQ(run_send.args.size(), 5u);
    // The core takes up position 0 as an argument of its own, so the values read from the caller's
    // JSON start at 1.
    EXPECT_EQ(run_send.args[0].type, ArgType::core);
    EXPECT_EQ(run_send.args[3].key, "agents");
    EXPECT_TRUE(run_send.args[3].optional);
    EXPECT_EQ(run_send.args[4].record, "AttachmentList");
    EXPECT_EQ(table[find_command("cloud_logs")].args[1].type, ArgType::unsigned_number);
}

// Prints the commands that lack a body without failing on them; the one body it insists on is that
// of config_set.
TEST(CommandTable, ReportsCommandsWithoutBody) {
    std::vector<std::string_view> missing;
    for (const auto& c : command_table()) {
        if (!has_body(c.name)) missing.push_back(c.name);
    }
    std::string list;
    for (auto n : missing) list += std::string(n) + " ";
    std::printf("%zu of %zu commands have no body yet: %s\n", missing.size(),
                command_table().size(), list.c_str());
    EXPECT_TRUE(has_body("config_set"));
}

// Compares whole rejection texts. Unknown names and undecodable arguments give a JSON string,
// while a body's refusal gives a record with code, details, message and status. Decoding stops at
// the first bad argument: with name 1 and value 2 just `name` is reported. Text that is not JSON
// reads as having no keys, so it too is reported as a missing `name`.
TEST_F(Dispatch, Rejections) {
    struct Case {
        const char* name;
        const char* args;
        std::string want;  // the rejected value as a JSON text
    } cases[] = {
        {"Sessions_list", "{}", R"("Command Sessions_list not found")"},
        {"config_get ", "{}", R"("Command config_get  not found")"},
        {"secret_set", "{}",
         R"("invalid args `name` for command `secret_set`: command secret_set missing required key name")"},
        {"secret_set", R"({"value":"v"})",
         R"("invalid args `name` for command `secret_set`: command secret_set missing required key name")"},
        {"secret_set", R"({"name":1,"value":2})",
         R"("invalid args `name` for command `secret_set`: invalid type: integer `1`, expected a string")"},
        {"secret_set", R"({"name":"openai-api-key","value":null})",
         R"("invalid args `value` for command `secret_set`: invalid type: null, expected a string")"},
        {"secret_set", "not json",
         R"("invalid args `name` for command `secret_set`: command secret_set missing required key name")"},
        {"config_set", R"({"config":{"tools":"x"}})",
         R"("invalid args `config` for command `config_set`: invalid type: string \"x\", expected struct ToolsConfig")"},
        {"config_set", R"({"conf":{}})",
         R"("invalid args `config` for command `config_set`: command config_set missing required key config")"},
        {"secret_set", R"({"name":"telegram-bot-token","value":"v"})",
         R"({"code":"VALIDATION_ERROR","details":null,"message":"Unknown secret","status":400})"},
        {"secret_delete", R"({"name":"provider-key:ollama"})",
         R"({"code":"VALIDATION_ERROR","details":null,"message":"Unknown secret","status":400})"},
        {"secret_set", R"({"name":"provider-key:","value":"v"})",
         R"({"code":"VALIDATION_ERROR","details":null,"message":"Unknown secret","status":400})"},
        {"secret_set", R"({"name":"Anthropic-api-key","value":"v"})",
         R"({"code":"VALIDATION_ERROR","details":null,"message":"Unknown secret","status":400})"},
        {"secret_set", R"({"name":"openai-api-key","value":" \t\n"})",
         R"({"code":"VALIDATION_ERROR","details":null,"message":"Enter a value","status":400})"},
    };
    for (const auto& c : cases) {
        // The same core and secret store serve all the rows, so the checks after the loop cover
        // the whole table at once.
        auto out = dispatch_call(core, c.name, c.args);
        EXPECT_FALSE(out.ok) << c.name << " " << c.args;
        EXPECT_EQ(out.json, c.want) << c.name << " " << c.args;
    }
    EXPECT_FALSE(config_row(*core)) << "no rejected call may save";
    EXPECT_EQ(secrets->size(), 0u);

    // The core is decoded like any other argument, so a null one is refused under the name `core`
    // before the body could use it.
    auto no_core = dispatch_call(nullptr, "config_get", "{}");
    EXPECT_FALSE(no_core.ok);
    EXPECT_EQ(
        no_core.json,
        R"("invalid args `core` for command `config_get`: the application state is not registered yet")");
}

TEST_F(Dispatch, ConfigGetAndSet) {
    auto got = dispatch_call(core, "config_get", R"({"extra":1})");
    ASSERT_TRUE(got.ok) << got.json;
    // Nothing has been stored yet, so the answer is the normalized defaults. The unknown key
    // `extra` in the arguments is ignored.
    EXPECT_EQ(got.json,
              core::write_app_config(core::normalize_app_config(core::default_settings())));
    EXPECT_EQ(got.thread, std::this_thread::get_id()) << "sync commands answer in place";

    // Stored back-end fields survive whatever the page sends.
    ASSERT_TRUE(core::update_settings(*core, [](core::AppConfig& c) -> Status {
        // Planted through the settings functions, as the page cannot set this field: below it
        // sends "other" and "acct-1" has to remain.
        c.email_server.oauth_account = "acct-1";
        return {};
    }));
    auto set =
        dispatch_call(core, "config_set",
                      R"({"config":{"remoteControl":true,"remoteDeviceId":"made-up",)"
                      R"("permissionMode":"sudo","closeToTray":false,)"
                      R"("emailServer":{"address":"me@x","oauthAccount":"other"}},"ignored":[1]})");
    ASSERT_TRUE(set.ok) << set.json;
    auto answer = json::parse(set.json);
    // Sent as true but answered as false, and the made-up device id comes back null, so the page
    // cannot switch these on through config_set.
    EXPECT_EQ(answer["remoteControl"], false);
    EXPECT_TRUE(answer["remoteDeviceId"].is_null());
    // "sudo" is not kept as a mode; the answer holds "acceptEdits" instead of refusing the whole
    // call.
    EXPECT_EQ(answer["permissionMode"], "acceptEdits");
    EXPECT_EQ(answer["closeToTray"], false);
    EXPECT_EQ(answer["emailServer"]["address"], "me@x");
    EXPECT_EQ(answer["emailServer"]["oauthAccount"], "acct-1");
    // The answer must be what was really stored, not an echo of the input. The row is compared as
    // parsed JSON, while the config_get that follows must match the text exactly.
    EXPECT_EQ(json::parse(*config_row(*core)), answer);
    EXPECT_EQ(dispatch_call(core, "config_get", "{}").json, set.json);
}

TEST_F(Dispatch, SecretCommands) {
    auto status = dispatch_call(core, "secret_status", R"({"whatever":true})");
    ASSERT_TRUE(status.ok);
    auto fresh = json::parse(status.json);
    // The status lists a fixed set of names whether or not a value is stored, so a new secret name
    // changes this count.
    EXPECT_EQ(fresh.size(), 17u);
    for (auto& [name, present] : fresh.items()) EXPECT_EQ(present, false) << name;
    EXPECT_TRUE(fresh.contains("provider-key:openrouter"));
    EXPECT_FALSE(fresh.contains("provider-key:ollama"));

    EXPECT_TRUE(
        dispatch_call(core, "secret_set", R"({"name":"openai-api-key","value":"  sk-1 \n"})").ok);
    // Blanks and line ends around the value are cut before it is stored.
    EXPECT_EQ(secrets->peek("openai-api-key"), "sk-1");
    for (const char* name : {"search-brave-key", "search-tavily-key", "media-openai-key",
                             "provider-key:groq", "anthropic-api-key"}) {
        auto out = dispatch_call(core, "secret_set", json{{"name", name}, {"value", "k"}}.dump());
        EXPECT_TRUE(out.ok) << name << out.json;
    }
    // The limit of 4096 applies after trimming: a blank plus 4096 letters is 4097 characters and
    // still passes, while 4097 letters are refused.
    std::string max(4096, 'k');
    EXPECT_TRUE(dispatch_call(core, "secret_set",
                              json{{"name", "openai-api-key"}, {"value", " " + max}}.dump())
                    .ok);
    EXPECT_EQ(secrets->peek("openai-api-key"), max);
    auto too_long = dispatch_call(core, "secret_set",
                                  json{{"name", "openai-api-key"}, {"value", max + "k"}}.dump());
    EXPECT_FALSE(too_long.ok);
    EXPECT_EQ(json::parse(too_long.json)["message"], kSecretTooLong);
    EXPECT_EQ(secrets->peek("openai-api-key"), max) << "a refused value keeps the old one";

    auto after = json::parse(dispatch_call(core, "secret_status", "{}").json);
    EXPECT_EQ(after["openai-api-key"], true);
    EXPECT_EQ(after["search-brave-key"], true);
    // This name is reported by secret_status although secret_set refuses it as unknown, so the two
    // commands do not share one list of names.
    EXPECT_EQ(after["telegram-bot-token"], false);

    EXPECT_EQ(dispatch_call(core, "secret_delete", R"({"name":"openai-api-key"})").json, "null");
    // No key was stored for this provider, so deleting an absent secret answers null just like
    // deleting a present one.
    EXPECT_EQ(dispatch_call(core, "secret_delete", R"({"name":"provider-key:xai"})").json, "null");
    EXPECT_FALSE(secrets->peek("openai-api-key"));

    // With the store down, saving fails with a record that carries a reason, but the status still
    // answers and shows the key saved earlier as absent. A false there can therefore also mean
    // that the store could not be read.
    secrets->set_unavailable(true);
    auto down = dispatch_call(core, "secret_set", R"({"name":"openai-api-key","value":"v"})");
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(
        down.json,
        R"({"code":"KEYCHAIN_UNAVAILABLE","details":{"reason":"No Secret Service is reachable on the session D-Bus; a Secret Service such as gnome-keyring must be running and unlocked."},"message":"Could not save to the system credential store","status":500})");
    EXPECT_EQ(json::parse(dispatch_call(core, "secret_status", "{}").json)["search-brave-key"],
              false);
}

TEST_F(Dispatch, AppInfoReportsTheRealSystem) {
    auto out = dispatch_call(core, "app_info", "{}");
    ASSERT_TRUE(out.ok);
    // The workspace is the data directory with "/workspace" added. The text comparison also fixes
    // the order of the keys.
    EXPECT_EQ(out.json, R"({"version":"1.0.15","os":"Linux","dataDir":"/tmp/vantrel data",)"
                        R"("workspace":"/tmp/vantrel data/workspace"})");
}

TEST_F(Dispatch, AsyncCommandsAnswerFromTheirTask) {
    // Atomic because the body raises it on a task's thread while the test reads it here.
    std::atomic<int> runs{0};
    ASSERT_TRUE(register_command("cloud_logs", [&](Call& c) -> Answer {
        ++runs;
        return answer_json(json{{"after", c.args.unsigned_number("after")}});
    }));
    auto ok = dispatch_call(core, "cloud_logs", R"({"after":5})");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.json, R"({"after":5})");
    EXPECT_NE(ok.thread, std::this_thread::get_id());

    auto negative = dispatch_call(core, "cloud_logs", R"({"after":-1})");
    EXPECT_EQ(
        negative.json,
        R"("invalid args `after` for command `cloud_logs`: invalid value: integer `-1`, expected u64")");
    auto missing = dispatch_call(core, "cloud_logs", "{}");
    EXPECT_EQ(
        missing.json,
        R"("invalid args `after` for command `cloud_logs`: command cloud_logs missing required key after")");
    // Of the three calls just the first was counted, so the two refusals came before the body.
    EXPECT_EQ(runs.load(), 1);

    // Bodies fail with AppError; optional arguments sent as null are none.
    ASSERT_TRUE(register_command("agent_save", [](Call& c) -> Answer {
        // A null id passes decoding and reads as no value, which leads to this failure; the number
        // 7 further down is refused earlier, at decoding.
        if (!c.args.opt_text("id")) return fail(AppError::not_found("Agent not found"));
        return answer_null();
    }));
    auto not_found =
        dispatch_call(core, "agent_save", R"({"id":null,"input":{"name":"x","priority":[]}})");
    EXPECT_FALSE(not_found.ok);
    EXPECT_EQ(
        json::parse(not_found.json),
        json::parse(
            R"({"message":"Agent not found","code":"NOT_FOUND","status":404,"details":null})"));
    // This call has no `input` either, but the refusal names `id`.
    auto bad_id = dispatch_call(core, "agent_save", R"({"id":7})");
    EXPECT_EQ(
        bad_id.json,
        R"("invalid args `id` for command `agent_save`: invalid type: integer `7`, expected a string")");
}

// Commands that do file work of any size answer from a task of their own, so the caller's
// loop goes on meanwhile; their arguments are still refused on the caller's thread.
TEST_F(Dispatch, FileCommandsAnswerFromATaskOfTheirOwn) {
    const auto not_found = [](const char* message) {
        return json{
            {"code", "NOT_FOUND"}, {"details", nullptr}, {"message", message}, {"status", 404}};
    };
    // The values are chosen so that each body ends quickly on something absent. Deleting an
    // unknown session is no error and answers null, and an empty skills list is an empty array.
    const struct {
        const char* name;
        const char* args;
        json want;
    } cases[] = {
        {"media_read",
         R"({"path":"x.png"})",
         {{"code", "MEDIA_UNAVAILABLE"},
          {"details", nullptr},
          {"message", "Only files saved by Vantrel tools can be previewed"},
          {"status", 404}}},
        {"agent_docs_add", R"({"id":"nobody","paths":[]})", not_found("Agent not found")},
        {"agent_docs", R"({"id":"nobody"})", not_found("Agent not found")},
        {"session_rewind", R"({"id":"none","messageId":1})", not_found("Session not found")},
        {"session_delete", R"({"id":"none"})", nullptr},
        {"skills_list", "{}", json::array()},
    };
    for (const auto& c : cases) {
        auto out = dispatch_call(core, c.name, c.args);
        // Parsed before comparing, so the order of keys in the records plays no part here.
        EXPECT_EQ(json::parse(out.json), c.want) << c.name;
        EXPECT_NE(out.thread, std::this_thread::get_id()) << c.name;
    }
    auto refused = dispatch_call(core, "media_read", "{}");
    EXPECT_EQ(
        refused.json,
        R"("invalid args `path` for command `media_read`: command media_read missing required key path")");
    EXPECT_EQ(refused.thread, std::this_thread::get_id());
}

// Commands on one session answer in the order they arrived: a sync command sent while a file
// command of the same session is at work waits behind it (and runs on the pool), one of
// another session or with nothing queued runs at once on the caller's thread, and a
// refusal of its arguments is still answered at once.
TEST_F(Dispatch, CommandsOnOneSessionRunInTheOrderTheyArrived) {
    // Two signals steer the test: `release` holds the rewind body until the test lets it go, and
    // `rewinding` tells the test that the body has started. The gate is a shared future so that
    // the body can hold its own copy.
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> rewinding;
    // Guards `ran`, as the bodies note themselves from pool threads as well as from the test's
    // thread.
    std::mutex mu;
    std::vector<std::string> ran;
    auto note = [&](std::string what) {
        std::lock_guard lock(mu);
        ran.push_back(std::move(what));
    };
    ASSERT_TRUE(register_command("session_rewind", [&, gate](Call& c) -> Answer {
        rewinding.set_value();
        gate.wait();
        // Noted after the gate, so the list shows when the rewind finished, not when it began.
        note("rewind " + c.args.text("id"));
        return answer_null();
    }));
    ASSERT_TRUE(register_command("session_fork", [&](Call& c) -> Answer {
        note("fork " + c.args.text("id"));
        return answer_null();
    }));
    ASSERT_TRUE(register_command("session_delete", [&](Call& c) -> Answer {
        note("delete " + c.args.text("id"));
        return answer_null();
    }));

    struct Pending {
        std::future<DispatchOutcome> answer;
        std::thread::id caller;
    };
    // Unlike dispatch_call this does not wait: it hands back the future, so several commands can
    // be outstanding at once.
    auto send = [&](std::string_view name, std::string_view args) {
        auto p = std::make_shared<std::promise<DispatchOutcome>>();
        Pending out{p->get_future(), std::this_thread::get_id()};
        invoke_dispatch(core, name, args, [p](bool ok, std::string j) {
            p->set_value({ok, std::move(j), std::this_thread::get_id()});
        });
        return out;
    };
    auto rewind = send("session_rewind", R"({"id":"s1","messageId":1})");
    // Goes on only when the rewind is really running, so that the commands sent next meet a busy
    // session s1.
    rewinding.get_future().wait();
    auto fork = send("session_fork", R"({"id":"s1","messageId":1,"title":"t"})");
    // `title` is missing, so this one is refused at decoding and takes no place in the queue of
    // s1.
    auto refused = send("session_fork", R"({"id":"s1","messageId":1})");
    auto delete_it = send("session_delete", R"({"id":"s1"})");
    auto other = send("session_fork", R"({"id":"s2","messageId":1,"title":"t"})");

    // Answered already, here: the refusal and the other session's command.
    ASSERT_EQ(refused.answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(refused.answer.get().thread, std::this_thread::get_id());
    ASSERT_EQ(other.answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(other.answer.get().thread, std::this_thread::get_id());
    // A zero wait only polls: the fork on s1 must still be pending while the rewind stands at the
    // gate.
    EXPECT_EQ(fork.answer.wait_for(0s), std::future_status::timeout);

    // Must come before the waits below; the queued fork and delete cannot run until the rewind has
    // returned.
    release.set_value();
    ASSERT_EQ(delete_it.answer.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(fork.answer.wait_for(10s), std::future_status::ready);
    // A fork normally answers in place, as the one on s2 did; having queued, it runs on a pool
    // thread.
    EXPECT_NE(fork.answer.get().thread, std::this_thread::get_id());
    ASSERT_EQ(rewind.answer.wait_for(10s), std::future_status::ready);
    {
        std::lock_guard lock(mu);
        // "fork s2" comes first because it ran while the rewind was held; the three on s1 follow
        // in the order they were sent.
        EXPECT_EQ(ran, (std::vector<std::string>{"fork s2", "rewind s1", "fork s1", "delete s1"}));
    }
    // With nothing queued for the session, its sync commands run on the caller's thread again.
    const auto until = std::chrono::steady_clock::now() + 10s;
    DispatchOutcome again;
    // The last answer can arrive just before the session's queue is cleared, so a first call may
    // still go to the pool. The loop repeats until one runs here, for ten seconds at most.
    do {
        again = dispatch_call(core, "session_fork", R"({"id":"s1","messageId":1,"title":"t"})");
    } while (again.thread != std::this_thread::get_id() &&
             std::chrono::steady_clock::now() < until);
    EXPECT_EQ(again.thread, std::this_thread::get_id());
    bind_session_commands();
}

// Quit's wait for file work ends at its deadline however long a copy hangs; the file command
// that comes after it never runs, and the hung one, when it ends at last, answers nobody.
// (In a child process: the file pool stays closed after this.)
TEST_F(Dispatch, QuitWaitsForFileWorkOnlyUntilItsDeadline) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child and reports through its exit code: 2 when the wait claims the work is
    // done, 3 when it overruns, 4 when the later command is kept or run, 5 when the hung job ends
    // wrongly, and 0 for success.
    auto quit_beside_a_hung_copy = [this] {
        std::promise<void> release;
        auto gate = release.get_future().share();
        std::promise<void> copying;
        std::atomic<bool> copied{false}, answered{false}, later_ran{false};
        (void)has_body("agent_docs_add");  // the built-in bodies first, then the stand-ins
        register_command("agent_docs_add", [&, gate](Call&) -> Answer {
            copying.set_value();
            gate.wait();
            copied = true;
            return answer_null();
        });
        register_command("skills_list", [&](Call&) -> Answer {
            later_ran = true;
            return answer_null();
        });
        // A token whose value does not matter: the reply callback owns a copy, so the weak pointer
        // expires exactly when the last copy of that callback is destroyed.
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> hung_reply = held;
        invoke_dispatch(core, "agent_docs_add", R"({"id":"a","paths":[]})",
                        [&answered, held](bool, std::string) { answered = true; });
        // Without dropping this reference the token would stay alive here and the weak pointer
        // could never expire.
        held.reset();
        // The copy must be under way before the wait begins, or there might be no running work to
        // wait for.
        copying.get_future().wait();
        const auto asked = std::chrono::steady_clock::now();
        // The body is still at the gate, so true would be wrong here. The 5 seconds allowed below
        // leave ample room over the 100 ms deadline for a slow machine.
        if (wait_for_file_commands(asked + 100ms)) std::_Exit(2);
        if (std::chrono::steady_clock::now() - asked > 5s) std::_Exit(3);
        auto later = std::make_shared<int>(0);
        std::weak_ptr<int> later_reply = later;
        invoke_dispatch(core, "skills_list", "{}", [later](bool, std::string) {});
        later.reset();
        // Checked straight after the call: the dispatcher has already let go of the reply without
        // running the body, so the command was dropped, not queued.
        if (!later_reply.expired() || later_ran) std::_Exit(4);
        release.set_value();
        // The job lets go of its reply once it has ended, after it would have answered.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!hung_reply.expired() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // All three together: the copy ran to its end, its reply was released, and that reply was
        // never called.
        if (!copied || !hung_reply.expired() || answered) std::_Exit(5);
        // _Exit ends the child without running destructors or exit handlers, so no pool thread can
        // hold it up.
        std::_Exit(0);
    };
    EXPECT_EXIT(quit_beside_a_hung_copy(), testing::ExitedWithCode(0), "");
}

// The arguments object and every record argument refuse a key given twice, at any depth of
// the records; a map (the providers of the settings, a text map) keeps the later value.
TEST(DispatchDecode, RecordArgumentsRefuseAKeyGivenTwice) {
    struct Case {
        const char* command;
        const char* args;
        // The plain refusal text, without the JSON quotes that the dispatcher's answers have;
        // nullopt means that the arguments are accepted.
        std::optional<std::string> refusal;
    } cases[] = {
        {"session_create", R"({"input":{"title":"a","title":"b"}})",
         "invalid args `input` for command `session_create`: duplicate field `title`"},
        {"session_create", R"({"input":{"title":"a"},"input":{"title":"b"}})",
         "invalid args `input` for command `session_create`: duplicate field `input`"},
        {"session_delete", R"({"id":"s1","id":"s2"})",
         "invalid args `id` for command `session_delete`: duplicate field `id`"},
        // Also a key the command does not read, as a record refuses one.
        {"session_delete", R"({"id":"s1","note":1,"note":2})",
         "invalid args `note` for command `session_delete`: duplicate field `note`"},
        {"memory_save", R"({"target":"memory","content":"a","content":"b"})",
         "invalid args `content` for command `memory_save`: duplicate field `content`"},
        {"agent_save", R"({"input":{"name":"a","priority":["codex"],"name":"b"}})",
         "invalid args `input` for command `agent_save`: duplicate field `name`"},
        {"run_send",
         R"({"sessionId":"s","prompt":"p","attachments":[{"name":"a","path":"/x","size":1,"name":"b"}]})",
         "invalid args `attachments` for command `run_send`: duplicate field `name`"},
        {"config_set", R"({"config":{"telegram":{"enabled":true,"enabled":false}}})",
         "invalid args `config` for command `config_set`: duplicate field `enabled`"},
        {"config_set", R"({"config":{"providers":{"groq":{"model":"a"},"groq":{"model":"b"}}}})",
         std::nullopt},
        {"config_set", R"({"config":{"providers":{"groq":{"model":"a","model":"b"}}}})",
         "invalid args `config` for command `config_set`: duplicate field `model`"},
        {"weekly_report_strings", R"({"strings":{"title":"a","title":"b"}})", std::nullopt},
        {"connector_connect",
         R"({"page":{"successTitle":"a","successBody":"b","errorTitle":"c","errorBody":"d","errorBody":"e"}})",
         "invalid args `page` for command `connector_connect`: duplicate field `errorBody`"},
        {"cloud_move",
         R"({"input":{"selection":{"config":true,"config":false},"bots":[],"timezone":"UTC"}})",
         "invalid args `input` for command `cloud_move`: duplicate field `config`"},
    };
    for (const auto& c : cases) {
        Args args;
        // Calls the decoder alone, with no core and no body, so commands that would need a network
        // or an agent can be checked too.
        EXPECT_EQ(decode_arguments(c.command, c.args, args), c.refusal)
            << c.command << " " << c.args;
    }
    // The later value is the one read where repeats are allowed.
    Args args;
    ASSERT_FALSE(decode_arguments("weekly_report_strings",
                                  R"({"strings":{"title":"a","title":"b"}})", args));
    EXPECT_EQ((args.record<std::map<std::string, std::string>>("strings").at("title")), "b");
}

// The Signal gateway against the fake signal-cli daemon: start-up errors, linking, the
// receive loop with pairing in Note to Self, restarts, stop and unlink.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>

#include <nlohmann/json.hpp>

#include "commands/dispatch_call.hpp"
#include "core/agent_tasks.hpp"
#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "gateway/platform_api.hpp"
#include "schedule/schedule_runs.hpp"
#include "schedule/weekly_report.hpp"
#include "signal_fixture.hpp"
#include "store/sql_row.hpp"

namespace vantrel::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::SignalFixture;
using testing_support::app_error_json;
using testing_support::call_command;
using namespace std::chrono_literals;

// Drives the Signal commands, the bot loop and the daemon functions, and judges them by what the
// fake logged: its requests, arguments and process ids. A typical test installs the fake with a
// script, puts an account in the settings, starts the bot or the daemon and then polls, because
// the loop works in the background. The running daemon is shared by the whole process, so a start,
// a send or an unlink acts on the same one. The log is kept across daemon restarts, so counts of
// requests and pids add up over a test.
constexpr const char* kUri = "sgnl://linkdevice?uuid=AbC&pub_key=XyZ";
constexpr const char* kMe = "+15550001111";

struct SignalPeer : SignalFixture {
    testing_support::Outcome call(const char* name, json args = json::object()) {
        return call_command(run.core, name, args, 60s);
    }
    // Writes only the setting; no link takes place and no config folder is made. A failed ASSERT
    // here leaves this helper but not the test that called it.
    void link_account() {
        ASSERT_TRUE(core::update_settings(core(), [](core::AppConfig& s) -> Status {
            s.signal.account = kMe;
            return {};
        }));
    }
    // The destination is the sender's own number, which makes this sent message a Note to Self.
    // Callers give each message a timestamp of its own.
    void note_to_self(const std::string& text, std::int64_t ts) {
        push_envelope({{"source", kMe},
                       {"sourceNumber", kMe},
                       {"sourceUuid", "uuid-me"},
                       {"sourceName", "Me"},
                       {"syncMessage",
                        {{"sentMessage",
                          {{"destinationNumber", kMe}, {"timestamp", ts}, {"message", text}}}}}});
    }
};

TEST_F(SignalPeer, NothingInstalled) {
    auto st = call("signal_status");
    EXPECT_EQ(st.text, R"({"installed":false,"version":null,"installing":false,"account":null})");
    // With an account set, the missing installation is what is left to refuse the start.
    link_account();
    EXPECT_EQ(call("bot_start", {{"platform", "signal"}}).value,
              app_error_json("BOT_START_FAILED", "Install Signal support first", 400));
    EXPECT_EQ(call("signal_link_start").value,
              app_error_json("SIGNAL_LINK_FAILED", "Install Signal support first (step 1)", 502));
}

// Of the four error lines the last three are reported, newest first: "one" is dropped, and the
// ERROR mark does not move a line forward.
TEST_F(SignalPeer, ExitReadsTheErrorPipeToItsEnd) {
    install_fake({{"exit", {{"code", 1}, {"stderr", {"one", "two", "ERROR three", "four"}}}}});
    EXPECT_EQ(call("signal_link_start").value,
              app_error_json("SIGNAL_LINK_FAILED",
                             "signal-cli exited (exit code: 1). four / ERROR three / two", 502));
    EXPECT_FALSE(running_signal_daemon());
    EXPECT_TRUE(fs::is_empty(runtime));  // no socket, no pid record left
}

// Linking takes two commands but one daemon: the start leaves it running with its link request
// open, and the finish must reach that same process and end it afterwards.
TEST_F(SignalPeer, LinkStartAndFinish) {
    install_fake({{"uri", kUri}});
    auto start = call("signal_link_start");
    ASSERT_TRUE(start.ok) << start.text;
    EXPECT_EQ(start.value, kUri);
    EXPECT_EQ(call("signal_status").value["installed"], true);

    ASSERT_EQ(argvs().size(), 1u);
    std::vector<std::string> argv = argvs()[0];
    // The four arguments before --config are not checked here. Entries 4 to 6 are the config
    // option, its folder and the daemon command, 7 is the socket and 8 to 12 are five flags, which
    // makes 13.
    std::vector<std::string> head(argv.begin() + 4, argv.begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "--config", signal_config_dir(core().data_dir).string(), "daemon"}));
    ASSERT_EQ(argv.size(), 13u);
    std::string socket = argv[7];
    ASSERT_TRUE(socket.starts_with("--socket=" + runtime.string() + "/signal-")) << socket;
    EXPECT_TRUE(socket.ends_with(".sock"));
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    // The mask drops the file type bits. Mode 0700 lets only the owner into the folder that holds
    // the socket.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(
        std::vector<std::string>(argv.begin() + 8, argv.end()),
        (std::vector<std::string>{"--ignore-attachments", "--ignore-stories", "--ignore-avatars",
                                  "--ignore-stickers", "--no-receive-stdout"}));
    // No account exists before linking, so none may be named on the command line.
    for (auto& a : argv) EXPECT_NE(a, "-a");
    EXPECT_EQ(log_lines("request").at(0),
              R"({"id":1,"jsonrpc":"2.0","method":"startLink","params":{}})");

    // This code is refused before it gets to the daemon, as the single finishLink request counted
    // below shows. The refusal also leaves the daemon up, so the next attempt can still succeed.
    EXPECT_EQ(call("signal_link_finish", {{"uri", "SGNL://linkdevice?uuid=AbC"}}).value,
              app_error_json("SIGNAL_LINK_FAILED", "Invalid link code", 502));
    // The space and line end around the link are trimmed: the logged request carries exactly kUri.
    auto finish = call("signal_link_finish", {{"uri", std::string(" ") + kUri + " \n"}});
    ASSERT_TRUE(finish.ok) << finish.text;
    EXPECT_EQ(finish.value, (json{{"account", kMe}}));
    auto finish_req = requests("finishLink");
    ASSERT_EQ(finish_req.size(), 1u);
    EXPECT_EQ(finish_req[0]["params"], (json{{"deviceLinkUri", kUri}, {"deviceName", "Vantrel"}}));
    EXPECT_EQ(pids().size(), 1u);  // the same daemon answered both
    // The daemon was started without an account, so it is ended after linking and the bot later
    // starts one of its own.
    EXPECT_FALSE(alive(pids()[0]));
    EXPECT_FALSE(running_signal_daemon());
    EXPECT_EQ(call("signal_status").value["account"], kMe);
}

// The text of a JSON-RPC error is passed on as it stands, under the same code and status as the
// other link failures.
TEST_F(SignalPeer, LinkErrorsComeFromSignalCli) {
    install_fake({{"errors", {{"startLink", "Failed to create link"}}}});
    EXPECT_EQ(call("signal_link_start").value,
              app_error_json("SIGNAL_LINK_FAILED", "Failed to create link", 502));
}

// Follows one bot from start to stop. The send count tells the story: 1 after pairing, 2 after
// /help, 3 after the /status that was sent while the daemon was down.
TEST_F(SignalPeer, BotPairsInNoteToSelfAndSurvivesAKill) {
    install_fake({{"uuid", "uuid-me"}});
    link_account();
    ASSERT_TRUE(call("bot_start", {{"platform", "signal"}}).ok);
    ASSERT_TRUE(eventually([&] { return status("signal").running; }, 20s));
    EXPECT_EQ(status("signal").username, kMe);
    auto argv = argvs().at(0).get<std::vector<std::string>>();
    // With an account, -a and the number stand before the daemon command, which moves from entry 6
    // to entry 8.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 6, argv.begin() + 9),
              (std::vector<std::string>{"-a", kMe, "daemon"}));

    // Installing and linking would both interfere with the daemon the bot is using, so they are
    // refused while it runs, before any setup event is emitted.
    EXPECT_EQ(call("signal_install").value,
              app_error_json("VALIDATION_ERROR", "Stop the Signal bot before updating", 400));
    EXPECT_EQ(call("signal_link_start").value,
              app_error_json("VALIDATION_ERROR", "Stop the Signal bot first", 400));
    EXPECT_TRUE(events("signal-setup").empty());

    auto code = issue_pairing_code(core(), "signal").code;
    note_to_self("/pair " + code, 42);
    ASSERT_TRUE(eventually([&] { return !requests("send").empty(); }, 10s));
    auto sends = requests("send");
    EXPECT_EQ(sends[0]["params"]["noteToSelf"], true);
    EXPECT_TRUE(sends[0]["params"]["message"].get<std::string>().starts_with("Paired."))
        << sends[0];
    auto allowed =
        store::detail::with_db(core(), [](core::Db& db) { return list_allowed_users(db); });
    ASSERT_TRUE(allowed);
    ASSERT_EQ(allowed->size(), 1u);
    // The envelope carries both a number and a uuid; the uuid is what identifies the allowed user.
    EXPECT_EQ((*allowed)[0].user_id, "uuid-me");
    EXPECT_EQ((*allowed)[0].display, "Me (you)");

    // A stranger's message is not answered; the echo of our own reply was not handled either.
    push_envelope({{"sourceNumber", "+15550009999"},
                   {"sourceUuid", "uuid-x"},
                   {"dataMessage", {{"message", "hello"}}}});
    // Pushed after the stranger's envelope, so its answer marks a good moment to count: a reply to
    // the stranger or to our own echo would make more than two sends.
    note_to_self("/help", 43);
    ASSERT_TRUE(eventually([&] { return requests("send").size() >= 2; }, 10s));
    EXPECT_EQ(requests("send").size(), 2u);  // only the /help answer
    // It reaches signal-cli line by line, as written.
    EXPECT_EQ(requests("send")[1]["params"]["message"], kHelpText);

    // SIGKILL cannot be caught, so the daemon gets no chance to clean up or say goodbye, and the
    // loop has to notice the loss by itself.
    pid_t first = pids().at(0);
    ::kill(first, SIGKILL);
    // Sent while the bot is down: held by the server and handed on when the new daemon's link
    // opens, which is before the bot's loop gets to read.
    note_to_self("/status", 44);
    // Back within 12 s: a new signal-cli that answers, and the status says running.
    ASSERT_TRUE(eventually([&] { return pids().size() == 2 && running_signal_daemon(); }, 12s));
    // A restart is not a stop: the status must not fall back to stopped or to an error.
    EXPECT_TRUE(status("signal").running);
    ASSERT_TRUE(eventually([&] { return requests("send").size() >= 3; }, 10s));
    // Exactly three: a fourth would mean that the held message was handled twice.
    EXPECT_EQ(requests("send").size(), 3u);

    ASSERT_TRUE(call("bot_stop", {{"platform", "signal"}}).ok);
    // The last pid is the restarted daemon; the killed one was the first.
    ASSERT_TRUE(eventually([&] { return !alive(pids().back()) && !running_signal_daemon(); }, 15s));
    EXPECT_FALSE(registered("signal"));
}

// The weekly report's first tick runs beside the start of the bots: one owed then to a
// Signal chat waits until the Signal daemon runs and goes there, not to a notification.
TEST_F(SignalPeer, AWeeklyReportOwedAtStartGoesToSignalOnceTheBotRuns) {
    install_fake({{"uuid", "uuid-me"}});
    link_account();
    ASSERT_TRUE(core::update_settings(core(), [](core::AppConfig& s) -> Status {
        // start_enabled_gateways is what starts the bot here, not the bot_start command, so the
        // setting has to be on.
        s.signal.enabled = true;
        return {};
    }));
    const std::int64_t now = 1'797'681'600'000;  // Saturday 2026-12-19 12:00 UTC
    for (int i = 0; i < 3; ++i) {
        core::AgentTask t;
        t.id = "t" + std::to_string(i);
        t.agent_id = "agent-1";
        t.session_id = "sess";
        t.title = "Task";
        t.origin = "desktop";
        t.status = "done";
        // Started two hours and ended one hour before the fixed clock, so the three finished tasks
        // fall in the week being reported.
        t.started_at = t.updated_at = now - 7'200'000;
        t.ended_at = now - 3'600'000;
        ASSERT_TRUE(core::save_agent_task(*core().db, t));
    }
    ASSERT_TRUE(store::detail::with_db(core(), [](core::Db& db) -> Status {
        // Written straight to the table: the chat is known without pairing, whose reply would add
        // a second send to the count below.
        db->exec("INSERT INTO gateway_chats VALUES ('signal', 'self', 'Note to Self', 10, 1)");
        return {};
    }));
    std::vector<std::string> shown;
    schedule::SchedulePorts ports = schedule::schedule_ports();
    ports.now = [now] { return now; };
    ports.notify = [&](const std::string& title, const std::string&) { shown.push_back(title); };
    ports.chats.send = [](const core::CoreRef& c, const std::string& platform,
                          const std::string& chat,
                          const std::string& text) -> std::expected<void, std::string> {
        return gateway_send(c, platform, chat, text);
    };
    // This is where the tick waits for the bots. Without it the tick could call gateway_send
    // before the daemon runs and be refused.
    ports.chats.started = [](const core::CoreRef& c, rt::Deadline deadline,
                             const rt::CancelToken& cancel) {
        return wait_for_gateway_start(*c, deadline, cancel);
    };

    // Launched before the gateways start, so the tick may get there first. It uses ports and shown
    // by reference, and get() must return before shown is read.
    auto tick =
        std::async(std::launch::async, [&] { schedule::weekly_report_tick(run.core, ports); });
    start_enabled_gateways(run.core);
    tick.get();
    // The message is built only when the check fails, and then the list has a first entry.
    EXPECT_TRUE(shown.empty()) << shown.front();
    auto sends = requests("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["params"]["noteToSelf"], true);
    EXPECT_TRUE(sends[0]["params"]["message"].get<std::string>().starts_with(
        "What your assistant did this week"))
        << sends[0];
}

// The script makes each start exit with code 1. After the third the loop gives up and publishes
// the error; the fixture's short timings keep the retries quick.
TEST_F(SignalPeer, ThreeFailedStartsAreReported) {
    install_fake(
        {{"exit", {{"code", 1}, {"stderr", {"ERROR User +15550001111 is not registered."}}}}});
    link_account();
    ASSERT_TRUE(call("bot_start", {{"platform", "signal"}}).ok);
    ASSERT_TRUE(eventually([&] { return status("signal").error.has_value(); }, 20s));
    EXPECT_EQ(pids().size(), 3u);
    EXPECT_EQ(*status("signal").error,
              "signal-cli exited (exit code: 1). ERROR User +15550001111 is not registered.. Link "
              "your Signal account again.");
    // The loop leaves the registry right after it published the error.
    EXPECT_TRUE(eventually([&] { return !registered("signal"); }));
}

// Covers the two ends of a daemon's life outside the bot loop: one left over by a crash is ended
// by the next start, and stopping for exit ends the current one and bars new ones.
TEST_F(SignalPeer, ExitCleanupAndLeftoverFromACrash) {
    install_fake();
    link_account();
    ASSERT_TRUE(start_signal_daemon(core().data_dir, std::string(kMe)));
    pid_t pid = pids().at(0);
    // A crashed run leaves its signal-cli and the record behind; the next start ends it.
    abandon_signal_daemon_for_tests();
    // Shows that abandoning really left the process running, so its end below is the work of the
    // second start.
    ASSERT_TRUE(alive(pid));
    ASSERT_TRUE(start_signal_daemon(core().data_dir, std::string(kMe)));
    // The old process is still a child of this test, so once ended it stays a zombie until waitpid
    // collects it. alive() already counts a zombie as gone.
    EXPECT_TRUE(eventually([&] { return !alive(pid); }, 5s));
    ::waitpid(pid, nullptr, WNOHANG);
    pid_t second = pids().at(1);
    stop_signal_for_exit();
    EXPECT_FALSE(alive(second));
    // After the exit stop a start must fail, or a late one could leave a process behind when the
    // program ends.
    EXPECT_FALSE(start_signal_daemon(core().data_dir, std::string(kMe)));
}

// Two starts at once for the same account share one process, a start for another account replaces
// it, and a start whose daemon does not open its socket in time is given up.
TEST_F(SignalPeer, StartsShareReplaceAndGiveUp) {
    install_fake();
    auto a = std::async(std::launch::async,
                        [&] { return start_signal_daemon(core().data_dir, std::string(kMe)); });
    auto b = std::async(std::launch::async,
                        [&] { return start_signal_daemon(core().data_dir, std::string(kMe)); });
    auto da = a.get(), db = b.get();
    ASSERT_TRUE(da && db);
    // Both callers hold the same daemon object, not two objects for one process.
    EXPECT_EQ(*da, *db);
    EXPECT_EQ(pids().size(), 1u);

    // Another account (or none) replaces it: the first signal-cli is gone before the next.
    ASSERT_TRUE(start_signal_daemon(core().data_dir, std::nullopt));
    ASSERT_EQ(pids().size(), 2u);
    EXPECT_FALSE(alive(pids()[0]));
    // The old handle outlives its process. Its cancelled stop signal tells holders that the daemon
    // is gone, and a call through it reports the stop instead of a timeout.
    EXPECT_TRUE((*da)->stop_signal.cancelled());
    EXPECT_EQ(signal_rpc_call(**da, "send", json::object(), 1s).error(), kSignalCliStopped);

    stop_signal_daemon();
    EXPECT_FALSE(alive(pids()[1]));
    script_fake({{"listen", false}});
    // A fake that does not listen would otherwise hold the test for the full 90 seconds. The limit
    // is put back before the checks, since a failed ASSERT would leave the short one in force for
    // later tests.
    set_signal_connect_limit(1s);
    auto late = start_signal_daemon(core().data_dir, std::nullopt);
    set_signal_connect_limit(90s);
    EXPECT_EQ(late.error(), kSignalDidNotStart);
    ASSERT_EQ(pids().size(), 3u);
    // Giving up also ends the process that had been started.
    EXPECT_FALSE(alive(pids()[2]));
}

// Walks through the refusals one at a time, removing one obstacle before each next send: no
// account, no daemon, a daemon without the account, a bad recipient.
TEST_F(SignalPeer, SendNeedsTheAccountsDaemonAndAValidRecipient) {
    install_fake();
    EXPECT_EQ(gateway_send(run.core, "signal", "self", "x").error(), kLinkSignalFirst);
    link_account();
    EXPECT_EQ(gateway_send(run.core, "signal", "self", "x").error(), kSignalNotRunning);
    ASSERT_TRUE(start_signal_daemon(core().data_dir, std::nullopt));  // a linking daemon
    // A daemon is running now, but for no account, so it does not count as the bot's.
    EXPECT_EQ(gateway_send(run.core, "signal", "self", "x").error(), kSignalNotRunning);
    ASSERT_TRUE(start_signal_daemon(core().data_dir, std::string(kMe)));
    EXPECT_EQ(gateway_send(run.core, "signal", "+12", "x").error(), kInvalidSignalRecipient);
    EXPECT_TRUE(requests("send").empty());
    ASSERT_TRUE(gateway_send(run.core, "signal", "+15550002222", std::string(4500, 'a')));
    auto sends = requests("send");
    // 4500 characters go out as three messages: the last holds 500 and the first two the other
    // 4000.
    ASSERT_EQ(sends.size(), 3u);
    const std::string lines = "line 1\nline 2\r\n\n\tline 3";
    ASSERT_TRUE(gateway_send(run.core, "signal", "self", lines));
    // Line ends and the tab arrive unchanged, "\r\n" included. The chat id "self" turns into
    // noteToSelf, and no recipient is sent.
    EXPECT_EQ(requests("send").back()["params"], (json{{"message", lines}, {"noteToSelf", true}}));
    EXPECT_EQ(sends[0]["params"]["recipient"], json::array({"+15550002222"}));
    EXPECT_EQ(sends[2]["params"]["message"].get<std::string>().size(), 500u);
    auto sent = copy_signal_sent();
    ASSERT_GE(sent.size(), 3u);
    // The times are in milliseconds; one in seconds would be about a thousand times smaller and
    // fail here.
    EXPECT_GT(sent.back(), 1'700'000'000'000);
}

// The second round finds no account and no config folder, and must still succeed with a null
// value.
TEST_F(SignalPeer, UnlinkTwice) {
    install_fake();
    ASSERT_TRUE(core::update_settings(core(), [](core::AppConfig& s) -> Status {
        // Fills all five values, so the checks can tell what unlinking clears (account and
        // enabled) from what it keeps (engine and agent).
        s.signal = {true, "codex", std::string("/w"), std::string(kMe), std::string("agent-1")};
        return {};
    }));
    ASSERT_TRUE(store::detail::with_db(core(), [](core::Db& db) {
        return upsert_allowed_user(db, "signal", "uuid-me", "Me (you)");
    }));
    // No real link was made, so the folder is created by hand to give the unlink something to
    // delete.
    fs::create_directories(signal_config_dir(core().data_dir) / "data");
    for (int i = 0; i < 2; ++i) {
        auto r = call("signal_unlink");
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_FALSE(fs::exists(signal_config_dir(core().data_dir)));
    auto s = core::load_settings(core());
    EXPECT_FALSE(s->signal.account);
    EXPECT_FALSE(s->signal.enabled);
    EXPECT_EQ(s->signal.engine, "codex");
    EXPECT_EQ(s->signal.agent_id, "agent-1");
    // Unlinking leaves the installation in place; only the account is gone.
    EXPECT_EQ(call("signal_status").value, (json{{"installed", true},
                                                 {"version", "0.13.22"},
                                                 {"installing", false},
                                                 {"account", nullptr}}));
    auto allowed =
        store::detail::with_db(core(), [](core::Db& db) { return list_allowed_users(db); });
    // The paired user stays allowed: unlinking removes the account, not the pairings.
    EXPECT_EQ(allowed->size(), 1u);
}

}  // namespace
}  // namespace vantrel::gateway

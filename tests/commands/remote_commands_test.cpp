// Remote control through the dispatcher against the account-service stub: status, device
// registration and its refusals, the sync loop's first sync and its headers, cancels and
// active ids of unknown commands, the device profile, revocation and sign-out.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "../core/run_fixture.hpp"
#include "cloud/remote_control.hpp"
#include "cloud/remote_loop.hpp"
#include "cloud/remote_runner.hpp"
#include "cloud/remote_runtime.hpp"
#include "core/account.hpp"
#include "core/endpoints.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "dispatch_call.hpp"
#include "peers/stub_account_server.hpp"
#include "peers/stub_model_server.hpp"
#include "store/agents.hpp"
#include "store/sessions.hpp"
#include "tools/port.hpp"

namespace vantrel::commands {
namespace {

using nlohmann::json;
using peers::DeviceCall;
using peers::StubAccountAuth;
using peers::StubAccountServer;
using testing_support::app_error_json;
using testing_support::call_command;

// The stub logs every device call under its path; these pick out the ones a test counts.
constexpr const char* kSync = "/api/agent/remote/device/sync";
constexpr const char* kRegister = "/api/agent/remote/device/register";
constexpr const char* kUnregister = "/api/agent/remote/device/unregister";

// Checks what the user would see until it holds or the limit passes.
bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The steady clock is not moved by changes to the system time, so the limit holds.
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the limit, for a condition that came true during the final pause.
    return pred();
}

// The sync loop runs in the background while a test runs, so tests don't look at its result
// directly after a command. They script the stub's answers beforehand, then wait for the stub's
// log or the reported status to show what the loop did.
struct RemoteCommands : ::testing::Test {
    // Declared first and so destroyed last: the service stays reachable while the core is taken
    // down.
    StubAccountServer stub;
    test_support::RunFixture run;
    // Keeps the secrets in memory, away from the system's own store, and lets tests peek at the
    // device token. The destructor undoes the switch.
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();

    // Member initialisers run before the constructor body, so these hold the values from before it
    // changes the environment.
    std::optional<std::string> saved_host = env("HOSTNAME"), saved_computer = env("COMPUTERNAME");

    // Copies the value, since the pointer from getenv may stop being valid once the variable is
    // set again.
    static std::optional<std::string> env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // A variable that was missing is removed again, because missing and empty are different
    // states.
    static void restore(const char* name, const std::optional<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    }

    RemoteCommands() {
        // Must come before any sign-in or switch-on, which would otherwise go to the address the
        // core was built with.
        run.core->account_api->base_url = stub.base_url();
        ::unsetenv("COMPUTERNAME");
        ::setenv("HOSTNAME", "  bar\thost-\xC2\x85x  ", 1);
    }
    ~RemoteCommands() override {
        (void)call("remote_control_set", {{"enabled", false}});
        // Done after remote control is switched off, because the device token lives in this
        // backend until then.
        core::set_secret_backend(nullptr);
        restore("HOSTNAME", saved_host);
        restore("COMPUTERNAME", saved_computer);
    }
    testing_support::Outcome call(std::string_view name, const json& args = json::object()) {
        return call_command(run.core, name, args);
    }
    // A failed assertion ends only this helper and not the test that called it, though the test is
    // still marked as failed.
    void sign_in() {
        auto r = call("auth_login", {{"email", "ada@example.com"}, {"password", StubAccountAuth::kAdaPassword}});
        ASSERT_TRUE(r.ok) << r.text;
    }
    void add_agent(std::string id, std::string name, std::int64_t sort) {
        store::Agent a;
        a.id = std::move(id);
        a.name = std::move(name);
        a.color = "#123456";
        a.sort = sort;
        ASSERT_TRUE(store::insert_agent(*run.core, a));
    }
    // Waits until the stub has seen n syncs; their bodies.
    std::vector<json> syncs(std::size_t n) {
        // Counts syncs since the stub started, not since the last call: after syncs(1), syncs(2)
        // waits for one more.
        EXPECT_TRUE(stub.device().wait_for([&](const std::vector<DeviceCall>& log) {
            return std::count_if(log.begin(), log.end(), [](auto& c) { return c.path == kSync; }) >=
                   static_cast<long>(n);
        })) << "waiting for sync " << n;
        std::vector<json> out;
        for (auto& c : stub.device().calls(kSync)) out.push_back(c.json());
        return out;
    }
    // Every update from every sync so far, in the order sent. An update that was sent twice shows
    // up twice, which is how the tests notice a repeat.
    std::vector<json> updates_sent() {
        std::vector<json> out;
        for (auto& c : stub.device().calls(kSync)) {
            // The body needs a name of its own: the loop below walks a part of it, and a temporary
            // would be gone before the first step.
            const json body = c.json();
            for (const auto& u : body["updates"]) out.push_back(u);
        }
        return out;
    }
    // The payloads of the remote control events sent to the window, oldest first.
    std::vector<std::string> remote_events() {
        std::vector<std::string> out;
        for (auto& [name, payload] : run.app->events())
            if (name == cloud::kRemoteControlEvent) out.push_back(payload);
        return out;
    }
};

TEST_F(RemoteCommands, SignedInAndOff) {
    sign_in();
    auto r = call("remote_control_status");
    ASSERT_TRUE(r.ok) << r.text;
    // Compared as text, so that the order of the members and the explicit nulls are checked as
    // well as the values.
    EXPECT_EQ(r.text, R"({"enabled":false,"available":true,"signedIn":true,"deviceId":null,"connected":false,"lastSyncAt":null,"error":null,"notice":null,"profile":null,"profilePending":false,"active":0})");
    // Without a registered device there is nothing a profile could belong to, so the change is
    // refused and not kept for later.
    EXPECT_EQ(call("remote_control_profile_set", {{"name", "x"}, {"note", ""}}).value,
              app_error_json("REMOTE_OFF", "Turn remote control on first", 409));
    EXPECT_EQ(call("remote_control_set", {{"enabled", true}}).ok, true);
    EXPECT_TRUE(call("auth_logout").ok);
    EXPECT_EQ(call("remote_control_set", {{"enabled", true}}).value,
              app_error_json("NOT_SIGNED_IN", "Not signed in", 401));
}

TEST_F(RemoteCommands, RegistersAfterADeviceLimitAndSyncsAtOnce) {
    // Inserted against their sort order, so the sync below shows that agents are sent by sort
    // value: "First" leads and is marked as the default.
    add_agent("a2", "Second", 2);
    add_agent("a1", "First", 1);
    sign_in();
    stub.device().set_device_limit(true);
    auto refused = call("remote_control_set", {{"enabled", true}});
    EXPECT_EQ(refused.value["code"], "DEVICE_LIMIT");
    EXPECT_EQ(call("remote_control_status").value["notice"], "deviceLimit");
    // A refused registration must not leave a token behind, or a later start would take this
    // computer for a registered device.
    EXPECT_FALSE(secrets->peek(cloud::kDeviceTokenSecret));

    stub.device().set_device_limit(false);
    auto on = call("remote_control_set", {{"enabled", true}});
    ASSERT_TRUE(on.ok) << on.text;
    EXPECT_EQ(on.value["enabled"], true);
    // The notice from the refused attempt is cleared by the one that succeeds.
    EXPECT_EQ(on.value["notice"], nullptr);
    auto regs = stub.device().calls(kRegister);
    // The refused attempt and the accepted one.
    ASSERT_EQ(regs.size(), 2u);
    // The name comes from the host name set up by the fixture: the outer spaces are trimmed, and
    // the tab and U+0085, both control characters, are dropped, which leaves "barhost-x".
    EXPECT_EQ(regs[1].body, R"({"appVersion":"1.0.15","name":"barhost-x","platform":"linux"})");
    const std::string device_id = on.value["deviceId"];
    EXPECT_EQ(device_id, "dev-1");
    auto settings = core::load_settings(*run.core);
    EXPECT_TRUE(settings->remote_control);
    EXPECT_EQ(settings->remote_device_id, device_id);
    const auto token = secrets->peek(cloud::kDeviceTokenSecret);
    ASSERT_TRUE(token);

    auto first = syncs(1)[0];
    auto call0 = stub.device().calls(kSync)[0];
    // A sync carries two proofs: the account's sign-in as a bearer token and, separately, the
    // token of this device.
    EXPECT_TRUE(call0.authorization.starts_with("Bearer "));
    EXPECT_EQ(call0.device_token, *token);
    EXPECT_EQ(first["agents"], json::parse(R"([{"color":"#123456","id":"a1","isDefault":true,"name":"First"},{"color":"#123456","id":"a2","isDefault":false,"name":"Second"}])"));
    EXPECT_EQ(first["approvalAnswers"], json::array());
    EXPECT_EQ(first["linkedBrowserDeviceId"], nullptr);
    EXPECT_EQ(first["updates"], json::array());

    // Switching on again restarts the loop without a second registration.
    EXPECT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);
    EXPECT_EQ(stub.device().calls(kRegister).size(), 2u);
}

// Two switch-ons at once (a double click on a slow link) leave one device at the service,
// the one this computer holds the key of and removes again when switched off.
TEST_F(RemoteCommands, OverlappingSwitchOnsRegisterOneDevice) {
    sign_in();
    // Keeps the first registration open long enough for the second switch-on to arrive while it is
    // still under way.
    stub.device().set_register_delay(std::chrono::milliseconds(300));
    std::array<testing_support::Outcome, 2> got;
    // Lets both threads go at the same moment, so that neither is finished before the other
    // starts.
    std::barrier go(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            got[i] = call("remote_control_set", {{"enabled", true}});
        });
    // Each thread writes its own slot of the array, and joining both makes the slots ready to
    // read.
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
        ASSERT_TRUE(g.ok) << g.text;
        // Both calls succeed with the same device: the later one takes over the registration of
        // the earlier one instead of making a second.
        EXPECT_EQ(g.value["deviceId"], "dev-1");
    }
    EXPECT_EQ(stub.device().calls(kRegister).size(), 1u);
    const auto token = secrets->peek(cloud::kDeviceTokenSecret);
    ASSERT_TRUE(token);
    EXPECT_EQ(stub.device().devices(), (std::set<std::string>{*token}));

    ASSERT_TRUE(call("remote_control_set", {{"enabled", false}}).ok);
    // Switching off also removes the device at the service, not only on this computer.
    EXPECT_TRUE(stub.device().devices().empty());
}

TEST_F(RemoteCommands, UnknownCancelsAndActiveIdsGetOneFinalUpdateEach) {
    sign_in();
    // Neither id belongs to a run here. The service wants one cancelled and believes the other to
    // be active, so each needs a final status or it would stay open there.
    stub.device().script_sync(json::parse(R"({"cancels":["ghost-1"],"activeCommandIds":["lost-7"]})"));
    ASSERT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);
    // The first sync fetches the scripted answer, so the updates can go out from the second on.
    // Waiting for a third gives a wrongly repeated update the chance to show.
    syncs(3);
    auto ups = updates_sent();
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0], json::parse(R"({"commandId":"ghost-1","events":[],"seq":1000000000,"status":"cancelled","textDelta":""})"));
    EXPECT_EQ(ups[1], json::parse(R"({"commandId":"lost-7","error":"DEVICE_RESTARTED","events":[],"seq":1000000000,"status":"failed","textDelta":""})"));
    EXPECT_EQ(call("remote_control_status").value["connected"], true);
}

TEST_F(RemoteCommands, ProfileIsCarriedUntilAcceptedThenTheServiceHoldsIt) {
    sign_in();
    ASSERT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);
    syncs(1);
    // With the loop stopped the change waits; the start-up resume carries it.
    cloud::stop_poll_loop(run.core->remote);
    // A control character in the alias is refused, while the note below is cleaned up instead.
    const json bad = app_error_json("VALIDATION_ERROR", "The alias cannot contain control characters", 400);
    EXPECT_EQ(call("remote_control_profile_set", {{"name", "a\tb"}, {"note", ""}}).value, bad);
    EXPECT_EQ(call("remote_control_profile_set", {{"name", " "}, {"note", ""}}).value["message"],
              "The alias must be 1 to 60 characters");
    // The alias is trimmed. In the note, the carriage return and line feed become one line feed,
    // the control character \x01 is dropped, and the tab stays.
    auto set = call("remote_control_profile_set", {{"name", "  Desk one  "}, {"note", "a\r\nb\x01\tc"}});
    ASSERT_TRUE(set.ok) << set.text;
    // The time stays empty because only the service gives one, once it has accepted the change.
    EXPECT_EQ(set.value["profile"], json::parse(R"({"name":"Desk one","note":"a\nb\tc","profileUpdatedAt":""})"));
    EXPECT_EQ(set.value["profilePending"], true);
    // The waiting change is saved as a setting, so it is still there after a restart.
    EXPECT_EQ(core::get_setting(*run.core, cloud::kProfilePendingKey).value(),
              json::parse(R"({"name":"Desk one","note":"a\nb\tc"})"));
    // The service accepts by returning the same profile with a time. This is queued before the
    // loop resumes, so the sync that carries the change gets it as its answer.
    stub.device().script_sync(json::parse(R"({"device":{"name":"Desk one","note":"a\nb\tc","profileUpdatedAt":"t1"}})"));
    cloud::resume_remote_control(run.core);
    ASSERT_TRUE(stub.device().wait_for([](const std::vector<DeviceCall>& log) {
        return std::any_of(log.begin(), log.end(), [](auto& c) { return c.json().contains("profile"); });
    }));
    // The stub logs a sync before the loop has handled the answer, so the status may follow a
    // little later.
    ASSERT_TRUE(eventually([&] { return call("remote_control_status").value["profile"]["profileUpdatedAt"] == "t1"; }));
    auto status = call("remote_control_status").value;
    EXPECT_EQ(status["profilePending"], false);
    EXPECT_EQ(status["profile"]["profileUpdatedAt"], "t1");
    EXPECT_EQ(core::get_setting(*run.core, cloud::kProfilePendingKey).value(), json(nullptr));
}

TEST_F(RemoteCommands, RejectedAndRevoked) {
    sign_in();
    // The answers are used in order: the first sync receives the cancel, and the second, which
    // carries the final update for it, is refused.
    stub.device().script_sync(json::parse(R"({"cancels":["ghost-1"]})"));
    stub.device().script_sync(400, R"({"error":{"code":"BAD_UPDATE","message":"no"}})");
    ASSERT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);
    syncs(2);
    ASSERT_TRUE(eventually([&] { return call("remote_control_status").value["error"] == "UPDATE_REJECTED"; }));
    // Copied now, because the stored token is erased once the revocation is noticed.
    auto token = *secrets->peek(cloud::kDeviceTokenSecret);
    stub.device().revoke(token);
    // Wakes the loop from its pause, so that the next sync meets the revoked token at once.
    run.core->remote_wake.notify_one();
    // The device is forgotten first, then the status says so and goes to the window.
    ASSERT_TRUE(eventually([&] { return call("remote_control_status").value["notice"] == "revoked"; }));
    EXPECT_FALSE(secrets->peek(cloud::kDeviceTokenSecret).has_value());
    // The last event sent to the window must match the status a fresh query gives, or the window
    // would keep showing an old state.
    EXPECT_TRUE(eventually([&] {
        const auto events = remote_events();
        return !events.empty() && events.back() == call("remote_control_status").text;
    }));
    // ghost-1's final update went once; the rejected one was never sent again.
    auto ups = updates_sent();
    EXPECT_EQ(std::count_if(ups.begin(), ups.end(), [](auto& u) { return u["commandId"] == "ghost-1"; }), 1);
    auto status = call("remote_control_status").value;
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["notice"], "revoked");
    EXPECT_EQ(stub.auth().count("/auth/refresh"), 0);  // a revoked device is no expired sign-in
    auto events = remote_events();
    // The revocation is announced once, not again with each further event.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) {
                  return json::parse(e)["notice"] == "revoked";
              }), 1);
}

// A record of a sync answer that names a key twice makes the answer unreadable (nothing of
// it is acted on); a repeat inside a member the answer does not know is not read at all.
TEST_F(RemoteCommands, AnAnswerThatGivesAKeyTwiceIsUnreadable) {
    sign_in();
    // If the first or the last of the two lists were simply taken, an update for ghost-1 or
    // ghost-2 would go out. Neither may appear.
    stub.device().script_sync(200, R"({"cancels":["ghost-1"],"cancels":["ghost-2"]})");
    // The repeated key sits inside "extra", which the answer does not know, so ghost-3 is still
    // handled.
    stub.device().script_sync(200, R"({"extra":{"k":1,"k":2},"cancels":["ghost-3"]})");
    ASSERT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);
    syncs(3);
    auto ups = updates_sent();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0]["commandId"], "ghost-3");
    auto events = remote_events();
    // Searches all the events, because a later readable answer may already have replaced the error
    // in the status.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
        return json::parse(e)["error"] == cloud::kSyncAnswerUnreadable;
    }));
}

TEST_F(RemoteCommands, ResumeAndSignOut) {
    sign_in();
    ASSERT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);
    syncs(1);
    // A restart: the loop is stopped, the token kept; resuming syncs without any command.
    cloud::stop_poll_loop(run.core->remote);
    cloud::resume_remote_control(run.core);
    auto bodies = syncs(2);
    // Resuming alone does not invent updates: no command ran, so there is nothing to report.
    EXPECT_EQ(bodies[1]["updates"], json::array());
    EXPECT_TRUE(call("auth_logout").ok);
    auto log = stub.device().calls();
    ASSERT_FALSE(log.empty());
    // The removal is the last call the device makes; a sync after it would mean that the loop had
    // outlived the sign-out.
    EXPECT_EQ(log.back().path, kUnregister);
    EXPECT_EQ(stub.auth().count("/auth/logout"), 1);
    auto reqs = stub.requests();
    auto unreg = std::find_if(reqs.begin(), reqs.end(), [](auto& r) { return r.target == kUnregister; });
    auto out = std::find_if(reqs.begin(), reqs.end(), [](auto& r) { return r.target == "/auth/logout"; });
    // Compares positions in the stub's full request log: the device has to be removed before the
    // sign-in is ended.
    EXPECT_LT(unreg - reqs.begin(), out - reqs.begin());
    EXPECT_FALSE(core::load_settings(*run.core)->remote_control);

    // The token removed outside: start-up switches the setting off and starts no loop.
    auto settings = *core::load_settings(*run.core);
    // Builds a setting that claims remote control is on while there is no token for it.
    settings.remote_control = true;
    settings.remote_device_id = "dev-9";
    ASSERT_TRUE(core::save_settings(*run.core, settings));
    cloud::resume_remote_control(run.core);
    settings = *core::load_settings(*run.core);
    EXPECT_FALSE(settings.remote_control);
    EXPECT_EQ(settings.remote_device_id, std::nullopt);
    // Without a loop token no sync loop is running.
    EXPECT_FALSE(cloud::lock_remote(run.core->remote)->loop_token.has_value());
}

// Remote commands on a local agent whose engine is the Anthropic API at the stub model
// server: text relayed as blocks, a shell call that waits for approval answered from the
// window and confirmed by the service, sessions per thread, final statuses.
TEST_F(RemoteCommands, CommandsRunOnLocalAgentsAndRelayTheirTurns) {
    using peers::StubModelServer;
    using peers::StubRequest;
    StubModelServer model;
    tools::install_tools();
    // The endpoints are shared by the whole process, so the old ones are kept here and put back at
    // the end of the test.
    auto saved = core::service_endpoints();
    auto e = saved;
    e.anthropic = model.base_url();
    core::set_service_endpoints(e);
    ASSERT_TRUE(core::set_secret("anthropic-api-key", "sk-test"));
    {
        store::Agent a;
        a.id = "a1";
        a.name = "Scout";
        a.priority = {"anthropic"};
        // This mode still asks before a shell command runs, and the approval steps below depend on
        // that.
        a.permission_mode = "acceptEdits";
        ASSERT_TRUE(store::insert_agent(*run.core, a));
    }
    auto reply = [](json content, const char* stop) {
        return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(
            StubModelServer::anthropic_message(std::move(content), stop)));
    };
    // Each request carries the conversation so far, so only the newest message decides the reply.
    // Prompt "one" gets the text "A" and a shell call, the result of that call gets "B", and the
    // other prompts get "hi".
    model.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        const json body = req.json();
        const json& last = body["messages"].back();
        const std::string text = last.dump();
        if (text.find("tool_result") != std::string::npos)
            return reply(json::array({{{"type", "text"}, {"text", "B"}}}), "end_turn");
        if (text.find("one") != std::string::npos)
            return reply(json::array({{{"type", "text"}, {"text", "A"}},
                                      {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "shell"},
                                       {"input", {{"command", "echo hi"}}}}}),
                         "tool_use");
        return reply(json::array({{{"type", "text"}, {"text", "hi"}}}), "end_turn");
    });
    // The two thread ids are 65 characters long and differ only in the last one, so simply cutting
    // them to 64 would merge the two threads into one session.
    const std::string long1 = std::string(64, 'T') + "x", long2 = std::string(64, 'T') + "y";
    // c2 names an agent that does not exist and must still complete. The commands are queued
    // before remote control is switched on, so the first sync delivers them.
    stub.device().script_sync(json{{"commands", json::array({
        {{"id", "c1"}, {"threadId", "t1"}, {"prompt", "one"}},
        {{"id", "c2"}, {"threadId", long1}, {"prompt", "two"}, {"agentId", "ghost"}},
        {{"id", "c3"}, {"threadId", long2}, {"prompt", "three"}},
    })}});
    sign_in();
    ASSERT_TRUE(call("remote_control_set", {{"enabled", true}}).ok);

    // The approval request reaches the service; the window answers it.
    std::string approval_id;
    ASSERT_TRUE(eventually([&] {
        for (auto& u : updates_sent())
            if (u.contains("approval")) {
                EXPECT_EQ(u["status"], "awaiting_approval");
                EXPECT_EQ(u["approval"]["tool"], "shell");
                // The id is made during the run, so it has to be picked up here for the answer
                // that follows.
                approval_id = u["approval"]["approvalId"];
                return true;
            }
        return false;
    })) << [&] { std::string o; for (auto& c : stub.device().calls()) o += c.body.substr(0, 600) + "\n"; return o + " model calls " + std::to_string(model.request_count("POST /v1/messages")); }();
    auto answered = call("approval_answer", {{"approvalId", approval_id}, {"approved", true}});
    EXPECT_EQ(answered.text, "true");
    ASSERT_TRUE(eventually([&] {
        for (auto& c : stub.device().calls(kSync)) {
            const json b = c.json();
            if (!b["approvalAnswers"].empty()) {
                // The window's answer is also reported to the service, together with the command
                // it belongs to.
                EXPECT_EQ(b["approvalAnswers"], json::array({{{"approvalId", approval_id}, {"approve", true}, {"commandId", "c1"}}}));
                return true;
            }
        }
        return false;
    }));
    // The service confirms the answer by sending the same approval back in a sync.
    stub.device().script_sync(json{{"approvals", json::array({{{"commandId", "c1"}, {"approvalId", approval_id}, {"approve", true}}})}});

    std::map<std::string, std::string> finals, text;
    ASSERT_TRUE(eventually([&] {
        // The whole log is read again on each try, so both maps start empty; otherwise the text
        // from earlier tries would be added a second time.
        finals.clear();
        text.clear();
        for (auto& u : updates_sent()) {
            // The text arrives in pieces, and joined in the order sent they give the whole reply.
            text[u["commandId"]] += u["textDelta"].get<std::string>();
            const std::string st = u["status"];
            if (st == "completed" || st == "failed" || st == "cancelled") finals[u["commandId"]] = st;
        }
        return finals.size() == 3;
    }, std::chrono::seconds(40)));
    EXPECT_EQ(finals, (std::map<std::string, std::string>{{"c1", "completed"}, {"c2", "completed"}, {"c3", "completed"}}));
    // The texts before and after the shell call are separate blocks, joined by a blank line.
    EXPECT_EQ(text["c1"], "A\n\nB");
    EXPECT_EQ(text["c2"], "hi");
    // The final update can reach the stub before the run has been taken off the active list.
    ASSERT_TRUE(eventually([&] { return call("remote_control_status").value["active"] == 0; }));

    auto s1 = store::find_session_by_origin_key(*run.core, "remote:t1");
    // The first check is that the lookup worked, the second that it found a session.
    ASSERT_TRUE(s1 && *s1);
    // Created as "Remote"; the run entry titles a new session from its first prompt.
    EXPECT_EQ((*s1)->title, "one");
    EXPECT_EQ((*s1)->origin, "remote");
    EXPECT_EQ((*s1)->agent_id, "a1");
    EXPECT_EQ((*s1)->engine, "anthropic");
    EXPECT_NE(cloud::remote_origin_key(long1), cloud::remote_origin_key(long2));
    // "remote:" takes 7 characters. The 65 of the id are brought down to 47 + 1 + 16 = 64, so the
    // key has 71. The 47 kept from the start are equal for both ids, so the 16 at the end must
    // tell them apart.
    EXPECT_EQ(cloud::remote_origin_key(long1).size(), 7u + 47 + 1 + 16);
    for (const auto& t : {long1, long2}) {
        auto s = store::find_session_by_origin_key(*run.core, cloud::remote_origin_key(t));
        ASSERT_TRUE(s && *s) << t;
    }
    // Puts the real endpoints back, so that later tests do not call a stub that is gone.
    core::set_service_endpoints(saved);
}

}  // namespace
}  // namespace vantrel::commands

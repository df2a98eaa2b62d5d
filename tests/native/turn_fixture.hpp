// A session on a fresh database with a recording window, a scriptable tool port and the
// run context of a native turn, for the tool round and native turn tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_fixture.hpp"
#include "core/settings.hpp"
#include "model/tool_port.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

namespace vantrel::native::testing {

using nlohmann::json;

// Answers the calls it has a handler for; every other call gets the default port's answer.
class FakeToolPort : public model::ToolPort {
  public:
    using Handler =
        std::function<model::ToolOutput(const core::ToolContext&, const model::ToolCall&)>;

    // A second handler for the same name replaces the first.
    void on(const std::string& name, Handler h) {
        std::lock_guard lock(mu_);
        handlers_[name] = std::move(h);
    }
    // Returns a copy made under the lock, in the order the calls came in, so a test can look at it
    // while a turn is still adding names.
    std::vector<std::string> executed() const {
        std::lock_guard lock(mu_);
        return executed_;
    }
    // Not guarded by mu_, so fill it before a turn that may read it from another thread.
    std::vector<store::JsonValue> offered;  // the tool list of every turn

    // The settings and the flag are ignored: a test gets back exactly the definitions it put in
    // offered.
    std::vector<store::JsonValue> tool_list(const core::ToolsConfig&, bool) override {
        return offered;
    }
    model::ToolOutput execute(const std::shared_ptr<core::Core>&, const core::ToolContext& ctx,
                              const model::ToolCall& call) override {
        // The handler is copied out under the lock and run after the lock is released. mu_ is not
        // recursive, so a handler that called on() or executed() would otherwise deadlock, and
        // calls made in parallel would wait for each other.
        Handler h;
        {
            std::lock_guard lock(mu_);
            // Recorded before the lookup, so executed() also lists calls that had no handler.
            executed_.push_back(call.name);
            if (auto it = handlers_.find(call.name); it != handlers_.end()) h = it->second;
        }
        // h stays empty when the name was not found, and an empty std::function tests false.
        return h ? h(ctx, call) : model::tool_error("Unknown tool " + call.name);
    }
    // Neither consults the handlers nor records the name, so these calls do not show up in
    // executed().
    model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>&, const std::string& name,
                                     const store::JsonValue&) override {
        return model::tool_error("Unknown tool " + name);
    }

  private:
    // Mutable so that the const executed() can lock it.
    mutable std::mutex mu_;
    std::map<std::string, Handler> handlers_;  // guarded by mu_
    std::vector<std::string> executed_;        // guarded by mu_
};

// Members are built in this order and destroyed in reverse, so fx, with the database and the
// directory, is there before the rest and outlives it. The session id "s1" ties the stored row,
// ctx and the helpers below together; change it in all of them or in none.
struct TurnFixture {
    test_support::RunFixture fx;
    std::shared_ptr<FakeToolPort> port = std::make_shared<FakeToolPort>();
    core::ToolContext ctx;
    std::filesystem::path workdir;

    TurnFixture() {
        model::install_tool_port(port);
        workdir = fx.dir / "work";
        // The directory must exist before a tool runs in it; the session row and ctx both point to
        // it.
        std::filesystem::create_directories(workdir);
        store::Session s;
        s.id = "s1";
        s.title = "Test";
        s.engine = "anthropic";
        s.workdir = workdir.string();
        auto inserted = store::insert_session(*fx.core, s);
        // A constructor cannot use ASSERT_*, which returns from the function, so a failed insert
        // is thrown and GoogleTest reports it as a failure of the test.
        if (!inserted) throw std::runtime_error(inserted.error().message);
        ctx.session_id = "s1";
        ctx.workdir = workdir;
    }
    ~TurnFixture() { model::install_tool_port(nullptr); }

    // Writes straight to the store, which lets a test lay down history before a turn runs. Without
    // a payload the row gets none.
    store::Message add(const std::string& role, const std::string& content,
                       std::optional<json> payload = std::nullopt) {
        std::optional<store::JsonValue> p;
        if (payload) p = store::JsonValue(*payload);
        auto m = store::insert_message(*fx.core, "s1", role, content, std::move(p));
        if (!m) throw std::runtime_error(m.error().message);
        return *m;
    }
    // Reads the database anew on each call, so it also sees rows that a turn wrote since the last
    // one.
    std::vector<store::Message> rows() {
        auto r = store::load_session_messages(*fx.core, "s1");
        if (!r) throw std::runtime_error(r.error().message);
        return *r;
    }
    std::vector<std::string> roles() {
        std::vector<std::string> out;
        for (auto& m : rows()) out.push_back(m.role);
        return out;
    }
    // The "event" objects of every "agent-event" so far.
    std::vector<json> events() {
        // Payloads are recorded as JSON text and parsed here. Other event names are skipped, and
        // the order of sending is kept.
        std::vector<json> out;
        for (auto& [name, payload] : fx.app->events())
            if (name == "agent-event") out.push_back(json::parse(payload)["event"]);
        return out;
    }
    // An event without a "type" reads as null and so matches no type.
    std::vector<json> events_of(const std::string& type) {
        std::vector<json> out;
        for (auto& e : events())
            if (e["type"] == type) out.push_back(e);
        return out;
    }
};

}  // namespace vantrel::native::testing

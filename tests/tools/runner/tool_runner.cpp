// Test driver for the tool bodies and the commands that need no Core:
//
//   tool_runner FIXTURE.json
//
// then one JSON request per line on standard input, one JSON answer per line on standard
// output:
//   {"tool":NAME,"args":ARGS,"cancelAfterMs"?:N} -> {"text":T,"isError":B}
//   {"command":NAME,"args":ARGS}                 -> {"ok":VALUE} or {"err":VALUE}
//   {"dangerous":TEXT}                           -> {"dangerous":B}
//   {"sleepMs":N}                                -> {"slept":N}
// anything else                                  -> {"error":TEXT}
// End of input stops the background processes as the application's exit does.
//
// Fixture keys (see kFixtureKeys; add a line there for a new one): workdir, workspace,
// session, permissionMode, config (merged over the default settings), secrets (an object
// of names and values, put into the in-memory store), endpoints ({ddgHtml, ddgLite: page
// URLs; brave, tavily, openai: service bases}), resolve ({host: [addresses]} for web_fetch's
// lookups; other names go to the system), public ([addresses web_fetch treats as public]).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/endpoints.hpp"
#include "core/run_context.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "rt/cancel.hpp"
#include "rt/channel.hpp"
#include "tools/shell/background.hpp"
#include "tools/tool_body.hpp"
#include "tools/web/web_fetch.hpp"
#include "util/json_parse.hpp"

namespace vt = vantrel;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Filled once by load_fixture, then passed as const to each request, so no request can change what
// a later one starts from. Not all of a fixture lands here: secrets and endpoints go straight to
// process-wide setters, and the hooks are kept here as well as installed.
struct Fixture {
    vt::core::ToolContext run;
    // Starting from the defaults gives a fixture without a "config" key complete settings.
    vt::core::AppConfig settings = vt::core::default_settings();
    std::filesystem::path workspace;
    std::shared_ptr<vt::core::Core> core;  // none: bodies run without the application
    vt::tools::web::FetchHooks hooks;
};

// A key's reader answers an error text, or nothing when the value was taken.
using KeyReader = std::function<std::optional<std::string>(const json&, Fixture&)>;

// Callers return the error at once, so the get<std::string>() after it meets only a string and
// cannot throw a type error.
std::optional<std::string> need_string(const json& v, std::string_view key) {
    if (v.is_string()) return std::nullopt;
    return std::string(key) + " must be a string";
}

// Built on the first call and shared afterwards. The readers do not rely on each other's results,
// so the order of keys in a fixture does not matter.
const std::map<std::string, KeyReader>& fixture_keys() {
    static const std::map<std::string, KeyReader> keys = {
        {"workdir",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             // An explicit null leaves the run without a working folder. ToolRunner fills in its
             // own folder only when the key is absent, so a test can pass null through to here.
             if (v.is_null()) return std::nullopt;
             if (auto e = need_string(v, "workdir")) return e;
             f.run.workdir = std::filesystem::path(v.get<std::string>());
             return std::nullopt;
         }},
        {"workspace",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             if (auto e = need_string(v, "workspace")) return e;
             f.workspace = v.get<std::string>();
             return std::nullopt;
         }},
        {"session",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             if (auto e = need_string(v, "session")) return e;
             f.run.session_id = v.get<std::string>();
             return std::nullopt;
         }},
        {"permissionMode",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             if (auto e = need_string(v, "permissionMode")) return e;
             f.run.permission_mode = v.get<std::string>();
             return std::nullopt;
         }},
        {"config",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             if (!v.is_object()) return "config must be an object";
             // The patch goes over the defaults written out as JSON, so a fixture names only what
             // differs. Nested objects merge, arrays are replaced whole and a null removes its
             // key: {"a":{"b":1,"c":2}} patched with {"a":{"b":5}} gives {"a":{"b":5,"c":2}}.
             json merged = vt::core::app_config_to_json(vt::core::default_settings());
             merged.merge_patch(v);
             auto cfg = vt::core::AppConfig::from_json(merged);
             if (!cfg) return "config: " + cfg.error();
             f.settings = std::move(*cfg);
             return std::nullopt;
         }},
        {"secrets",
         [](const json& v, Fixture&) -> std::optional<std::string> {
             if (!v.is_object()) return "secrets must be an object";
             auto store = vt::core::use_memory_secret_store();
             // Names written before a bad entry stay in the store, but main exits on the error, so
             // no request sees a half-filled one.
             for (const auto& [name, value] : v.items()) {
                 if (!value.is_string()) return "secret " + name + " must be a string";
                 if (!store->write(name, value.get<std::string>()))
                     return "secret " + name + " could not be stored";
             }
             return std::nullopt;
         }},
        {"endpoints",
         [](const json& v, Fixture&) -> std::optional<std::string> {
             if (!v.is_object()) return "endpoints must be an object";
             // Begins with the current endpoints, so a service the fixture does not name keeps its
             // address.
             auto e = vt::core::service_endpoints();
             const std::map<std::string, std::string vt::core::ServiceEndpoints::*> fields = {
                 {"ddgHtml", &vt::core::ServiceEndpoints::ddg_html},
                 {"ddgLite", &vt::core::ServiceEndpoints::ddg_lite},
                 {"brave", &vt::core::ServiceEndpoints::brave},
                 {"tavily", &vt::core::ServiceEndpoints::tavily},
                 {"openai", &vt::core::ServiceEndpoints::openai},
             };
             for (const auto& [name, value] : v.items()) {
                 auto it = fields.find(name);
                 // A misspelt name ends the run instead of quietly leaving the default address in
                 // use.
                 if (it == fields.end()) return "unknown endpoint " + name;
                 if (!value.is_string()) return "endpoint " + name + " must be a string";
                 e.*(it->second) = value.get<std::string>();
             }
             // Installed only after each entry has passed, so a bad one changes no endpoint.
             vt::core::set_service_endpoints(std::move(e));
             return std::nullopt;
         }},
        {"resolve",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             if (!v.is_object()) return "resolve must be an object";
             // Shared because the hook is copied, into the fixture and again when installed, and
             // outlives this reader. The table is not changed once the hook holds it.
             auto table = std::make_shared<std::map<std::string, std::vector<std::string>>>();
             for (const auto& [host, addrs] : v.items()) {
                 if (!addrs.is_array()) return "resolve " + host + " must be an array";
                 for (const auto& a : addrs) {
                     if (!a.is_string()) return "resolve " + host + " holds a non-string";
                     (*table)[host].push_back(a.get<std::string>());
                 }
             }
             f.hooks.resolve = [table](const std::string& host,
                                       std::uint16_t port) -> vt::Result<std::vector<std::string>> {
                 // The port plays no part in a table hit; it is only handed on to the system
                 // lookup.
                 if (auto it = table->find(host); it != table->end()) return it->second;
                 return vt::net::system_resolve(host, port);
             };
             // Hands over the whole of f.hooks, as the "public" reader does. Whichever of the two
             // runs second installs its own part together with the first one's.
             vt::tools::web::set_fetch_hooks(f.hooks);
             return std::nullopt;
         }},
        {"public",
         [](const json& v, Fixture& f) -> std::optional<std::string> {
             if (!v.is_array()) return "public must be an array";
             for (const auto& a : v) {
                 if (!a.is_string()) return "public holds a non-string";
                 f.hooks.public_addresses.push_back(a.get<std::string>());
             }
             vt::tools::web::set_fetch_hooks(f.hooks);
             return std::nullopt;
         }},
    };
    return keys;
}

// Stops at the first error and returns its text, which main prints before exiting with 2.
std::optional<std::string> load_fixture(const char* path, Fixture& f) {
    std::ifstream in(path);
    if (!in) return std::string("cannot read ") + path;
    std::stringstream text;
    text << in.rdbuf();
    auto doc = vt::util::parse_json(text.str());
    if (!doc) return "fixture: " + doc.error().message;
    if (!doc->is_object()) return "fixture must be an object";
    // Done before any key is read, so that a fixture without "secrets" runs on the in-memory store
    // too.
    vt::core::use_memory_secret_store();
    for (const auto& [key, value] : doc->items()) {
        auto it = fixture_keys().find(key);
        if (it == fixture_keys().end()) return "unknown fixture key " + key;
        if (auto e = it->second(value, f)) return e;
    }
    return std::nullopt;
}

// Runs the body on this thread, with an optional timer thread standing in for the user's Stop.
ojson run_tool(const Fixture& f, const json& req) {
    vt::core::ToolContext ctx = f.run;
    // Each request gets its own token; with a shared one, a cancelled request would leave the
    // later ones cancelled from the start.
    ctx.cancel = vt::rt::CancelToken();
    // Tells the timer that the body has returned, apart from the token the body itself watches.
    vt::rt::CancelToken finished;
    std::thread timer;
    // Only an unsigned number starts the timer: 100 does, while -1 or "100" is ignored and the
    // tool runs without a cancel.
    if (auto ms = req.find("cancelAfterMs"); ms != req.end() && ms->is_number_unsigned()) {
        timer = std::thread([cancel = ctx.cancel, finished, d = ms->get<std::uint64_t>()] {
            // Cancels only if the whole delay passed. With a delay of 100 and a body that returns
            // after 20 ms, finished cuts the sleep short and the body's token stays untouched.
            if (vt::rt::sleep_for(std::chrono::milliseconds(d), finished)) cancel.cancel();
        });
    }
    vt::tools::CallContext call{ctx, f.settings, f.workspace, f.core};
    // The check comes first because operator[] on a const object requires the key to exist.
    const json args = req.contains("args") ? req["args"] : json::object();
    auto out = vt::tools::run_tool_body(req["tool"].get<std::string>(), args, call);
    // Must come before the join, which would otherwise hold the answer back for the rest of the
    // delay.
    finished.cancel();
    if (timer.joinable()) timer.join();
    ojson answer;
    answer["text"] = out.text;
    answer["isError"] = out.is_error;
    // Only the count is reported, and only when there are images, so a plain answer has exactly
    // the two keys that tests compare whole.
    if (!out.images.empty()) answer["images"] = out.images.size();
    return answer;
}

// Turns the callback of the dispatcher into a plain return value. The callback holds its own copy
// of the shared channel and may answer from another thread.
ojson run_command(const json& req) {
    auto done = vt::rt::Oneshot<std::pair<bool, std::string>>::make();
    const json args = req.contains("args") ? req["args"] : json::object();
    vt::commands::invoke_dispatch(nullptr, req["command"].get<std::string>(), args.dump(),
                                  [done](bool ok, std::string text) {
                                      done->send({ok, std::move(text)});
                                  });
    // Nothing else holds this token, so the wait has no time limit here; the limit in
    // ToolRunner::ask is what fails a test that hangs.
    auto got = done->wait(vt::rt::CancelToken());
    ojson answer;
    if (!got) {
        answer["error"] = "the command never answered";
        return answer;
    }
    // Parsing without exceptions lets text that is not JSON pass through as a string: [] becomes
    // {"ok":[]}, and plain words become {"ok":"plain words"}. The ordered type keeps the keys as
    // the command wrote them, which the bg_list test checks.
    auto value = ojson::parse(got->second, nullptr, false);
    answer[got->first ? "ok" : "err"] = value.is_discarded() ? ojson(got->second) : value;
    return answer;
}

// The first key that matches with the right type decides, so a request with both "tool" and
// "command" runs the tool. A wrong type falls through: {"tool":5} ends as an unknown request.
ojson answer_line(const Fixture& f, const std::string& line) {
    ojson answer;
    auto req = vt::util::parse_json(line);
    if (!req || !req->is_object()) {
        answer["error"] = req ? "a request is a JSON object" : req.error().message;
        return answer;
    }
    if (req->contains("tool") && (*req)["tool"].is_string()) return run_tool(f, *req);
    if (req->contains("command") && (*req)["command"].is_string()) return run_command(*req);
    if (req->contains("dangerous") && (*req)["dangerous"].is_string()) {
        answer["dangerous"] =
            vt::tools::is_dangerous_command((*req)["dangerous"].get<std::string>());
        return answer;
    }
    if (req->contains("sleepMs") && (*req)["sleepMs"].is_number_unsigned()) {
        auto ms = (*req)["sleepMs"].get<std::uint64_t>();
        // Blocks the request loop, so later lines wait, while background processes run on.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        answer["slept"] = ms;
        return answer;
    }
    answer["error"] = "unknown request";
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tool_runner FIXTURE.json\n");
        return 2;
    }
    Fixture fixture;
    if (auto e = load_fixture(argv[1], fixture)) {
        std::fprintf(stderr, "tool_runner: %s\n", e->c_str());
        return 2;
    }
    vt::tools::bind_builtin_tools();
    for (std::string line; std::getline(std::cin, line);) {
        // A blank line gets no answer, so a caller must not wait for one.
        if (line.empty()) continue;
        // An indent of -1 keeps the answer on one line, with line feeds in the text escaped. Tool
        // output may hold invalid UTF-8, which dump would throw on by default; here it is
        // replaced. The flush matters because the client waits for this answer before it sends
        // more, and output left in the buffer would stall both sides.
        std::cout
            << answer_line(fixture, line).dump(-1, ' ', false, ojson::error_handler_t::replace)
            << '\n'
            << std::flush;
    }
    // Background processes outlive the request that started them, so they are stopped here, before
    // the exit code that ToolRunner::finish waits for.
    vt::tools::shell::stop_all_background_processes();
    return 0;
}

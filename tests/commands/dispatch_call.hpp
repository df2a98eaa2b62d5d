// Calling a command through the dispatcher from a test, and the JSON of an AppError.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"

namespace vantrel::testing_support {

struct Outcome {
    bool ok = false;
    nlohmann::json value;
    std::string text;  // the answer as sent
    bool answered = false;
};

// Waits up to `limit` for the answer (asynchronous commands answer from a task).
inline Outcome call_command(const core::CoreRef& core, std::string_view name,
                            const nlohmann::json& args,
                            std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    commands::invoke_dispatch(core, name, args.dump(), [p](bool ok, std::string j) {
        p->set_value({ok, nlohmann::json::parse(j), j, true});
    });
    if (f.wait_for(limit) != std::future_status::ready) return {};
    return f.get();
}

// The record as the dispatcher writes a failing body's AppError.
inline nlohmann::json app_error_json(const nlohmann::json& code, const std::string& message,
                                     int status) {
    return {{"code", code}, {"details", nullptr}, {"message", message}, {"status", status}};
}

}  // namespace vantrel::testing_support

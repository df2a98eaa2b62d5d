// Calls a command through the dispatcher as the window does and waits for its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"

namespace vantrel::test_support {

struct Outcome {
    bool ok = false;
    nlohmann::json value;  // the answer, or the rejection
};

inline Outcome call_command(const core::CoreRef& core, std::string_view name,
                            const nlohmann::json& args) {
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    commands::invoke_dispatch(core, name, args.dump(), [p](bool ok, std::string j) {
        p->set_value({ok, nlohmann::json::parse(j)});
    });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " never answered";
        return {};
    }
    return f.get();
}

// The JSON form of an AppError as a rejection carries it.
inline nlohmann::json app_error(const std::string& code, const std::string& message, int status) {
    return {{"code", code}, {"details", nullptr}, {"message", message}, {"status", status}};
}

}  // namespace vantrel::test_support

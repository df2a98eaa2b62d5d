// A Core on a fresh database with in-memory secrets, the chat platforms' stub as every
// platform's address, and helpers that wait for what a user would see.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/run_fixture.hpp"
#include "core/secrets.hpp"
#include "gateway/chat_text.hpp"
#include "gateway/chat_turn.hpp"
#include "gateway/registry.hpp"
#include "gateway/telegram.hpp"
#include "peers/chat_rest_stub.hpp"

namespace vantrel::gateway::testing {

inline constexpr const char* kToken = "123456:ABC-def_ghi";

// Polls a condition a user would see; fails the test after the limit.
inline bool eventually(const std::function<bool()>& fn,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fn();
}

struct GatewayFixture : ::testing::Test {
    test_support::RunFixture run;
    peers::ChatRestStub stub;
    std::shared_ptr<core::MemorySecretBackend> secrets = core::use_memory_secret_store();
    core::ServiceEndpoints saved = core::service_endpoints();

    GatewayFixture() {
        auto e = saved;
        e.telegram = stub.base_url();
        e.discord = stub.base_url() + "/api/v10";
        e.slack = stub.base_url() + "/api";
        e.discord_gateway = "ws://127.0.0.1:1";  // nobody listens: no test reaches out
        core::set_service_endpoints(e);
    }
    ~GatewayFixture() override {
        if (run.core) {
            for (const char* p : kPlatforms) stop_gateway(*run.core, p);
        }
        set_telegram_loop_hooks({});
        set_chat_turn_runner({});
        reset_platform_drivers();
        core::set_service_endpoints(saved);
    }
    core::Core& core() { return *run.core; }

    std::vector<nlohmann::json> events(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (auto& [n, p] : run.app->events())
            if (n == name) out.push_back(nlohmann::json::parse(p));
        return out;
    }
    GatewayStatus status(const std::string& platform) {
        for (auto& s : bot_states(core()))
            if (s.platform == platform) return s;
        return {};
    }
    bool registered(const std::string& platform) {
        auto st = core().gateways.lock();
        return (*st)->runs.count(platform) > 0;
    }
};

}  // namespace vantrel::gateway::testing

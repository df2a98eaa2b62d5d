// What the tests of `vantrel --headless` on the test desktop share: the stub model's scripted
// tool calls, the answerer of approvals and small reads (the seeded agent and conversation are
// seed_conversation's).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/conversation.hpp"
#include "e2e/headless_driver.hpp"
#include "peers/stub_model_server.hpp"
#include "platform/atspi/atspi.hpp"

namespace vantrel::e2e {

// The tool result of the request's last message; null when it holds none.
inline Json find_tool_result(const peers::StubRequest& req) {
    Json body = req.json();
    const Json& last = body["messages"].back();
    if (last["content"].is_array())
        for (const auto& block : last["content"])
            if (block.value("type", "") == "tool_result") return block;
    return nullptr;
}

// The model of the stub makes one call a request, each {name, input} as its step gives it
// when that request comes (so a step may read the desktop as it is then), and then answers
// "Done.".
inline void play_steps(peers::StubModelServer& stub, std::vector<std::function<Json()>> steps) {
    auto turn = std::make_shared<std::atomic<std::size_t>>(0);
    auto all = std::make_shared<std::vector<std::function<Json()>>>(std::move(steps));
    stub.set_handler("POST /v1/messages", [turn, all](const peers::StubRequest&) {
        const std::size_t n = (*turn)++;
        const bool call = n < all->size();
        const Json step = call ? (*all)[n]() : Json();
        Json content = call ? Json::array({{{"type", "tool_use"},
                                            {"id", "toolu_" + std::to_string(n)},
                                            {"name", step["name"]},
                                            {"input", step["input"]}}})
                            : Json::array({{{"type", "text"}, {"text", "Done."}}});
        return peers::StubModelServer::anthropic_sse(
            peers::StubModelServer::anthropic_events(peers::StubModelServer::anthropic_message(
                content, call ? "tool_use" : "end_turn",
                {{"input_tokens", 11}, {"output_tokens", 7}})));
    });
}

// The same with calls fixed beforehand.
inline void play_calls(peers::StubModelServer& stub, const Json& calls) {
    std::vector<std::function<Json()>> steps;
    for (const auto& c : calls) steps.emplace_back([c] { return c; });
    play_steps(stub, std::move(steps));
}

// Answers every question the program's runs ask, from a thread of its own, with what `decide`
// says of its summary (yes when no rule is given), and keeps the summaries in order; they are
// read after stop(), which also runs when the answerer goes, however the test leaves.
class Approver {
  public:
    explicit Approver(HeadlessApp& app, std::function<bool(const std::string&)> decide = {})
        : app_(app), decide_(std::move(decide)), thread_([this] { answer(); }) {}
    ~Approver() { stop(); }
    Approver(const Approver&) = delete;
    Approver& operator=(const Approver&) = delete;

    const std::vector<std::string>& stop() {
        on_ = false;
        if (thread_.joinable()) thread_.join();
        return summaries_;
    }

  private:
    void answer() {
        std::size_t answered = 0;
        while (on_) {
            std::vector<Json> asks;
            for (const auto& e : app_.agent_events())
                if (e["event"].value("type", "") == "approval") asks.push_back(e["event"]);
            for (; answered < asks.size(); ++answered) {
                const std::string summary = asks[answered].value("summary", "");
                summaries_.push_back(summary);
                const bool yes = !decide_ || decide_(summary);
                (void)app_.invoke(
                    "approval_answer",
                    {{"approvalId", asks[answered].value("approvalId", "")}, {"approved", yes}});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    HeadlessApp& app_;
    std::function<bool(const std::string&)> decide_;
    std::atomic<bool> on_{true};
    std::vector<std::string> summaries_;  // written by the thread only until stop()
    std::thread thread_;                  // last: it starts once the members above are made
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
}

// Waits (30 s at most) for the session's accessibility switch to be as wanted.
inline bool a11y_switch_is(bool on) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (platform::atspi::a11y_enabled(std::chrono::seconds(2)).value_or(!on) == on) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vantrel::e2e

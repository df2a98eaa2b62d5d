// The stub model server as a process: for the client SDKs' checks of its wire format and for
// the browser tests.
// Usage: stub_model_server <scenario.json>. Prints "PORT <n>" and serves until stdin closes.
//
// Scenario keys: "anthropic" (a Messages reply object), "openai" (a chat completion),
// "models" (ids), "ollamaTags" (the names Ollama's tag list answers), "split" (write size
// in bytes), "chunkDelayMs" (a pause before each piece of a streamed completion), "hold"
// and "holdAfter" (a completion request whose last message contains the "hold" text
// streams its first holdAfter pieces and then stays open until the server ends), "replies"
// ([{"when": text, "openai": completion}]: the first whose text the request's last message
// contains answers in place of "openai", so a prompt or a tool's output picks the reply). A
// Messages request whose model is "stub-overloaded" gets a stream that breaks off with an
// overloaded_error event. The images and speech routes answer the media tools' stand-in
// replies; the prompt "fail" gets an OpenAI error.
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "peers/stub_model_server.hpp"
#include "peers/web_stubs.hpp"

using vantrel::peers::Json;
using vantrel::peers::StubModelServer;
using vantrel::peers::StubReply;
using vantrel::peers::StubRequest;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: stub_model_server <scenario.json>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    Json scenario = Json::parse(in, nullptr, false);
    if (scenario.is_discarded()) {
        std::cerr << "scenario is not JSON\n";
        return 2;
    }
    const std::size_t split = scenario.value("split", 7);
    StubModelServer server;
    const Json message = scenario["anthropic"];
    server.set_handler("POST /v1/messages", [&](const StubRequest& req) {
        Json body = req.json();
        if (body.value("model", "") == "stub-overloaded") {
            auto events = StubModelServer::anthropic_events(message);
            events.resize(4);
            events.push_back(
                StubModelServer::anthropic_error_event("overloaded_error", "Overloaded"));
            return StubModelServer::anthropic_sse(events);
        }
        if (!body.value("stream", false)) return StubModelServer::anthropic_json(message);
        return StubModelServer::anthropic_sse(StubModelServer::anthropic_events(message), true)
            .split_every(split);
    });
    const Json fallback_completion = scenario["openai"];
    const Json replies = scenario.value("replies", Json::array());
    const auto chunk_delay = std::chrono::milliseconds(scenario.value("chunkDelayMs", 0));
    const std::string hold = scenario.value("hold", "");
    const std::size_t hold_after = scenario.value("holdAfter", 3);
    server.set_handler("POST /v1/chat/completions", [&](const StubRequest& req) {
        const Json body = req.json();
        const Json& messages = body["messages"];
        const std::string last =
            messages.is_array() && !messages.empty() ? messages.back().dump() : std::string();
        const Json* chosen = &fallback_completion;
        for (const Json& r : replies) {
            if (last.find(r.value("when", std::string())) == std::string::npos) continue;
            chosen = &r.at("openai");
            break;
        }
        const Json& completion = *chosen;
        if (!body.value("stream", false)) return StubModelServer::openai_json(completion);
        StubReply reply = StubModelServer::openai_sse(StubModelServer::openai_chunks(completion));
        if (!hold.empty() && last.find(hold) != std::string::npos)
            reply.hold_before = hold_after;
        else if (chunk_delay.count() == 0)
            return reply.split_every(split);
        reply.chunk_delay = chunk_delay;
        return reply;
    });
    server.set_fallback("GET /v1/models", StubModelServer::openai_models(scenario.value(
                                              "models", std::vector<std::string>{})));
    if (scenario.contains("ollamaTags"))
        server.set_fallback(
            "GET /api/tags",
            StubModelServer::ollama_tags(scenario["ollamaTags"].get<std::vector<std::string>>()));
    server.set_handler("POST /v1/images/generations", [](const StubRequest& req) {
        if (req.json().value("prompt", "") == "fail")
            return StubModelServer::openai_error(400, "Bad prompt");
        return vantrel::peers::json_reply(200, vantrel::peers::openai_image_b64("\x89PNG-stub"));
    });
    StubReply mp3;
    mp3.content_type = "audio/mpeg";
    mp3.chunks = {"ID3-stub"};
    server.set_fallback("POST /v1/audio/speech", mp3);
    std::cout << "PORT " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

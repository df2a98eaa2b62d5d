// A scripted stand-in for the model APIs (Anthropic Messages, OpenAI chat completions,
// OpenAI Responses and model lists, Ollama's tag list) on 127.0.0.1, speaking their wire formats, with faults on
// demand: split writes, stalls, slow bodies, mid-stream closes, failures before success.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

using Json = nlohmann::json;
using Ms = std::chrono::milliseconds;

// One scripted answer.
struct StubReply {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> chunks;  // written one by one, in order (a split write each)
    Ms stall_before_head{0};          // before the status line
    Ms chunk_delay{0};                // before each chunk
    bool close_mid_body = false;      // cut the connection after the chunks, unfinished
    // Before the chunk of this index the body waits until the server stops: a stream that
    // stays open with nothing more to say, as a model that stalls.
    std::size_t hold_before = static_cast<std::size_t>(-1);

    std::string body() const;
    // The same body cut into pieces of n bytes (n = 1 feeds it byte by byte).
    StubReply split_every(std::size_t n) const;
    StubReply split_at(std::vector<std::size_t> positions) const;
};

struct StubRequest {
    std::string method;
    std::string path;                                 // without the query
    std::string target;                               // with it
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& lower_name) const;
    Json json() const;  // null when the body is not JSON
};

class StubModelServer {
  public:
    StubModelServer();  // listening on 127.0.0.1 at a port the OS chose
    ~StubModelServer();
    StubModelServer(const StubModelServer&) = delete;
    StubModelServer& operator=(const StubModelServer&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Answers for "METHOD /path": the queued ones first, in order, then the fallback (or
    // 404 with an Anthropic-style error body when none is set).
    void enqueue(const std::string& route, StubReply reply);
    void set_fallback(const std::string& route, StubReply reply);
    void set_handler(const std::string& route, std::function<StubReply(const StubRequest&)> fn);

    std::vector<StubRequest> requests() const;
    std::size_t request_count(const std::string& route) const;
    int connections() const;  // client connections that sent at least one request
    // Forgets queued replies, handlers, fallbacks, seen requests and connections, and ends
    // the stalls and holds of the replies still being served (a shared server's threads are
    // never left waiting for a client that has long given up).
    void reset();
    // Ends stalls and slow bodies at once (also done by the destructor).
    void stop();

    // ---- Anthropic Messages ----
    // A Messages reply object with the given content blocks.
    static Json anthropic_message(Json content, std::string stop_reason = "end_turn",
                                  Json usage = {{"input_tokens", 10}, {"output_tokens", 5}});
    static StubReply anthropic_json(const Json& message);
    // The SSE body of a message: message_start, per block start/deltas/stop, message_delta
    // with the stop reason and usage, message_stop. Text and tool input are cut into pieces
    // of `piece` characters; thinking blocks stream thinking then a signature; citations of
    // a text block stream as citations deltas. A ping follows message_start.
    static std::vector<Json> anthropic_events(const Json& message, std::size_t piece = 4);
    // One "event: <type>" / "data: <json>" block per event; keep-alive comments between
    // the events when asked.
    static StubReply anthropic_sse(const std::vector<Json>& events,
                                   bool keepalive_comments = false);
    static StubReply anthropic_error(int status, const std::string& type,
                                     const std::string& message);
    static Json anthropic_error_event(const std::string& type, const std::string& message);

    // ---- OpenAI chat completions ----
    static Json openai_completion(const std::string& text, Json tool_calls = Json::array(),
                                  std::string finish = "stop",
                                  Json usage = {{"prompt_tokens", 10}, {"completion_tokens", 5}});
    static StubReply openai_json(const Json& completion);
    // The chunk events of a completion: role chunk, content in pieces, tool calls with their
    // arguments in pieces (id and name in the first chunk of each), a finish chunk, the usage
    // chunk with empty choices, then [DONE].
    static std::vector<Json> openai_chunks(const Json& completion, std::size_t piece = 4);
    static StubReply openai_sse(const std::vector<Json>& chunks, bool done_marker = true);
    static StubReply openai_error(int status, const std::string& message,
                                  const std::string& type = "invalid_request_error");
    static StubReply openai_models(const std::vector<std::string>& ids);

    // ---- OpenAI Responses (POST /v1/responses) ----
    // Output items: an assistant message, and a function call whose arguments are sent as
    // JSON text (an MCP tool carries its server's namespace, e.g. "mcp__agent").
    static Json responses_message(const std::string& text);
    static Json responses_function_call(const std::string& call_id, const std::string& name,
                                        const Json& arguments, const std::string& ns = "");
    // response.created, per item output_item.added (text in output_text.delta pieces of
    // `piece` characters) and output_item.done, then response.completed with the usage:
    // input_tokens with their cached part, output_tokens with their reasoning part.
    static std::vector<Json> responses_events(const Json& items, std::uint64_t input_tokens = 10,
                                              std::uint64_t cached_tokens = 2,
                                              std::uint64_t output_tokens = 5,
                                              std::uint64_t reasoning_tokens = 1,
                                              std::size_t piece = 4);
    static StubReply responses_sse(const std::vector<Json>& events);
    static StubReply ollama_tags(const std::vector<std::string>& names);

    static StubReply html_error(int status);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A test's reply script, set by the test while the server's threads call it. Assigning and
// calling take a lock: the CLI between them orders the two only through a process and a
// socket, which ThreadSanitizer cannot see.
class StubScript {
  public:
    using Fn = std::function<StubReply(const StubRequest&)>;
    StubScript& operator=(Fn fn) {
        std::lock_guard lock(mu_);
        fn_ = std::move(fn);
        return *this;
    }
    StubReply operator()(const StubRequest& r) const {
        Fn fn;
        {
            std::lock_guard lock(mu_);
            fn = fn_;
        }
        return fn(r);
    }

  private:
    mutable std::mutex mu_;
    Fn fn_;
};

}  // namespace vantrel::peers

// One model call of the native engine, streamed or not, on any of the three routes.
#pragma once

#include <chrono>
#include <string_view>

#include "model/model_types.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}
namespace vantrel::net {
class HttpClient;
struct HttpHead;
}  // namespace vantrel::net

namespace vantrel::native {

inline constexpr std::chrono::seconds kModelRequestTimeout{600};

// The one client of every request to the Anthropic API and to OpenAI-compatible servers:
// no user agent, no client-wide time-out, idle connections kept 90 s.
net::HttpClient& model_http_client();

// True when Content-Type is printable ASCII (tabs allowed) and holds "text/event-stream".
bool is_event_stream(const net::HttpHead& head);

// Streams the reply, handing each text piece to request.on_text_delta as it arrives. An
// OpenAI-compatible server that refuses the streamed request (4xx other than 401 and 429) is
// asked again without streaming. `cancel` aborts the exchange (CANCELLED).
Result<model::ModelReply> stream_model_request(core::Core& core, const model::ModelRequest& request,
                                               const rt::CancelToken* cancel = nullptr);
// The whole reply in one answer; on_text_delta is not used.
Result<model::ModelReply> send_model_request(core::Core& core, const model::ModelRequest& request,
                                             const rt::CancelToken* cancel = nullptr);

inline constexpr std::string_view kOpenAiModelRequired =
    "Set a model name for the OpenAI-compatible engine in Settings";

}  // namespace vantrel::native

// Reading of one streamed model reply body: SSE framing plus the format's assembly.
// Engine-internal: holds JSON values, so it includes the full JSON header.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "native/anthropic_stream.hpp"
#include "native/openai_stream.hpp"
#include "net/sse.hpp"

namespace vantrel::native {

enum class StreamFormat { anthropic, openai };

// Feed the body chunk by chunk, then finish once. Text pieces reach `on_text` as soon as
// the event that carries them is complete.
class ModelStreamReader {
  public:
    ModelStreamReader(StreamFormat format, TextSink on_text);
    // Error only when one event outgrows the framing buffer.
    Status push(std::string_view chunk);
    // The reply document in the non-streamed form of the format, or the stream's error.
    Result<nlohmann::json> finish();

  private:
    void apply(const net::SseEvent& ev);

    StreamFormat format_;
    TextSink on_text_;
    net::SseBuffer buffer_;
    std::vector<net::SseEvent> events_;
    AnthropicStreamState anthropic_;
    OpenAiStreamState openai_;
};

inline constexpr std::string_view kStreamEventTooLarge =
    "The model stream sent an event that is too large";

}  // namespace vantrel::native

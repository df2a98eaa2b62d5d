/*
 * Cuts the body bytes into SSE events and feeds each to the assembler of the chosen format,
 * passing text to the sink along the way. finish moves the assembled state out, so nothing may be
 * pushed after it.
 */
#include "native/stream_reader.hpp"

#include "native/model_errors.hpp"

namespace vantrel::native {

ModelStreamReader::ModelStreamReader(StreamFormat format, TextSink on_text)
    : format_(format), on_text_(std::move(on_text)) {}

void ModelStreamReader::apply(const net::SseEvent& ev) {
    if (format_ == StreamFormat::anthropic) {
        apply_anthropic_stream_event(anthropic_, on_text_, ev.data);
    } else if (auto piece = apply_openai_stream_delta(openai_, ev.data); piece && on_text_) {
        on_text_(*piece);
    }
}

Status ModelStreamReader::push(std::string_view chunk) {
    events_.clear();
    net::push_sse_bytes(buffer_, chunk, events_);
    for (const auto& ev : events_) apply(ev);
    // Checked after the loop, so events already framed from this chunk still reach the sink.
    if (buffer_.overflowed) return fail(AppError::make("MODEL_ERROR", kStreamEventTooLarge, 502));
    return {};
}

Result<nlohmann::json> ModelStreamReader::finish() {
    if (buffer_.overflowed) return fail(AppError::make("MODEL_ERROR", kStreamEventTooLarge, 502));
    // Handles a last event left in the buffer when the body ended.
    if (auto last = net::flush_sse_buffer(buffer_)) apply(*last);
    if (format_ == StreamFormat::anthropic) return finish_anthropic_stream(std::move(anthropic_));
    return finish_openai_stream(std::move(openai_));
}

}  // namespace vantrel::native

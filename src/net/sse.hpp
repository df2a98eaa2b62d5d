// Server-sent event framing: cuts a streamed body into events at blank lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::net {

struct SseEvent {
    std::string event;  // value of the "event:" line, empty when there is none
    std::string data;   // the "data:" lines joined with "\n"
};

// Undecoded bytes of the unfinished tail of a body. The scan position remembers how far
// the buffer was already searched for a separator, so that feeding a body byte by byte
// stays linear.
struct SseBuffer {
    static constexpr std::size_t kMaxPending = 16u << 20;  // one event may not exceed this

    std::string bytes;
    std::size_t head = 0;     // start of the pending event inside `bytes`
    std::size_t scanned = 0;  // bytes from `head` already known to hold no separator start
    bool overflowed = false;  // an event outgrew kMaxPending; its bytes were dropped

    std::size_t pending() const { return bytes.size() - head; }
};

// Appends a received chunk and returns the events it completed, in order.
std::vector<SseEvent> push_sse_bytes(SseBuffer& buffer, std::string_view chunk);
// Same, appending to `out` (no allocation when nothing completes).
void push_sse_bytes(SseBuffer& buffer, std::string_view chunk, std::vector<SseEvent>& out);
// At the end of the body: whatever is left, as one last event; empties the buffer.
std::optional<SseEvent> flush_sse_buffer(SseBuffer& buffer);
// The event of one block (without its separator), or nothing when it has no data line.
std::optional<SseEvent> parse_sse_event(std::string_view block);

}  // namespace vantrel::net

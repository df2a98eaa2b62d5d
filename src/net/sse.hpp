// Server-sent event framing, as the event-stream format has it: lines end in CR, LF or CR LF
// in any mix, one leading byte-order mark is dropped, "data" lines are joined with "\n" and a
// blank line ends an event. An event that the body leaves unfinished is still taken when the
// body ends (flush_sse_buffer).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::net {

struct SseEvent {
    std::string event;  // value of the "event" field, empty when there is none
    std::string data;   // the "data" fields joined with "\n"
};

// The unfinished tail of a body: the bytes of the line being received and the fields of the
// event being built, kept undecoded so that a character split between two chunks is decoded
// whole. Feeding a body byte by byte stays linear.
struct SseBuffer {
    static constexpr std::size_t kMaxPending = 16u << 20;  // one event may not exceed this

    std::string start;  // the first bytes of the body while they may still be a byte-order mark
    std::string line;   // the line received so far, without its end
    std::string data;   // the event's data so far
    std::string event;  // the event's name
    bool has_data = false;
    bool started = false;     // the byte-order mark question is settled
    bool after_cr = false;    // the last byte was a CR: a LF right after it ends nothing more
    bool overflowed = false;  // an event outgrew kMaxPending; it and everything after are dropped

    std::size_t pending() const { return start.size() + line.size() + data.size(); }
};

// Appends a received chunk and returns the events it completed, in order.
std::vector<SseEvent> push_sse_bytes(SseBuffer& buffer, std::string_view chunk);
// Same, appending to `out` (no allocation when nothing completes).
void push_sse_bytes(SseBuffer& buffer, std::string_view chunk, std::vector<SseEvent>& out);
// At the end of the body: the event left unfinished, if it has data; empties the buffer.
std::optional<SseEvent> flush_sse_buffer(SseBuffer& buffer);
// The event of one block of lines (without the blank line that ends it), or nothing when it
// has no data field.
std::optional<SseEvent> parse_sse_event(std::string_view block);

}  // namespace vantrel::net

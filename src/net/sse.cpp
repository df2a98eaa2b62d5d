#include "net/sse.hpp"

#include <cstring>

#include "util/utf8.hpp"

namespace vantrel::net {
namespace {

// UTF-8 check with an ASCII fast path: event data is mostly ASCII JSON.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (!(w & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k <= n; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += n + 1;
    }
    return true;
}

std::string decode(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    return util::utf8_lossy(s);
}

std::string_view field_value(std::string_view line, std::size_t prefix) {
    std::string_view v = line.substr(prefix);
    if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return v;
}

// Parses a block of raw bytes; decoding happens once on the collected values.
std::optional<SseEvent> parse_block(std::string_view block) {
    std::string data;
    std::string_view event_name;
    bool has_data = false;
    std::size_t pos = 0;
    while (pos <= block.size()) {
        std::size_t nl = block.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? block.size() : nl;
        std::string_view line = block.substr(pos, end - pos);
        // The line end ("\n" or "\r\n"), then one further carriage return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("data:")) {
            if (has_data) data.push_back('\n');
            data.append(field_value(line, 5));
            has_data = true;
        } else if (line.starts_with("event:")) {
            event_name = field_value(line, 6);
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (!has_data) return std::nullopt;
    SseEvent ev;
    ev.event = decode(event_name);
    ev.data = valid_utf8(data) ? std::move(data) : util::utf8_lossy(data);
    return ev;
}

}  // namespace

namespace {

// Cuts the complete events off the front of [base, base + size). `scanned` is how far the
// bytes are known to hold no separator start; it is updated for the unfinished rest.
// Answers the number of bytes consumed.
std::size_t cut_events(const char* base, std::size_t size, std::size_t& scanned,
                       std::vector<SseEvent>& out) {
    std::size_t head = 0;
    for (;;) {
        const char* at = base + head;
        const std::size_t n = size - head;
        if (n < 2) break;
        // Walk the line feeds from where the last search stopped. A "\r\n\r\n" separator is
        // seen at its first line feed and a "\n\n" at its own first byte, so the walk meets
        // separators in the order in which they start.
        std::size_t sep_at = 0, sep_len = 0;
        std::size_t p = scanned;
        bool undecided = false;
        while (p < n) {
            const void* hit = std::memchr(at + p, '\n', n - p);
            if (!hit) {
                p = n;
                break;
            }
            p = static_cast<std::size_t>(static_cast<const char*>(hit) - at);
            if (p + 1 >= n) {
                undecided = true;
                break;
            }
            if (p >= 1 && at[p - 1] == '\r' && at[p + 1] == '\r') {
                if (p + 2 >= n) {
                    undecided = true;
                    break;
                }
                if (at[p + 2] == '\n') {
                    sep_at = p - 1;
                    sep_len = 4;
                    break;
                }
            }
            if (at[p + 1] == '\n') {
                sep_at = p;
                sep_len = 2;
                break;
            }
            ++p;
        }
        if (sep_len == 0) {
            scanned = undecided ? p : n;
            break;
        }
        if (auto ev = parse_block(std::string_view(at, sep_at))) out.push_back(std::move(*ev));
        head += sep_at + sep_len;
        scanned = 0;
    }
    return head;
}

bool has_line_feed(std::string_view s) {
    if (s.size() > 16) return std::memchr(s.data(), '\n', s.size()) != nullptr;
    bool found = false;
    for (char c : s) found |= c == '\n';
    return found;
}

}  // namespace

void push_sse_bytes(SseBuffer& b, std::string_view chunk, std::vector<SseEvent>& out) {
    if (b.overflowed || chunk.empty()) return;
    if (b.pending() == 0) {
        // Nothing buffered: cut events straight from the chunk and keep only its tail.
        b.bytes.clear();
        b.head = 0;
        b.scanned = 0;
        std::size_t used = cut_events(chunk.data(), chunk.size(), b.scanned, out);
        b.bytes.assign(chunk.substr(used));
    } else {
        // A chunk without a line feed cannot end an event unless a line feed at the end of
        // the buffer is still waiting for its next bytes.
        const bool waiting = b.scanned < b.pending();
        b.bytes.append(chunk);
        if (!waiting && !has_line_feed(chunk)) {
            b.scanned = b.pending();
        } else {
            b.head += cut_events(b.bytes.data() + b.head, b.pending(), b.scanned, out);
            if (b.head > 0) {
                b.bytes.erase(0, b.head);
                b.head = 0;
            }
        }
    }
    if (b.pending() > SseBuffer::kMaxPending) {
        b.overflowed = true;
        b.bytes.clear();
        b.bytes.shrink_to_fit();
        b.scanned = 0;
    }
}

std::vector<SseEvent> push_sse_bytes(SseBuffer& buffer, std::string_view chunk) {
    std::vector<SseEvent> out;
    push_sse_bytes(buffer, chunk, out);
    return out;
}

std::optional<SseEvent> flush_sse_buffer(SseBuffer& b) {
    std::string rest = b.bytes.substr(b.head);
    b.bytes.clear();
    b.head = 0;
    b.scanned = 0;
    if (b.overflowed) return std::nullopt;
    return parse_block(rest);
}

std::optional<SseEvent> parse_sse_event(std::string_view block) {
    return parse_block(block);
}

}  // namespace vantrel::net

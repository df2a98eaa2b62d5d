#include "net/sse.hpp"

#include <cstring>

#include "util/utf8.hpp"

namespace vantrel::net {
namespace {

bool all_ascii(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull) return false;
        p += 8;
        n -= 8;
    }
    for (; n; --n, ++p)
        if (static_cast<unsigned char>(*p) & 0x80) return false;
    return true;
}

std::string decode(std::string_view s) {
    if (all_ascii(s) || util::utf8_valid(s)) return std::string(s);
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
    ev.data = all_ascii(data) || util::utf8_valid(data) ? std::move(data) : util::utf8_lossy(data);
    return ev;
}

}  // namespace

void push_sse_bytes(SseBuffer& b, std::string_view chunk, std::vector<SseEvent>& out) {
    if (b.overflowed || chunk.empty()) return;
    b.bytes.append(chunk);
    for (;;) {
        const char* base = b.bytes.data() + b.head;
        const std::size_t size = b.bytes.size() - b.head;
        if (size < 2) break;
        // Walk the line feeds from where the last search stopped. A "\r\n\r\n" separator is
        // seen at its first line feed and a "\n\n" at its own first byte, so the walk meets
        // separators in the order in which they start.
        std::size_t sep_at = 0, sep_len = 0;
        std::size_t p = b.scanned;
        bool undecided = false;
        while (p < size) {
            const void* hit = std::memchr(base + p, '\n', size - p);
            if (!hit) {
                p = size;
                break;
            }
            p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
            if (p + 1 >= size) {
                undecided = true;
                break;
            }
            if (p >= 1 && base[p - 1] == '\r' && base[p + 1] == '\r') {
                if (p + 2 >= size) {
                    undecided = true;
                    break;
                }
                if (base[p + 2] == '\n') {
                    sep_at = p - 1;
                    sep_len = 4;
                    break;
                }
            }
            if (base[p + 1] == '\n') {
                sep_at = p;
                sep_len = 2;
                break;
            }
            ++p;
        }
        if (sep_len == 0) {
            b.scanned = undecided ? p : size;
            break;
        }
        if (auto ev = parse_block(std::string_view(base, sep_at))) out.push_back(std::move(*ev));
        b.head += sep_at + sep_len;
        b.scanned = 0;
    }
    if (b.head > 0) {
        b.bytes.erase(0, b.head);
        b.head = 0;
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

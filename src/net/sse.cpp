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

// One line of the stream, its end removed: a field of the event being built, a comment, or
// (when empty) the end of the event.
void take_line(SseBuffer& b, std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        if (b.has_data) {
            SseEvent ev;
            ev.event = decode(b.event);
            ev.data = valid_utf8(b.data) ? std::move(b.data) : util::utf8_lossy(b.data);
            out.push_back(std::move(ev));
        }
        b.data.clear();
        b.event.clear();
        b.has_data = false;
        return;
    }
    if (line.front() == ':') return;  // a comment
    std::string_view name = line, value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (name == "data") {
        if (b.has_data) b.data.push_back('\n');
        b.data.append(value);
        b.has_data = true;
    } else if (name == "event") {
        b.event.assign(value);
    }
    // "id", "retry" and unknown fields are not used.
}

// The first CR or LF in [p, end), or end.
const char* line_end(const char* p, const char* end) {
    if (end - p <= 16) {
        // Small chunks (a stream fed a few bytes at a time): a plain walk beats two calls.
        while (p < end && *p != '\n' && *p != '\r') ++p;
        return p;
    }
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
    return cr ? static_cast<const char*>(cr) : stop;
}

void overflow(SseBuffer& b) {
    b.overflowed = true;
    for (std::string* s : {&b.start, &b.line, &b.data, &b.event}) {
        s->clear();
        s->shrink_to_fit();
    }
    b.has_data = false;
}

// The bytes after the byte-order mark question.
void take_bytes(SseBuffer& b, std::string_view chunk, std::vector<SseEvent>& out) {
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    if (b.after_cr && p < end) {
        b.after_cr = false;
        if (*p == '\n') ++p;  // the LF of a CR LF split between two chunks
    }
    while (p < end) {
        const char* e = line_end(p, end);
        if (e == end) {
            b.line.append(p, end);
            break;
        }
        if (b.line.empty()) {
            take_line(b, std::string_view(p, static_cast<std::size_t>(e - p)), out);
        } else {
            b.line.append(p, e);
            take_line(b, b.line, out);
            b.line.clear();
        }
        if (*e == '\r') {
            if (e + 1 == end) {
                b.after_cr = true;
            } else if (e[1] == '\n') {
                ++e;
            }
        }
        p = e + 1;
        if (b.data.size() > SseBuffer::kMaxPending) {
            overflow(b);
            return;
        }
    }
    if (b.line.size() + b.data.size() > SseBuffer::kMaxPending) overflow(b);
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

void push_sse_bytes(SseBuffer& b, std::string_view chunk, std::vector<SseEvent>& out) {
    if (b.overflowed || chunk.empty()) return;
    if (chunk.size() <= 16 && b.started && !b.after_cr) {
        // A few bytes at a time: most such chunks end no line and only lengthen the last one.
        bool ends_line = false;
        for (char c : chunk) ends_line |= c == '\n' || c == '\r';
        if (!ends_line) {
            if (chunk.size() == 1) {
                b.line.push_back(chunk.front());
            } else {
                b.line.append(chunk);
            }
            if (b.line.size() + b.data.size() > SseBuffer::kMaxPending) overflow(b);
            return;
        }
    }
    if (!b.started) {
        // The body may begin with one byte-order mark, which is not part of the first line.
        b.start.append(chunk);
        if (b.start.size() < kBom.size() && kBom.starts_with(b.start)) return;
        b.started = true;
        std::string first = std::move(b.start);
        b.start.clear();
        std::string_view rest(first);
        if (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
        take_bytes(b, rest, out);
        return;
    }
    take_bytes(b, chunk, out);
}

std::vector<SseEvent> push_sse_bytes(SseBuffer& buffer, std::string_view chunk) {
    std::vector<SseEvent> out;
    push_sse_bytes(buffer, chunk, out);
    return out;
}

std::optional<SseEvent> flush_sse_buffer(SseBuffer& b) {
    std::vector<SseEvent> out;
    if (!b.overflowed) {
        if (!b.started && !b.start.empty()) {
            // A body shorter than a byte-order mark.
            b.started = true;
            std::string first = std::move(b.start);
            b.start.clear();
            take_bytes(b, first, out);
        }
        // The last line and the event it belongs to, as if a blank line had followed.
        if (!b.line.empty()) {
            std::string last = std::move(b.line);
            b.line.clear();
            take_line(b, last, out);
        }
        take_line(b, {}, out);
    }
    const bool overflowed = b.overflowed;
    b = SseBuffer{};
    b.overflowed = overflowed;
    if (out.empty()) return std::nullopt;
    return std::move(out.back());
}

std::optional<SseEvent> parse_sse_event(std::string_view block) {
    SseBuffer b;
    b.started = true;
    std::vector<SseEvent> out;
    take_bytes(b, block, out);
    if (auto last = flush_sse_buffer(b)) return last;
    if (out.empty()) return std::nullopt;
    return std::move(out.back());
}

}  // namespace vantrel::net

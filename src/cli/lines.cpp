/*
 * Cuts a child's byte stream into lines inside one reused buffer, and strips terminal controls
 * from lines meant for display. Bytes enter at size_, lines leave at head_, and scan_ remembers
 * how far the search for LF has got, so a long line arriving in pieces is not searched twice. A
 * line passes the UTF-8 check before it is handed out as a view into the buffer, which the next
 * call may move or reallocate. When another reader takes over, the unread bytes travel with the
 * stream.
 */
#include "cli/lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

// Valid UTF-8, with a fast path for runs of ASCII (most CLI output).
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    // The mask tests the top bit of eight bytes at once. Everything before i is ASCII, so i sits
    // on a character boundary and the rest can be checked alone: 20 ASCII bytes take two rounds,
    // and the last 4 go to utf8_valid.
    while (i + 8 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ULL) break;
        i += 8;
    }
    return util::utf8_valid(s.substr(i));
}

Result<std::optional<std::string_view>> deliver(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!valid_utf8(line)) return fail(AppError::internal("The line is not valid UTF-8"));
    return std::optional<std::string_view>(line);
}

}  // namespace

Result<std::optional<std::string_view>> ChildLineReader::next_line_view(
    const rt::CancelToken* cancel, rt::Deadline deadline) {
    while (true) {
        const char* base = buf_.data();  // null until the first read; size_ is 0 then
        const std::size_t from = std::max(head_, scan_);
        if (const void* nl =
                from < size_ ? std::memchr(base + from, '\n', size_ - from) : nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
            std::string_view line(base + head_, at - head_);
            head_ = scan_ = at + 1;
            return deliver(line);
        }
        // No LF up to size_, so the next round searches only the new bytes.
        scan_ = size_;
        if (ended_) {
            // Output ending in LF leaves nothing here, so it gives no extra empty line.
            if (head_ == size_) return std::optional<std::string_view>();
            std::string_view line(base + head_, size_ - head_);
            head_ = scan_ = size_;
            return deliver(line);
        }
        // Keep only the partial line, then read the next piece behind it.
        if (head_ > 0) {
            // The ranges may overlap, hence memmove. With size_ 100 and head_ 60, 40 bytes move to
            // the front and size_ and scan_ become 40.
            std::memmove(buf_.data(), buf_.data() + head_, size_ - head_);
            size_ -= head_;
            scan_ -= head_;
            head_ = 0;
        }
        // Growing fourfold keeps the copies of a long line below a third of its length.
        if (buf_.capacity() < size_ + kLineReadBytes &&
            !buf_.grow(std::max(buf_.capacity() * 4, size_ + kLineReadBytes)))
            return fail(AppError::internal("Out of memory for a line of output"));
        auto n = stream_.read(buf_.data() + size_, kLineReadBytes, deadline, cancel);
        if (!n) return fail(n.error());
        // The end is only noted here; the next round hands out an unterminated last line.
        if (*n == 0) ended_ = true;
        size_ += *n;
    }
}

ChildLineReader::Buffer::Buffer(Buffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), capacity_(std::exchange(o.capacity_, 0)) {}

ChildLineReader::Buffer::~Buffer() {
    std::free(data_);
}

bool ChildLineReader::Buffer::grow(std::size_t capacity) {
    // On failure realloc leaves the old block alone, so data_ must not be overwritten before the
    // check.
    void* p = std::realloc(data_, capacity);
    if (!p) return false;
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    return true;
}

Result<std::optional<std::string>> ChildLineReader::next_line(const rt::CancelToken* cancel,
                                                              rt::Deadline deadline) {
    auto line = VTRY(next_line_view(cancel, deadline));
    if (!line) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*line));
}

platform::PipeReader ChildLineReader::release_stream() {
    std::string rest;
    if (head_ < size_) rest.assign(buf_.data() + head_, size_ - head_);
    head_ = scan_ = size_ = 0;
    ended_ = true;
    // What the stream holds read ahead, and what waits in the pipe now, comes after it.
    char piece[kLineReadBytes];
    while (true) {
        // A deadline of now takes what is there without waiting for more output.
        auto n = stream_.read(piece, sizeof piece, rt::Clock::now());
        if (!n || *n == 0) break;
        rest.append(piece, *n);
    }
    return platform::PipeReader(stream_.release(), std::move(rest));
}

std::string clean_terminal_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    const std::string safe = util::utf8_valid(line) ? std::string() : util::utf8_lossy(line);
    std::string_view s = safe.empty() ? line : std::string_view(safe);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = util::utf8_next(s, i);
        if (cp == 0x1B) {
            if (i < s.size() && s[i] == '[') {
                ++i;
                // Skips parameters up to the final byte: ESC "[31mred" leaves "red". An unfinished
                // sequence swallows the rest of the line.
                while (i < s.size()) {
                    const char32_t c = util::utf8_next(s, i);
                    if (c >= 0x40 && c <= 0x7E) break;
                }
            }
            continue;
        }
        if (cp == '\t') {
            out += '\t';
            continue;
        }
        // Compares code points, not bytes, so continuation bytes from 0x80 to 0x9F inside longer
        // characters survive.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
        out.append(s.substr(start, i - start));
    }
    return std::string(util::trim_end(out));
}

}  // namespace vantrel::cli

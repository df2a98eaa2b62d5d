/*
 * Turns a child process's byte stream into lines, and strips terminal control codes from text.
 * next_line searches the buffer for a newline, reads another piece when there is none, and hands a
 * finished line to deliver. head_ marks where the undelivered bytes start and scan_ how far they
 * were searched. clean_terminal_line uses none of this state.
 */
#include "engine/cli/lines.hpp"

#include <cstring>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::engine::cli {
namespace {

Result<std::optional<std::string>> deliver(std::string_view line) {
    // One trailing carriage return is dropped, so "ok\r\n" and "ok\n" both give "ok".
    if (line.size() && line.back() == '\r') line.remove_suffix(1);
    if (!util::utf8_valid(line)) return fail(AppError::internal("The line is not valid UTF-8"));
    return std::optional<std::string>(std::string(line));
}

}  // namespace

Result<std::optional<std::string>> ChildLineReader::next_line(const rt::CancelToken* cancel) {
    while (true) {
        const char* base = buf_.data();
        const std::size_t from = std::max(head_, scan_);
        if (const void* nl = std::memchr(base + from, '\n', buf_.size() - from)) {
            const std::size_t at = static_cast<const char*>(nl) - base;
            std::string_view line(base + head_, at - head_);
            // Moved before deliver, so a line that fails the UTF-8 check is already consumed and
            // the next call continues behind it.
            head_ = scan_ = at + 1;
            return deliver(line);
        }
        // Nothing up to here holds a newline; the next pass searches just the new bytes, so a long
        // line is not rescanned.
        scan_ = buf_.size();
        if (ended_) {
            // After the end, leftover bytes count as a last line: "ab\ncd" gives "ab", "cd", then
            // an empty optional.
            if (head_ == buf_.size()) return std::optional<std::string>();
            std::string_view line(base + head_, buf_.size() - head_);
            head_ = scan_ = buf_.size();
            return deliver(line);
        }
        // Keep only the partial line, then read the next piece behind it.
        if (head_ > 0) {
            buf_.erase(0, head_);
            scan_ -= head_;
            head_ = 0;
        }
        const std::size_t old = buf_.size();
        buf_.resize(old + kLineReadBytes);
        auto n = stream_.read(buf_.data() + old, kLineReadBytes, rt::never(), cancel);
        // Cuts the buffer back to the bytes that arrived. On a failed read that is the old size,
        // so the partial line survives for a later call.
        buf_.resize(old + (n ? *n : 0));
        if (!n) return fail(n.error());
        if (*n == 0) ended_ = true;
    }
}

std::string clean_terminal_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    // Filled just for invalid input. It must outlive s, which may point into it.
    const std::string safe = util::utf8_valid(line) ? std::string() : util::utf8_lossy(line);
    std::string_view s = safe.empty() ? line : std::string_view(safe);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = util::utf8_next(s, i);
        if (cp == 0x1B) {
            if (i < s.size() && s[i] == '[') {
                ++i;
                // Skips parameters up to the final character, 0x40 to 0x7E: "\x1b[31mred" leaves
                // "red". An unfinished sequence swallows the rest of the line.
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
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
        out.append(s.substr(start, i - start));
    }
    return std::string(util::trim_end(out));
}

}  // namespace vantrel::engine::cli

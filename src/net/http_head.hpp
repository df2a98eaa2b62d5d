// Reading an HTTP/1.x request from the bytes received so far: the head with its limits, the
// body's framing and chunked bodies. No I/O: the loopback server feeds it what arrived.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a request head may hold before it is refused without being read further. A browser's
// head is a few hundred bytes to a few KiB.
struct HeadLimits {
    std::size_t request_line_bytes = 8 * 1024;  // over it: 414
    std::size_t header_bytes = 32 * 1024;       // all header lines, line ends included: 431
    std::size_t header_count = 200;             // 431
};

struct RequestHead {
    std::string method;
    std::string target;     // as sent; the path and query of an absolute target
    int minor_version = 1;  // HTTP/1.<minor>
    HeaderList headers;     // in arrival order, names as sent, values trimmed
};

enum class HeadState { partial, complete, refused };

struct HeadScan {
    HeadState state = HeadState::partial;
    int status = 0;        // when refused: 400, 414 or 431
    std::size_t size = 0;  // when complete: bytes through the blank line
    RequestHead head;
};

// Looks for a whole request head at the start of `bytes` (empty lines before it are skipped).
// A head over a limit is refused as soon as the bytes show it, complete or not; one with two
// Host lines is refused with 400. A target in absolute form ("http://host:port/path?query")
// is given as its path and query, its authority as the Host header in place of any sent;
// one that is no http address of a host, or names a user, is refused with 400.
HeadScan scan_request_head(std::string_view bytes, const HeadLimits& limits = {});

struct BodyFraming {
    enum Kind { none, sized, chunked } kind = none;
    std::size_t length = 0;
    int status = 0;  // 400 when the framing headers are malformed or contradict each other
};

// The body's framing by Transfer-Encoding and Content-Length. Both at once, a coding other
// than chunked, or lengths that are not one decimal number are refused: a server and a
// client that read such a request differently would split it in different places.
BodyFraming body_framing(const HeaderList& headers);

// A chunked body, fed in pieces as it arrives.
class ChunkedReader {
  public:
    explicit ChunkedReader(std::size_t trailer_bytes = 32 * 1024) : trailer_left_(trailer_bytes) {}

    // Appends the data of `in` to `out` and answers how many bytes of `in` it used; after the
    // last chunk and its trailers, done() holds and the rest of `in` is left.
    std::size_t feed(std::string_view in, std::string& out);
    bool done() const { return state_ == State::done; }
    bool failed() const { return state_ == State::failed; }

  private:
    enum class State { size, data, data_end, trailer, done, failed };
    State state_ = State::size;
    std::string line_;
    std::size_t left_ = 0;
    std::size_t trailer_left_;
};

// Percent-decoding of a path (a "+" stays) or of a query part ("+" is a space). Invalid
// escapes are kept as they are.
std::string decode_path(std::string_view s);
std::string decode_query_part(std::string_view s);
// The decoded name/value pairs of a query, in order.
HeaderList parse_query(std::string_view query);

// True when a comma-separated header value holds `token`, compared without case.
bool has_token(std::string_view value, std::string_view token);

}  // namespace vantrel::net

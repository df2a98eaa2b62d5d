// Reading what a CLI child prints, one line at a time, and cleaning terminal control
// sequences out of lines shown to the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::cli {

inline constexpr std::size_t kLineReadBytes = 8192;

// Lines end at LF (a CR right before it goes too; a CR elsewhere stays); text after the last
// LF is a last line. A line that is not valid UTF-8 is an error, and so is a failed read.
class ChildLineReader {
  public:
    explicit ChildLineReader(platform::PipeReader stream) : stream_(std::move(stream)) {}

    // The next line, none at the end; CANCELLED when the token fires while waiting, TIMEOUT
    // at the deadline (what was read of a partial line stays for the next call).
    Result<std::optional<std::string>> next_line(const rt::CancelToken* cancel = nullptr,
                                                 rt::Deadline deadline = rt::never());
    // The same without a copy: the view is valid until the next call.
    Result<std::optional<std::string_view>> next_line_view(const rt::CancelToken* cancel = nullptr,
                                                           rt::Deadline deadline = rt::never());
    // Gives the stream back with every byte read but not yet handed out in front of it, so
    // another reader goes on where this one stopped. The reader is at its end afterwards.
    platform::PipeReader release_stream();

  private:
    platform::PipeReader stream_;
    // Room for the bytes read, on the heap: its pages are reused from line to line.
    class Buffer {
      public:
        Buffer() = default;
        Buffer(Buffer&& o) noexcept;
        Buffer& operator=(Buffer&&) = delete;
        ~Buffer();
        char* data() const { return data_; }
        std::size_t capacity() const { return capacity_; }
        // Keeps what it holds; false when memory ran out.
        bool grow(std::size_t capacity);

      private:
        char* data_ = nullptr;
        std::size_t capacity_ = 0;
    };
    Buffer buf_;  // bytes [0, size_) are read
    std::size_t size_ = 0;
    std::size_t head_ = 0;  // start of the next line
    std::size_t scan_ = 0;  // no LF between head_ and scan_
    bool ended_ = false;
};

// Drops CR, CSI sequences (ESC '[' ... final byte), lone ESCs and other C0/C1 controls but
// TAB, then trailing white space.
std::string clean_terminal_line(std::string_view line);

}  // namespace vantrel::cli

// An owned file descriptor: closed when dropped, moved but never copied.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vantrel::platform {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes and answers the close's failure (a late write error of some file systems).
    std::error_code close() {
        std::error_code ec;
        if (fd_ >= 0 && ::close(fd_) != 0) ec = {errno, std::generic_category()};
        fd_ = -1;
        return ec;
    }
    void reset() { (void)close(); }

  private:
    int fd_;
};

}  // namespace vantrel::platform

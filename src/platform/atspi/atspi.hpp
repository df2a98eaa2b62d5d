// The accessibility bus (AT-SPI) over a private GDBus connection of the calling thread.
// GTK's own bridge shares libatspi's one process-wide connection on the main thread, and
// libatspi is not thread-safe, so this speaks the D-Bus interfaces directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vantrel::platform::atspi {

inline constexpr std::uint32_t kRolePasswordText = 40;

// One private connection to the accessibility bus; used by the thread that opened it.
class A11yBus {
  public:
    // The error is the D-Bus error's message.
    static std::expected<A11yBus, std::string> open(std::chrono::milliseconds timeout);
    A11yBus(A11yBus&&) noexcept;
    A11yBus& operator=(A11yBus&&) noexcept;
    ~A11yBus();

    // Whether the element with the keyboard focus in the app of that process is a
    // password text; the failure text otherwise (no such app, nothing focused, D-Bus).
    std::expected<bool, std::string> focused_is_password(
        std::uint32_t pid, std::chrono::steady_clock::time_point deadline);

    // One bare GetState of the app's root (the bench's yardstick).
    std::expected<void, std::string> root_state(std::uint32_t pid,
                                                std::chrono::steady_clock::time_point deadline);

    struct Impl;

  private:
    explicit A11yBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::platform::atspi

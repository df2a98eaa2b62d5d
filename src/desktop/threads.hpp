// The desktop layer's own threads: the computer-use overlay, the stop-shortcut requests
// and the clean-up of a deleted session's computer-use state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/hooks.hpp"

namespace vantrel::desktop {

inline constexpr const char* kStopShortcut = "Control+Alt+Escape";

// Unbounded, many senders, one receiver; the receiver learns when no sender is left.
class OverlayChannel {
  public:
    class Sender {
      public:
        bool send(OperatingValue value) const;  // never waits; false once the receiver is gone

      private:
        friend class OverlayChannel;
        struct Token;
        std::shared_ptr<Token> token_;
    };
    class Receiver {
      public:
        ~Receiver();
        Receiver(Receiver&&) noexcept = default;
        // The next value; none when no sender is left and nothing is queued.
        std::optional<OperatingValue> recv();
        std::optional<OperatingValue> try_recv();

      private:
        friend class OverlayChannel;
        struct State;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };
    static std::pair<Sender, Receiver> make();
};

struct OverlayPlacement {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Centred in the work area, 12 logical pixels above its lower edge.
OverlayPlacement place_overlay(const core::MonitorInfo& monitor);
core::WindowOptions overlay_window_options();

// The overlay thread's body; ends when no sender is left.
void overlay_thread_body(std::shared_ptr<core::AppHandle> app, OverlayChannel::Receiver rx);
// Starts "computer-overlay" and registers the control listener feeding it.
void start_computer_overlay_thread(std::shared_ptr<core::AppHandle> app);

// The global-shortcut plug-in's handler: a press asks computer use to stop on a thread of
// its own.
void on_global_shortcut(core::AppHandle& app, std::string_view shortcut,
                        shell::ShortcutState state);
// Body of the thread a deleted session starts.
void forget_session_computer_use(std::string session_id);
// Starts that thread and does not wait for it.
void start_forget_session_thread(std::string session_id);

}  // namespace vantrel::desktop

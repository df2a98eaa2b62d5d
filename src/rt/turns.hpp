// One holder at a time, for work that must not overlap with itself (a switch that talks to a
// service on the way); a waiter gives up when its token is cancelled.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/cancel.hpp"

namespace vantrel::rt {

class Turns {
  public:
    // Held while it lives; the next waiter goes when it ends.
    class Turn {
      public:
        Turn(Turn&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

      private:
        friend class Turns;
        explicit Turn(Turns* owner) : owner_(owner) {}
        Turns* owner_;
    };

    // Waits for the turn; none when the token is cancelled first.
    std::optional<Turn> take(const CancelToken& token);

  private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool held_ = false;  // guarded by mu_
};

}  // namespace vantrel::rt

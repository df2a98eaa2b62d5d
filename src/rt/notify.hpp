// A notify-one wake-up signal with one kept permit: a notify given while nobody waits is
// remembered and ends the next wait at once; several such notifies count as one.
#pragma once

#include <condition_variable>
#include <mutex>

#include "rt/cancel.hpp"

namespace vantrel::rt {

class Notify {
public:
    enum class Woke { Notified, Deadline, Cancelled };

    void notify_one();
    // Waits for a notify (consuming it), the deadline or the token's cancellation. A kept
    // permit is taken before the token is looked at.
    Woke wait(const CancelToken& token, Deadline deadline);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool permit_ = false;  // guarded by mu_
};

}  // namespace vantrel::rt

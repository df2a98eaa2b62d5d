// A process-wide installable implementation of a port, with a default in place until one is
// installed. Readers take a shared copy, so an install never pulls a port out from under a
// caller that is using it.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace vantrel::model {

template <typename Port, typename Default>
class PortSlot {
  public:
    std::shared_ptr<Port> get() const { return installed_.load(); }
    // Null puts the default back.
    void install(std::shared_ptr<Port> port) {
        installed_.store(port ? std::move(port) : fallback_);
    }

  private:
    std::shared_ptr<Port> fallback_ = std::make_shared<Default>();
    std::atomic<std::shared_ptr<Port>> installed_{fallback_};
};

}  // namespace vantrel::model

// What the application core needs of the window shell. The shell back ends implement it.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::core {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends an event to every window of the page; payload is JSON text, delivered in order.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace vantrel::core

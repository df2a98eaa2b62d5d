// The name this computer registers under.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cloud/remote_control.hpp"

namespace vantrel::cloud {
namespace {

// Saves one environment variable when built and puts it back when destroyed, so a test can change
// it freely. A variable that was unset is unset again, which is why the saved value is optional.
// The name pointer is kept, not copied, so it must outlive the object; the string literals used
// here do.
struct Env {
    const char* name;
    std::optional<std::string> saved;
    explicit Env(const char* n) : name(n) {
        if (const char* v = std::getenv(n)) saved = v;
    }
    ~Env() {
        if (saved) ::setenv(name, saved->c_str(), 1);
        else ::unsetenv(name);
    }
};

TEST(RemoteControl, DeviceNameRules) {
    Env computer("COMPUTERNAME"), host("HOSTNAME");
    struct Case { std::optional<std::string> computer, host, name; };
    // In the first row the outer spaces are trimmed, and the tab and U+0085 (bytes C2 85) are
    // dropped as control characters.
    const Case cases[] = {
        {std::nullopt, "  bar\thost-\xC2\x85x  ", "barhost-x"},
        {"   ", "real-host", "My computer"},  // a blank variable is not passed over
        {"desk", "real-host", "desk"},
        {std::nullopt, std::string(70, 'h'), std::string(60, 'h')},
        {std::nullopt, "\x01\x7f", "My computer"},
    };
    for (const auto& c : cases) {
        if (c.computer) ::setenv("COMPUTERNAME", c.computer->c_str(), 1);
        else ::unsetenv("COMPUTERNAME");
        ::setenv("HOSTNAME", c.host->c_str(), 1);
        EXPECT_EQ(device_name(), *c.name) << *c.host;
    }
}

}  // namespace
}  // namespace vantrel::cloud

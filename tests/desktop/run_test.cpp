/*
 * Runs a table of command lines through parse_args and compares whether it accepted them and, if
 * so, the flags and port it read.
 */
#include "desktop/run.hpp"

#include <gtest/gtest.h>

namespace vantrel::desktop {
namespace {

TEST(RunArgs, CommandLine) {
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        bool headless;
        std::optional<std::uint16_t> port;
        bool help = false;
        bool version = false;
    };
    const Case cases[] = {
        {{"vantrel"}, true, false, std::nullopt},
        {{"vantrel", "--headless"}, true, true, std::nullopt},
        {{"vantrel", "--headless", "--port", "8123"}, true, true, 8123},
        {{"vantrel", "--port", "0"}, true, false, 0},
        {{"vantrel", "--port", "65536"}, false, false, std::nullopt},
        {{"vantrel", "--port", "12x"}, false, false, std::nullopt},
        {{"vantrel", "--port"}, false, false, std::nullopt},
        {{"vantrel", "--window"}, false, false, std::nullopt},
        {{"vantrel", "--help"}, true, false, std::nullopt, true},
        {{"vantrel", "--version"}, true, false, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        // parse_args takes plain char pointers as main receives them, hence the cast. No null
        // pointer closes this array, so the count alone marks its end.
        for (auto* a : c.argv) argv.push_back(const_cast<char*>(a));
        auto r = parse_args(int(argv.size()), argv.data());
        // A refused line has no result to read, so its remaining columns go unchecked: port 65536
        // is one past the 16-bit limit and ends here.
        ASSERT_EQ(r.has_value(), c.ok) << c.argv.back();
        if (!r) continue;
        EXPECT_EQ(r->headless, c.headless);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->help, c.help);
        EXPECT_EQ(r->version, c.version);
    }
}

}  // namespace
}  // namespace vantrel::desktop

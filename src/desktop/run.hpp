// The process's run step: assembles the shell with its hooks and runs the event loop.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace vantrel::desktop {

struct RunArgs {
    bool headless = false;  // forced by --headless; also chosen without a display
    std::optional<std::uint16_t> port;
};

// Parses the command line (--headless, --port N); an error text for anything else.
Result<RunArgs> parse_args(int argc, char** argv);

// Answers the process exit code: 0 after a normal end, 101 after a fatal error.
int run(const RunArgs& args);
int run(const RunArgs& args, const shell::AssetTable& assets);

}  // namespace vantrel::desktop

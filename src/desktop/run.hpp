// The process's run step: assembles the shell with its hooks and runs the event loop.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace vantrel::desktop {

inline constexpr const char* kUsage =
    "usage: vantrel [--headless] [--port N] [--help] [--version]\n"
    "  --headless  run without a window: the page is served on 127.0.0.1 and its address\n"
    "              printed (also the choice when there is no display)\n"
    "  --port N    the port of headless mode (the system picks one when not given)\n"
    "  --help      print this and exit\n"
    "  --version   print the version and exit\n";

struct RunArgs {
    bool headless = false;  // forced by --headless; also chosen without a display
    std::optional<std::uint16_t> port;
    bool help = false;     // --help: print the usage, run nothing
    bool version = false;  // --version: print the version, run nothing
};

// Parses the command line (--headless, --port N, --help, --version); an error text for
// anything else.
Result<RunArgs> parse_args(int argc, char** argv);

// Answers the process exit code: 0 after a normal end, 101 after a fatal error.
int run(const RunArgs& args);
int run(const RunArgs& args, const shell::AssetTable& assets);

}  // namespace vantrel::desktop

// The headless back end: the front end served on 127.0.0.1, commands over POST
// /__shell/invoke, events over Server-Sent Events; window and tray calls are recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

#include "shell/app.hpp"

namespace vantrel::shell {

struct HeadlessOptions {
    std::optional<std::uint16_t> port;  // default: the remembered one, else chosen by the OS
    // Where the port of the last start is kept (used when `port` is not given); a taken
    // port falls back to one chosen by the OS.
    std::optional<std::filesystem::path> port_file;
    std::ostream* out = nullptr;  // where the ready line goes (default std::cout)
    bool handle_signals = true;   // SIGINT, SIGTERM, SIGHUP, SIGQUIT end the loop with code 0
};

// Runs until exit; answers the exit code (101 when the server or setup failed).
int run_headless(Builder builder, const Context& context, const HeadlessOptions& options);

// The launch line printed when ready.
std::string ready_line(std::uint16_t port, std::string_view launch_token);

// Inserts the start-up script tag at the start of <head> (or of the document).
std::string insert_init_script(std::string_view html);

}  // namespace vantrel::shell

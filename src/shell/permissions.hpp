// Which shell plug-in commands ("plugin:<name>|<command>") each window's page may call,
// and the address scope of the opener.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/app_error.hpp"

namespace vantrel::shell {

// Checks one plug-in command call from the page of window `label`; `args` are the call's
// arguments (the opener's address is read from its "url"). Application commands (no
// "plugin:" prefix) are open to every window.
Status check_command(std::string_view label, std::string_view command, const nlohmann::json& args);

// True when `url` is one the opener may open.
bool url_in_opener_scope(std::string_view url);

// The allowed plug-in command keys for a window label (for tests and diagnostics).
std::vector<std::string> allowed_plugin_commands(std::string_view label);

}  // namespace vantrel::shell

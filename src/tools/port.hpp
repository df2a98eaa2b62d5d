// The tools layer's side of the engine's tool port.
#pragma once

namespace vantrel::tools {

// Registers the built-in tool bodies and installs the registry as the engine's tool port.
// Called once at start, before any run; safe to call again.
void install_tools();

}  // namespace vantrel::tools

#include "model/cli_port.hpp"

namespace vantrel::model {

bool is_cli_engine(std::string_view engine) {
    return engine == "claude-code" || engine == "codex" || engine == "opencode";
}

std::string cli_not_installed(std::string_view engine) {
    if (engine == "claude-code") return "Claude Code is not installed";
    if (engine == "codex") return "Codex is not installed";
    return "OpenCode is not installed";
}

}  // namespace vantrel::model

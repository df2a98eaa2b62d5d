// The tools page's commands: tool_test, tools_status and media_read.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/settings.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::commands {

// The built-in browser's parts that the tool checks use; the browser layer installs its own.
// Until then the browser is the configured browserPath or /usr/bin/chromium, and the check
// answers that it is not available.
struct BrowserHooks {
    std::function<std::optional<std::filesystem::path>(const core::ToolsConfig&)> find;
    // The message of a passed check, or the failure text.
    std::function<std::expected<std::string, std::string>(
        const std::shared_ptr<core::Core>&, const core::ToolsConfig&, const std::filesystem::path&)>
        check;
};
void set_browser_hooks(BrowserHooks hooks);

void bind_tool_commands();

}  // namespace vantrel::commands

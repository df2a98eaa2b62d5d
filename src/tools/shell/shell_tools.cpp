// Registers the shell tool family: "shell", "shell_output", "shell_kill" and the
// destructive-command test.
#include <nlohmann/json.hpp>

#include "tools/args.hpp"
#include "tools/shell/background.hpp"
#include "tools/shell/dangerous.hpp"
#include "tools/shell/shell_command.hpp"
#include "tools/shell/shell_tools.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools::shell {

// Registering a name again replaces its body, so a second call leaves the same set of tools.
void bind_shell_tools() {
    register_tool_body("shell", [](const nlohmann::json& args, const CallContext& ctx) {
        return run_shell_command(args, ctx.run);
    });
    // An id that is absent, empty or not a string falls through to the list, so a caller can learn
    // the ids first.
    register_tool_body("shell_output", [](const nlohmann::json& args, const CallContext&) {
        if (args.is_object()) {
            auto id = args.find("id");
            if (id != args.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
                return shell_output(id->get_ref<const std::string&>(), bool_arg(args, "all"));
            }
        }
        return list_background_processes();
    });
    // The kill waits for the process tree to end; the run's token lets a Stop cut that wait short.
    register_tool_body("shell_kill", [](const nlohmann::json& args, const CallContext& ctx) {
        return shell_kill(str_arg(args, "id"), &ctx.run.cancel);
    });
    register_dangerous_test(shell::is_dangerous_command);
}

}  // namespace vantrel::tools::shell

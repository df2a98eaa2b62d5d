#include "commands/computer_commands.hpp"

#include <exception>

#include "commands/dispatch.hpp"
#include "computer/backend.hpp"
#include "rt/task.hpp"

namespace vantrel::commands {
namespace {

// The stop button while an agent controls the computer; nothing when none does.
Answer computer_stop(Call&) {
    try {
        auto slots = computer::backend();
        rt::BlockingPool::global().run([slots] { slots->request_computer_stop(); }).get();
    } catch (const std::exception& e) {
        return fail(AppError::internal(e.what()));
    }
    return answer_null();
}

// The permission screens it names belong to another system; every call is refused.
Answer computer_open_permission(Call& call) {
    const std::string& kind = call.args.text("kind");
    if (kind == "accessibility" || kind == "screenRecording" || kind == "inputMonitoring")
        return fail(
            AppError::make("UNSUPPORTED", "System permission settings exist only on macOS.", 400));
    return fail(AppError::make("VALIDATION_ERROR", "Unknown permission " + kind, 400));
}

}  // namespace

void bind_computer_commands() {
    register_command("computer_stop", computer_stop);
    register_command("computer_open_permission", computer_open_permission);
}

}  // namespace vantrel::commands

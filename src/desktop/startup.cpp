#include "desktop/startup.hpp"

#include "cloud/remote_control.hpp"
#include "cloud/sign_in.hpp"
#include "desktop/hooks.hpp"
#include "gateway/platform_api.hpp"
#include "gateway/send_message.hpp"
#include "rt/task_group.hpp"
#include "schedule/schedule_runs.hpp"

namespace vantrel::desktop {

void run_startup_services(const core::CoreRef& core) {
    const auto& steps = hooks().startup_steps;
    for (const auto* step :
         {&steps.local_mcp, &steps.sign_in, &steps.remote_control, &steps.gateways}) {
        if (!*step) continue;
        try {
            (*step)(core);
        } catch (...) {
            // Best effort: the next step still runs.
        }
    }
}

rt::TaskGroup& startup_tasks() {
    static auto* group = new rt::TaskGroup;  // lives for the process, like the tasks' statics
    return *group;
}

void startup_sign_in(const core::CoreRef& core) {
    cloud::restore_at_startup(*core);
}

void startup_remote_control(const core::CoreRef& core) {
    cloud::resume_remote_control(core);
}

void install_chat_delivery() {
    gateway::install_send_message_tool();
    schedule::SchedulePorts ports;
    ports.chats.send = [](const core::CoreRef& core, const std::string& platform,
                          const std::string& chat_id,
                          const std::string& text) -> std::expected<void, std::string> {
        return gateway::gateway_send(core, platform, chat_id, text);
    };
    schedule::set_schedule_ports(std::move(ports));
}

}  // namespace vantrel::desktop

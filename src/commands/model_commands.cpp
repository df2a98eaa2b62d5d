#include "commands/model_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "engine/provider_models.hpp"

namespace vantrel::commands {

void bind_model_commands() {
    register_command("provider_models", [](Call& call) -> Answer {
        auto models = VTRY(engine::provider_models(*call.core, call.args.text("provider")));
        return answer_json(models);
    });
}

}  // namespace vantrel::commands

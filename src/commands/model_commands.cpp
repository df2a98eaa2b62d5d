#include "commands/model_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "engine/engine_readiness.hpp"
#include "engine/provider_models.hpp"

namespace vantrel::commands {

void bind_model_commands() {
    register_command("engines_status", [](Call& call) -> Answer {
        auto status = VTRY(engine::engines_status(*call.core));
        return answer_text_json(engine::write_engines_status(status));
    });
    register_command("provider_models", [](Call& call) -> Answer {
        auto models = VTRY(engine::provider_models(*call.core, call.args.text("provider")));
        return answer_json(models);
    });
}

}  // namespace vantrel::commands

/*
 * Answers engine readiness and a provider's model list by asking the run and native layers on each
 * call; nothing is cached here, and a failure of either layer becomes the command's failure
 * through VTRY.
 */
#include "commands/model_commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "native/provider_models.hpp"
#include "run/engine_readiness.hpp"

namespace vantrel::commands {

void bind_model_commands() {
    register_command("engines_status", [](Call& call) -> Answer {
        auto status = VTRY(run::engines_status(*call.core));
        return answer_text_json(run::write_engines_status(status));
    });
    register_command("provider_models", [](Call& call) -> Answer {
        auto models = VTRY(native::provider_models(*call.core, call.args.text("provider")));
        return answer_json(models);
    });
}

}  // namespace vantrel::commands

// Bodies of the model-provider commands.
#pragma once

namespace vantrel::commands {

// engines_status: the readiness record; provider_models {provider}: the provider's model ids.
void bind_model_commands();

}  // namespace vantrel::commands

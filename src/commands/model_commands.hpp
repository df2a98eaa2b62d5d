// Bodies of the model-provider commands.
#pragma once

namespace vantrel::commands {

// provider_models {provider}: the provider's model ids.
void bind_model_commands();

}  // namespace vantrel::commands

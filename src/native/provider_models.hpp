// The model lists of the built-in providers, and the quick probe of a local model server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider_table.hpp"
#include "core/settings.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
}

namespace vantrel::native {

inline constexpr std::size_t kMaxProviderModels = 500;
inline constexpr std::chrono::milliseconds kLocalListTimeout{4000};
inline constexpr std::chrono::milliseconds kHostedListTimeout{20000};
inline constexpr std::chrono::milliseconds kLocalProbeTimeout{900};

// Ollama-style: the base without its trailing "/v1"s, then "/api/tags"; any other provider:
// base + "/models" + the provider's model-list query.
std::string model_list_url(const core::Provider& provider, std::string_view base_url);

// The ids a provider offers, in its order, filtered and at most kMaxProviderModels.
Result<std::vector<std::string>> fetch_provider_models(const core::AppConfig& settings,
                                                       std::string_view provider_id);
// The same with the base URL given (the resolution step is fetch_provider_models's).
Result<std::vector<std::string>> fetch_provider_models_at(const core::Provider& provider,
                                                          std::string_view base_url);

// Nothing for a provider that is not local; else whether its server answered 2xx in time.
std::optional<bool> probe_local_server(const core::Provider& provider,
                                       const core::ProviderConfig* config);
std::optional<bool> probe_local_server_at(const core::Provider& provider, std::string_view base_url,
                                          std::chrono::milliseconds timeout = kLocalProbeTimeout);

// Body of the command provider_models {provider}: the settings, then the list.
Result<std::vector<std::string>> provider_models(core::Core& core, std::string_view provider_id);

}  // namespace vantrel::native

// Resolution of the built-in OpenAI-compatible providers into a model backend.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider_table.hpp"
#include "core/settings.hpp"
#include "model/model_types.hpp"
#include "util/app_error.hpp"

namespace vantrel::native {

// A local provider's own baseUrl, else the chosen endpoint, else the first one.
std::string provider_base_url(const core::Provider& provider, const core::ProviderConfig* config);
// "provider-key:<id>" for a hosted provider of the table; nothing otherwise.
std::optional<std::string> provider_key_name(std::string_view id);
// Nothing for a local provider; the stored key, or API_KEY_REQUIRED.
Result<std::optional<std::string>> require_provider_key(const core::Provider& provider);
// The OpenAI-compatible backend of a provider id; checks id, then model, then key.
Result<model::OpenAiBackend> resolve_native_provider(
    std::string_view id, const std::optional<std::string>& model_override,
    const std::map<std::string, core::ProviderConfig>& settings);

}  // namespace vantrel::native

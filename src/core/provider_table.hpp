// The built-in table of OpenAI-compatible model providers and the check of engine ids.
// Static data: the engine layer resolves a provider's base URL, model and key on top of it.
#pragma once

#include <span>
#include <string_view>

namespace vantrel::core {

struct ProviderEndpoint {
    std::string_view name;
    std::string_view base_url;  // no trailing "/"
};

struct ProviderHeader {
    std::string_view name;
    std::string_view value;
};

struct Provider {
    std::string_view id;                          // also the engine id of agents that use it
    std::span<const ProviderEndpoint> endpoints;  // the first is the default
    std::string_view default_model;               // may be empty
    std::string_view models_query;                // appended when listing models; may be empty
    std::span<const ProviderHeader> extra_headers;
    bool local = false;  // a server on this computer: no key, base URL may be changed
    bool ollama_style = false;
};

// The nine providers in table order.
std::span<const Provider> providers();
// The row whose id equals `id` exactly, or null.
const Provider* find_provider(std::string_view id);
// The six built-in engine kinds, in the order they are compared.
std::span<const std::string_view> builtin_engine_kinds();
// A built-in engine kind or a provider id (exact, case-sensitive).
bool is_known_engine(std::string_view id);

}  // namespace vantrel::core

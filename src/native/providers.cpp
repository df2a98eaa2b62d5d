/*
 * Turns a provider id, an optional model override and the saved settings into a backend with URL,
 * model, key and headers. resolve_native_provider drives the work: it looks the provider up in the
 * table, picks the model, then calls the URL and key helpers, which the model-list code also uses.
 */
#include "native/providers.hpp"

#include "core/secrets.hpp"
#include "util/text.hpp"

namespace vantrel::native {

std::string provider_base_url(const core::Provider& p, const core::ProviderConfig* config) {
    if (config) {
        if (p.local && config->base_url) return *config->base_url;
        // A saved endpoint name that matches no table entry falls through to the first endpoint,
        // so the provider must have at least one.
        if (config->endpoint)
            for (const auto& e : p.endpoints)
                if (e.name == *config->endpoint) return std::string(e.base_url);
    }
    return std::string(p.endpoints.front().base_url);
}

std::optional<std::string> provider_key_name(std::string_view id) {
    const core::Provider* p = core::find_provider(id);
    if (!p || p->local) return std::nullopt;
    return "provider-key:" + std::string(id);
}

Result<std::optional<std::string>> require_provider_key(const core::Provider& p) {
    if (p.local) return std::optional<std::string>{};
    auto key = core::get_secret("provider-key:" + std::string(p.id));
    // An empty stored key counts as no key.
    if (!key || key->empty())
        return fail(AppError::make("API_KEY_REQUIRED", "Add an API key for this provider", 400));
    return key;
}

Result<model::OpenAiBackend> resolve_native_provider(
    std::string_view id, const std::optional<std::string>& model_override,
    const std::map<std::string, core::ProviderConfig>& settings) {
    const core::Provider* p = core::find_provider(id);
    if (!p)
        return fail(
            AppError::make("VALIDATION_ERROR", std::string(id) + " is not a native engine", 400));
    auto it = settings.find(std::string(id));
    const core::ProviderConfig* config = it == settings.end() ? nullptr : &it->second;

    std::string model;
    // Trimming only tests for blankness: an override of spaces falls back to the configured model,
    // but a non-blank one is passed on with its spaces intact.
    if (model_override && !util::trim(*model_override).empty())
        model = *model_override;
    else if (config && !config->model.empty())
        model = config->model;
    else
        model = std::string(p->default_model);
    if (model.empty())
        return fail(
            AppError::make("MODEL_REQUIRED", "Choose a model for this provider in Settings", 400));

    model::OpenAiBackend backend;
    backend.base_url = provider_base_url(*p, config);
    backend.model = std::move(model);
    backend.api_key = VTRY(require_provider_key(*p));
    for (const auto& h : p->extra_headers)
        backend.headers.emplace_back(std::string(h.name), std::string(h.value));
    return backend;
}

}  // namespace vantrel::native

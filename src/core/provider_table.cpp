/*
 * Holds the built-in model providers and engine kinds as constant arrays and answers lookups by
 * scanning them in order. Provider rows point at the endpoint and header arrays defined before
 * them, so everything handed out refers to static storage and stays valid for the life of the
 * process. An engine id is known when it is in either array; the two share no id. Nothing here
 * changes at run time, so lookups need no lock.
 */
#include "core/provider_table.hpp"

#include <array>

namespace vantrel::core {
namespace {

constexpr ProviderEndpoint kOpenRouterEndpoints[] = {{"default", "https://openrouter.ai/api/v1"}};
constexpr ProviderHeader kOpenRouterHeaders[] = {{"HTTP-Referer", "https://vantrel.app"},
                                                 {"X-OpenRouter-Title", "Vantrel"}};
constexpr ProviderEndpoint kOllamaEndpoints[] = {{"default", "http://127.0.0.1:11434/v1"}};
constexpr ProviderEndpoint kLmStudioEndpoints[] = {{"default", "http://127.0.0.1:1234/v1"}};
constexpr ProviderEndpoint kZaiEndpoints[] = {{"default", "https://api.z.ai/api/paas/v4"},
                                              {"coding", "https://api.z.ai/api/coding/paas/v4"}};
constexpr ProviderEndpoint kDeepSeekEndpoints[] = {{"default", "https://api.deepseek.com"}};
constexpr ProviderEndpoint kGeminiEndpoints[] = {
    {"default", "https://generativelanguage.googleapis.com/v1beta/openai"}};
constexpr ProviderEndpoint kGroqEndpoints[] = {{"default", "https://api.groq.com/openai/v1"}};
constexpr ProviderEndpoint kMistralEndpoints[] = {{"default", "https://api.mistral.ai/v1"}};
constexpr ProviderEndpoint kXaiEndpoints[] = {{"default", "https://api.x.ai/v1"}};

// Fields are positional: the two closing flags are local and ollama_style, so ollama sets both and
// lmstudio only the first. Setting local also makes is_provider_key_name refuse a key for that
// row.
constexpr Provider kProviders[] = {
    {"openrouter", kOpenRouterEndpoints, "anthropic/claude-sonnet-5.5",
     "?supported_parameters=tools", kOpenRouterHeaders, false, false},
    {"ollama", kOllamaEndpoints, "", "", {}, true, true},
    {"lmstudio", kLmStudioEndpoints, "", "", {}, true, false},
    {"zai", kZaiEndpoints, "glm-5.3", "", {}, false, false},
    {"deepseek", kDeepSeekEndpoints, "deepseek-flash", "", {}, false, false},
    {"gemini", kGeminiEndpoints, "gemini-3.8-flash", "", {}, false, false},
    {"groq", kGroqEndpoints, "", "", {}, false, false},
    {"mistral", kMistralEndpoints, "mistral-large-latest", "", {}, false, false},
    {"xai", kXaiEndpoints, "grok-4.7", "", {}, false, false},
};

// "anthropic" and "openai" have no row in kProviders: find_provider gives null for them, and their
// keys are stored under fixed secret names, not under "provider-key:" names.
constexpr std::string_view kEngineKinds[] = {"claude-code", "codex",     "opencode",
                                             "quorvane",    "anthropic", "openai"};

}  // namespace

std::span<const Provider> providers() {
    return kProviders;
}

const Provider* find_provider(std::string_view id) {
    for (const auto& p : kProviders) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::span<const std::string_view> builtin_engine_kinds() {
    return kEngineKinds;
}

bool is_known_engine(std::string_view id) {
    for (auto k : kEngineKinds) {
        if (k == id) return true;
    }
    // "groq" fails the six comparisons above and is then found as a provider row; "Groq" is found
    // in neither array.
    return find_provider(id) != nullptr;
}

}  // namespace vantrel::core

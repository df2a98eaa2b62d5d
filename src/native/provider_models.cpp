/*
 * Asks a provider's HTTP server for its models and turns the answer into a list of ids, or just
 * checks that a local server responds. provider_models loads the settings, fetch_provider_models
 * resolves the provider and its base URL, and fetch_provider_models_at sends the request and maps
 * failures to error codes. The probe builds the same URL but skips the key and the body.
 */
#include "native/provider_models.hpp"

#include "util/json_parse.hpp"

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "native/json_read.hpp"
#include "native/providers.hpp"
#include "net/http_client.hpp"

namespace vantrel::native {

using nlohmann::json;

std::string model_list_url(const core::Provider& p, std::string_view base_url) {
    std::string base(base_url);
    // Repeated suffixes go too: a base of "host/v1/v1" becomes "host/api/tags".
    if (p.ollama_style) {
        while (base.ends_with("/v1")) base.resize(base.size() - 3);
        return base + "/api/tags";
    }
    return base + "/models" + std::string(p.models_query);
}

namespace {

// A line break inside a value would end the header early, and the rest would be read as further
// headers.
bool sendable_header_value(std::string_view v) {
    for (unsigned char c : v)
        if (c == '\r' || c == '\n' || c == 0) return false;
    return true;
}

// The prefix goes first, so the later tests see the bare id: "models/a", "a", "b:batch" gives just
// "a". Only neighbours are compared, so equal ids further apart both stay, and the cap counts kept
// ids, not received ones.
std::vector<std::string> filter_ids(std::vector<std::string> ids) {
    std::vector<std::string> out;
    for (auto& id : ids) {
        if (id.starts_with("models/")) id.erase(0, 7);
        if (id.empty() || id.ends_with(":batch")) continue;
        if (!out.empty() && out.back() == id) continue;
        out.push_back(std::move(id));
        if (out.size() == kMaxProviderModels) break;
    }
    return out;
}

}  // namespace

Result<std::vector<std::string>> fetch_provider_models_at(const core::Provider& p,
                                                          std::string_view base_url) {
    net::HttpClientRequest req;
    req.url = model_list_url(p, base_url);
    req.timeout = p.local ? kLocalListTimeout : kHostedListTimeout;
    // Comes before anything is sent: a hosted provider without a stored key fails here, while a
    // local one yields an empty optional and gets no Authorization header.
    auto key = VTRY(require_provider_key(p));
    const AppError unreachable =
        p.local ? AppError::make("LOCAL_SERVER_DOWN", "The local model server is not running", 503)
                : AppError::make("NETWORK_ERROR", "Could not reach the provider", 503);
    if (key) {
        if (!sendable_header_value(*key)) return fail(unreachable);
        req.header("Authorization", "Bearer " + *key);
    }
    for (const auto& h : p.extra_headers) req.header(std::string(h.name), std::string(h.value));

    // Once the head is in, the server has answered: a body that then stalls or breaks off
    // reads as JSON null, not as a server that is down.
    std::optional<int> answered;
    req.on_head = [&](const net::HttpHead& head) {
        answered = head.status;
        return net::BodyMode::buffer;
    };
    net::HttpClient client;
    auto res = client.send(std::move(req));
    if (!res && !answered) return fail(unreachable);
    json body = nullptr;
    if (res)
        if (auto parsed = util::parse_json(res->body)) body = std::move(*parsed);
    // If there is no response, the return above guarantees that answered holds a status, so the
    // dereference is valid.
    const int status = res ? res->status() : *answered;
    if (status < 200 || status > 299) {
        if (status == 401 || status == 403)
            return fail(AppError::make("INVALID_API_KEY", "The provider rejected the API key",
                                       static_cast<std::uint16_t>(status)));
        const std::string* msg = json_string_at(body, "/error/message");
        return fail(AppError::make("MODEL_ERROR", msg ? *msg : "Could not list models",
                                   static_cast<std::uint16_t>(status)));
    }
    const char* list_key = p.ollama_style ? "models" : "data";
    const char* field = p.ollama_style ? "name" : "id";
    std::vector<std::string> ids;
    // A 2xx answer whose body is null or lacks the array leads to an empty list, not an error;
    // elements without a string in the wanted field are skipped.
    if (const json* list = json_member(body, list_key); list && list->is_array())
        for (const json& el : *list)
            if (const std::string* id = json_string_member(el, field)) ids.push_back(*id);
    return filter_ids(std::move(ids));
}

Result<std::vector<std::string>> fetch_provider_models(const core::AppConfig& settings,
                                                       std::string_view provider_id) {
    const core::Provider* p = core::find_provider(provider_id);
    if (!p) return fail(AppError::make("VALIDATION_ERROR", "Unknown provider", 400));
    auto it = settings.providers.find(std::string(provider_id));
    const core::ProviderConfig* config = it == settings.providers.end() ? nullptr : &it->second;
    // The temporary base URL string lives until the call returns, so the view passed on stays
    // valid.
    return fetch_provider_models_at(*p, provider_base_url(*p, config));
}

std::optional<bool> probe_local_server_at(const core::Provider& p, std::string_view base_url,
                                          std::chrono::milliseconds timeout) {
    if (!p.local) return std::nullopt;
    net::HttpClientRequest req;
    req.url = model_list_url(p, base_url);
    req.timeout = timeout;
    req.on_head = [](const net::HttpHead&) { return net::BodyMode::stop; };  // body not read
    net::HttpClient client;
    auto res = client.send(std::move(req));
    // A timeout or refused connection gives false; nullopt is kept for providers that are not
    // local.
    return res && res->status() >= 200 && res->status() <= 299;
}

std::optional<bool> probe_local_server(const core::Provider& p,
                                       const core::ProviderConfig* config) {
    if (!p.local) return std::nullopt;
    return probe_local_server_at(p, provider_base_url(p, config));
}

Result<std::vector<std::string>> provider_models(core::Core& core, std::string_view provider_id) {
    auto settings = VTRY(core::load_settings(core));
    return fetch_provider_models(settings, provider_id);
}

}  // namespace vantrel::native

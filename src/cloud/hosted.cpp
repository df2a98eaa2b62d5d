/*
 * Talks to the account service about the hosted copy and keeps the local cloud cache in step with
 * its answers. An export travels in two hops: the service gives an address and a key, then the
 * sealed bytes come from storage and are opened and parsed. The storage prefix is shared with the
 * upload side and guarded by one mutex. Page requests go through open_page, which checks the
 * address before the browser sees it.
 */
#include "cloud/hosted.hpp"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud/bot_placement.hpp"
#include "cloud/sealed_bundle.hpp"
#include "core/account.hpp"
#include "core/endpoints.hpp"
#include "gateway/registry.hpp"
#include "net/http_client.hpp"
#include "platform/opener.hpp"
#include "platform/whole_file.hpp"

namespace vantrel::cloud {
namespace {

// Built on first use and held by both storage_prefix and set_storage_prefix. Code that touches
// prefix_override must hold it.
std::mutex& prefix_mutex() {
    static std::mutex m;
    return m;
}
std::string& prefix_override() {
    static std::string p;
    return p;
}

// The result points into v, so the answer has to stay alive while the text is used. Null covers a
// non-object, a missing key and a value that is not text.
const std::string* answer_text(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Joins the system's message and the number; on Linux, error 13 reads "Permission denied (os error
// 13)".
AppError os_error(int err) {
    return AppError::internal(std::error_code(err, std::generic_category()).message() +
                              " (os error " + std::to_string(err) + ")");
}

// The comparison is case-sensitive and the scheme alone is not enough: the next character must
// begin a host, so a slash, a question mark, a hash, a colon or an at sign there is refused.
bool is_https_address(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
    const char first = url[scheme.size()];
    if (first == '/' || first == '?' || first == '#' || first == ':' || first == '@') return false;
    // unsigned char matters: where plain char is signed, bytes from 0x80 up would be negative and
    // fail the comparison with 0x20. As written, they pass, while spaces, control characters and
    // backslashes do not.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

// Asks the service for a page address and opens it. The text in missing becomes the error when
// there is no usable address; success gives JSON null, since the page itself is the result.
Result<nlohmann::json> open_page(const core::CoreRef& core, const char* path, const char* missing,
                                 bool mark_known) {
    auto answer = VTRY(
        core::cloud_request(*core->account_api, "POST", path, nlohmann::json::object(), 20'000));
    const std::string* url = answer_text(answer, "url");
    // Only an absolute https address is handed to the browser; anything else counts as none.
    if (!url || !is_https_address(*url)) return fail(AppError::internal(missing));
    // Marked before the browser is tried, so the mark stays even when opening fails.
    if (mark_known) update_cloud_cache(*core, [](CloudCache& c) { c.known = true; });
    if (auto opened = platform::current_opener()->open_url(*url); !opened)
        return fail(AppError::make("BROWSER_OPEN_FAILED",
                                   platform::without_address_query(opened.error().message, *url),
                                   500));
    return nlohmann::json();
}

}  // namespace

// An override wins. Otherwise the environment is read once, at the first call that finds no
// override, and that value holds for the rest of the process. The text is returned by value, so
// callers need no lock.
std::string storage_prefix() {
    std::lock_guard lock(prefix_mutex());
    if (!prefix_override().empty()) return prefix_override();
    static const std::string from_env = [] {
        auto v = core::endpoint_override("VANTREL_ENDPOINT_STORAGE");
        return v ? *v + "/" : std::string(kDefaultStoragePrefix);
    }();
    return from_env;
}

void set_storage_prefix(std::string prefix) {
    std::lock_guard lock(prefix_mutex());
    // An empty prefix must stay empty, because that is what removes the override; adding a slash
    // to it would make "/" the prefix.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix_override() = std::move(prefix);
}

std::string status_text(int status) {
    auto phrase = core::reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? std::string(*phrase) : "<unknown status code>");
}

Result<Bundle> fetch_latest_export(const core::CoreRef& core) {
    auto answer = VTRY(core::cloud_request(
        *core->account_api, "GET", "/api/agent/cloud/bundle/export/latest", std::nullopt, 20'000));
    const std::string* url = answer_text(answer, "url");
    if (!url) return fail(AppError::internal("no url"));
    const std::string* key_hex = answer_text(answer, "keyHex");
    // A missing or non-text keyHex is handed on as empty text, which leaves the verdict to
    // bundle_key_from_hex.
    const BundleKey key = VTRY(bundle_key_from_hex(key_hex ? *key_hex : std::string()));
    if (url->rfind(storage_prefix(), 0) != 0)
        return fail(AppError::make("BAD_DOWNLOAD_URL", "Unexpected download address", 502));

    net::HttpClient client;
    net::HttpClientRequest req;
    req.method = "GET";
    req.url = *url;
    req.timeout = std::chrono::seconds(600);
    std::string body;
    bool too_large = false;
    req.on_body = [&](std::string_view chunk) {
        // Checked before appending, so body never grows past 1 GiB (1,073,741,824 bytes). With
        // 1,073,741,000 bytes held, a chunk of 824 still fits and one of 825 ends the download.
        if (body.size() + chunk.size() > kMaxDownloadBytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    auto resp = client.send(std::move(req));
    if (!resp) return fail(AppError::make("DOWNLOAD_FAILED", resp.error().message, 502));
    // The status comes before the size flag, so an oversized error page is reported by its status.
    if (resp->status() < 200 || resp->status() > 299)
        return fail(AppError::make("DOWNLOAD_FAILED",
                                   "Download failed (" + status_text(resp->status()) + ")", 502));
    // Without this check, the part received before the limit would go on to open_bundle as if it
    // were the whole export.
    if (too_large) return fail(AppError::make("DOWNLOAD_FAILED", "The export is too large", 502));
    const std::string plain = VTRY(open_bundle(key, body));
    return read_bundle(plain);
}

Status save_export_file(const Bundle& exported, const std::filesystem::path& path) {
    Bundle copy = exported;
    copy.secrets.reset();  // a saved copy never holds keys or tokens
    // The full text exists before the file is touched, so a document that cannot be written as
    // JSON leaves the path alone.
    const std::string text = VTRY(write_bundle(copy, BundleLayout::indented));
    // Whole or not at all, as every file saved for the user.
    if (auto ec = platform::write_whole_file(path, text, 0600, platform::WholeFileMode::always))
        return fail(os_error(ec.value()));
    return {};
}

Status cloud_save_export(const core::CoreRef& core, const std::filesystem::path& path) {
    const Bundle exported = VTRY(fetch_latest_export(core));
    return save_export_file(exported, path);
}

// Returns the service's answer beside the fingerprints of the local bots, and refreshes the cache
// on the way.
Result<nlohmann::json> cloud_status(const core::CoreRef& core) {
    auto server = VTRY(
        core::cloud_request(*core->account_api, "GET", "/api/agent/cloud", std::nullopt, 20'000));
    update_cloud_cache(*core, [&](CloudCache& c) {
        if (!server.is_object()) return;
        auto present = [&](const char* key) {
            auto it = server.find(key);
            return it != server.end() && !it->is_null();
        };
        // The mark is only ever set here: an answer with neither a subscription nor an instance
        // does not take it back.
        if (present("subscription") || present("instance")) c.known = true;
        auto bots = server.find("bots");
        // An array replaces the whole lease table, so an empty one clears it. When bots is missing
        // or of another type, the earlier leases stand.
        if (bots != server.end() && bots->is_array()) {
            c.leases.clear();
            for (const auto& item : *bots)
                if (auto lease = lease_of(item)) c.leases[lease->first] = lease->second;
        }
    });
    nlohmann::json local = nlohmann::json::object();
    // Platforms without a fingerprint are left out of the object instead of being listed as null.
    for (const char* platform : {"telegram", "discord", "slack", "signal", "email"})
        if (auto fp = bot_fingerprint(platform)) local[platform] = *fp;
    return nlohmann::json{{"localBots", std::move(local)}, {"server", std::move(server)}};
}

// The action is checked before a request is made, so an unknown one fails without reaching the
// network.
Result<nlohmann::json> cloud_power(const core::CoreRef& core, std::string_view action) {
    if (action != "start" && action != "stop" && action != "restart")
        return fail(AppError::validation("Unknown action"));
    return core::cloud_request(*core->account_api, "POST", "/api/agent/cloud/power",
                               nlohmann::json{{"action", action}}, 20'000);
}

Result<nlohmann::json> cloud_logs(const core::CoreRef& core, std::uint64_t after) {
    return core::cloud_request(*core->account_api, "GET",
                               "/api/agent/cloud/logs?after=" + std::to_string(after), std::nullopt,
                               20'000);
}

// Only asks for a new export; fetching the result is a separate step, done by fetch_latest_export.
Result<nlohmann::json> cloud_request_export(const core::CoreRef& core) {
    return core::cloud_request(*core->account_api, "POST", "/api/agent/cloud/bundle/export",
                               nlohmann::json::object(), 20'000);
}

bool is_openable_page(const nlohmann::json& answer) {
    const std::string* url = answer_text(answer, "url");
    return url && is_https_address(*url);
}

Result<nlohmann::json> cloud_checkout(const core::CoreRef& core) {
    return open_page(core, "/api/agent/cloud/checkout", "no checkout url", true);
}

Result<nlohmann::json> cloud_portal(const core::CoreRef& core) {
    return open_page(core, "/api/agent/cloud/portal", "no portal url", false);
}

Result<nlohmann::json> cloud_activate(const core::CoreRef& core) {
    auto answer = VTRY(core::cloud_request(*core->account_api, "POST", "/api/agent/cloud/activate",
                                           nlohmann::json::object(), 20'000));
    // Reached only after a successful answer, since VTRY returns earlier on failure.
    update_cloud_cache(*core, [](CloudCache& c) { c.known = true; });
    return answer;
}

}  // namespace vantrel::cloud

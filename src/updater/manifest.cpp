/*
 * Finds out which release is current and whether it is newer than this program. The configuration
 * comes from build-time values, which environment variables can override. A fetch gets the
 * manifest and then its detached signature, checks the signature over the exact bytes received,
 * and only then parses them. check_update compares versions, reports the outcome and caches the
 * manifest in the shared state, where each of the two fields it uses has its own mutex.
 */
#include "updater/manifest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/endpoints.hpp"
#include "net/http_client.hpp"
#include "util/encoding.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.0.0"
#endif
#ifndef VANTREL_RELEASE_STORAGE_URL
#define VANTREL_RELEASE_STORAGE_URL ""
#endif
#ifndef VANTREL_RELEASE_PUBLIC_KEY
#define VANTREL_RELEASE_PUBLIC_KEY ""
#endif

namespace vantrel::updater {
namespace {

using json = nlohmann::json;

AppError check_failed(std::string_view message) {
    return AppError::make("UPDATE_CHECK_FAILED", message, 502);
}

// Gives an empty vector for text that is not base64 or does not decode to exactly 32 bytes.
// updates_enabled tests that size, so a malformed key turns updates off instead of failing later.
std::vector<std::uint8_t> decode_key(std::string_view text) {
    auto raw = util::base64_decode(util::trim(text));
    if (!raw || raw->size() != 32) return {};
    return *raw;
}

// A SAX pass that refuses a key given twice in any object; the parsed value cannot tell.
class DuplicateKeys : public nlohmann::json_sax<json> {
  public:
    bool duplicate = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Each object gets its own set, so {"a":1,"b":{"a":2}} passes while {"a":1,"a":2} is
        // refused.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) {
            duplicate = true;
            // Returning false stops the parse, and sax_parse then reports failure just as for bad
            // syntax; the duplicate flag tells the two apart.
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // One set per object still open, the innermost last.
    std::vector<std::set<std::string>> keys_;
};

// The pointer leads into obj and is valid only as long as obj is. A key holding JSON null gives a
// pointer, not nullptr.
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Only presence and type are checked; an empty string is accepted.
Result<std::string> required_text(const json& obj, const char* key) {
    const json* v = member(obj, key);
    if (!v) return fail(AppError::validation(std::string("missing field `") + key + "`"));
    if (!v->is_string())
        return fail(
            AppError::validation(std::string("invalid type for `") + key + "`, expected a string"));
    return v->get<std::string>();
}

}  // namespace

UpdaterConfig updater_config_from_environment() {
    UpdaterConfig c;
    c.current_version = VANTREL_VERSION;
    c.manifest_url = builtin_manifest_url();
    c.public_key = decode_key(VANTREL_RELEASE_PUBLIC_KEY);
    // Taken as it stands (also when empty: the check then fails and the built-in address is
    // not tried), but only when it is valid text; otherwise the built-in address stays.
    const char* url = std::getenv("AGENT_UPDATE_MANIFEST_URL");
    // The key override below is read only together with an address override; on its own it has no
    // effect.
    if (!url) return c;
    if (!util::utf8_valid(url)) {
        std::fprintf(stderr,
                     "AGENT_UPDATE_MANIFEST_URL ignored: not valid text; the built-in address "
                     "is used\n");
        return c;
    }
    c.manifest_url = url;
    // A malformed key replaces the built-in one with an empty key, so updates go off; there is no
    // fallback to the built-in key.
    if (const char* key = std::getenv("AGENT_UPDATE_PUBLIC_KEY")) c.public_key = decode_key(key);
    // Kept as given either way (the built-in address is not tried instead); the check
    // refuses an address outside the rule, and the start says so once.
    if (is_acceptable_update_url(c.manifest_url)) {
        std::fprintf(stderr, "AGENT_UPDATE_MANIFEST_URL: using %s\n", url);
    } else {
        std::fprintf(stderr,
                     "AGENT_UPDATE_MANIFEST_URL refused: only https, or http to a loopback "
                     "address; update checks fail until it is changed or unset\n");
    }
    return c;
}

bool updates_enabled(const UpdaterConfig& config) {
    return config.public_key.size() == 32;
}

AppError updates_off() {
    return AppError::make("UPDATES_OFF", kUpdatesOff, 501);
}

bool is_acceptable_update_url(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    return core::is_acceptable_endpoint(url);
}

std::string builtin_manifest_url() {
    // Nothing is put between the parts, so the storage address has to bring its own trailing
    // slash.
    return std::string(VANTREL_RELEASE_STORAGE_URL) + "production/releases/agent/" + kManifestName;
}

// Reads up to three numeric parts and never fails: "v1.2.3-rc.4" gives {1,2,3}, "1.2" gives
// {1,2,0} and "1.x.3" gives {1,0,3}. A fourth part is ignored.
std::array<std::uint64_t, 3> parse_version_triplet(std::string_view version) {
    std::string_view v = util::trim(version);
    while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    // Cut before splitting, so dots in a suffix are not taken for version parts. As a result
    // "2.0.0-rc1" and "2.0.0" compare as equal.
    v = v.substr(0, v.find_first_of("-+"));
    std::array<std::uint64_t, 3> out{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = v.find('.');
        std::string_view piece = v.substr(0, dot);
        std::uint64_t n = 0;
        bool digits =
            !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) {
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
            // A part too large for 64 bits counts as 0, like one that is not a number.
            if (ec != std::errc() || end != piece.data() + piece.size()) n = 0;
        }
        out[i] = n;
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return out;
}

bool version_is_newer(std::string_view candidate, std::string_view base) {
    // Arrays compare from the first element on and by number, so 1.10.0 is newer than 1.9.9. Equal
    // versions are not newer.
    return parse_version_triplet(candidate) > parse_version_triplet(base);
}

Result<Manifest> parse_manifest(std::string_view text) {
    DuplicateKeys sax;
    bool ok = json::sax_parse(text.begin(), text.end(), &sax);
    // Tested before the other errors, because a duplicate also makes ok false and would otherwise
    // be reported as invalid JSON.
    if (sax.duplicate) return fail(AppError::validation("a key is given twice"));
    auto value = util::parse_json(text);
    if (!ok || !value) {
        return fail(AppError::validation(value ? "invalid JSON" : value.error().message));
    }
    if (!value->is_object()) return fail(AppError::validation("expected an object"));
    const json& obj = *value;
    Manifest m;
    m.version = VTRY(required_text(obj, "version"));
    m.url = VTRY(required_text(obj, "url"));
    const json* size = member(obj, "size");
    if (!size) return fail(AppError::validation("missing field `size`"));
    // Refuses negative numbers and anything written with a fraction, even 12.0. A whole number
    // beyond 64 bits is parsed as floating point and refused as well.
    if (!size->is_number_unsigned())
        return fail(AppError::validation("invalid type for `size`, expected u64"));
    m.size = size->get<std::uint64_t>();
    m.sha512 = VTRY(required_text(obj, "sha512"));
    // Optional: a missing key and an explicit null both leave deb_url untouched.
    if (const json* deb = member(obj, "debUrl"); deb && !deb->is_null()) {
        if (!deb->is_string())
            return fail(AppError::validation("invalid type for `debUrl`, expected a string"));
        m.deb_url = deb->get<std::string>();
    }
    return m;
}

bool signature_is_valid(std::string_view message, std::string_view signature_text,
                        std::span<const std::uint8_t> public_key) {
    if (public_key.size() != 32) return false;
    auto sig = util::base64_decode(util::trim(signature_text));
    // An Ed25519 signature is 64 raw bytes; anything else is refused before OpenSSL is called.
    if (!sig || sig->size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                                public_key.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named and the message is verified in a single
    // call. The results are compared with 1 because OpenSSL may also return negative values on
    // errors.
    bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                EVP_DigestVerify(ctx, sig->data(), sig->size(),
                                 reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
    // Accepts null, so a failed allocation of the context needs no branch of its own.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return good;
}

Result<Manifest> fetch_update_manifest(const UpdaterState& state) {
    const UpdaterConfig& c = state.config;
    // Only a manifest signed by the release key is read at all; without one nothing is sent.
    if (!updates_enabled(c)) return fail(updates_off());
    if (!is_acceptable_update_url(c.manifest_url)) {
        return fail(check_failed("The update address must use https, or http to this computer: " +
                                 c.manifest_url));
    }
    // One bound for the manifest and its signature together.
    const auto deadline = std::chrono::steady_clock::now() + c.manifest_timeout;
    auto time_left = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Never below 1 ms, so a manifest that used up the whole bound does not leave a zero or
        // negative timeout for the signature request.
        return std::max(left, std::chrono::milliseconds(1));
    };
    net::HttpClientOptions opts;
    opts.follow_redirects = true;
    opts.https_only_redirects = true;
    net::HttpClient client(opts);

    net::HttpClientRequest req;
    req.url = c.manifest_url;
    req.max_body_bytes = 1u << 20;
    req.timeout = time_left();
    auto resp = client.send(req);
    if (!resp) return fail(check_failed(resp.error().message));
    int status = resp->status();
    if (status < 200 || status > 299) {
        auto phrase = core::reason_phrase(status);
        return fail(check_failed("manifest HTTP " + std::to_string(status) + " " +
                                 std::string(phrase.value_or("<unknown status code>"))));
    }

    net::HttpClientRequest sig_req;
    sig_req.url = c.manifest_url + ".sig";
    sig_req.max_body_bytes = 4096;
    // Gets what the first request left over: with a bound of 10 s and 7 s already spent, about 3
    // s.
    sig_req.timeout = time_left();
    auto sig = client.send(sig_req);
    if (!sig) return fail(check_failed(sig.error().message));
    // A signature that cannot be found and one that does not match give the same error. The check
    // must stay ahead of parse_manifest, so that unsigned text is not parsed.
    if (sig->status() < 200 || sig->status() > 299 ||
        !signature_is_valid(resp->body, sig->body, c.public_key)) {
        return fail(check_failed(kNotSigned));
    }

    auto manifest = parse_manifest(resp->body);
    if (!manifest) {
        return fail(check_failed("error decoding response body: " + manifest.error().message));
    }
    return manifest;
}

std::optional<std::filesystem::path> downloaded_installer_for(UpdaterState& state,
                                                              std::string_view version) {
    // Covers the file test and the copy of the path, since d refers into the shared state.
    std::lock_guard lock(state.downloaded_mu);
    const auto& d = state.downloaded_update;
    // Versions are compared as text, so "1.2" does not find an archive recorded as "1.2.0".
    if (!d || d->version != version) return std::nullopt;
    std::error_code ec;
    // The record can outlive the file; one deleted since then counts as not downloaded.
    if (!std::filesystem::is_regular_file(d->path, ec)) return std::nullopt;
    return d->path;
}

Result<nlohmann::ordered_json> check_update(UpdaterState& state) {
    // Fetched without holding a lock, so a slow server does not block other users of the state. A
    // failure returns here and leaves the cached manifest as it was.
    Manifest m = VTRY(fetch_update_manifest(state));
    const std::string& current = state.config.current_version;
    // Independent of available: it says only that the archive of the latest version is on disk.
    bool ready = downloaded_installer_for(state, m.version).has_value();
    bool available = version_is_newer(m.version, current);
    nlohmann::ordered_json out;
    out["current"] = current;
    out["latest"] = m.version;
    out["available"] = available;
    out["automatic"] = true;
    out["ready"] = ready;
    {
        std::lock_guard lock(state.manifest_mu);
        // Comes last because the move empties m, whose version is used above. The manifest is
        // stored even when it is not newer than this program.
        state.latest_manifest = std::move(m);
    }
    return out;
}

}  // namespace vantrel::updater

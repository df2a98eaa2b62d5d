/*
 * Answers the hosted-copy requests of a test account service from memory, with one mutex held for
 * the whole of each request. A move runs through init, a PUT of sealed bytes and complete, which
 * opens those bytes with the key in its body and keeps the plain document. An export goes the
 * other way: the latest route hands out an address and a key, and the download is sealed under
 * that key. Requests are counted first, then scripted answers are tried, then storage paths, and
 * only after that is the credential looked at.
 */
#include "peers/stub_account_cloud.hpp"

#include <cstring>

#include "util/aead.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"

namespace vantrel::peers {
namespace {

using Json = nlohmann::json;

AuthResponse cloud_json_answer(int status, const Json& body) { return {status, body.dump(), "application/json", {}}; }

AuthResponse cloud_error_answer(int status, const std::string& code, const std::string& message) {
    return cloud_json_answer(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// The sealed form: "ZQVB1", nonce, ciphertext, tag.
std::string seal(const util::Bytes& key, const std::string& plain) {
    // A fresh nonce is drawn for each call, so sealing the same document twice gives different
    // bytes; compare opened documents, not sealed ones.
    const util::Bytes nonce = util::random_bytes(12);
    std::string out = "ZQVB1";
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    // One buffer takes the ciphertext and the 16-byte tag right behind it. A 10-byte document
    // seals to 5 + 12 + 10 + 16 = 43 bytes.
    std::string body(plain.size() + 16, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(body.data());
    util::aead::gcm_encrypt(key, nonce, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, {}, p,
                            p + plain.size());
    return out + body;
}

// Reverses seal() by fixed offsets: marker at 0, nonce at 5, ciphertext at 17, tag in the last 16
// bytes. Gives nullopt when the input is too short, has another marker or fails the tag check.
std::optional<std::string> open(const util::Bytes& key, const std::string& sealed) {
    // 33 is the size of a sealed empty document (5 + 12 + 16). Checking it first keeps the
    // subtraction below from wrapping around.
    if (sealed.size() < 33 || sealed.compare(0, 5, "ZQVB1") != 0) return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(sealed.data());
    const std::size_t n = sealed.size() - 33;
    std::string plain(n, '\0');
    if (!util::aead::gcm_decrypt(key, {b + 5, 12}, {b + 17, n}, {}, {b + 17 + n, 16},
                                 reinterpret_cast<std::uint8_t*>(plain.data())))
        return std::nullopt;
    return plain;
}

// Drawn once per process and shared by every instance, so the key that the latest route reports is
// the one the download was sealed with, whichever request comes first.
const util::Bytes& export_key() {
    static const util::Bytes key = util::random_bytes(32);
    return key;
}

}  // namespace

void StubAccountCloud::set_base_url(std::string base) {
    std::lock_guard lock(mu_);
    base_ = std::move(base);
}
void StubAccountCloud::set_export(std::optional<std::string> document) {
    std::lock_guard lock(mu_);
    export_doc_ = std::move(document);
}
void StubAccountCloud::set_upload_url(std::optional<std::string> url) {
    std::lock_guard lock(mu_);
    upload_url_ = std::move(url);
}
void StubAccountCloud::script(const std::string& path, int status, std::string body, int times) {
    std::lock_guard lock(mu_);
    // Answers queue up behind those already waiting for the path; a count of zero or less adds
    // nothing.
    for (int i = 0; i < times; ++i) scripted_[path].push_back({status, body, "application/json", {}});
}
void StubAccountCloud::set_status(Json status) {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
}
void StubAccountCloud::truncate_export(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mu_);
    truncate_ = bytes;
}
int StubAccountCloud::count(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}
std::string StubAccountCloud::last_body(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = bodies_.find(path);
    return it == bodies_.end() ? std::string() : it->second;
}
std::string StubAccountCloud::uploaded() const {
    std::lock_guard lock(mu_);
    return last_upload_;
}
std::string StubAccountCloud::opened_document() const {
    std::lock_guard lock(mu_);
    return opened_;
}

bool StubAccountCloud::owns(const std::string& path) const {
    // The exact path and the slash form are tested apart, so that a longer name such as
    // "/api/agent/cloudy" is not claimed.
    return path == "/api/agent/cloud" || path.starts_with("/api/agent/cloud/") || path.starts_with("/storage/");
}

AuthResponse StubAccountCloud::handle(const AuthRequest& req, bool bearer_ok) {
    std::lock_guard lock(mu_);
    const std::string& path = req.path;
    // Counting and keeping the body come before any decision, so count() and last_body() also
    // cover scripted, refused and unknown requests.
    ++counts_[path];
    bodies_[path] = req.body;
    // A scripted answer replaces the route altogether: neither the credential check nor the
    // route's effects take place. A scripted PUT, for example, stores no upload.
    if (auto it = scripted_.find(path); it != scripted_.end() && !it->second.empty()) {
        AuthResponse r = it->second.front();
        it->second.erase(it->second.begin());
        return r;
    }
    if (path.starts_with("/storage/")) {
        // The object store takes no account credential.
        if (req.method == "PUT" && path.starts_with("/storage/upload/")) {
            // The rest of the path is the upload id, so a PUT to "/storage/upload/up-1" is what
            // complete later finds under "up-1". A second PUT to the same id replaces the first.
            uploads_[path.substr(std::strlen("/storage/upload/"))] = req.body;
            last_upload_ = req.body;
            return {200, "", "text/plain", {}};
        }
        if (req.method == "GET" && path == "/storage/export") {
            static const std::string kEmpty =
                R"({"version":1,"createdAt":0,"config":null,"memories":null,"skills":null,)"
                R"("schedules":null,"bots":null,"secrets":null,"sessions":null,"agents":null})";
            // A document set by the test wins over the moved one, and the empty bundle is the last
            // resort.
            const std::string& doc =
                export_doc_ ? *export_doc_ : (opened_.empty() ? kEmpty : opened_);
            std::string sealed = seal(export_key(), doc);
            // The cut is made after sealing, so the client receives damaged sealed bytes and not a
            // shorter valid document. A limit at or above the sealed size changes nothing.
            if (truncate_ && *truncate_ < sealed.size()) sealed.resize(*truncate_);
            return {200, sealed, "application/octet-stream", {}};
        }
        return cloud_error_answer(404, "NOT_FOUND", "No such object");
    }
    if (!bearer_ok) return cloud_error_answer(401, "UNAUTHORIZED", "Unauthorized");
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object; complete then answers 400 for it, as it does for an empty body.
    Json body = Json::parse(req.body.empty() ? "null" : req.body, nullptr, false);
    if (path == "/api/agent/cloud" && req.method == "GET") return cloud_json_answer(200, status_);
    if (path == "/api/agent/cloud/logs") return cloud_json_answer(200, Json{{"lines", Json::array({"booted"})}, {"next", 1}});
    if (path == "/api/agent/cloud/power") return cloud_json_answer(200, Json{{"ok", true}});
    if (path == "/api/agent/cloud/bundle/export" && req.method == "POST") {
        // The counter is shared with the upload ids, so numbers are unique across both kinds but
        // not consecutive within one: "up-1" may be followed by "op-export-2".
        const std::string op = "op-export-" + std::to_string(++serial_);
        if (status_.contains("instance") && status_["instance"].is_object())
            status_["instance"]["ops"].push_back(Json{{"id", op}, {"status", "done"}, {"error", nullptr}});
        return cloud_json_answer(200, Json{{"opId", op}});
    }
    if (path == "/api/agent/cloud/bundle/export/latest")
        return cloud_json_answer(200, Json{{"url", base_ + "/storage/export"}, {"keyHex", util::hex_encode(export_key())},
                                     {"createdAt", 1}});
    if (path == "/api/agent/cloud/bundle/init") {
        const std::string id = "up-" + std::to_string(++serial_);
        // The upload id is issued even when a test has replaced the address. Complete finds that
        // id only if the bytes reached this stub's own upload path.
        return cloud_json_answer(200, Json{{"url", upload_url_.value_or(base_ + "/storage/upload/" + id)}, {"uploadId", id}});
    }
    if (path == "/api/agent/cloud/bundle/complete") {
        // A discarded, null or non-object body fails the first test, so the key lookups run on
        // objects only.
        if (!body.is_object() || !body.contains("uploadId") || !body.contains("keyHex"))
            return cloud_error_answer(400, "BAD_REQUEST", "Missing upload");
        // The entry is looked up but not removed, so the same upload can be completed again.
        auto it = uploads_.find(body["uploadId"].get<std::string>());
        auto key = util::hex_decode(body["keyHex"].get<std::string>());
        if (it == uploads_.end() || !key) return cloud_error_answer(404, "NOT_FOUND", "No such upload");
        auto plain = open(*key, it->second);
        if (!plain) return cloud_error_answer(400, "BAD_BUNDLE", "The bundle does not open");
        // Reached only after the tag check passed, so a bundle that fails to open leaves the
        // previous document in place.
        opened_ = *plain;
        // Takes the counter as it stands, without advancing it: init giving "up-3" followed
        // directly by complete gives "op-3".
        const std::string op = "op-" + std::to_string(serial_);
        // The hosted copy takes the bundle at once: the operation is done.
        if (status_.contains("instance") && status_["instance"].is_object())
            status_["instance"]["ops"].push_back(Json{{"id", op}, {"status", "done"}, {"error", nullptr}});
        return cloud_json_answer(200, Json{{"opId", op}});
    }
    if (path == "/api/agent/cloud/bots/check") return cloud_json_answer(200, Json{{"location", "none"}});
    if (path == "/api/agent/cloud/bots") return cloud_json_answer(200, Json{{"ok", true}});
    if (path == "/api/agent/cloud/checkout") return cloud_json_answer(200, Json{{"url", "https://pay.example.com/checkout/1"}});
    if (path == "/api/agent/cloud/portal") return cloud_json_answer(200, Json{{"url", "https://pay.example.com/portal/1"}});
    if (path == "/api/agent/cloud/activate") return cloud_json_answer(200, Json{{"activated", true}});
    return cloud_error_answer(404, "NOT_FOUND", "Not found");
}

}  // namespace vantrel::peers

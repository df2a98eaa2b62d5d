// image_generate: the maker's hosted service through the connector, or OpenAI's images API.
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "tools/args.hpp"
#include "tools/media/media.hpp"
#include "util/encoding.hpp"
#include "util/json_parse.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::media {
namespace {

using model::tool_error;
using model::tool_ok;
using json = nlohmann::json;

// Also the answer when the settings name one provider that is unavailable while the other would
// work, since image_provider does not switch in that case.
constexpr const char* kNoProvider =
    "Image generation needs one of: sign in to Quorvane and connect Quorvane services (uses "
    "credits), or add an OpenAI key in Settings \xE2\x86\x92 Tools.";

// Folds the seven accepted ratios into three sizes: wide ones become 1536x1024, tall ones
// 1024x1536, and "1:1" or no ratio the square. The result can differ from the request: "16:9" is
// sent as 1536x1024, which is 3:2.
const char* size_for(const std::optional<std::string>& ratio) {
    if (!ratio) return "1024x1024";
    if (*ratio == "16:9" || *ratio == "3:2" || *ratio == "4:3") return "1536x1024";
    if (*ratio == "9:16" || *ratio == "2:3" || *ratio == "3:4") return "1024x1536";
    return "1024x1024";
}

// An empty content_type means that the header was absent or held a byte outside printable ASCII
// and tab; extension_for then has only the link to go by.
struct Download {
    std::string body;
    std::string content_type;
};

// A GET of an image link; only a 2xx answer is an image.
std::expected<Download, std::string> download(const std::string& url,
                                              const rt::CancelToken& cancel) {
    const net::HttpClient client = media_http_client();
    net::HttpClientRequest req;
    req.url = url;
    req.cancel = cancel;
    auto resp = client.send(std::move(req));
    if (!resp)
        return std::unexpected(resp.error().code == "CANCELLED" ? "Cancelled"
                                                                : resp.error().message);
    // The client follows redirects, so this judges the answer at the end of the chain.
    if (resp->status() < 200 || resp->status() > 299)
        return std::unexpected("Image download answered HTTP " + std::to_string(resp->status()));
    Download d{std::move(resp->body), {}};
    // The header is taken whole or not at all: one control or non-ASCII byte drops it, but the
    // image itself is still kept.
    if (auto ct = resp->head.header("content-type")) {
        bool clean = true;
        for (char c : *ct)
            if (c != '\t' &&
                (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E))
                clean = false;
        if (clean) d.content_type = std::string(*ct);
    }
    return d;
}

std::string extension_for(const std::string& content_type, const std::string& link) {
    std::string l = util::ascii_lower(link);
    l = l.substr(0, l.find('?'));
    if (content_type.find("jpeg") != std::string::npos || l.ends_with(".jpg") ||
        l.ends_with(".jpeg"))
        return "jpg";
    if (content_type.find("webp") != std::string::npos || l.ends_with(".webp")) return "webp";
    return "png";
}

// Makes one blocking request for one image, which is why only the first element of "data" is read
// below. The image comes either inline as base64 or as a link that has to be fetched.
model::ToolOutput openai_images(const std::string& prompt, const std::optional<std::string>& ratio,
                                const std::string& key, const MediaCall& call,
                                const fs::path& folder) {
    const std::string& model = call.settings.tools.image_model;
    const net::HttpClient client = media_http_client();
    net::HttpClientRequest req;
    req.url = core::service_endpoints().openai + "/v1/images/generations";
    req.header("Authorization", "Bearer " + key);
    req.json(
        json{{"model", model}, {"prompt", prompt}, {"n", 1}, {"size", size_for(ratio)}}.dump());
    req.cancel = call.cancel;
    auto resp = client.send(std::move(req));
    if (!resp) {
        if (resp.error().code == "CANCELLED") return tool_error("Cancelled");
        return tool_error("OpenAI images: " + resp.error().message);
    }
    // Parsed before the status is checked, because an error answer carries its message in the same
    // JSON. A body that is not JSON therefore ends with the parser's error, whatever the status
    // was.
    auto doc = util::parse_json(util::utf8_lossy(resp->body));
    if (!doc) return tool_error(doc.error().message);
    if (resp->status() < 200 || resp->status() > 299) {
        std::string message;
        // The type is tested as well as the presence, since get<std::string>() throws on a value
        // that is not a string. The same pairing guards the two image fields below.
        const json::json_pointer ptr("/error/message");
        if (doc->contains(ptr) && (*doc)[ptr].is_string()) message = (*doc)[ptr].get<std::string>();
        return tool_error("OpenAI images answered HTTP " + std::to_string(resp->status()) + " " +
                          message);
    }
    std::string bytes;
    const json::json_pointer b64("/data/0/b64_json"), url("/data/0/url");
    if (doc->contains(b64) && (*doc)[b64].is_string()) {
        auto decoded = util::base64_decode((*doc)[b64].get<std::string>());
        if (!decoded) return tool_error("Invalid base64 image data");
        bytes.assign(decoded->begin(), decoded->end());
    } else if (doc->contains(url) && (*doc)[url].is_string()) {
        auto d = download((*doc)[url].get<std::string>(), call.cancel);
        if (!d) return tool_error(d.error());
        bytes = std::move(d->body);
    } else {
        return tool_error("OpenAI returned no image");
    }
    // The file is created only once the bytes are in hand, so a failed request, decode or download
    // leaves no empty file behind.
    auto path = media_output_path(folder, "image", "png");
    if (!path) return tool_error(path.error());
    if (auto e = write_new_media_file(*path, bytes)) return tool_error(*e);
    return tool_ok("Generated an image with OpenAI " + model + ".\nSaved to " + path->string() +
                   "\nMEDIA: " + path->string());
}

// What one poll of the hosted service said. The default "processing" also stands for everything
// read_answer does not recognise, and it makes hosted_images ask again.
struct StatusAnswer {
    std::string status = "processing";
    std::vector<std::string> links;
    std::optional<std::string> error;
};

// Reads the answer in one of two ways: as a JSON object with status, assets and error, or, when
// the text does not parse, by searching it for links and key words. JSON that is not an object
// counts as still processing.
StatusAnswer read_answer(const std::string& text) {
    StatusAnswer a;
    const std::string trimmed(util::trim(text));
    auto doc = util::parse_json(trimmed);
    if (doc) {
        if (!doc->is_object()) return a;
        if (doc->contains("status") && (*doc)["status"].is_string()) {
            const std::string s = (*doc)["status"].get<std::string>();
            // Only these three words end the wait or deliver links; another status, such as
            // "queued", keeps the default.
            if (s == "completed" || s == "partial" || s == "failed") a.status = s;
        }
        if (doc->contains("assets") && (*doc)["assets"].is_array()) {
            for (const auto& item : (*doc)["assets"]) {
                if (!item.is_object() || !item.contains("url") || !item["url"].is_string())
                    continue;
                // An asset without a type is taken for an image; only an explicit "video" is
                // passed over.
                if (item.contains("type") && item["type"] == "video") continue;
                a.links.push_back(item["url"].get<std::string>());
            }
        }
        if (doc->contains("error") && (*doc)["error"].is_string())
            a.error = (*doc)["error"].get<std::string>();
        return a;
    }
    static const auto link_re = util::Regex::compile("https://[^\\s\"'<>)]+");
    if (auto all = link_re->find_all(text))
        for (const auto& m : *all) a.links.emplace_back(m.group(text, 0));
    const std::string lower = util::to_lower(text);
    static const auto failed_re = util::Regex::compile("\\bfailed\\b");
    static const auto completed_re = util::Regex::compile("\\bcompleted\\b");
    // The word "failed" outweighs any links found. Without it, a link alone is enough for
    // "completed". The error field stays empty on this path, so the caller quotes the whole text
    // instead.
    if (failed_re->is_match(lower))
        a.status = "failed";
    else if (!a.links.empty() || completed_re->is_match(lower))
        a.status = "completed";
    return a;
}

// Starts a generation, picks its id out of the reply, then polls until links arrive, the service
// reports a failure or the attempts run out. The shared pointer taken here keeps the same
// connector alive throughout, even if set_hosted_media installs another meanwhile.
model::ToolOutput hosted_images(const std::string& prompt, const std::optional<std::string>& ratio,
                                const MediaCall& call, const fs::path& folder) {
    auto hosted = hosted_media();
    json args = {{"prompt", prompt}, {"count", 1}};
    if (ratio) args["aspect_ratio"] = *ratio;
    auto first = hosted->call_tool("velm_generate_image", args, call.cancel);
    // Tested before the result, so that a stop reads as "Cancelled" and not as whatever failure
    // the interrupted call returned. The loop does the same after each poll.
    if (call.cancel.cancelled()) return tool_error("Cancelled");
    if (!first) return tool_error(first.error());
    if (first->is_error) return tool_error("Quorvane image generation failed: " + first->text);
    static const auto id_re = util::Regex::compile("gen_[A-Za-z0-9_-]+");
    auto m = id_re->find(first->text);
    // Two separate cases: the search itself failed, or it ran and found no id.
    if (!m || !*m) return tool_error("Quorvane did not return a generation id: " + first->text);
    const std::string id((*m)->group(first->text, 0));
    std::string last;
    // Six polls that each ask for a wait of 50 seconds request at most 300 seconds of waiting in
    // total.
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (call.cancel.cancelled()) return tool_error("Cancelled");
        auto r = hosted->call_tool("velm_get_generation",
                                   {{"generation_id", id}, {"wait_seconds", 50}}, call.cancel);
        if (call.cancel.cancelled()) return tool_error("Cancelled");
        if (!r) return tool_error(r.error());
        if (r->is_error) return tool_error("Quorvane image generation failed: " + r->text);
        const StatusAnswer a = read_answer(r->text);
        if (a.status == "failed")
            return tool_error("Quorvane image generation failed: " + a.error.value_or(r->text));
        // A finished status without links does not end the loop; it is polled again. "partial" is
        // accepted with the links it has, without waiting for more.
        if ((a.status == "completed" || a.status == "partial") && !a.links.empty()) {
            std::vector<fs::path> saved;
            for (const auto& link : a.links) {
                // Links from the text search begin with https already; this matters for those
                // taken from JSON assets, which are not filtered earlier.
                if (!link.starts_with("https://")) continue;
                auto d = download(link, call.cancel);
                if (!d) return tool_error(d.error());
                auto path =
                    media_output_path(folder, "image", extension_for(d->content_type, link));
                if (!path) return tool_error(path.error());
                if (auto e = write_new_media_file(*path, d->body)) return tool_error(*e);
                saved.push_back(*path);
            }
            std::string text = "Generated " + std::to_string(saved.size()) + " image" +
                               (saved.size() == 1 ? "" : "s") +
                               " with Quorvane (credits were charged to the Quorvane account).";
            for (const auto& p : saved)
                text += "\nSaved to " + p.string() + "\nMEDIA: " + p.string();
            return tool_ok(text);
        }
        last = r->text;
    }
    // Reached when no poll gave a final result. The id and the last answer go into the message so
    // that the generation can still be identified.
    return tool_error("The Quorvane image is still being made (generation " + id +
                      "). Ask again later. " + last);
}

}  // namespace

// Checks the arguments, gathers what each provider needs, and lets image_provider choose before
// any request is made.
model::ToolOutput image_generate(const json& args, const MediaCall& call) {
    const std::string prompt(util::trim(str_arg(args, "prompt")));
    if (prompt.empty()) return tool_error("prompt is required");
    // Counted after trimming; a count of exactly 4000 still passes.
    if (util::utf8_count(prompt) > 4000) return tool_error("Keep the prompt under 4000 characters");
    std::optional<std::string> ratio = opt_str_arg(args, "aspect_ratio");
    static const char* const kRatios[] = {"1:1", "16:9", "9:16", "3:2", "2:3", "4:3", "3:4"};
    // An unknown ratio is dropped, not refused: "5:4" gives the square size with OpenAI and sends
    // no aspect_ratio to the hosted service.
    if (ratio && std::none_of(std::begin(kRatios), std::end(kRatios),
                              [&](const char* r) { return *ratio == r; }))
        ratio.reset();
    const fs::path folder = media_dir(call.workspace, call.workdir);
    const auto key = openai_media_key(call.settings.openai.base_url);
    const bool ready = quorvane_media_ready(call.core.get(), call.settings);
    const auto provider =
        image_provider(call.settings.tools.image_provider, ready, key.has_value());
    if (!provider) return tool_error(kNoProvider);
    // Dereferencing the key is sound here because image_provider answers "openai" only when told
    // that a key exists.
    if (*provider == "openai") return openai_images(prompt, ratio, *key, call, folder);
    return hosted_images(prompt, ratio, call, folder);
}

}  // namespace vantrel::tools::media

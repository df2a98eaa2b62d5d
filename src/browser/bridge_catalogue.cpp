/*
 * Turns the embedded tool catalogue into the definitions offered to the model, and the browser's
 * replies into tool outputs. The catalogue is parsed once, filtered by the names that
 * tools::bridge_tool_name accepts, and rewritten with a prefix and a trimmed schema. For a call,
 * bridge_tools_call sends the request and convert_bridge_result reads the reply; the error code it
 * extracts is what the caller's retry and approval handling depends on.
 */
#include "browser/bridge_catalogue.hpp"

#include <nlohmann/json.hpp>

#include "tools/definitions.hpp"
#include "util/encoding.hpp"
#include "util/json_parse.hpp"

namespace vantrel::browser {

extern const char* const kBridgeToolsJson;

namespace {

using nlohmann::json;

constexpr const char* kDescriptionPrefix = "[Quorvane Browser, the user's own browser] ";

// The catalogue's schema without the two members the application fills in itself.
json offered_schema(json schema) {
    if (!schema.is_object()) return schema;
    // Records whether anything was taken out, so that a "required" list that was already empty
    // survives in a schema that needed no change.
    bool removed = false;
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object())
        for (const char* key : {"taskId", "approvalId"}) removed |= props->erase(key) > 0;
    if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
        // For example ["taskId", "url"] becomes ["url"], while ["taskId"] becomes empty and the
        // whole member is dropped. The erase comes last because it invalidates req.
        json kept = json::array();
        for (const auto& r : *req)
            if (r != "taskId" && r != "approvalId") kept.push_back(r);
        if (kept.size() != req->size()) removed = true;
        *req = std::move(kept);
        if (removed && req->empty()) schema.erase("required");
    }
    return schema;
}

}  // namespace

const json& bridge_catalogue() {
    static const json catalogue = [] {
        // The false argument makes the parser return a discarded value instead of throwing, so
        // broken text and a non-array end in the same exception. If that is thrown, the static
        // stays uninitialised and the next call tries again.
        auto parsed = json::parse(kBridgeToolsJson, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_array())
            throw std::logic_error("browser_protocol TOOLS_JSON is valid JSON");
        return parsed;
    }();
    return catalogue;
}

bool bridge_tool_allowed(std::string_view name) {
    // Asks the same lookup that bridge_tool_call uses to resolve a name, so a tool offered here
    // also resolves when the model calls it.
    return tools::bridge_tool_name("browser_" + std::string(name)).has_value();
}

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// Entries without a string name are skipped; a missing description leaves just the prefix, and a
// missing inputSchema gives a null schema.
const std::vector<store::JsonValue>& bridge_tool_definitions() {
    static const std::vector<store::JsonValue> defs = [] {
        std::vector<store::JsonValue> out;
        for (const auto& entry : bridge_catalogue()) {
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
                continue;
            const std::string name = entry["name"].get<std::string>();
            if (!bridge_tool_allowed(name)) continue;
            const std::string description =
                entry.contains("description") && entry["description"].is_string()
                    ? entry["description"].get<std::string>()
                    : "";
            json def;
            def["name"] = "browser_" + name;
            def["description"] = kDescriptionPrefix + description;
            def["input_schema"] =
                offered_schema(entry.contains("inputSchema") ? entry["inputSchema"] : json());
            out.emplace_back(std::move(def));
        }
        return out;
    }();
    return defs;
}

// Success means only that a reply arrived. A tool that failed still answers with a result, marked
// by isError, which convert_bridge_result has to read.
BridgeResult<json> bridge_tools_call(BridgeConnection& connection, std::string_view name,
                                     const json& arguments, std::chrono::milliseconds timeout,
                                     const rt::CancelToken* cancel) {
    return bridge_request(connection, "tools/call", {{"arguments", arguments}, {"name", name}},
                          timeout, cancel);
}

BridgeToolOutput convert_bridge_result(const json& result) {
    BridgeToolOutput out;
    std::string joined;
    // Tracks text items apart from joined, since the first may be empty: "" followed by "a" gives
    // a line break and then "a". An item whose text is not a string counts as empty.
    bool any_text = false;
    if (result.is_object())
        if (auto content = result.find("content"); content != result.end() && content->is_array())
            for (const auto& item : *content) {
                if (!item.is_object()) continue;
                auto type = item.find("type");
                if (type == item.end() || !type->is_string()) continue;
                if (*type == "text") {
                    auto t = item.find("text");
                    if (any_text) joined += "\n";
                    any_text = true;
                    if (t != item.end() && t->is_string()) joined += t->get<std::string>();
                } else if (*type == "image") {
                    auto data = item.find("data");
                    if (data == item.end() || !data->is_string()) continue;
                    auto bytes = util::base64_decode(data->get<std::string>());
                    // An image that cannot be decoded is left out without failing the rest of the
                    // result.
                    if (!bytes) continue;
                    auto mime = item.find("mimeType");
                    out.images.push_back({mime != item.end() && mime->is_string()
                                              ? mime->get<std::string>()
                                              : "image/png",
                                          std::string(bytes->begin(), bytes->end())});
                }
            }
    const bool failed = result.is_object() && result.contains("isError") &&
                        result["isError"].is_boolean() && result["isError"].get<bool>();
    if (!failed) {
        // A result with images but no text also gets this placeholder, next to its images.
        out.text = joined.empty() ? "(no output)" : joined;
        return out;
    }
    out.is_error = true;
    std::optional<std::string> message;
    // The joined text is parsed as a whole, so a code is found only if all text items together
    // form one JSON object. A code or message that is not a string is ignored.
    if (auto error = util::parse_json(joined); error && error->is_object()) {
        if (auto c = error->find("code"); c != error->end() && c->is_string()) out.code = *c;
        if (auto m = error->find("message"); m != error->end() && m->is_string()) message = *m;
        if (auto d = error->find("details"); d != error->end() && !d->is_null()) out.details = *d;
    }
    // The short form needs both parts. With a code alone the agent sees the raw text, yet out.code
    // is set and bridge_tool_call still acts on it.
    if (out.code && message) {
        out.text = *out.code + ": " + *message;
        if (!out.details->is_null() && *out.code != "USER_IN_CONTROL")
            out.text += "\n" + out.details->dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
        out.text = joined.empty() ? "Quorvane Browser reported an error." : joined;
    }
    return out;
}

}  // namespace vantrel::browser

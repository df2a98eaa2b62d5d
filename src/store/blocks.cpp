/*
 * Converts message blocks to JSON and back for storage in a payload. Writing visits the variant
 * and puts the kind's word under "t"; reading picks a branch by that word and pulls the fields out
 * through small typed readers. The readers return either a value or an error text, and the first
 * error ends the block. The list reader drops that text and gives up on the whole payload, so a
 * caller gets the full list or none. Nothing is shared between calls.
 */
#include "store/blocks.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::store {

using nlohmann::json;

namespace {

json write_images(const std::vector<ToolImage>& images) {
    // Starts as an array and not a default json, which would be null and stay so for an empty
    // list.
    json arr = json::array();
    for (const auto& img : images)
        arr.push_back({{"media_type", img.media_type}, {"path", img.path}});
    return arr;
}

// Words for the "invalid type" errors, taken from the value found. Signed and unsigned integers
// are separate kinds in the library and both end in the default case.
const char* type_word(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "a sequence";
        case json::value_t::object:
            return "a map";
        case json::value_t::number_float:
            return "a floating point number";
        default:
            return "an integer";
    }
}

using ReadError = std::unexpected<std::string>;

ReadError missing_field(const char* key) {
    return ReadError(std::string("missing field `") + key + "`");
}

// Field readers: the value at key must exist and have the wanted type.
std::expected<std::string, std::string> str_field(const json& o, const char* key) {
    // A key that is present with null is found here, so it fails as "invalid type: null, expected
    // a string" and not as a missing field.
    auto it = o.find(key);
    if (it == o.end()) return missing_field(key);
    if (!it->is_string()) {
        return ReadError(std::string("invalid type: ") + type_word(*it) + ", expected a string");
    }
    return it->get<std::string>();
}

std::expected<bool, std::string> bool_field(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return missing_field(key);
    // No conversion is made: 0, 1 or "true" is an error.
    if (!it->is_boolean()) {
        return ReadError(std::string("invalid type: ") + type_word(*it) + ", expected a boolean");
    }
    return it->get<bool>();
}

// Accepts a value of any type, null included, because a tool's input and a provider's own block
// are kept as they came. An absent key is still an error, which keeps null and missing apart.
std::expected<json, std::string> any_field(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return missing_field(key);
    return *it;
}

std::expected<std::vector<ToolImage>, std::string> images_field(const json& o) {
    std::vector<ToolImage> out;
    auto it = o.find("images");
    // An absent key means no images, since write_block leaves the key out for an empty list. A
    // null in its place is an error.
    if (it == o.end()) return out;
    if (!it->is_array()) {
        return ReadError(std::string("invalid type: ") + type_word(*it) + ", expected a sequence");
    }
    for (const auto& e : *it) {
        // One bad element fails the whole list, and with it the tool result, so images are not
        // dropped silently.
        if (!e.is_object()) {
            return ReadError(std::string("invalid type: ") + type_word(e) +
                             ", expected struct ToolImage");
        }
        auto mt = str_field(e, "media_type");
        if (!mt) return ReadError(mt.error());
        auto path = str_field(e, "path");
        if (!path) return ReadError(path.error());
        out.push_back({std::move(*mt), std::move(*path)});
    }
    return out;
}

}  // namespace

json write_block(const Block& block) {
    // The lambda names json as its return type because std::visit needs one type from every
    // branch, and the braced lists have none of their own. A list made up of pairs that start with
    // a string becomes a JSON object.
    return std::visit(
        [](const auto& b) -> json {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Text>) {
                return {{"t", "text"}, {"text", b.text}};
            } else if constexpr (std::is_same_v<T, ToolUse>) {
                return {{"t", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input", *b.input}};
            } else if constexpr (std::is_same_v<T, ToolResult>) {
                json o = {{"t", "tool_result"},
                          {"id", b.id},
                          {"content", b.content},
                          {"is_error", b.is_error}};
                // Written when there is something to write; images_field reads the missing key
                // back as an empty list, so the round trip gives an equal block.
                if (!b.images.empty()) o["images"] = write_images(b.images);
                return o;
            } else if constexpr (std::is_same_v<T, Raw>) {
                return {{"t", "raw"}, {"provider", b.provider}, {"block", *b.block}};
            } else {
                // The last branch has no type test and takes whatever the tests above leave, today
                // just Image. A new kind in Block needs its own branch here and in
                // deserialize_block.
                return {{"t", "image"}, {"media_type", b.media_type}, {"path", b.path}};
            }
        },
        block);
}

json serialize_block(std::span<const Block> blocks) {
    // An empty span must give {"blocks": []}: with null in place of the array, read_payload_blocks
    // would answer none where it should answer an empty list.
    json arr = json::array();
    for (const auto& b : blocks) arr.push_back(write_block(b));
    return json{{"blocks", std::move(arr)}};
}

// Fields are checked in the order of the code and the first failure is returned, so
// {"t":"text","text":5} gives "invalid type: an integer, expected a string". Keys that a kind does
// not know are ignored.
std::expected<Block, std::string> deserialize_block(const json& v) {
    if (!v.is_object()) {
        return ReadError(std::string("invalid type: ") + type_word(v) + ", expected a block");
    }
    auto tag = str_field(v, "t");
    if (!tag) return ReadError(tag.error());
    // Refers into tag, which has to stay alive and unmoved down to the last use of t in the error
    // below.
    const std::string& t = *tag;
    if (t == "text") {
        auto text = str_field(v, "text");
        if (!text) return ReadError(text.error());
        return Text{std::move(*text)};
    }
    if (t == "tool_use") {
        auto id = str_field(v, "id");
        if (!id) return ReadError(id.error());
        auto name = str_field(v, "name");
        if (!name) return ReadError(name.error());
        auto input = any_field(v, "input");
        if (!input) return ReadError(input.error());
        return ToolUse{std::move(*id), std::move(*name), JsonValue(std::move(*input))};
    }
    if (t == "tool_result") {
        auto id = str_field(v, "id");
        if (!id) return ReadError(id.error());
        auto content = str_field(v, "content");
        if (!content) return ReadError(content.error());
        auto is_error = bool_field(v, "is_error");
        if (!is_error) return ReadError(is_error.error());
        auto images = images_field(v);
        if (!images) return ReadError(images.error());
        return ToolResult{std::move(*id), std::move(*content), *is_error, std::move(*images)};
    }
    if (t == "raw") {
        auto provider = str_field(v, "provider");
        if (!provider) return ReadError(provider.error());
        auto block = any_field(v, "block");
        if (!block) return ReadError(block.error());
        return Raw{std::move(*provider), JsonValue(std::move(*block))};
    }
    if (t == "image") {
        auto mt = str_field(v, "media_type");
        if (!mt) return ReadError(mt.error());
        auto path = str_field(v, "path");
        if (!path) return ReadError(path.error());
        return Image{std::move(*mt), std::move(*path)};
    }
    return ReadError("unknown variant `" + t +
                     "`, expected one of `text`, `tool_use`, `tool_result`, `raw`, `image`");
}

std::optional<std::vector<Block>> read_payload_blocks(const json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("blocks");
    // An empty array passes and gives an empty list, which callers can tell from none.
    if (it == payload.end() || !it->is_array()) return std::nullopt;
    std::vector<Block> out;
    out.reserve(it->size());
    for (const auto& e : *it) {
        auto b = deserialize_block(e);
        // Stops at the first unreadable block, since skipping it would hand back a conversation
        // with a gap, such as a tool use without its result.
        if (!b) return std::nullopt;
        out.push_back(std::move(*b));
    }
    return out;
}

}  // namespace vantrel::store

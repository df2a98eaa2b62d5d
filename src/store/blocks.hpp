// Message payload blocks: the content of model turns and tool results as stored in the
// payload {"blocks": [...]} of "assistant" and "tool" rows, tagged by the key "t".
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/json_value.hpp"

namespace vantrel::store {

// An image a tool produced, kept as a file path; the converters read the file per request.
struct ToolImage {
    std::string media_type;
    std::string path;
    bool operator==(const ToolImage&) const = default;
};

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

struct ToolUse {
    std::string id;
    std::string name;
    JsonValue input;  // exactly as the model gave it, null included
    bool operator==(const ToolUse&) const = default;
};

struct ToolResult {
    std::string id;  // the ToolUse it answers
    std::string content;
    bool is_error = false;
    std::vector<ToolImage> images;
    bool operator==(const ToolResult&) const = default;
};

// A provider's own block kind, sent back only to the API family named by provider.
struct Raw {
    std::string provider;
    JsonValue block;
    bool operator==(const Raw&) const = default;
};

// An image of a user turn (an attachment's stored copy).
struct Image {
    std::string media_type;
    std::string path;
    bool operator==(const Image&) const = default;
};

using Block = std::variant<Text, ToolUse, ToolResult, Raw, Image>;

// One block as its JSON object ("t" plus the kind's fields; keys in ascending byte order).
nlohmann::json write_block(const Block& block);

// The payload value {"blocks": [...]} of a block list. Never fails.
nlohmann::json serialize_block(std::span<const Block> blocks);

// Reads one block; the error is the reader's wording and never reaches a user.
std::expected<Block, std::string> deserialize_block(const nlohmann::json& value);

// The blocks of a payload object whose "blocks" is an array of readable blocks; none when
// the payload has no such array or any element does not read.
std::optional<std::vector<Block>> read_payload_blocks(const nlohmann::json& payload);

}  // namespace vantrel::store

// The model conversation in the request forms of the Anthropic Messages API and of
// OpenAI-compatible chat completions, with the image rules both share: attached images are
// always sent, of the tool images only the three newest of the conversation.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/blocks.hpp"
#include "store/history.hpp"
#include "store/json_value.hpp"

namespace vantrel::native {

// A path to the file's bytes as padded standard Base64, or nothing.
using ImageLoader = std::function<std::optional<std::string>(const std::string& path)>;

// (message index, block index, image index) of one ToolImage.
using ImagePosition = std::tuple<std::size_t, std::size_t, std::size_t>;
using KeptImages = std::set<ImagePosition>;

struct ImageNote {
    std::string text;
};
struct ImageData {
    std::string media_type;
    std::string data;
};
using ToolImagePart = std::variant<ImageNote, ImageData>;

inline constexpr std::size_t kMaxImageBytes = 5'242'880;
inline constexpr const char* kScreenshotMissing = "[screenshot file missing]";

// The loader of real requests: the file when it can be read whole and is at most
// kMaxImageBytes long.
std::optional<std::string> load_image_base64(const std::string& path);

KeptImages collect_tool_result_images(std::span<const store::HistoryMessage> history);
std::vector<ToolImagePart> prepare_tool_images(std::size_t message_index, std::size_t block_index,
                                               std::span<const store::ToolImage> images,
                                               const KeptImages& kept, const ImageLoader& loader);

// The "messages" array of the Anthropic form.
nlohmann::json history_to_anthropic_messages(std::span<const store::HistoryMessage> history);
nlohmann::json history_to_anthropic_messages(std::span<const store::HistoryMessage> history,
                                             const ImageLoader& loader);

// The chat messages, starting with the system message.
nlohmann::json history_to_openai_messages(std::string_view system,
                                          std::span<const store::HistoryMessage> history,
                                          const ImageLoader& loader);
// Tool definitions in the function form, same order.
nlohmann::json tools_to_provider_form(std::span<const store::JsonValue> tools);
std::optional<nlohmann::json> openai_tool_call(const store::Block& block);
nlohmann::json openai_image_part(std::string_view media_type, std::string_view data);

}  // namespace vantrel::native

// Stored messages of a session turned into the model conversation: alternating user and
// assistant turns of blocks, starting with a user turn, every tool call answered.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/blocks.hpp"
#include "store/messages.hpp"

namespace vantrel::store {

enum class HistoryRole { UserTurn, AssistantTurn };

struct HistoryMessage {
    HistoryRole role = HistoryRole::UserTurn;
    std::vector<Block> blocks;  // never empty
    bool operator==(const HistoryMessage&) const = default;
};

inline constexpr std::string_view kSummaryHeading = "[Summary of the earlier conversation]";
inline constexpr std::string_view kInterruptedResult = "Interrupted before this tool ran.";

// Rows of one session in id order to the model conversation. Never fails: rows it cannot use
// are left out or fall back to their text. Payloads may come from elsewhere (an imported
// bundle), so image paths are trusted only inside the workspace's attachments and media
// folders: other Image blocks are left out, and other ToolImage entries keep their place with
// an empty path, which the request builders treat as a missing file.
std::vector<HistoryMessage> load_history(std::span<const Message> rows,
                                         const std::filesystem::path& workspace);

// True when the file, links followed, lies inside <workspace>/attachments or
// <workspace>/media, or directly in a "quorvane-media" folder (a working folder's media).
bool is_app_media_path(const std::filesystem::path& workspace, std::string_view path);

// One step over tool definitions: a copy of the next one, from pos on, whose "name" does not
// start with "computer_"; none at the end. pos moves past the returned definition.
std::optional<nlohmann::json> next_non_computer_tool(std::span<const nlohmann::json> defs,
                                                     std::size_t& pos);

}  // namespace vantrel::store

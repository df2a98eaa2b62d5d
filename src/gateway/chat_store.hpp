// The allowed users and known chats of the gateways (gateway_allow, gateway_chats) and the
// user each direct chat belongs to (gateway_chat_users).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace vantrel::core {
struct Db;
}

namespace vantrel::gateway {

struct AllowedUser {
    std::string platform;
    std::string user_id;
    std::string display;
    std::int64_t added_at = 0;
};

struct BotChat {
    std::string platform;
    std::string chat_id;
    std::string title;
    std::int64_t last_seen = 0;
    // A one-to-one chat by its platform's own word; none when not known.
    std::optional<bool> is_direct;
};

Status upsert_allowed_user(core::Db& db, std::string_view platform, std::string_view user_id,
                           std::string_view display);
// `is_direct` as the platform gave it; none keeps what is stored (unknown for a new chat).
Status upsert_bot_chat(core::Db& db, std::string_view platform, std::string_view chat_id,
                       std::string_view title, std::optional<bool> is_direct = std::nullopt);
// Records whose direct chat this is, so removing the user forgets it too.
Status record_direct_chat_user(core::Db& db, std::string_view platform, std::string_view chat_id,
                               std::string_view user_id);
// Newest seen first.
Result<std::vector<BotChat>> list_gateway_chats(core::Db& db);
Result<bool> is_chat_paired(core::Db& db, std::string_view platform, std::string_view chat_id);
Result<bool> is_allowed_user(core::Db& db, std::string_view platform, std::string_view user_id);
// Oldest first, every platform.
Result<std::vector<AllowedUser>> list_allowed_users(core::Db& db);
// The allow-list row, and the user's direct chats with it.
Status remove_allowed_user(core::Db& db, std::string_view platform, std::string_view user_id);

// Compact JSON arrays: {"platform","userId","display","addedAt"} and
// {"platform","chatId","title","lastSeen","isDirect"} (isDirect null when not known).
std::string write_allowed_users(const std::vector<AllowedUser>& users);
std::string write_bot_chats(const std::vector<BotChat>& chats);

}  // namespace vantrel::gateway

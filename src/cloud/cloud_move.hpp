// Moving the chosen parts of the local state, and chosen bots, into the hosted copy.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cloud/bundle.hpp"
#include "core/core.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

struct Selection {
    bool config = false;
    bool memories = false;
    bool skills = false;
    bool schedules = false;
    bool bots = false;
    bool secrets = false;
    bool sessions = false;
};

struct MoveInput {
    Selection selection;
    std::vector<std::string> bots;  // platform names, in the user's order
    std::string timezone;
};

inline constexpr std::size_t kMaxMoveDocument = 209'715'200;
inline constexpr const char* kMoveTooLarge =
    "The bundle is larger than 200 MB. Leave out the conversation history and try again.";

struct BotMove {
    std::string platform;
    std::string fingerprint;
};

// Steps before anything leaves: the bot move list, the collected bundle.
Result<std::vector<BotMove>> bot_move_list(const std::vector<std::string>& platforms);
Result<Bundle> collect_bundle(const core::Core& core, const Selection& selection, bool bots_move);
// The size check of the compact document.
Status check_move_size(std::size_t document_bytes);

// The whole move; the service's answer to the completing request.
Result<nlohmann::json> cloud_move(const core::CoreRef& core, const MoveInput& input);

}  // namespace vantrel::cloud

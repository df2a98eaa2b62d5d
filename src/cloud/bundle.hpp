// The bundle document: the agent's local state as one JSON document, written compact (to be
// sealed) or indented (saved to a file), and read back with the reader's position in every
// error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.hpp"
#include "gateway/chat_store.hpp"
#include "schedule/schedules.hpp"
#include "store/agents.hpp"
#include "store/json_value.hpp"
#include "store/sessions.hpp"
#include "util/app_error.hpp"

namespace vantrel::cloud {

struct MemoryEntry {
    std::string target;
    std::string content;
    std::int64_t updated_at = 0;
    bool operator==(const MemoryEntry&) const = default;
};

struct SkillEntry {
    std::string name;
    std::string text;
    std::int64_t updated_at = 0;
    bool operator==(const SkillEntry&) const = default;
};

struct BotsEntry {
    std::vector<gateway::AllowedUser> allowed;
    std::vector<gateway::BotChat> chats;
};

struct MessageEntry {
    std::string role;
    std::string content;
    std::optional<store::JsonValue> payload;  // none: no payload (JSON null is not carried)
    std::int64_t created_at = 0;
    bool operator==(const MessageEntry&) const = default;
};

struct SessionEntry {
    store::Session session;
    std::vector<MessageEntry> messages;  // oldest first
    bool operator==(const SessionEntry&) const = default;
};

// [file name, text]
using KnowledgePair = std::pair<std::string, std::string>;

struct AgentEntry {
    store::Agent agent;
    std::vector<KnowledgePair> knowledge;
    bool operator==(const AgentEntry&) const = default;
};

// Parts left empty (nullopt) are not carried; an empty list is carried and holds nothing.
struct Bundle {
    std::uint32_t version = 0;
    std::int64_t created_at = 0;
    std::optional<core::AppConfig> config;
    std::optional<std::vector<MemoryEntry>> memories;
    std::optional<std::vector<SkillEntry>> skills;
    std::optional<std::vector<schedule::Schedule>> schedules;
    std::optional<BotsEntry> bots;
    std::optional<std::map<std::string, std::string>> secrets;
    std::optional<std::vector<SessionEntry>> sessions;
    std::optional<std::vector<AgentEntry>> agents;
};

enum class BundleLayout { compact, indented };

inline constexpr std::size_t kMaxBundleDepth = 127;
inline constexpr std::uint64_t kMaxKnowledgeFile = 2'097'152;

// INTERNAL (500) with the writer's text when a text is not valid UTF-8.
Result<std::string> write_bundle(const Bundle& bundle, BundleLayout layout);
// VALIDATION_ERROR (400) "Bundle is damaged: <reader text> at line L column C".
Result<Bundle> read_bundle(std::string_view bytes);

// The knowledge pairs of one agent's folder listing: files of at most 2 MiB that read as
// UTF-8, in listing order; the others are left out. Never fails.
std::vector<KnowledgePair> collect_knowledge(const std::vector<store::Doc>& docs,
                                             const std::filesystem::path& dir);

}  // namespace vantrel::cloud

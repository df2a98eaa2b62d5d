// Looking back at a finished task once, to keep what is worth keeping as memories and a skill.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/model_types.hpp"
#include "store/memories.hpp"
#include "store/messages.hpp"
#include "store/skills.hpp"

namespace vantrel::core {
struct Core;
struct AppConfig;
}  // namespace vantrel::core

namespace vantrel::run {

inline constexpr std::size_t kReflectMinToolUses = 5;
inline constexpr std::size_t kReflectTranscriptChars = 24000;
inline constexpr std::size_t kReflectMaxMemories = 3;
inline constexpr std::size_t kReflectMemoryChars = 300;
inline constexpr const char* kReflectModel = "claude-haiku-5-5";
inline constexpr const char* kReflectEffort = "low";
inline constexpr const char* kReflectOmitted = "[Earlier part of the task omitted]\n";
extern const char* const kReflectionSystem;

struct ReflectionMemory {
    std::string target;  // "user" or "memory"
    std::string content;
    bool operator==(const ReflectionMemory&) const = default;
};

struct ReflectionSkill {
    std::string name, description, body;
    bool operator==(const ReflectionSkill&) const = default;
};

struct Reflection {
    std::vector<ReflectionMemory> memories;  // at most three
    std::optional<ReflectionSkill> skill;
};

// Started detached after a successful turn; after_id is the session's largest message id
// taken just before the turn's engine started. Blocks its thread; no error leaves it.
void reflect_on_task(std::shared_ptr<core::Core> core, std::string session_id, std::string engine,
                     std::int64_t after_id);

// Tool uses of the task: each "tool" message counts its non-blank lines, at least one.
std::size_t count_tool_uses(std::span<const store::Message> task);

// True when the session's engine talks to a model on this computer or the local network: a
// local provider, or an OpenAI-compatible address whose host is loopback or private (looked
// up when it is a name). Such a session's task is never sent out for reflection.
bool engine_runs_locally(std::string_view engine, const core::AppConfig& settings);

// The Anthropic backend for engine "anthropic" with a key; else the cloud route when signed
// in; else Anthropic with a key; else none. Sessions on a local provider are never sent out.
std::optional<model::ModelBackend> choose_reflection_backend(std::string_view engine,
                                                             const std::optional<std::string>& key,
                                                             bool signed_in);

std::string build_reflection_transcript(std::string_view prompt,
                                        std::span<const store::Message> task);
// The user text: existing memories, existing skills, then the task's transcript.
std::string reflection_user_text(const std::vector<store::Memory>& memories,
                                 const std::vector<store::Skill>& skills,
                                 std::string_view transcript);

Reflection parse_reflection_reply(std::string_view text);
std::optional<ReflectionMemory> parse_memory_entry(const nlohmann::json& item);

}  // namespace vantrel::run

// Skills: folders <workspace>/.claude/skills/<name>/ holding a SKILL.md that starts with a
// front-matter block (name, description) followed by the instructions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rt/cancel.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

struct Skill {
    std::string name;
    std::string description;
    std::int64_t updated_at = 0;  // last write of SKILL.md, Unix ms
    bool operator==(const Skill&) const = default;
};

inline constexpr const char* kBadSkillName =
    "Skill names use lowercase letters, digits and hyphens (max 64)";
inline constexpr const char* kBadSkillDescription =
    "A skill needs a one-line description (max 1024 characters)";
inline constexpr const char* kSkillTooLarge = "Skill is too large (max 64 KB)";
inline constexpr const char* kInvalidSkillName = "Invalid skill name";
inline constexpr std::size_t kMaxSkillFileBytes = 65536;
inline constexpr std::size_t kMaxSkillDescriptionChars = 1024;

// 1 to 64 of [a-z0-9-], not starting or ending with "-". Keeps every name inside the folder.
bool is_valid_skill_name(std::string_view name);

// <base>/.claude/skills; no file-system access.
std::filesystem::path skills_dir(const std::filesystem::path& base);

// Validates, writes SKILL.md (generated front matter unless the body brings its own) and
// returns the record with the cleaned description.
Result<Skill> save_skill(const std::filesystem::path& base, std::string_view name,
                         std::string_view description, std::string_view body);

// The key under which the skill's commands and every other writer of it (the agent's tool,
// the pull-back from the cloud) take their turns on the file pool, one after another.
std::string skill_key(std::string_view name);
// save_skill in its turn among the commands and writers of the skill, waited for on the
// calling thread; `cancel` (the quit) ends the wait with CANCELLED, nothing written.
Result<Skill> save_skill_in_turn(const std::filesystem::path& base, std::string_view name,
                                 std::string_view description, std::string_view body,
                                 const rt::CancelToken& cancel);

// The whole SKILL.md text.
Result<std::string> read_skill(const std::filesystem::path& base, std::string_view name);

// Every readable skill, by name; never fails.
std::vector<Skill> list_skills(const std::filesystem::path& base);

// The skill of one entry of the skills folder, or none when it is not a readable skill.
std::optional<Skill> read_skill_description(const std::filesystem::directory_entry& entry);

// The value of key in a leading "---" front-matter block, quotes stripped.
std::optional<std::string> front_matter_field(std::string_view text, std::string_view key);

// Last-write time as Unix ms; 0 when unreadable or before 1970.
std::int64_t file_modified_ms(const std::filesystem::path& path);

// name, description, updatedAt.
nlohmann::ordered_json write_skill(const Skill& s);

}  // namespace vantrel::store

// Kits: ready-made scheduled tasks carried as built-in Markdown documents with a front-matter
// block. The parser and catalogue, the prompt a kit's schedule runs with, and switching a kit
// on as a schedule.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "schedule/schedules.hpp"
#include "store/json_value.hpp"
#include "util/app_error.hpp"

namespace vantrel::core {
struct Core;
struct AppConfig;
}  // namespace vantrel::core

namespace vantrel::schedule {

struct KitRunContext;

// Where the morning briefing reads its news; the article links live on the same host.
inline constexpr const char* kNewsHost = "https://news.quorvane.kr";

inline constexpr const char* kUnknownKit = "Unknown kit";
inline constexpr const char* kKitNotFound = "Kit not found";
inline constexpr const char* kChooseFolder = "Choose a folder for this kit";
inline constexpr const char* kFolderNotAbsolute = "The folder must be a full path";
inline constexpr const char* kTopicsTooLong = "Keep the topics under 300 characters";
inline constexpr const char* kNoPages = "Add at least one page address";
inline constexpr const char* kTooManyPages = "Add up to 20 pages";
inline constexpr const char* kNotWebAddress = "Not a web address: ";

inline constexpr std::size_t kMaxTopicsChars = 300;
inline constexpr std::size_t kMaxPages = 20;
inline constexpr std::size_t kMaxPageBytes = 500;

struct Kit {
    std::string id;
    std::string name;
    std::string description;
    std::string category;
    std::string kind;       // "daily" or "weekly"
    std::string time_hhmm;  // "HH:MM"
    std::int64_t weekdays = 0;
    std::vector<std::string> inputs;        // "folder", "urls", "topics"
    std::vector<std::string> requirements;  // "connector", "mail" (the JSON key "requires")
    std::string instructions;
    bool operator==(const Kit&) const = default;
};

// The kit of a document, or none when the document is rejected.
std::optional<Kit> parse_kit(std::string_view id, std::string_view document);
// The built-in table in catalogue order, parsed again on every call.
std::vector<Kit> builtin_kits();
// Exact, case-sensitive id.
std::optional<Kit> find_kit(std::string_view id);
// The built-in (id, document) pairs.
struct KitDocument {
    const char* id;
    std::string_view text;
};
std::span<const KitDocument> kit_documents();

// {id, name, description, category, kind, timeHhmm, weekdays, inputs, requires, instructions}.
nlohmann::ordered_json write_kit(const Kit& kit);

struct KitPromptContext {
    std::string today;        // empty: the word "today"
    std::string recent_runs;  // blank: "(none)"
    bool all_sections = false;
};

// The lead sentence, two line feeds and the instructions with their placeholders filled.
std::string build_kit_prompt(const Kit& kit, const nlohmann::json& inputs,
                             const KitPromptContext& context);
// A kit schedule's prompt for a run, rebuilt from its built-in kit; none when the kit is gone.
std::optional<std::string> kit_run_prompt(const Schedule& schedule, const KitRunContext& context);

// The lines of a text: split at line feeds (a carriage return before one dropped), trimmed,
// blank lines skipped.
std::vector<std::string> kit_input_lines(std::string_view text);
// One text member per input the kit lists, in its order, or the message of the first bad one.
std::expected<nlohmann::json, std::string> validate_kit_inputs(std::span<const std::string> names,
                                                               const nlohmann::json& inputs);

// The argument of kit_activate.
struct KitActivateInput {
    std::string kit_id;
    std::optional<std::string> schedule_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> time_hhmm;
    std::optional<std::int64_t> weekdays;
    store::JsonValue deliver;
    store::JsonValue inputs;
};

// The schedule a kit makes (kit id and inputs set), or the schedule check's message.
std::expected<Schedule, std::string> kit_schedule_fields(
    const Kit& kit, const core::AppConfig& settings, const std::optional<std::string>& schedule_id,
    const std::optional<std::string>& time_hhmm, const std::optional<std::int64_t>& weekdays,
    const nlohmann::json& deliver, const nlohmann::json& inputs, std::int64_t now);

// Switches the kit on as a new schedule, or rewrites the kit's schedule given by id; nothing
// is stored when a check fails.
Result<Schedule> kit_activate(const std::shared_ptr<core::Core>& core, const KitActivateInput& in,
                              std::int64_t now);

}  // namespace vantrel::schedule

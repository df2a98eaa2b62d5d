// What the user is shown before a bridged browser call acts: one-line descriptions of page
// actions, step batches and recipe runs, and the title of an approval the companion
// browser demands. Pure text builders; odd values only change the wording.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::browser {

// click, fill, press, upload_files, hover, drag and the mouse_* and type_text tools.
bool is_acting_tool(std::string_view tool);
// An acting tool, a run_steps batch holding one, or a recipe whose steps hold one.
bool call_is_acting(std::string_view tool, const nlohmann::json& args,
                    const nlohmann::json* recipe);
// upload_files, or a batch or recipe with an upload_files step.
bool call_uploads(std::string_view tool, const nlohmann::json& args, const nlohmann::json* recipe);
// adopt_tab and close_user_tabs (directly or as a run_steps step): the browser asks the
// user itself, so its approval demand reaches the agent unchanged.
bool call_confirms_tabs(std::string_view tool, const nlohmann::json& args);

std::string describe_browser_action(std::string_view tool, const nlohmann::json& args);
std::string describe_recipe_run(const nlohmann::json& recipe, const nlohmann::json* params);
std::string approval_title(const nlohmann::json& details, const nlohmann::json* recipe);

std::string describe_target(const nlohmann::json& args);
std::string describe_target_value(const nlohmann::json* value);
std::string describe_locator(const nlohmann::json& locator);
std::string describe_point(const nlohmann::json& args);
std::string click_kind(const nlohmann::json& args);
std::string with_step_label(const nlohmann::json& args, std::string text);
std::vector<const nlohmann::json*> object_items(const nlohmann::json& array);

// The budget of one browser step (run_steps and recipe steps).
std::chrono::milliseconds bridge_step_timeout(std::string_view tool, const nlohmann::json* args);
// How long one tools/call of this bridge tool may take.
std::chrono::milliseconds bridge_call_timeout(std::string_view tool, const nlohmann::json& args,
                                              const nlohmann::json* recipe);

}  // namespace vantrel::browser

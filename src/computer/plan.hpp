// Action planning: the target and tier rules, screenshot pixels to screen pixels, and the
// plan of one input action against the conversation's last screenshot and grants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "computer/state.hpp"
#include "computer/types.hpp"

namespace vantrel::computer {

inline constexpr const char* kOwnAppText =
    "Vantrel app (or its overlay) is under this point or in front. It cannot be controlled. "
    "Bring a granted app to the front with computer_open_app.";

// The grant's tier for input to that window, or why it may not get input.
Outcome<GrantTier> check_target_window(const std::unordered_map<std::string, AppGrant>& grants,
                                       const WindowInfo& window);
// Whether the tier allows the action.
Done check_tier(GrantTier tier, const ComputerAction& action);

// One coordinate of the screenshot on the screen; fails outside the image.
Outcome<Point> map_to_screen(const ScreenshotRecord& shot, double x, double y);

// Whole screen coordinates for a query: half away from zero, saturated, NaN as 0.
std::int32_t screen_coordinate(double v);

// The window under a screen point, from the worker; none when no app window is there.
Outcome<std::optional<WindowInfo>> request_window_at_point(std::int32_t x, std::int32_t y);

// What planning asks of the desktop; the real forms by default, scripted in tests.
struct PlanPorts {
    std::function<Outcome<std::vector<DisplayInfo>>()> displays;
    std::function<Outcome<std::optional<WindowInfo>>()> front;
    std::function<Outcome<std::optional<WindowInfo>>(std::int32_t x, std::int32_t y)> at_point;
    std::function<Done()> password_check;
};
PlanPorts desktop_plan_ports();

// Checks the action and maps it to the screen; sends no input.
Outcome<ActionPlan> execute_computer_action(const std::string& session_id,
                                            const ComputerAction& action,
                                            const PlanPorts& ports);
Outcome<ActionPlan> execute_computer_action(const std::string& session_id,
                                            const ComputerAction& action);

}  // namespace vantrel::computer

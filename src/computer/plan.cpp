/*
 * Turns one input action into a plan of screen points and a tier, or into a refusal, without
 * sending input. The conversation's grants and last screenshot are copied out under the state
 * lock, then pointer coordinates are mapped onto the display recorded with that screenshot. The
 * front window and the window under each mapped point must pass the target check, and the lowest
 * tier among them decides whether the action may go on. Typing and key actions also need the
 * password check to pass.
 */
#include "computer/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "computer/keys.hpp"
#include "computer/password.hpp"
#include "computer/screenshot.hpp"
#include "computer/windows.hpp"
#include "computer/worker.hpp"
#include "platform/x11/input.hpp"

namespace vantrel::computer {
namespace {

// The shortest decimal that reads back as the same double; whole numbers without fraction.
std::string shortest(double v) {
    // Also catches -0.0, which to_chars would write as "-0".
    if (v == 0) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Converts with limits, since casting a NaN or an out-of-range double to an integer is undefined
// behaviour. Both bounds are 2^63 in magnitude, which a double holds exactly.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Maps the centre of an image pixel, hence v + 0.5, to an offset inside the display. With extent
// 1920 and image 1280 the scale is 1.5, so v = 100 gives floor(1.5 * 100.5) = 150. The image
// length must not be zero.
std::int64_t axis_offset(std::int32_t extent, std::uint32_t image, double v) {
    const double scale = static_cast<double>(extent) / static_cast<double>(image);
    std::int64_t o = saturate_i64(std::floor(scale * (v + 0.5)));
    if (o < 0) o = 0;
    // Fractions near the far edge can land one past the end: extent 2560, image 1280 and v =
    // 1279.9 give floor(2 * 1280.4) = 2560, pulled back to 2559.
    if (o > extent - 1) o = extent - 1;
    return o;
}

ComputerError screenshot_required(const char* why) {
    return computer_error(ComputerErrorCode::ScreenshotRequired,
                          std::string(why) + " Take a new screenshot with computer_screenshot first.");
}

}  // namespace

// The own-app and keyboard refusals come before the grant lookup, so a grant recorded for such an
// app does not open it. The lookup takes the executable string as it stands, without trimming or
// case folding.
Outcome<GrantTier> check_target_window(const std::unordered_map<std::string, AppGrant>& grants,
                                       const WindowInfo& w) {
    if (is_own_app(w.exe, w.pid))
        return refuse(computer_error(ComputerErrorCode::AppNotGranted, kOwnAppText));
    if (is_on_screen_keyboard(w.exe))
        return refuse(computer_error(ComputerErrorCode::AppNotGranted,
                                     w.name + " (" + w.exe +
                                         ") types into other apps, so the agent cannot use it. Use "
                                         "computer_type or computer_key on a granted app."));
    auto it = grants.find(w.exe);
    if (it == grants.end())
        return refuse(computer_error(ComputerErrorCode::AppNotGranted,
                                     w.name + " (" + w.exe +
                                         ") is not granted for this conversation. Call "
                                         "computer_request_access first."));
    if (w.elevated)
        return refuse(computer_error(w.name +
                                     " runs as administrator, so input to it is blocked by the "
                                     "system. Ask the user to do this step."));
    return it->second.tier;
}

// Full passes everything and Click a short list; whatever remains falls through to the last
// refusal, so a tier added later is refused until it is handled here.
Done check_tier(GrantTier tier, const ComputerAction& a) {
    using K = ComputerAction::Kind;
    const std::string name(kind_name(a.kind));
    if (tier == GrantTier::Full) return {};
    if (tier == GrantTier::Click) {
        if (a.kind == K::Move || a.kind == K::Scroll) return {};
        if (a.kind == K::Click && a.button == MouseButton::Left && a.modifiers.empty()) return {};
        return refuse(computer_error(
            ComputerErrorCode::TierClickOnly,
            "This app is granted at tier \"click\" (terminals, IDEs and file managers): only left "
            "clicks without modifiers, moves and scrolls are allowed, " +
                name + " is blocked. Use the shell or file tools instead."));
    }
    return refuse(computer_error(ComputerErrorCode::TierReadOnly,
                                 "This app is granted at tier \"read\" (browsers): screenshots "
                                 "only, " + name + " is blocked. Use the browser tools to work in "
                                 "web pages."));
}

// The bounds are half-open: in a 1280x720 image x = 1279.9 passes and x = 1280 fails.
Outcome<Point> map_to_screen(const ScreenshotRecord& s, double x, double y) {
    const bool inside = std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 &&
                        x < static_cast<double>(s.width) && y < static_cast<double>(s.height);
    if (!inside)
        return refuse(computer_error("Point (" + shortest(x) + ", " + shortest(y) +
                                     ") is outside the last screenshot (" +
                                     std::to_string(s.width) + "x" + std::to_string(s.height) + ")."));
    const auto ox = axis_offset(s.display.width, s.width, x);
    const auto oy = axis_offset(s.display.height, s.height, y);
    const std::int32_t sx = static_cast<std::int32_t>(s.display.left + static_cast<std::int32_t>(ox));
    const std::int32_t sy = static_cast<std::int32_t>(s.display.top + static_cast<std::int32_t>(oy));
    return Point{static_cast<double>(sx), static_cast<double>(sy)};
}

std::int32_t screen_coordinate(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

Outcome<std::optional<WindowInfo>> request_window_at_point(std::int32_t x, std::int32_t y) {
    return on_display<std::optional<WindowInfo>>(
        [x, y](platform::x11::Connection& c) -> Outcome<std::optional<WindowInfo>> {
            auto w = platform::x11::window_at_point(c, x, y);
            // An empty optional is a success meaning no window, kept apart from a failed query;
            // planning words the two refusals differently.
            if (!w) return std::optional<WindowInfo>();
            return window_info(c, *w);
        });
}

PlanPorts desktop_plan_ports() {
    PlanPorts p;
    p.displays = request_displays;
    p.front = [] { return front_window(); };
    p.at_point = request_window_at_point;
    p.password_check = [] { return check_password_field(); };
    return p;
}

Outcome<ActionPlan> execute_computer_action(const std::string& session_id,
                                            const ComputerAction& action, const PlanPorts& ports) {
    using K = ComputerAction::Kind;
    if (auto v = validate_computer_action(action); !v) return refuse(v.error());
    std::unordered_map<std::string, AppGrant> grants;
    std::optional<ScreenshotRecord> shot;
    {
        // Copies the grants and the screenshot record so that the desktop queries below run
        // without the lock. A later change to the conversation's record does not reach this plan.
        auto guard = lock_computer_state();
        // While one conversation is operating, others are refused, and that one is refused too
        // once the interrupted flag is set. With nobody operating, the flag is not looked at.
        if (guard->operating) {
            if (*guard->operating != session_id) return refuse(computer_error(kAnotherOperatingText));
            if (globals().interrupted->load())
                return refuse(computer_error(ComputerErrorCode::UserInterrupted, kUserInterruptedText));
        }
        // A conversation without a record goes on with empty grants and no screenshot, so it ends
        // in a refusal below.
        if (const auto* rec = guard->find(session_id)) {
            grants = rec->grants;
            shot = rec->last_screenshot;
        }
    }
    std::vector<Point> coords;
    if (action.kind == K::Click || action.kind == K::Move || action.kind == K::Scroll)
        coords.push_back({action.x, action.y});
    else if (action.kind == K::Drag)
        coords = action.path;
    ActionPlan plan;
    if (!coords.empty()) {
        if (!shot) return refuse(screenshot_required("No screenshot in this conversation yet."));
        auto displays = ports.displays();
        if (!displays) return refuse(displays.error());
        // The coordinates refer to the old image; if a monitor has moved or changed size since,
        // the same pixel could map to another place.
        if (display_layout_signature(*displays) != shot->layout_signature)
            return refuse(screenshot_required("The display layout changed since the last screenshot."));
        for (const auto& c : coords) {
            auto p = map_to_screen(*shot, c.x, c.y);
            if (!p) return refuse(p.error());
            plan.points.push_back(*p);
        }
    }
    auto front = ports.front();
    if (!front) return refuse(front.error());
    if (!*front)
        return refuse(computer_error(ComputerErrorCode::AppNotGranted,
                                     "No app window is in front. Bring a granted app to the front "
                                     "with computer_open_app."));
    auto tier = check_target_window(grants, **front);
    if (!tier) return refuse(tier.error());
    GrantTier lowest = *tier;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
    for (const auto& p : plan.points) {
        auto w = ports.at_point(screen_coordinate(p.x), screen_coordinate(p.y));
        if (!w) return refuse(w.error());
        if (!*w)
            return refuse(computer_error(ComputerErrorCode::AppNotGranted,
                                         "No app window is under this point."));
        // Process and window handle together identify a window already checked, so further path
        // points over it skip the repeat check.
        const std::pair key{(*w)->pid, (*w)->hwnd};
        if (std::ranges::find(seen, key) != seen.end()) continue;
        seen.push_back(key);
        auto t = check_target_window(grants, **w);
        if (!t) return refuse(t.error());
        // Relies on GrantTier values rising with what the tier allows: a drag over a Full and a
        // Click window must come out as Click.
        lowest = std::min(lowest, *t);
    }
    if (auto t = check_tier(lowest, action); !t) return refuse(t.error());
    // Comes last, so the focus is asked about only when the windows and the tier already permit
    // the action.
    if (action.kind == K::Type || action.kind == K::Key)
        if (auto pw = ports.password_check(); !pw) return refuse(pw.error());
    plan.front = **front;
    plan.tier = lowest;
    return plan;
}

Outcome<ActionPlan> execute_computer_action(const std::string& session_id,
                                            const ComputerAction& action) {
    return execute_computer_action(session_id, action, desktop_plan_ports());
}

}  // namespace vantrel::computer

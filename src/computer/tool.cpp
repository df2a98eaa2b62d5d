/*
 * Turns the model's computer tool calls into back-end jobs and their results into answer text.
 * run_computer_tool picks a handler by name; the handler reads its JSON arguments, marks the
 * conversation as a user of the tools and runs the work through run_blocking. Opening an app and
 * sending input also claim the operating state first, and ask the user when the permission mode is
 * "ask". Argument and step failures travel as error text and end the call early.
 * install_computer_tools connects all this to the tool registry and to the session clean-up, which
 * releases marked conversations.
 */
#include "computer/tool.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "computer/apps.hpp"
#include "computer/backend.hpp"
#include "computer/keys.hpp"
#include "computer/exec_line.hpp"
#include "computer/state.hpp"
#include "computer/steps.hpp"
#include "core/core.hpp"
#include "native/tool_summary.hpp"
#include "run/run_registry.hpp"
#include "store/checkpoints.hpp"
#include "tools/approval.hpp"
#include "tools/providers.hpp"
#include "tools/tool_body.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using model::tool_error;
using model::ToolOutput;
using K = ComputerAction::Kind;

constexpr const char* kRequestAccess = "computer_request_access";
constexpr const char* kListApps = "computer_list_apps";
constexpr const char* kOpenApp = "computer_open_app";
constexpr const char* kScreenshot = "computer_screenshot";
constexpr const char* kClick = "computer_click";
constexpr const char* kMove = "computer_move";
constexpr const char* kDrag = "computer_drag";
constexpr const char* kScroll = "computer_scroll";
constexpr const char* kType = "computer_type";
constexpr const char* kKey = "computer_key";

// Both registration and the dispatcher's name check read this list, so a new tool must be added
// here as well as to the definitions and the handlers.
constexpr std::array<const char*, 10> kToolNames{
    kRequestAccess, kListApps, kOpenApp, kScreenshot, kClick, kMove, kDrag, kScroll, kType, kKey};

// The pointer refers into the input and lives only as long as it does. A key holding JSON null
// gives a non-null pointer, so callers that treat null as absent must test for it.
const json* member(const json& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    return it == input.end() ? nullptr : &*it;
}

// Converting a double outside the target range is undefined behaviour in C++, so the ends are
// clamped first. The upper bound is 2^63, one more than the largest int64, which is why it is
// compared with >=. NaN would pass both tests; the caller admits only finite values.
std::int64_t saturate(double v) {
    constexpr double lo = -9223372036854775808.0;
    constexpr double hi = 9223372036854775808.0;
    if (v <= lo) return std::numeric_limits<std::int64_t>::min();
    if (v >= hi) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// File names on Linux are plain bytes and need not be UTF-8, while the answer is text for the
// model, so the path is converted before use.
std::string unicode_path(const std::filesystem::path& p) {
    return util::utf8_lossy(p.string());
}

// -- per-tool argument reading

ArgResult<std::vector<Modifier>> read_modifiers(const json& input) {
    std::vector<Modifier> out;
    const json* m = member(input, "modifiers");
    // Modifiers are optional: an absent key or a value that is not an array means none, while a
    // bad entry inside an array fails the whole call.
    if (!m || !m->is_array()) return out;
    for (const auto& v : *m) {
        // Calling get<std::string> on a non-string throws, so such an entry is looked up as empty
        // text instead.
        const std::string text = v.is_string() ? v.get<std::string>() : std::string();
        auto mod = parse_modifier(text);
        if (!mod)
            return std::unexpected("Unknown modifier \"" + text +
                                   "\". Use ctrl, shift, alt or meta.");
        // Repeats are dropped and the first position is kept: ctrl, shift, ctrl becomes ctrl,
        // shift.
        if (std::ranges::find(out, *mod) == out.end()) out.push_back(*mod);
    }
    return out;
}

// The first bad argument decides the error text, in the order clicks, modifiers, x, y, button. The
// action is filled in only after all of them have been read.
ArgResult<ComputerAction> read_click(const json& in) {
    ComputerAction a;
    a.kind = K::Click;
    auto clicks = read_integer_arg(in, "clicks", 1);
    if (!clicks) return std::unexpected(clicks.error());
    auto mods = read_modifiers(in);
    if (!mods) return std::unexpected(mods.error());
    auto x = read_number_arg(in, "x");
    if (!x) return std::unexpected(x.error());
    auto y = read_number_arg(in, "y");
    if (!y) return std::unexpected(y.error());
    auto button = read_button_arg(in);
    if (!button) return std::unexpected(button.error());
    // Guards the narrowing to eight bits: without it 257 would turn into 1 and pass as a single
    // click. A count such as 5 gets through here and goes on to validate_computer_action.
    if (*clicks < 0 || *clicks > 255) return std::unexpected("clicks must be 1, 2 or 3.");
    a.clicks = static_cast<std::uint8_t>(*clicks);
    a.modifiers = std::move(*mods);
    a.x = *x;
    a.y = *y;
    a.button = *button;
    return a;
}

ArgResult<ComputerAction> read_move(const json& in) {
    ComputerAction a;
    a.kind = K::Move;
    auto x = read_number_arg(in, "x");
    if (!x) return std::unexpected(x.error());
    auto y = read_number_arg(in, "y");
    if (!y) return std::unexpected(y.error());
    a.x = *x;
    a.y = *y;
    return a;
}

ArgResult<ComputerAction> read_drag(const json& in) {
    ComputerAction a;
    a.kind = K::Drag;
    const json* path = member(in, "path");
    // Only the shape is checked here. An empty array passes this reader and reaches
    // validate_computer_action with no points.
    if (!path || !path->is_array())
        return std::unexpected("path is required (a list of [x, y] points).");
    for (const auto& p : *path) {
        if (!p.is_array() || p.size() != 2)
            return std::unexpected("Each path point must be [x, y].");
        // The type test comes first because get<double> throws on a value that is not a number.
        const auto finite = [](const json& v) {
            return v.is_number() && std::isfinite(v.get<double>());
        };
        if (!finite(p[0]) || !finite(p[1]))
            return std::unexpected("Each path point must be [x, y] numbers.");
        a.path.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    auto button = read_button_arg(in);
    if (!button) return std::unexpected(button.error());
    a.button = *button;
    return a;
}

ArgResult<ComputerAction> read_scroll(const json& in) {
    ComputerAction a;
    a.kind = K::Scroll;
    auto dx = read_integer_arg(in, "dx", 0);
    if (!dx) return std::unexpected(dx.error());
    auto dy = read_integer_arg(in, "dy", 0);
    if (!dy) return std::unexpected(dy.error());
    auto x = read_number_arg(in, "x");
    if (!x) return std::unexpected(x.error());
    auto y = read_number_arg(in, "y");
    if (!y) return std::unexpected(y.error());
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Keeps the casts below from wrapping: 4294967297 would become 1. Smaller values outside the
    // range named in the message, such as 60, pass here and go on to validate_computer_action.
    if (*dx < lo || *dx > hi || *dy < lo || *dy > hi)
        return std::unexpected("dx and dy must be between -50 and 50.");
    a.dx = static_cast<std::int32_t>(*dx);
    a.dy = static_cast<std::int32_t>(*dy);
    a.x = *x;
    a.y = *y;
    return a;
}

ArgResult<ComputerAction> read_type(const json& in) {
    ComputerAction a;
    a.kind = K::Type;
    const json* text = member(in, "text");
    // The text is deliberately left untrimmed, unlike what read_text_arg returns, since blanks are
    // part of what gets typed. A single space is accepted here.
    if (!text || !text->is_string() || text->get_ref<const std::string&>().empty())
        return std::unexpected("text is required.");
    a.text = text->get<std::string>();
    return a;
}

ArgResult<ComputerAction> read_key_action(const json& in) {
    ComputerAction a;
    a.kind = K::Key;
    a.keys = read_text_arg(in, "keys");
    if (a.keys.empty()) return std::unexpected("keys is required, e.g. \"ctrl+s\".");
    const json* repeat = member(in, "repeat");
    constexpr const char* kRepeatRange = "repeat must be between 1 and 100.";
    // An absent or null repeat leaves the action's own default, which the range check at the end
    // also covers.
    if (repeat && !repeat->is_null()) {
        // Floats are refused even when whole, so 2.0 fails here although read_integer_arg would
        // take it for clicks.
        if (!repeat->is_number_integer()) return std::unexpected(kRepeatRange);
        // The JSON library stores non-negative integers it parses as unsigned. Reading those as
        // signed could make a huge value negative, so each representation is read in its own type.
        if (repeat->is_number_unsigned()) {
            const auto v = repeat->get<std::uint64_t>();
            // Checked before the cast to 32 bits: 4294967297 would otherwise become 1 and pass the
            // 1 to 100 check below.
            if (v > 0xFFFFFFFFull) return std::unexpected(kRepeatRange);
            a.repeat = static_cast<std::uint32_t>(v);
        } else {
            // Negative numbers arrive in this branch, and so do integers that C++ code put into
            // the JSON as signed values.
            const auto v = repeat->get<std::int64_t>();
            if (v < 0 || v > 0xFFFFFFFFll) return std::unexpected(kRepeatRange);
            a.repeat = static_cast<std::uint32_t>(v);
        }
    }
    if (a.repeat < 1 || a.repeat > 100) return std::unexpected(kRepeatRange);
    return a;
}

// -- definitions

json coordinate() {
    return {{"type", "number"}, {"description", "Pixels in the latest computer_screenshot image"}};
}
json button_schema() {
    return {{"type", "string"},
            {"enum", json::array({"left", "right", "middle"})},
            {"description", "Default left"}};
}
json typed(const char* type) {
    return {{"type", type}};
}

// Without a list the "required" key is left out altogether, as for the tools whose arguments are
// all optional.
json object_schema(json properties, std::optional<json> required) {
    json s = {{"type", "object"}, {"properties", std::move(properties)}};
    if (required) s["required"] = std::move(*required);
    return s;
}

json definition(const char* name, const char* description, json schema) {
    return {{"name", name}, {"description", description}, {"input_schema", std::move(schema)}};
}

// -- granting and steps

const char* approval_verb(std::string_view tool) {
    // A string_view compared with a C string compares the characters, so the name need not be the
    // same pointer as the constant.
    if (tool == kClick) return "Click";
    if (tool == kMove) return "Move the mouse";
    if (tool == kDrag) return "Drag";
    if (tool == kScroll) return "Scroll";
    if (tool == kType) return "Type";
    if (tool == kKey) return "Press";
    return "Act";
}

ToolOutput text_output(std::string text) {
    return model::tool_ok(std::move(text));
}

// Decides whether opening an app or sending input needs a yes each time. A request for access does
// not consult it and asks in every mode.
bool ask_mode(core::Core& core, const core::ToolContext& run) {
    return tools::permission_mode_for(core, run) == "ask";
}

// Listing needs neither a grant nor the operating state, so it also works before the user has
// approved anything.
ToolOutput list_apps_call(const std::string& id) {
    mark_computer_conversation(id);
    auto slots = backend();
    auto list = run_blocking([slots] { return slots->list_apps(); });
    if (!list) return tool_error(list.error());
    return text_output(app_list_json(*list));
}

ToolOutput screenshot_call(core::Core& core, const std::string& id, const json& input) {
    std::string display = read_text_arg(input, "display");
    std::optional<std::string> wanted;
    // A blank or absent display stays nullopt rather than an empty name, which leaves the choice
    // of display to the back end.
    if (!display.empty()) wanted = std::move(display);
    mark_computer_conversation(id);
    const std::filesystem::path folder = store::computer_media_dir(core.workspace, id);
    auto slots = backend();
    // The job owns copies of the id, the display and the folder, so it does not depend on this
    // function's locals while it runs on the pool thread.
    auto shot = run_blocking(
        [slots, id, wanted, folder] { return slots->take_screenshot(id, wanted, folder); });
    if (!shot) return tool_error(shot.error());
    ToolOutput out = text_output(screenshot_text(*shot));
    // The same file is given twice: as an image attached to the output and as the MEDIA line
    // inside the text.
    out.images.push_back({"image/png", unicode_path(shot->path)});
    return out;
}

ToolOutput request_access_call(core::Core& core, const core::ToolContext& run,
                               const std::string& id, const json& input) {
    std::vector<std::string> names;
    // An apps value that is not an array leaves the list empty and so gets the same error as an
    // absent one.
    if (const json* apps = member(input, "apps"); apps && apps->is_array())
        names = collect_app_names(*apps);
    const std::string reason = read_text_arg(input, "reason");
    if (names.empty()) return tool_error("apps is required (one or more app names).");
    if (reason.empty()) return tool_error("reason is required.");
    // Marked only after the arguments have been accepted, so a malformed call does not add the
    // conversation to the set.
    mark_computer_conversation(id);
    auto slots = backend();
    auto requested =
        run_blocking([slots, id, names] { return slots->validate_grant_request(id, names); });
    if (!requested) return tool_error(requested.error());
    // Taken before the question appears, because answering it may change which window is in front.
    // This is the window brought back after a yes.
    const auto front = capture_front_app();
    // A failure to bring the window back also ends the call here, so nothing is stored in that
    // case even though the user said yes.
    auto approved = ask_computer_approval(front, core, run, kRequestAccess,
                                          access_request_text(*requested, reason));
    if (!approved) return tool_error(approved.error());
    // Stored only after the approval. Kind and tier are worked out again from the executable name
    // instead of being copied from the request.
    slots->store_grants(id, grants_to_store(*requested, slots->own_exe_name(), slots->app_kind));
    // Reads the grants back from the back end, so the answer covers the conversation's earlier
    // grants too and not just the apps named in this call.
    return text_output(granted_answer(list_conversation_grants(id)));
}

ToolOutput open_app_call(const std::shared_ptr<core::Core>& core, const core::ToolContext& run,
                         const std::string& id, const json& input) {
    const std::string name = read_text_arg(input, "name");
    if (name.empty()) return tool_error("name is required.");
    mark_computer_conversation(id);
    auto slots = backend();
    // Checked before operating begins, so a request for an app without a grant neither claims the
    // computer nor bothers the user with a question.
    auto granted = run_blocking([slots, id, name] { return slots->check_app_granted(id, name); });
    if (!granted) return tool_error(granted.error());
    // Comes before the question because the approval pauses takeover detection for the operating
    // conversation. After a denial the claim is not undone here; it ends with the run's clean-up.
    if (auto begun = begin_operating_step(core, run); !begun) return tool_error(begun.error());
    if (ask_mode(*core, run)) {
        const auto front = capture_front_app();
        auto approved = ask_computer_approval(front, *core, run, kOpenApp,
                                              "Open or bring to the front: " + name);
        if (!approved) return tool_error(approved.error());
    }
    auto opened = run_blocking(
        [slots, id, name, cancel = run.cancel] { return slots->open_app(id, name, cancel); });
    if (!opened) return tool_error(opened.error());
    return text_output(open_app_answer(*opened));
}

ToolOutput input_call(const std::shared_ptr<core::Core>& core, const core::ToolContext& run,
                      const std::string& id, const std::string& tool, const json& input) {
    // Parsed and validated first, so a bad argument is answered without claiming the computer or
    // asking the user.
    auto action = read_action(tool, input);
    if (!action) return tool_error(action.error());
    mark_computer_conversation(id);
    if (auto begun = begin_operating_step(core, run); !begun) return tool_error(begun.error());
    auto slots = backend();
    if (ask_mode(*core, run)) {
        // The result supplies the window in front, which serves twice: its name goes into the
        // question and the window itself is brought back after a yes.
        auto plan = run_blocking(
            [slots, id, a = *action] { return slots->execute_computer_action(id, a); });
        if (!plan) return tool_error(plan.error());
        // A click while Calculator is in front reads "Click in Calculator: " followed by the
        // summary of the call's arguments.
        const std::string text = std::string(approval_verb(tool)) + " in " + plan->front.name +
                                 ": " + native::tool_call_summary(tool, input);
        auto approved = ask_computer_approval(plan->front, *core, run, tool, text);
        if (!approved) return tool_error(approved.error());
    }
    // The answer is worded from the requested action, not from anything the back end reports, and
    // is returned only if the step succeeds.
    std::string answer = action_answer(*action);
    auto done =
        run_blocking([slots, id, a = *action] { return slots->computer_operate_step(id, a); });
    if (!done) return tool_error(done.error());
    return text_output(std::move(answer));
}

}  // namespace

// -- readers

ArgResult<std::int64_t> read_integer_arg(const json& input, std::string_view key,
                                         std::int64_t fallback) {
    const json* v = member(input, key);
    // Only an absent or null value takes the fallback. A value of the wrong type, such as the
    // string "2", is an error instead of silently becoming the default.
    if (!v || v->is_null()) return fallback;
    // Must come before the general integer test, which is also true for unsigned values. Anything
    // above the int64 maximum is clamped to it instead of wrapping to a negative number.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > 9223372036854775807ull ? std::numeric_limits<std::int64_t>::max()
                                          : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Models sometimes write whole numbers as floats: 2.0 is read as 2, while 2.5 falls
        // through to the error. Infinity equals its own truncation, hence the separate finite
        // test. A huge value such as 1e30 is clamped and left to the caller's range check.
        if (std::isfinite(d) && std::trunc(d) == d) return saturate(d);
    }
    return std::unexpected(std::string(key) + " must be an integer.");
}

// There is no fallback: absent, null and non-number values all give the same "required" error, and
// a numeric string such as "12" is refused too.
ArgResult<double> read_number_arg(const json& input, std::string_view key) {
    const json* v = member(input, key);
    if (v && v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d)) return d;
    }
    return std::unexpected(std::string(key) + " is required (a number).");
}

// An absent, non-string or blank button means left, while an unknown word is an error. Case and
// outer blanks are ignored, so " Right " is the right button, and the error quotes the trimmed,
// lower-case form.
ArgResult<MouseButton> read_button_arg(const json& input) {
    const json* v = member(input, "button");
    if (!v || !v->is_string()) return MouseButton::Left;
    const std::string b = util::ascii_lower(util::trim(v->get_ref<const std::string&>()));
    if (b.empty() || b == "left") return MouseButton::Left;
    if (b == "right") return MouseButton::Right;
    if (b == "middle") return MouseButton::Middle;
    return std::unexpected("Unknown button \"" + b + "\". Use left, right or middle.");
}

// Absent, non-string and blank values all come back as an empty string, so callers detect a
// missing argument with one empty() test.
std::string read_text_arg(const json& input, std::string_view key) {
    const json* v = member(input, key);
    if (!v || !v->is_string()) return {};
    return std::string(util::trim(v->get_ref<const std::string&>()));
}

ArgResult<ComputerAction> read_action(std::string_view tool, const json& input) {
    // Starts out as the error, so a name that matches no branch below returns it unchanged.
    ArgResult<ComputerAction> a = std::unexpected("Unknown tool " + std::string(tool));
    if (tool == kClick)
        a = read_click(input);
    else if (tool == kMove)
        a = read_move(input);
    else if (tool == kDrag)
        a = read_drag(input);
    else if (tool == kScroll)
        a = read_scroll(input);
    else if (tool == kType)
        a = read_type(input);
    else if (tool == kKey)
        a = read_key_action(input);
    if (!a) return a;
    // The readers settle types and make the narrowing casts; the finished action is then validated
    // as a whole, and a failure is turned into the plain text that tool errors carry.
    if (auto ok = validate_computer_action(*a); !ok) return std::unexpected(ok.error().text());
    return a;
}

// -- answers

std::string format_number(double value) {
    // Without a precision, to_chars writes the shortest digits that read back as the same double:
    // 12.0 gives "12" and 0.5 gives "0.5". Fixed notation can need over 300 characters for very
    // large or very small values, hence the buffer size.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(value);
    return std::string(buf, end);
}

std::string action_answer(const ComputerAction& a) {
    switch (a.kind) {
        case K::Click:
            // The coordinates are echoed as the model gave them, in pixels of the screenshot, not
            // as positions on the desktop.
            return "Clicked " + std::to_string(a.clicks) + "x at (" + format_number(a.x) + ", " +
                   format_number(a.y) + "). Take a screenshot to check the result.";
        case K::Move:
            return "Moved the mouse to (" + format_number(a.x) + ", " + format_number(a.y) + ").";
        case K::Drag:
            return "Dragged through " + std::to_string(a.path.size()) +
                   " points. Take a screenshot to check the result.";
        case K::Scroll:
            return "Scrolled (" + std::to_string(a.dx) + ", " + std::to_string(a.dy) + ") at (" +
                   format_number(a.x) + ", " + format_number(a.y) +
                   "). Take a screenshot before using coordinates again.";
        case K::Type: {
            // Characters are counted on the repaired UTF-8 text and not as bytes, so an accented
            // letter does not count twice.
            const std::size_t n = util::utf8_count(util::utf8_lossy(a.text));
            return "Typed " + std::to_string(n) + " characters.";
        }
        case K::Key:
            // The count appears only from two up: "Pressed ctrl+s." for one press, "Pressed ctrl+s
            // 3 times." for three.
            return "Pressed " + a.keys +
                   (a.repeat >= 2 ? " " + std::to_string(a.repeat) + " times" : std::string()) +
                   ".";
    }
    // Reached only if the kind holds a value outside the enumerators handled above.
    return {};
}

// The first size is that of the image, which is what coordinates refer to; the sizes in the
// displays list belong to the displays and may differ. One entry reads, for example, "HDMI-1
// (primary) 1920x1080 at (0, 0) scale 1". The displayId line gives the value to pass as display in
// a later call.
std::string screenshot_text(const Screenshot& shot) {
    std::string displays;
    for (const auto& d : shot.displays) {
        if (!displays.empty()) displays += "; ";
        displays += d.name + (d.primary ? " (primary)" : "") + " " + std::to_string(d.width) + "x" +
                    std::to_string(d.height) + " at (" + std::to_string(d.left) + ", " +
                    std::to_string(d.top) + ") scale " + format_number(d.scale);
    }
    const std::string w = std::to_string(shot.width);
    const std::string h = std::to_string(shot.height);
    return "Screenshot of display " + shot.display_name + " (" + w + "x" + h +
           " pixels). Coordinates for the other computer tools are pixels in this image.\nwidth: " +
           w + "\nheight: " + h + "\ndisplayId: " + shot.display_name + "\ndisplays: " + displays +
           "\nMEDIA: " + unicode_path(shot.path);
}

std::string app_list_json(const AppList& list) {
    // The ordered JSON type keeps keys in insertion order; the plain one would sort them by name.
    ojson apps = ojson::array();
    for (const auto& a : list.apps) {
        ojson o;
        o["pid"] = a.pid;
        o["id"] = a.exe;
        o["name"] = a.name;
        o["title"] = a.title;
        o["kind"] = app_kind_name(a.kind);
        o["tier"] = tier_name(a.tier);
        apps.push_back(std::move(o));
    }
    ojson out;
    out["apps"] = std::move(apps);
    if (list.frontmost) {
        ojson f;
        f["pid"] = list.frontmost->pid;
        f["id"] = list.frontmost->exe;
        f["name"] = list.frontmost->name;
        out["frontmost"] = std::move(f);
    } else {
        // Written as an explicit null, so the key is present even when no app is in front.
        out["frontmost"] = nullptr;
    }
    // Window titles come from other programs and may hold invalid UTF-8. The default handler
    // throws on that, while replace puts in the Unicode replacement character and keeps the list
    // usable.
    return out.dump(2, ' ', false, ojson::error_handler_t::replace);
}

// The approval question, the list of grants and the open-app answer all take their wording from
// here, so a tier reads the same to the user and to the model.
std::string tier_description(GrantTier tier) {
    switch (tier) {
        case GrantTier::Read:
            return "screenshots only";
        case GrantTier::Click:
            return "left clicks, mouse moves and scrolling only";
        case GrantTier::Full:
            return "full control";
    }
    return "full control";
}

std::string access_request_text(const std::vector<AppGrant>& grants, std::string_view reason) {
    std::string apps;
    // Each app by its display name, the file that opening it would run where that file is
    // not what the name says, and the whole command where it is more than that file alone
    // (arguments, or a wrapper such as env or a shell script): the user grants what they
    // read here.
    for (const auto& g : grants) {
        if (!apps.empty()) apps += ", ";
        apps += g.name + " (" + tier_description(g.tier);
        // For the name Files and the program /usr/bin/nautilus the text adds ", runs
        // /usr/bin/nautilus". For Firefox and /usr/bin/firefox it adds nothing, because the file
        // name matches once ASCII case is ignored.
        if (g.program &&
            !util::iequals_ascii(std::filesystem::path(*g.program).filename().string(), g.name))
            apps += ", runs " + *g.program;
        // A launch command without arguments adds nothing here. Otherwise the launcher is put in
        // front of its arguments so that the user sees the whole command line.
        if (g.launch && !g.arguments.empty()) {
            std::vector<std::string> command = {*g.launch};
            command.insert(command.end(), g.arguments.begin(), g.arguments.end());
            apps += ", started as " + command_text(command);
        }
        apps += ")";
    }
    return "Let the agent control these apps in this conversation: " + apps +
           ". Reason: " + std::string(util::trim(reason));
}

std::string granted_answer(const std::vector<AppGrant>& grants) {
    std::string lines;
    for (const auto& g : grants) {
        if (!lines.empty()) lines += "\n";
        // Shows the executable beside the display name because grants are kept by executable, and
        // two apps may share a display name.
        lines += "- " + g.name + " (" + g.exe + "): " + tier_description(g.tier);
    }
    return "Granted for this conversation:\n" + lines + "\nTake a screenshot before clicking.";
}

std::string open_app_answer(const AppGrant& grant) {
    return grant.name + " is in front (" + tier_description(grant.tier) +
           "). Take a new screenshot before using coordinates.";
}

std::vector<AppGrant> grants_to_store(const std::vector<AppGrant>& requested,
                                      std::string_view own_exe,
                                      const std::function<AppKind(const std::string&)>& kind_of) {
    std::vector<AppGrant> out;
    for (const auto& g : requested) {
        // The program itself and on-screen keyboards are left out silently, even if the user
        // approved them. If nothing else was requested, the result is empty.
        if (util::iequals_ascii(g.exe, own_exe) || is_on_screen_keyboard(g.exe)) continue;
        AppGrant next = g;
        // Lower case is the form the conversation's grants are keyed by. It is set before the kind
        // lookup and the duplicate search, which both use it.
        next.exe = util::ascii_lower(g.exe);
        next.kind = kind_of(next.exe);
        // Replaces whatever tier the request carried with the default for the kind just looked up.
        next.tier = default_tier(next.kind);
        // Two requests for one executable become a single grant: the later one's data wins but
        // keeps the earlier one's place. Excel followed by excel therefore gives one entry.
        auto same = std::ranges::find(out, next.exe, &AppGrant::exe);
        if (same != out.end())
            *same = std::move(next);
        else
            out.push_back(std::move(next));
    }
    return out;
}

// -- definitions

std::vector<store::JsonValue> computer_tool_definitions() {
    // The limits in these schemas tell the model what to send; nothing in this function enforces
    // them. The readers check argument types themselves, so a change to a name, type or default
    // here needs the matching change there.
    const json defs[] = {
        definition(
            kRequestAccess,
            "Ask the user to let you control desktop apps in this conversation. Call it before "
            "any click, typing or key press, after computer_screenshot or computer_list_apps "
            "shows which apps you need. Browsers are read only (screenshots): for web pages use "
            "the Quorvane browser tools (browser_*). Terminals and IDEs allow only plain left "
            "clicks, mouse moves and scrolling: run commands with the shell tool. Access lasts "
            "for this conversation.",
            object_schema(
                {{"apps",
                  {{"type", "array"},
                   {"items", typed("string")},
                   {"minItems", 1},
                   {"description", "App names, e.g. \"Notepad\", \"Excel\""}}},
                 {"reason",
                  {{"type", "string"},
                   {"description", "What you will do in these apps (shown to the user)"}}}},
                json::array({"apps", "reason"}))),
        definition(kListApps,
                   "List running apps and their windows with each app's access tier (read, "
                   "click, full), and the app in front.",
                   object_schema(json::object(), std::nullopt)),
        definition(kOpenApp,
                   "Open a granted app or bring it to the front. Take a new screenshot afterwards "
                   "before using coordinates.",
                   object_schema({{"name", typed("string")}}, json::array({"name"}))),
        definition(
            kScreenshot,
            "Take a screenshot of a display (default: the primary display). Always start with "
            "this, and take a new one after anything changes: every coordinate you pass to the "
            "other computer_* tools is a pixel in the most recent screenshot. Works without app "
            "access. If the user moves the mouse or types while you control the computer, you "
            "are stopped (USER_INTERRUPTED): do not retry, wait for the user.",
            object_schema(
                {{"display",
                  {{"type", "string"}, {"description", "displayId from an earlier screenshot"}}}},
                std::nullopt)),
        definition(
            kClick,
            "Click at (x, y) in the latest screenshot. The app in front and the app under "
            "the point must be granted. clicks 2 is a double click.",
            object_schema(
                {{"x", coordinate()},
                 {"y", coordinate()},
                 {"button", button_schema()},
                 {"clicks",
                  {{"type", "integer"},
                   {"minimum", 1},
                   {"maximum", 3},
                   {"description", "Default 1"}}},
                 {"modifiers",
                  {{"type", "array"},
                   {"items",
                    {{"type", "string"}, {"enum", json::array({"ctrl", "shift", "alt", "meta"})}}},
                   {"description", "Keys held while clicking (meta = Windows key / Command)"}}}},
                json::array({"x", "y"}))),
        definition(
            kMove,
            "Move the mouse to (x, y) in the latest screenshot, for example to show a "
            "tooltip or a hover menu.",
            object_schema({{"x", coordinate()}, {"y", coordinate()}}, json::array({"x", "y"}))),
        definition(kDrag,
                   "Press a mouse button at the first point, move through every point and "
                   "release at the last. Points are [x, y] pixels in the latest screenshot.",
                   object_schema({{"path",
                                   {{"type", "array"},
                                    {"minItems", 2},
                                    {"maxItems", 500},
                                    {"items",
                                     {{"type", "array"},
                                      {"items", typed("number")},
                                      {"minItems", 2},
                                      {"maxItems", 2}}}}},
                                  {"button", button_schema()}},
                                 json::array({"path"}))),
        definition(kScroll,
                   "Scroll at (x, y) in the latest screenshot by wheel steps. dy > 0 scrolls "
                   "down, dx > 0 scrolls right.",
                   object_schema({{"x", coordinate()},
                                  {"y", coordinate()},
                                  {"dx", {{"type", "integer"}, {"minimum", -50}, {"maximum", 50}}},
                                  {"dy", {{"type", "integer"}, {"minimum", -50}, {"maximum", 50}}}},
                                 json::array({"x", "y"}))),
        definition(
            kType,
            "Type text into the focused field of the app in front (\\n is Enter). Click "
            "the field first. Password fields are always refused: ask the user to type "
            "passwords.",
            object_schema({{"text", {{"type", "string"}, {"minLength", 1}, {"maxLength", 2000}}}},
                          json::array({"text"}))),
        definition(kKey,
                   "Press a key or shortcut in the app in front, e.g. \"enter\", \"ctrl+s\", "
                   "\"alt+tab\", \"shift+f10\".",
                   object_schema({{"keys", typed("string")},
                                  {"repeat",
                                   {{"type", "integer"},
                                    {"minimum", 1},
                                    {"maximum", 100},
                                    {"description", "Default 1"}}}},
                                 json::array({"keys"}))),
    };
    std::vector<store::JsonValue> out;
    for (const auto& d : defs) out.emplace_back(d);
    return out;
}

// -- dispatcher

ToolOutput run_computer_tool(const std::shared_ptr<core::Core>& core, const core::ToolContext& run,
                             const std::string& name, const json& input) {
    // Compares text, since one side is a std::string. Past this check the name is one of the ten,
    // which the final fallthrough to input_call relies on.
    if (std::ranges::find(kToolNames, name) == kToolNames.end())
        return tool_error("Unknown tool " + name);
    // Must come before the handlers, two of which receive the core by dereferencing this pointer.
    if (!core) return tool_error(kNotAvailable);
    const std::string id = run.session_id;
    // run_blocking already turns exceptions from its jobs into error text. This catch covers what
    // is thrown outside them, for example while asking for approval or building an answer.
    try {
        if (name == kListApps) return list_apps_call(id);
        if (name == kScreenshot) return screenshot_call(*core, id, input);
        if (name == kRequestAccess) return request_access_call(*core, run, id, input);
        if (name == kOpenApp) return open_app_call(core, run, id, input);
        // The six names left are click, move, drag, scroll, type and key, which share one path and
        // differ only in how read_action reads them.
        return input_call(core, run, id, name, input);
    } catch (const std::exception& e) {
        return tool_error(std::string(kStoppedUnexpectedly) + e.what());
    }
}

// Repeated or concurrent calls install once, and later callers wait until the first has finished.
// If the installation throws, call_once leaves the flag unset and the next call tries again from
// the start.
void install_computer_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Installed before any tool is registered, so that no tool body can be called while there
        // is no back end to serve it.
        install_x11_backend();
        for (const char* name : kToolNames)
            tools::register_tool_body(
                name, [n = std::string(name)](const json& args, const tools::CallContext& c) {
                    // The name is held as the lambda's own string, and the core and the run come
                    // from each call's context, so one registration serves all conversations.
                    return run_computer_tool(c.core, c.run, n, args);
                });
        tools::ToolProviders p;
        p.computer_definitions = [] { return computer_tool_definitions(); };
        tools::set_tool_providers(std::move(p));
        // Ties operating to the session's clean-up: a conversation that used a tool gives up the
        // computer there, including after a denial or an error partway through a call.
        run::register_session_cleanup(
            [](const std::string& id) { release_computer_conversation(id); });
    });
}

}  // namespace vantrel::computer

/*
 * Reads the JSON arguments of browser tool calls and works out whether a call acts on the page,
 * uploads files or touches the user's tabs, which sentence describes it, and how long it may take.
 * The yes/no checks and the time budget also look into the steps of a run_steps call or of a
 * recipe. The descriptions build on each other, from locator to target to the whole action. No
 * state is kept between calls, and a missing or wrongly typed value generally falls back to a
 * default instead of failing the call.
 */
#include "browser/bridge_approvals.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/utf8.hpp"

namespace vantrel::browser {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Tools missing from this list, such as navigate or expect, don't count as acting, so a new tool
// that clicks or types has to be added here.
constexpr std::string_view kActing[] = {"click",      "fill",         "press",       "upload_files",
                                        "hover",      "drag",         "mouse_click", "mouse_move",
                                        "mouse_drag", "mouse_scroll", "type_text"};

// The result points into v and is valid only while v lives unchanged. A key that holds JSON null
// still gives a pointer, which is why callers test the type as well.
const json* member(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::string str(const json& v, const char* key) {
    const json* m = member(v, key);
    return m && m->is_string() ? m->get<std::string>() : "";
}

bool is_string(const json* v) {
    return v && v->is_string();
}

// Negative numbers, fractions and text all give nullopt. The second test is needed because the
// JSON library stores a value built from a signed integer as signed even when it isn't negative.
std::optional<std::uint64_t> non_negative(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::string cut(std::string_view s, std::size_t n) {
    return std::string(util::utf8_cut_chars(s, n));
}

// The "tool" texts of the step objects of an array (others skipped).
std::vector<std::string> step_tools(const json* steps) {
    std::vector<std::string> out;
    if (!steps || !steps->is_array()) return out;
    for (const auto& s : *steps)
        if (const json* t = member(s, "tool"); is_string(t)) out.push_back(t->get<std::string>());
    return out;
}

// An empty list gives false, so a call without usable steps passes none of the checks built on
// this.
bool any_of(const std::vector<std::string>& tools, bool (*test)(std::string_view)) {
    return std::any_of(tools.begin(), tools.end(), [&](const std::string& t) { return test(t); });
}

// The short form used inside a recipe's description. Missing arguments become an empty object, so
// the lookups below give empty text.
std::string step_summary(const json& step) {
    const json* tool = member(step, "tool");
    if (!is_string(tool)) return "?";
    const json* a = member(step, "args");
    const json args = a && a->is_object() ? *a : json::object();
    const std::string t = tool->get<std::string>();
    if (t == "fill")
        return "type \"" + cut(str(args, "text"), 60) + "\" into " + describe_target(args);
    if (t == "click") return "click " + describe_target(args);
    if (t == "press") return "press " + str(args, "key");
    if (t == "navigate") return "open " + cut(str(args, "url"), 60);
    // Other tools show their own name, so "mouse_click" reads "mouse click".
    std::string words = t;
    std::replace(words.begin(), words.end(), '_', ' ');
    return words;
}

// The limit of 60 s applies to the requested value, not to the fallback: 90000 becomes 60000, and
// 0 stays 0. Taking the minimum while the value is still unsigned keeps a huge number from
// overflowing the signed milliseconds.
milliseconds capped(std::optional<std::uint64_t> t, milliseconds fallback) {
    if (!t) return fallback;
    return milliseconds(std::min<std::uint64_t>(*t, 60000));
}

}  // namespace

bool is_acting_tool(std::string_view tool) {
    return std::find(std::begin(kActing), std::end(kActing), tool) != std::end(kActing);
}

// When a recipe is given, its steps alone decide, and tool and args are not looked at.
bool call_is_acting(std::string_view tool, const json& args, const json* recipe) {
    if (recipe) return any_of(step_tools(member(*recipe, "steps")), is_acting_tool);
    if (is_acting_tool(tool)) return true;
    return tool == "run_steps" && any_of(step_tools(member(args, "steps")), is_acting_tool);
}

bool call_uploads(std::string_view tool, const json& args, const json* recipe) {
    auto upload = [](std::string_view t) { return t == "upload_files"; };
    if (recipe) return any_of(step_tools(member(*recipe, "steps")), upload);
    if (tool == "upload_files") return true;
    return tool == "run_steps" && any_of(step_tools(member(args, "steps")), upload);
}

// These two tools are not in kActing, so call_is_acting doesn't report them and callers have to
// ask here separately.
bool call_confirms_tabs(std::string_view tool, const json& args) {
    auto tab = [](std::string_view t) { return t == "adopt_tab" || t == "close_user_tabs"; };
    if (tab(tool)) return true;
    return tool == "run_steps" && any_of(step_tools(member(args, "steps")), tab);
}

// The pointers refer to elements of the array, which must outlive them. Entries that aren't
// objects are skipped, so the result can be shorter than the array.
std::vector<const json*> object_items(const json& array) {
    std::vector<const json*> out;
    if (!array.is_array()) return out;
    for (const auto& v : array)
        if (v.is_object()) out.push_back(&v);
    return out;
}

// Joins the parts that are present in a fixed order: testId "save", role "button", name "OK" and
// nth 0 give: testid=save button "OK" nth=0.
std::string describe_locator(const json& loc) {
    std::vector<std::string> parts;
    const json* test_id = member(loc, "testId");
    const json* id = member(loc, "id");
    const json* role = member(loc, "role");
    const json* name = member(loc, "name");
    if (is_string(test_id)) parts.push_back("testid=" + test_id->get<std::string>());
    if (is_string(id)) parts.push_back("#" + id->get<std::string>());
    if (is_string(role) && is_string(name))
        parts.push_back(role->get<std::string>() + " \"" + name->get<std::string>() + "\"");
    else if (is_string(name))
        parts.push_back("\"" + name->get<std::string>() + "\"");
    else if (is_string(role))
        parts.push_back(role->get<std::string>());
    for (const char* key : {"label", "text", "css"})
        if (const json* v = member(loc, key); is_string(v))
            parts.push_back(std::string(key) + "=\"" + v->get<std::string>() + "\"");
    if (auto nth = non_negative(member(loc, "nth"))) parts.push_back("nth=" + std::to_string(*nth));
    std::string joined;
    for (const auto& p : parts) {
        if (!joined.empty()) joined += ' ';
        joined += p;
    }
    // Cut before the enclosing locator is added, so a long inner part can't push out the " in
    // (...)" text. The limit of 120 therefore holds for each nesting level, not for the whole.
    std::string out = cut(joined, 120);
    if (const json* within = member(loc, "within"); within && within->is_object())
        out += " in (" + describe_locator(*within) + ")";
    return out;
}

// A target is either plain text, shown as it is, or a locator object; any other type gives empty
// text.
std::string describe_target_value(const json* value) {
    if (!value) return "";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_object()) return describe_locator(*value);
    return "";
}

// A text "ref" wins over "target" when both are given.
std::string describe_target(const json& args) {
    if (const json* ref = member(args, "ref"); is_string(ref)) return ref->get<std::string>();
    return describe_target_value(member(args, "target"));
}

// Numbers appear as JSON writes them and a missing one as "?", for example "(10, ?)".
std::string describe_point(const json& args) {
    auto coord = [&](const char* key) -> std::string {
        const json* v = member(args, key);
        return v && v->is_number() ? v->dump() : "?";
    };
    return "(" + coord("x") + ", " + coord("y") + ")";
}

// Only the integer 2 counts as a double click, and any button other than right or middle reads as
// a plain click. Button "right" with clickCount 2 gives "Double-right-click".
std::string click_kind(const json& args) {
    const json* count = member(args, "clickCount");
    const bool twice = count && count->is_number_integer() && count->get<std::int64_t>() == 2;
    const std::string button = str(args, "button");
    if (button == "right") return twice ? "Double-right-click" : "Right-click";
    if (button == "middle") return twice ? "Double-middle-click" : "Middle-click";
    return twice ? "Double-click" : "Click";
}

std::string with_step_label(const json& args, std::string text) {
    const std::string label = str(args, "label");
    if (!label.empty()) text += " (" + label + ")";
    return text;
}

// A fill with ref "e5", text "Hi" and submit true starts: Type "Hi" into element e5 and submit.
// The suffix and the step's label follow.
std::string describe_browser_action(std::string_view tool, const json& args) {
    const std::string suffix = " in Quorvane Browser";
    std::string text;
    if (tool == "click") {
        text = click_kind(args) + " element " + describe_target(args) + suffix;
    } else if (tool == "hover") {
        text = "Move the mouse over element " + describe_target(args) + suffix;
    } else if (tool == "fill") {
        // Only a real boolean true adds " and submit"; the text "true" does not.
        const json* submit = member(args, "submit");
        const bool submits = submit && submit->is_boolean() && submit->get<bool>();
        text = "Type \"" + cut(str(args, "text"), 80) + "\" into element " + describe_target(args) +
               (submits ? " and submit" : "") + suffix;
    } else if (tool == "type_text") {
        text = "Type \"" + cut(str(args, "text"), 80) + "\" into the focused field" + suffix;
    } else if (tool == "press") {
        text = "Press " + str(args, "key") + suffix;
    } else if (tool == "drag") {
        text = "Drag element " + describe_target_value(member(args, "from")) + " to " +
               describe_target_value(member(args, "to")) + suffix;
    } else if (tool == "upload_files") {
        std::string paths;
        if (const json* list = member(args, "paths"); list && list->is_array())
            for (const auto& p : *list) {
                if (!p.is_string()) continue;
                if (!paths.empty()) paths += ", ";
                paths += p.get<std::string>();
            }
        text = "Upload " + paths + suffix;
    } else if (tool == "mouse_click") {
        text = click_kind(args) + " at " + describe_point(args) + suffix;
    } else if (tool == "mouse_move") {
        text = "Move the mouse to " + describe_point(args) + suffix;
    } else if (tool == "mouse_scroll") {
        text = "Scroll the mouse wheel at " + describe_point(args) + suffix;
    } else if (tool == "mouse_drag") {
        const json* path = member(args, "path");
        // Only object entries count as points. With a single point the range names it as both
        // start and end; with none the range is left out.
        auto points = path ? object_items(*path) : std::vector<const json*>{};
        std::string range;
        if (!points.empty())
            range = " from " + describe_point(*points.front()) + " to " +
                    describe_point(*points.back());
        text = "Drag the mouse along " + std::to_string(points.size()) + " points" + range + suffix;
    } else {
        // Every tool without a branch above lands here and is worded as a run of steps, with 0
        // when there is no steps array. This branch returns directly, so no label is added.
        const json* steps = member(args, "steps");
        const std::size_t n = steps && steps->is_array() ? steps->size() : 0;
        return "Run " + std::to_string(n) +
               " steps in Quorvane Browser (clicks, drags, typing or uploads)";
    }
    return with_step_label(args, std::move(text));
}

std::string describe_recipe_run(const json& recipe, const json* params) {
    const json* name = member(recipe, "name");
    const std::string shown = is_string(name) ? name->get<std::string>() : "recipe";
    std::string version;
    if (auto v = non_negative(member(recipe, "version"))) version = " v" + std::to_string(*v);
    std::string origins;
    if (const json* list = member(recipe, "origins"); list && list->is_array())
        for (const auto& o : *list) {
            if (!o.is_string()) continue;
            if (!origins.empty()) origins += ", ";
            origins += o.get<std::string>();
        }
    if (origins.empty()) origins = "no site";
    std::string with;
    // By default dump throws on invalid UTF-8; the replace handler puts a substitute character
    // there instead, so odd parameters can't stop the question from being built.
    if (params && params->is_object() && !params->empty())
        with = " with " + cut(params->dump(-1, ' ', false, json::error_handler_t::replace), 200);
    const json* steps = member(recipe, "steps");
    const std::size_t count = steps && steps->is_array() ? steps->size() : 0;
    std::string summaries;
    // At most eight steps are spelled out. A recipe of 11 ends with "; and 3 more", while the
    // total before the bracket still says 11.
    for (std::size_t i = 0; i < count && i < 8; ++i) {
        if (i) summaries += "; ";
        summaries += step_summary((*steps)[i]);
    }
    if (count > 8) summaries += "; and " + std::to_string(count - 8) + " more";
    return "Run recipe \"" + shown + "\"" + version + " in Quorvane Browser on " + origins + with +
           ": " + std::to_string(count) + " steps (" + summaries + ")";
}

// Without a recipe the summary stands alone, and a failedStep in the details is ignored.
std::string approval_title(const json& details, const json* recipe) {
    const json* s = member(details, "summary");
    const std::string summary = is_string(s) ? s->get<std::string>() : "Allow this browser action?";
    if (!recipe) return summary;
    const json* name = member(*recipe, "name");
    const std::string shown = is_string(name) ? name->get<std::string>() : "recipe";
    std::string step;
    // The index counts from 0 and the title from 1, so index 2 reads "step 3".
    if (const json* failed = member(details, "failedStep"))
        if (auto index = non_negative(member(*failed, "index")))
            step = " step " + std::to_string(*index + 1);
    return "Recipe \"" + shown + "\"" + step + ": " + summary;
}

// Gives only the time a step may spend waiting, without the base time that bridge_call_timeout
// adds.
milliseconds bridge_step_timeout(std::string_view tool, const json* args) {
    const json empty = json::object();
    const json& a = args ? *args : empty;
    const auto t = non_negative(member(a, "timeoutMs"));
    if (tool == "drag") {
        // Each end given as a locator object has its own wait: two of them with timeoutMs 8000
        // make 16 s, while two plain text refs make 0.
        int n = 0;
        for (const char* key : {"from", "to"})
            if (const json* v = member(a, key); v && v->is_object()) ++n;
        return n * capped(t, milliseconds(5000));
    }
    if (tool == "expect") return capped(t, milliseconds(0));
    if (tool == "wait_for") return capped(t, milliseconds(10000));
    // Only a locator object adds waiting time; a target given as text falls through to 0.
    if (const json* target = member(a, "target"); target && target->is_object())
        return capped(t, milliseconds(5000));
    return milliseconds(0);
}

// The tool names run_steps and wait_for_control are tested before the recipe, so they decide the
// budget even when a recipe is passed.
milliseconds bridge_call_timeout(std::string_view tool, const json& args, const json* recipe) {
    using namespace std::chrono_literals;
    auto step_budget = [](const json& step) {
        const json* tool = member(step, "tool");
        const json* a = member(step, "args");
        return bridge_step_timeout(is_string(tool) ? tool->get_ref<const std::string&>() : "",
                                   a && a->is_object() ? a : nullptr);
    };
    if (tool == "run_steps") {
        // The steps' waits come on top of a fixed 300 s: two clicks on locator objects without a
        // timeoutMs make 310 s.
        milliseconds total = 300s;
        if (const json* steps = member(args, "steps"); steps && steps->is_array())
            for (const auto& s : *steps) total += step_budget(s);
        return total;
    }
    if (tool == "wait_for_control") {
        milliseconds t = 300000ms;
        // The requested wait is held between 1 s and 10 minutes before the extra 30 s: 200 gives
        // 31 s, and no value gives 330 s.
        if (auto v = non_negative(member(args, "timeoutMs")))
            t = milliseconds(std::clamp<std::uint64_t>(*v, 1000, 600000));
        return t + 30s;
    }
    if (recipe) {
        milliseconds sum = 0ms;
        if (const json* steps = member(*recipe, "steps"); steps && steps->is_array())
            for (const auto& s : *steps) {
                const json* a = member(s, "args");
                // A timeoutMs given as text can't be read as a number here, so the step is counted
                // with 60 s, the most a single requested wait can reach.
                const bool text_limit = a && a->is_object() && is_string(member(*a, "timeoutMs"));
                sum += text_limit ? milliseconds(60000) : step_budget(s);
                // Each step also gets 5 s of its own, or 25 s for navigate. A navigate followed by
                // a click on a locator makes 25 + (5 + 5) = 35 s, and 335 s with the fixed part
                // below.
                sum += str(s, "tool") == "navigate" ? 25s : 5s;
            }
        const milliseconds total = sum + 300s;
        // However many steps a recipe has, its budget ends at one hour.
        return total > 3600s ? milliseconds(3600s) : total;
    }
    if (tool == "adopt_tab" || tool == "close_user_tabs") return 630s;
    return 120s;
}

}  // namespace vantrel::browser

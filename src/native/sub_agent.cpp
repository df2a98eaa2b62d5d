/*
 * Runs a delegated task as its own model conversation and returns the last text it wrote as the
 * tool result. run_delegate_task checks the arguments, builds the prompt and brackets the run with
 * start and end events; run_sub_agent alternates model requests and tool rounds until a reply asks
 * for no more. The message history is local to that loop, while the backend, system prompt, tools
 * and usage tally come from the shared turn.
 */
#include "native/sub_agent.hpp"

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "native/model_retry.hpp"
#include "native/tool_round.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::native {
namespace {

// A missing key, a wrong type or an input that is not an object all read as an empty string, so
// the caller needs just one blank test.
std::string string_arg(const nlohmann::json& input, const char* key) {
    if (!input.is_object()) return {};
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool is_blank(std::string_view s) {
    return util::trim(s).empty();
}

// Words split at white space, joined by single blanks.
std::string collapse_words(std::string_view text) {
    std::string out;
    std::string word;
    std::size_t i = 0;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    while (i < text.size()) {
        std::size_t start = i;
        // utf8_next moves i past the character, so the slice from start to i copies its bytes
        // unchanged.
        char32_t cp = util::utf8_next(text, i);
        if (util::is_white_space(cp))
            flush();
        else
            word.append(text.substr(start, i - start));
    }
    flush();
    return out;
}

}  // namespace

store::JsonValue delegate_task_definition() {
    nlohmann::json def;
    def["name"] = "delegate_task";
    def["description"] =
        "Hand a self-contained task to a sub-agent that works in its own fresh context with the "
        "same tools, and get back only its final report. Use it for research or exploration "
        "that would otherwise fill this conversation with file contents and search results (for "
        "example: find where something is implemented and explain how it works), or to run "
        "several independent investigations at once by calling it more than once in the same "
        "reply. The sub-agent cannot see this conversation, so put every detail it needs in "
        "task and context. It cannot ask questions, save memories or skills, send messages or "
        "change schedules. Do not use it for small jobs you can finish in one or two tool calls.";
    def["input_schema"] = {
        {"type", "object"},
        {"properties",
         {{"task",
           {{"type", "string"},
            {"description",
             "What to do and what to report back, written as complete instructions."}}},
          {"context",
           {{"type", "string"},
            {"description",
             "Facts from this conversation the sub-agent needs: paths, constraints, what was "
             "already tried."}}}}},
        {"required", {"task"}}};
    return def;
}

std::string sub_agent_prompt(std::string_view task, std::string_view context) {
    std::string prompt(kSubAgentOpening);
    prompt += util::trim(task);
    auto ctx = util::trim(context);
    if (!ctx.empty()) {
        prompt += kSubAgentContextHeading;
        prompt += ctx;
    }
    return prompt;
}

model::ToolOutput run_delegate_task(const std::shared_ptr<core::Core>& core,
                                    const core::ToolContext& ctx, const model::ToolCall& call,
                                    const std::shared_ptr<TurnShared>& turn) {
    std::string task = string_arg(*call.input, "task");
    if (is_blank(task)) return model::tool_error("task is required");
    std::string context = string_arg(*call.input, "context");
    // Collapsing comes before the cut, so that line breaks and indentation do not use up the 140
    // characters.
    std::string summary(util::utf8_cut_chars(collapse_words(task), kDelegateSummaryChars));
    core::publish_agent_event(*core, ctx, core::ev::ToolStart{call.id, call.name, summary});
    // Failure and cancellation come back as an output too, so the end event below still follows
    // the start event.
    model::ToolOutput out = run_sub_agent(sub_agent_prompt(task, context), ctx, core, turn);
    core::publish_agent_event(
        *core, ctx,
        core::ev::ToolEnd{call.id,
                          std::string(util::utf8_cut_chars(out.text, kDelegateToolEndChars)),
                          out.is_error});
    return out;
}

model::ToolOutput run_sub_agent(std::string prompt, const core::ToolContext& ctx,
                                const std::shared_ptr<core::Core>& core,
                                const std::shared_ptr<TurnShared>& turn) {
    std::vector<store::HistoryMessage> messages;
    messages.push_back({store::HistoryRole::UserTurn, {store::Text{std::move(prompt)}}});
    std::string report;
    // Each pass makes one model request, resumed pauses included. Passes 1 to 25 enter with steps
    // at 0 to 24; the next enters with 25 and returns the report so far plus a note, not as an
    // error.
    for (std::size_t steps = 0;;) {
        if (steps >= kSubAgentStepLimit)
            return model::tool_ok(
                report +
                "\n\n[The sub-agent stopped after 25 steps before finishing. Its work "
                "may be incomplete.]");
        ++steps;
        if (ctx.cancel.cancelled()) return model::tool_error("Cancelled");
        model::ModelRequest req{turn->backend, turn->system_prompt, messages,
                                turn->tools_for_sub_agents, [](std::string_view) {}};
        auto reply = request_model_with_retry(*core, ctx, std::move(req));
        if (!reply) {
            if (reply.error().code == "CANCELLED") return model::tool_error("Cancelled");
            return model::tool_error("The sub-agent failed: " + reply.error().message);
        }
        // Booked for each reply, so its tokens count even when a later step fails or is cancelled.
        record_usage(*turn, *core, ctx, reply->usage);
        std::string text = join_text_blocks(reply->blocks);
        // Blank text leaves the earlier report standing, so a reply with only tool calls does not
        // erase it.
        if (!is_blank(text)) report = std::move(text);
        auto calls = collect_tool_calls(reply->blocks);
        // The assistant turn goes in before any results, because the API pairs tool results with
        // the calls in the message before them.
        messages.push_back({store::HistoryRole::AssistantTurn, reply->blocks});
        // A paused turn is resumed by sending the history back with the partial reply at its end;
        // no user message is added.
        if (reply->stop_reason == "pause_turn") continue;
        // Calls inside a refused reply are not run; the loop ends there with whatever report
        // exists, marked as an error.
        if (!calls.empty() && reply->stop_reason != "refusal") {
            auto results = run_tool_round(calls, core, ctx, turn, true);
            messages.push_back({store::HistoryRole::UserTurn, std::move(results)});
            continue;
        }
        model::ToolOutput out = model::tool_ok(
            is_blank(report) ? "(The sub-agent finished without a report.)" : report);
        out.is_error = reply->stop_reason == "refusal";
        return out;
    }
}

}  // namespace vantrel::native

/*
 * Runs the tool calls of one model reply and turns each outcome into a result block.
 * run_tool_round splits the calls into groups; a group of one runs on the calling thread, a larger
 * one in a spawned task per call, and both go through execute_tool_call. There, refusals and
 * delegate_task branch off first, then the checkpoint is taken, then the call goes to the tool
 * port between its start and end events. The calls share one TurnShared, whose checkpoint sits
 * behind a lock. Problems travel as error outputs, so that a failed call still gets its block.
 */
#include "native/tool_round.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "native/sub_agent.hpp"
#include "native/tool_paths.hpp"
#include "native/tool_summary.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "util/utf8.hpp"

namespace vantrel::native {
namespace fs = std::filesystem;

namespace {

// Matched by exact name; a tool that is not listed runs in a group of its own.
constexpr std::array<std::string_view, 11> kParallelSafe = {
    "read_file",  "list_dir",       "glob",          "grep",         "web_search",   "web_fetch",
    "skill_view", "session_search", "schedule_list", "shell_output", "delegate_task"};

constexpr std::array<std::string_view, 6> kRefusedInSubAgent = {
    "delegate_task", "memory", "skill_save", "schedule_create", "schedule_delete", "send_message"};

// A UTF-8 continuation byte has the top bits 10. For "é", 0xC3 & 0xC0 is 0xC0, so a cut may fall
// before that byte; 0xA9 & 0xC0 is 0x80, so it may not fall there.
bool is_lead_byte(unsigned char c) {
    return (c & 0xC0) != 0x80;
}

// The path keys of the tools whose calls are checkpointed; empty for other tools.
std::vector<const char*> checkpoint_keys(std::string_view name) {
    if (name == "write_file" || name == "edit_file" || name == "multi_edit" ||
        name == "delete_path")
        return {"path"};
    if (name == "move_path") return {"from", "to"};
    return {};
}

// Answers an empty string for a missing or non-string value; resolve_tool_path turns that into an
// error, and checkpoint_tool_call then records nothing for the key.
std::string path_input(const nlohmann::json& input, const char* key) {
    if (!input.is_object()) return {};
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Shortening happens here, after execute_tool_call has published its end event, so tool_end_text
// sees the full output and can find "MEDIA: " lines that the shortened text loses.
store::ToolResult to_result(const model::ToolCall& call, model::ToolOutput out) {
    return {call.id, shorten_tool_result(std::move(out.text)), out.is_error, std::move(out.images)};
}

}  // namespace

bool is_parallel_safe_tool(std::string_view name) {
    for (auto n : kParallelSafe)
        if (n == name) return true;
    return false;
}

bool is_refused_in_sub_agent(std::string_view name) {
    if (name.starts_with("computer_")) return true;
    for (auto n : kRefusedInSubAgent)
        if (n == name) return true;
    return false;
}

// Only neighbours are merged and nothing is reordered, so a read placed after a write runs after
// it: read_file, grep, write_file, read_file gives [0,2), [2,3), [3,4).
std::vector<std::pair<std::size_t, std::size_t>> tool_call_groups(
    std::span<const model::ToolCall> calls) {
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t i = 0;
    while (i < calls.size()) {
        std::size_t j = i + 1;
        if (is_parallel_safe_tool(calls[i].name))
            while (j < calls.size() && is_parallel_safe_tool(calls[j].name)) ++j;
        groups.emplace_back(i, j);
        i = j;
    }
    return groups;
}

std::string shorten_tool_result(std::string text) {
    if (text.size() <= kToolResultMaxBytes) return text;
    // text[head] is the first byte left out, so stepping back to a lead byte keeps half a
    // character out of the head.
    std::size_t head = kToolResultHeadBytes;
    while (head > 0 && !is_lead_byte(static_cast<unsigned char>(text[head]))) --head;
    // The tail start moves forward instead, so neither part outgrows its share. The two shares add
    // up to the limit and cannot overlap: 60,001 ASCII bytes give head 40,000 and tail 40,001,
    // with 1 byte omitted.
    std::size_t tail = text.size() - kToolResultTailBytes;
    while (tail < text.size() && !is_lead_byte(static_cast<unsigned char>(text[tail]))) ++tail;
    std::size_t omitted = tail - head;
    std::string out = text.substr(0, head);
    out += "\n… (" + std::to_string(omitted) +
           " bytes omitted; the result was too long. Ask for a narrower range or a filter if "
           "you need the middle) …\n";
    out.append(text, tail, std::string::npos);
    return out;
}

std::string tool_end_text(std::string_view output) {
    std::string shown(util::utf8_cut_chars(output, kToolEndMaxChars));
    // Equal sizes mean that nothing was cut, so there are no lines to bring back.
    if (shown.size() == output.size()) return shown;
    std::size_t pos = 0;
    // After a final line break pos equals the size; the last line is then empty and the loop ends
    // through the break below.
    while (pos <= output.size()) {
        std::size_t nl = output.find('\n', pos);
        std::string_view line =
            output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that the cut split is not found whole in shown, so it is added in full; a line
        // already present is not added again.
        if (line.starts_with("MEDIA: ") && shown.find(line) == std::string::npos) {
            shown += '\n';
            shown += line;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return shown;
}

void checkpoint_tool_call(TurnShared& turn, const core::ToolContext& ctx,
                          const model::ToolCall& call) {
    auto keys = checkpoint_keys(call.name);
    if (keys.empty()) return;
    // The guard lives to the end of the function, so all paths of one call go in under a single
    // lock.
    auto guard = turn.checkpoint.lock();
    if (!guard) return;  // a poisoned lock records nothing; the call still runs
    store::TurnCheckpoint& cp = **guard;
    std::vector<std::optional<fs::path>> paths;
    for (const char* key : keys) {
        auto resolved = resolve_tool_path(ctx.workdir, path_input(*call.input, key));
        // A failed resolution leaves an empty entry, which keeps the indexes in step with the
        // keys: for a move, 0 is "from" and 1 is "to".
        paths.push_back(resolved ? std::optional<fs::path>(resolved->path) : std::nullopt);
    }
    // A move is recorded as one, so that a rewind can move the thing back.
    if (call.name == "move_path" && paths[0] && paths[1])
        return store::checkpoint_move(cp, *paths[0], *paths[1], ctx.cancel);
    // A move with just one usable path also lands here, and that path is recorded by itself.
    for (const auto& path : paths)
        if (path) store::checkpoint_path(cp, *path, ctx.cancel);
}

model::ToolOutput execute_tool_call(const std::shared_ptr<core::Core>& core,
                                    const core::ToolContext& ctx, const model::ToolCall& call,
                                    const std::shared_ptr<TurnShared>& turn, bool in_sub_agent) {
    if (in_sub_agent && is_refused_in_sub_agent(call.name))
        return model::tool_error(
            call.name + " is not available to a sub-agent. Mention it in your report instead.");
    // Branches off before the checkpoint and the events below, so neither is made here for the
    // delegation itself.
    if (call.name == "delegate_task") return run_delegate_task(core, ctx, call, turn);
    try {
        checkpoint_tool_call(*turn, ctx, call);
    } catch (...) {
        // The checkpoint never stops a call.
    }
    // Stopped while the files were recorded: what is not recorded could not be put back.
    if (ctx.cancel.cancelled()) return model::tool_error("Cancelled");
    core::publish_agent_event(
        *core, ctx,
        core::ev::ToolStart{call.id, call.name, tool_call_summary(call.name, *call.input)});
    model::ToolOutput out;
    // Exceptions of the tool become an error output, so the start event published above still gets
    // its end event.
    try {
        out = model::tool_port()->execute(core, ctx, call);
    } catch (const std::exception& e) {
        out = model::tool_error(std::string("Tool task failed: ") + e.what());
    } catch (...) {
        out = model::tool_error("Tool task failed: unknown failure");
    }
    core::publish_agent_event(*core, ctx,
                              core::ev::ToolEnd{call.id, tool_end_text(out.text), out.is_error});
    return out;
}

std::vector<store::Block> run_tool_round(std::span<const model::ToolCall> calls,
                                         const std::shared_ptr<core::Core>& core,
                                         const core::ToolContext& ctx,
                                         const std::shared_ptr<TurnShared>& turn,
                                         bool in_sub_agent) {
    std::vector<store::Block> results;
    results.reserve(calls.size());
    for (auto [first, end] : tool_call_groups(calls)) {
        // Asked once per group. The calls of a stopped run still get blocks, which keeps the
        // results matched to the calls in number and order.
        if (ctx.cancel.cancelled()) {
            for (std::size_t i = first; i < end; ++i)
                results.emplace_back(to_result(calls[i], model::tool_error("Cancelled")));
            continue;
        }
        if (end - first == 1) {
            results.emplace_back(to_result(
                calls[first], execute_tool_call(core, ctx, calls[first], turn, in_sub_agent)));
            continue;
        }
        std::vector<std::shared_ptr<rt::Oneshot<model::ToolOutput>>> pending;
        for (std::size_t i = first; i < end; ++i) {
            auto slot = rt::Oneshot<model::ToolOutput>::make();
            pending.push_back(slot);
            // The task owns copies of the context and the call; Core and the turn are shared.
            rt::spawn("tool-call", [slot, core_ref = core, ctx, call = calls[i], turn_ref = turn,
                                    in_sub_agent] mutable {
                model::ToolOutput out;
                try {
                    out = execute_tool_call(core_ref, ctx, call, turn_ref, in_sub_agent);
                } catch (const std::exception& e) {
                    out = model::tool_error(std::string("Tool task failed: ") + e.what());
                } catch (...) {
                    out = model::tool_error("Tool task failed: unknown failure");
                }
                // Let go of the turn before the round can end, so that the turn's end (and
                // its checkpoint manifest) never waits for this thread.
                turn_ref.reset();
                core_ref.reset();
                slot->send(std::move(out));
            });
        }
        // A stop does not cut a running group short; only later groups are skipped.
        rt::CancelToken never_cancelled;
        // Waiting in call order gives results in call order, whichever task finishes first.
        // pending starts at 0 for each group, so in [3,6) call 4 reads slot 1.
        for (std::size_t i = first; i < end; ++i) {
            auto got = pending[i - first]->wait(never_cancelled);
            results.emplace_back(to_result(
                calls[i],
                got ? std::move(*got)
                    : model::tool_error("Tool task failed: the task ended without output")));
        }
    }
    return results;
}

}  // namespace vantrel::native

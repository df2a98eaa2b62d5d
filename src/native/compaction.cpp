/*
 * Measures a conversation as a request, recognises a model's refusal of one that is too long, and
 * shrinks it in two ways. Clearing edits the caller's history in memory, while summarising sends
 * the older stored rows to the model and stores its answer as a further row. The functions share
 * no state and do not call one another, so the order of measuring, clearing and summarising is the
 * caller's.
 */
#include "native/compaction.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/events.hpp"
#include "native/history_forms.hpp"
#include "native/model_request.hpp"
#include "native/turn_shared.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"

namespace vantrel::native {
namespace {

// Matched against a lowercased message, so an entry containing a capital would never match.
constexpr std::array<std::string_view, 8> kOverflowPhrases = {
    "context length",  "context_length",     "maximum context",   "context window",
    "too many tokens", "prompt is too long", "reduce the length", "input is too long"};

}  // namespace

Result<bool> compact_conversation(core::Core& core, const core::RunContext& ctx,
                                  const model::ModelBackend& backend) {
    auto rows = VTRY(store::load_session_messages(core, ctx.session_id));
    // Ends as the id of the last user row; 0 means there is none. With rows 1 user, 2 assistant, 3
    // user, cut is 3, rows 1 and 2 are summarised and up_to becomes 2.
    std::int64_t cut = 0;
    for (const auto& m : rows)
        if (m.role == "user") cut = m.id;
    if (cut == 0) return false;
    std::vector<store::Message> kept;
    for (auto& m : rows)
        if (m.id < cut) kept.push_back(std::move(m));
    if (kept.empty()) return false;
    std::int64_t up_to = 0;
    for (const auto& m : kept) up_to = std::max(up_to, m.id);
    auto history = store::load_history(kept, core.workspace);
    if (history.empty()) return false;
    history.push_back(
        {store::HistoryRole::UserTurn, {store::Text{std::string(kCompactionRequest)}}});

    model::ModelRequest req{
        backend, std::string(kCompactionPrompt), std::move(history), {}, nullptr};
    auto reply = VTRY(send_model_request(core, req, &ctx.cancel));
    // Checked before the insert, so a run stopped while the reply arrived leaves no marker row.
    if (ctx.cancel.cancelled()) return fail(AppError::cancelled());
    std::string summary = join_text_blocks(reply.blocks);
    if (util::trim(summary).empty()) return false;
    nlohmann::json payload = {{"summary", summary}, {"upToId", up_to}};
    VTRY(store::insert_message(core, ctx.session_id, "summary", kSummaryContent,
                               store::JsonValue(std::move(payload))));
    core::publish_agent_event(core, ctx, core::ev::Compacted{});
    return true;
}

std::size_t context_estimate(std::span<const store::HistoryMessage> history,
                             std::string_view system_prompt) {
    std::size_t images = 0;
    // Answering an empty string rather than nothing keeps each image part in the output, so its
    // wrapper is counted as bytes and its data by the fixed weight.
    ImageLoader counting = [&images](const std::string&) -> std::optional<std::string> {
        ++images;
        return std::string();
    };
    nlohmann::json messages = history_to_openai_messages("", history, counting);
    std::size_t bytes = system_prompt.size();
    // Stored text need not be valid UTF-8 (a tool's output, an old row): counted with the
    // replacement character, as every request body is written.
    for (const auto& m : messages)
        bytes += m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    return kImageWeight * images + bytes;
}

bool is_context_overflow(const AppError& error, const model::ModelBackend& backend) {
    if (error.code == "CANCELLED") return false;
    if (!std::holds_alternative<model::OpenAiBackend>(backend)) return false;
    if (!error.status || (*error.status != 400 && *error.status != 413)) return false;
    std::string lower = util::to_lower(error.message);
    for (auto phrase : kOverflowPhrases)
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

std::size_t clear_old_tool_outputs(std::vector<store::HistoryMessage>& history) {
    std::vector<store::ToolResult*> results;
    for (auto& m : history)
        for (auto& b : m.blocks)
            if (auto* r = std::get_if<store::ToolResult>(&b)) results.push_back(r);
    if (results.empty()) return 0;
    // The early return above matters here: pop_back on an empty vector is undefined.
    results.pop_back();  // the most recent result stays whole
    std::size_t freed = 0;
    for (auto* r : results) {
        std::size_t old = r->content.size();
        // The minimum is far above the placeholder's length, so the subtraction below cannot wrap
        // and a cleared result is not cleared twice. A 5,000-byte output becomes 94 bytes and
        // frees 4,906.
        if (old < kClearedOutputMinBytes) continue;
        r->content = "[Earlier tool output cleared to save context (" + std::to_string(old) +
                     " bytes). Run the tool again if you need it.]";
        freed += old - r->content.size();
    }
    return freed;
}

}  // namespace vantrel::native

/*
 * Runs the agent loop of one turn: ask the model, store the reply, run its tool calls, store the
 * results, ask again. run_native_turn prepares the turn, drives NativeTurn::run() and turns its
 * result into an outcome. history_ is what the next request sends; database rows are written
 * before it is extended, so it can be rebuilt from them after a compaction. Overflow errors go
 * through recovery and can lead to another step.
 */
#include "native/native_turn.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/core.hpp"
#include "core/events.hpp"
#include "native/compaction.hpp"
#include "native/model_retry.hpp"
#include "native/tool_round.hpp"
#include "native/tool_summary.hpp"
#include "native/turn_setup.hpp"
#include "store/messages.hpp"
#include "util/text.hpp"

namespace vantrel::native {
namespace {

constexpr std::size_t kStepLimit = 40;

bool is_compaction_block(const store::Block& b) {
    const auto* raw = std::get_if<store::Raw>(&b);
    if (!raw || !raw->block->is_object()) return false;
    auto it = raw->block->find("type");
    return it != raw->block->end() && it->is_string() && *it == "compaction";
}

// The readable text of the stored tool row, one "name: summary" line per call; the full results go
// in beside it as JSON.
std::string step_list(std::span<const model::ToolCall> calls) {
    std::string out;
    for (const auto& c : calls) {
        if (!out.empty()) out += '\n';
        out += c.name + ": " + tool_call_summary(c.name, *c.input);
    }
    return out;
}

class NativeTurn {
  public:
    // Members are initialised in declaration order, so core_ binds to the object in_ already owns;
    // in_ has to stay declared before core_.
    NativeTurn(NativeTurnInput in, PreparedTurn prepared)
        : in_(std::move(in)),
          core_(*in_.core),
          ctx_(std::move(prepared.context)),
          turn_(std::move(prepared.turn)),
          history_(std::move(prepared.history)) {}

    Result<std::string> run() {
        bool done = false;
        // Each pass uses up a step, also one that only recovered from an overflow, so recovery
        // cannot prolong the turn past 40 steps.
        for (std::size_t step = 0; step < kStepLimit && !done;) {
            ++step;
            if (ctx_.cancel.cancelled()) return fail(AppError::cancelled());
            VTRY_VOID(size_check());

            auto reply = request_model_with_retry(core_, ctx_, request());
            if (!reply) {
                VTRY_VOID(recover_from_overflow(std::move(reply).error()));
                continue;
            }
            auto next = VTRY(handle_reply(std::move(*reply)));
            if (next == Next::Done) done = true;
            // Checked here as well as at the top: a stop during the tools of step 40 would
            // otherwise leave the loop and be reported as the step limit.
            if (next == Next::Tools && ctx_.cancel.cancelled()) return fail(AppError::cancelled());
        }
        if (!done) step_limit_notice();
        return final_text_;
    }

    bool stored_rows() const { return stored_rows_; }
    UsageTotals usage() const { return turn_->usage(); }

  private:
    enum class Next { Step, Tools, Done };

    bool openai() const { return std::holds_alternative<model::OpenAiBackend>(turn_->backend); }

    model::ModelRequest request() {
        // The callback owns the core, a context copy and the publisher, since the publisher was
        // built from the objects the first two point to.
        auto core = in_.core;
        auto ctx = std::make_shared<const core::ToolContext>(ctx_);
        auto deltas = std::make_shared<core::TextDeltaPublisher>(*core, *ctx);
        return {turn_->backend, turn_->system_prompt, history_, turn_->tools,
                [core, ctx, deltas](std::string_view piece) { deltas->publish(piece); }};
    }

    Status reload_history() {
        // Replaces the whole vector, so changes made only in memory are lost; recovery therefore
        // clears tool outputs after this call.
        auto rows = VTRY(store::load_session_messages(core_, ctx_.session_id));
        history_ = store::load_history(rows, core_.workspace);
        return {};
    }

    // Compacts once per turn when the conversation grew past the threshold.
    Status size_check() {
        if (!openai() || compacted_this_turn_) return {};
        if (context_estimate(history_, turn_->system_prompt) <= kCompactionThreshold) return {};
        // Set before the call, so a compaction that stores nothing is not tried again at the next
        // step.
        compacted_this_turn_ = true;
        bool stored = VTRY(compact_conversation(core_, ctx_, turn_->backend));
        if (stored) {
            stored_rows_ = true;
            VTRY_VOID(reload_history());
        }
        return {};
    }

    // A context overflow is cured by compaction and clearing at most twice a turn; any
    // other error ends the turn unchanged.
    Status recover_from_overflow(AppError error) {
        if (!is_context_overflow(error, turn_->backend) ||
            overflow_recoveries_ >= kMaxOverflowRecoveries)
            return fail(std::move(error));
        ++overflow_recoveries_;
        auto compacted = compact_conversation(core_, ctx_, turn_->backend);
        if (!compacted && compacted.error().code == "CANCELLED")
            return fail(std::move(compacted).error());
        // A compaction that failed for another reason is not fatal, since clearing old outputs may
        // still free room.
        bool stored = compacted && *compacted;
        if (stored) {
            stored_rows_ = true;
            VTRY_VOID(reload_history());
        }
        std::size_t freed = clear_old_tool_outputs(history_);
        // Nothing became smaller, so the same request would overflow again; the first error is
        // returned rather than the compaction's.
        if (!stored && freed == 0) return fail(std::move(error));
        if (freed > 0) core::publish_agent_event(core_, ctx_, core::ev::Compacted{});
        return {};
    }

    Result<Next> handle_reply(model::ModelReply reply) {
        record_usage(*turn_, core_, ctx_, reply.usage);
        for (const auto& b : reply.blocks)
            if (is_compaction_block(b)) {
                core::publish_agent_event(core_, ctx_, core::ev::Compacted{});
                break;
            }
        std::string text = join_text_blocks(reply.blocks);
        if (!util::trim(text).empty()) {
            core::publish_agent_event(core_, ctx_, core::ev::Text{text});
            final_text_ = text;
        }
        // Stored before the stop reason is examined, so refused and cut-off replies are kept too.
        // If the insert fails the turn ends here, before any tool has run.
        VTRY(store::insert_message(core_, ctx_.session_id, "assistant", text,
                                   store::JsonValue(store::serialize_block(reply.blocks))));
        stored_rows_ = true;
        auto calls = collect_tool_calls(reply.blocks);
        history_.push_back({store::HistoryRole::AssistantTurn, reply.blocks});

        if (reply.stop_reason == "refusal") {
            core::publish_agent_event(
                core_, ctx_, core::ev::Notice{"REFUSAL", "The model declined this request."});
            return Next::Done;
        }
        // The model paused in mid-turn: the next request ends with this assistant turn so it can
        // go on from there.
        if (reply.stop_reason == "pause_turn") return Next::Step;
        // A cut-off reply that still holds tool calls goes on to the tool round.
        if (reply.stop_reason == "max_tokens" && calls.empty()) {
            core::publish_agent_event(
                core_, ctx_, core::ev::Notice{"MAX_TOKENS", "The reply hit the length limit."});
            return Next::Done;
        }
        if (calls.empty()) return Next::Done;

        auto results = run_tool_round(calls, in_.core, ctx_, turn_, false);
        VTRY(store::insert_message(core_, ctx_.session_id, "tool", step_list(calls),
                                   store::JsonValue(store::serialize_block(results))));
        // Results go in as a user turn right after the assistant turn with the calls, the pairing
        // model APIs demand.
        history_.push_back({store::HistoryRole::UserTurn, std::move(results)});
        return Next::Tools;
    }

    void step_limit_notice() {
        std::string message = "Stopped after " + std::to_string(kStepLimit) +
                              " steps before finishing. Send \"continue\" to keep going.";
        core::publish_agent_event(core_, ctx_, core::ev::Notice{"STEP_LIMIT", message});
        // A failed insert is ignored: the event has gone out, and the turn still returns its last
        // text.
        auto stored =
            store::insert_message(core_, ctx_.session_id, "notice", message,
                                  store::JsonValue(nlohmann::json{{"code", "STEP_LIMIT"}}));
        if (stored) stored_rows_ = true;
    }

    NativeTurnInput in_;
    core::Core& core_;
    core::ToolContext ctx_;
    std::shared_ptr<TurnShared> turn_;
    std::vector<store::HistoryMessage> history_;
    std::string final_text_;
    bool compacted_this_turn_ = false;
    int overflow_recoveries_ = 0;
    bool stored_rows_ = false;
};

NativeTurnOutcome outcome_of(Result<std::string> result) {
    // Leaves usage and stored_rows at their defaults; run_native_turn fills them from the turn.
    NativeTurnOutcome out;
    if (result) {
        out.text = std::move(*result);
        return out;
    }
    out.status = result.error().code == "CANCELLED" ? NativeTurnOutcome::Status::Cancelled
                                                    : NativeTurnOutcome::Status::Error;
    out.error = std::move(result).error();
    return out;
}

}  // namespace

NativeTurnOutcome run_native_turn(NativeTurnInput input) {
    try {
        // Has to come before the move of `input` below.
        auto prepared = prepare_native_turn(input);
        if (!prepared) return outcome_of(fail(std::move(prepared).error()));
        NativeTurn turn(std::move(input), std::move(*prepared));
        auto out = outcome_of(turn.run());
        // Read after run(), for failed and cancelled turns too.
        out.usage = turn.usage();
        out.stored_rows = turn.stored_rows();
        return out;
    } catch (const std::exception& e) {
        return outcome_of(fail(AppError::internal(e.what())));
    } catch (...) {
        return outcome_of(fail(AppError::internal("The native turn failed")));
    }
}

}  // namespace vantrel::native

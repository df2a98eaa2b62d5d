#include "commands/run_commands.hpp"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cloud/remote_control.hpp"
#include "commands/dispatch.hpp"
#include "core/approvals.hpp"
#include "core/core.hpp"
#include "rt/task.hpp"
#include "run/run_message.hpp"
#include "run/run_registry.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::expected<std::any, std::string> read_attachment_list(const json& v) {
    if (!v.is_array()) return std::unexpected(util::json_read::invalid_type(v, "a sequence"));
    for (const auto& item : v) {
        if (auto twice = util::json_read::repeated_key(item)) return std::unexpected(*twice);
        if (!store::read_attachment(item))
            return std::unexpected(util::json_read::invalid_value(item, "struct Attachment"));
    }
    return std::any(*store::read_attachments(v));
}

Answer run_send(Call& call) {
    const std::string& session_id = call.args.text("sessionId");
    const std::string& prompt = call.args.text("prompt");
    std::vector<std::string> agents =
        call.args.opt_texts("agents").value_or(std::vector<std::string>{});
    const auto* given = call.args.get<std::vector<store::Attachment>>("attachments");
    static const std::vector<store::Attachment> kNone;
    auto attachments = VTRY(check_run_send(*call.core, session_id, prompt, given ? *given : kNone));
    // The session is claimed before the answer: of two sends that both passed the checks,
    // the second is told BUSY here instead of being acknowledged and then dropped.
    auto claim = VTRY(run::claim_session(*call.core, session_id));
    if (agents.size() > kMaxRunAgents) agents.resize(kMaxRunAgents);
    run::RunMessageRequest request;
    request.claimed = std::move(claim);  // the run releases it however it ends
    request.session_id = session_id;
    request.prompt = prompt;
    request.agents = std::move(agents);
    request.attachments = std::move(attachments);
    request.attended = true;
    request.report_early_failures = true;
    // The user message is stored before the answer, so what is acknowledged outlives a crash
    // or a quit that follows it; a quit waits for this command like any other. A run that
    // cannot start has reported it through its events, as the task would have.
    auto started = run::start_run_message(call.core, std::move(request));
    if (!started) return answer_null();
    auto run = std::make_shared<run::StartedRun>(std::move(*started));
    rt::spawn("run", [run] { (void)std::move(*run).go(); });
    return answer_null();
}

Answer run_cancel(Call& call) {
    return answer_json(core::cancel_run(*call.core, call.args.text("sessionId")));
}

Answer run_list(Call& call) {
    return answer_json(run::running_session_ids(*call.core));
}

// An approval relayed to remote control is queued for the device sync, which brings the
// decision back to the waiting call; every other answer goes to the waiting call here.
Answer approval_answer(Call& call) {
    const auto& id = call.args.text("approvalId");
    bool approved = call.args.boolean("approved");
    if (cloud::queue_remote_approval_answer(*call.core, id, approved)) return answer_json(true);
    return answer_json(core::answer_approval(*call.core, id, approved));
}

Answer attachments_add(Call& call) {
    auto list = VTRY(store::store_attachment_files(call.core->workspace, call.args.texts("paths")));
    return answer_text_json(store::attachments_json_text(list));
}

Answer attachments_paste(Call& call) {
    auto a = VTRY(store::store_attachment_data(call.core->workspace, call.args.text("name"),
                                               call.args.text("data")));
    return answer_text_json(store::attachment_json_text(a));
}

}  // namespace

Result<store::Attachment> resolve_attachment(const store::Attachment& given,
                                             const fs::path& workspace) {
    const fs::path path(given.path);
    std::error_code ec;
    if (!store::is_attachment_path(path, workspace) || !fs::is_regular_file(path, ec)) {
        return fail(AppError::make("ATTACHMENT_MISSING",
                                   given.name + " is no longer available. Attach it again.", 400));
    }
    return store::attachment_from_path(path, store::sanitize_file_name(given.name));
}

Result<std::vector<store::Attachment>> check_run_send(
    core::Core& core, const std::string& session_id, const std::string& prompt,
    const std::vector<store::Attachment>& attachments) {
    const auto running = run::running_session_ids(core);
    if (std::find(running.begin(), running.end(), session_id) != running.end())
        return fail(AppError::make("BUSY", run::kSessionBusy, 409));
    if (attachments.size() > store::kMaxAttachmentsPerCall) {
        return fail(AppError::make(
            "TOO_MANY_ATTACHMENTS",
            "Attach up to " + std::to_string(store::kMaxAttachmentsPerCall) + " files at a time",
            400));
    }
    std::vector<store::Attachment> rebuilt;
    rebuilt.reserve(attachments.size());
    for (const auto& a : attachments)
        rebuilt.push_back(VTRY(resolve_attachment(a, core.workspace)));
    if (util::trim(prompt).empty() && rebuilt.empty())
        return fail(AppError::validation(run::kMessageEmpty));
    return rebuilt;
}

void bind_run_commands() {
    register_record_reader("AttachmentList", read_attachment_list);
    register_command("run_send", run_send);
    register_command("run_cancel", run_cancel);
    register_command("run_list", run_list);
    register_command("approval_answer", approval_answer);
    register_command("attachments_add", attachments_add);
    register_command("attachments_paste", attachments_paste);
}

}  // namespace vantrel::commands

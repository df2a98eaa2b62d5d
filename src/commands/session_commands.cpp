#include "commands/session_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/provider_table.hpp"
#include "core/settings.hpp"
#include "run/run_message.hpp"
#include "run/run_registry.hpp"
#include "store/checkpoints.hpp"
#include "store/messages.hpp"
#include "store/rewind_mark.hpp"
#include "store/search.hpp"
#include "store/session_cut.hpp"
#include "store/sessions.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

namespace jr = util::json_read;
namespace fs = std::filesystem;

constexpr jr::Field kSessionInputFields[] = {
    jr::field<&SessionInput::agent_id>("agentId"),
    jr::field<&SessionInput::engine>("engine"),
    jr::field<&SessionInput::workdir>("workdir"),
    jr::field<&SessionInput::model>("model"),
    jr::field<&SessionInput::permission_mode>("permissionMode"),
    jr::field<&SessionInput::title>("title"),
};
constexpr jr::Record kSessionInput{"struct SessionInput", kSessionInputFields};

std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer answer_session(const store::Session& s) {
    return answer_text_json(dump(store::write_session(s)));
}

bool is_running(core::Core& core, const std::string& id) {
    const auto ids = run::running_session_ids(core);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The running run reads its mode from the overrides. A run that ended meanwhile has already
// cleared its entry, so one written after that is taken back: it must not govern a later run.
void override_running_mode(core::Core& core, const std::string& id, const std::string& mode) {
    if (auto overrides = core.permission_overrides.lock()) (**overrides)[id] = mode;
    if (is_running(core, id)) return;
    if (auto overrides = core.permission_overrides.lock()) (*overrides)->erase(id);
}

// ---- the commands ----

Answer sessions_list(Call& call) {
    auto db = VTRY(call.core->lock_db());
    const auto sessions = VTRY(store::list_sessions(*db, kSessionListLimit));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : sessions) list.push_back(store::write_session(s));
    return answer_text_json(dump(list));
}

Answer session_create(Call& call) {
    const auto& input = call.args.record<SessionInput>("input");
    const auto settings = VTRY(core::load_settings(*call.core));
    auto db = VTRY(call.core->lock_db());
    const auto agent = VTRY(run::resolve_agent(*db, input.agent_id));

    store::Session s;
    s.id = util::uuid_v4();
    s.title = input.title.value_or(kNewSessionTitle);
    s.engine = agent.priority.empty() ? settings.default_engine : agent.priority.front();
    if (input.model) s.model = clean_session_model(*input.model);
    if (input.workdir) {
        // A folder that is gone is no reason to refuse a new conversation.
        if (auto dir = validate_workdir(*input.workdir)) s.workdir = *dir;
    }
    s.origin = "desktop";
    s.permission_mode = agent.permission_mode;
    s.agent_id = agent.id;
    s.created_at = s.updated_at = util::now_ms();
    VTRY_VOID(store::insert_session(*db, s));
    return answer_session(s);
}

// The checks come first; the changes are then made on the row as it stands under the
// database lock, so a run's own write in between (its engine, the first title) is kept.
Answer session_update(Call& call) {
    const std::string& id = call.args.text("id");
    const auto& input = call.args.record<SessionInput>("input");
    const auto settings = VTRY(core::load_settings(*call.core));
    if (auto found = VTRY(store::load_session(*call.core, id)); !found)
        return fail(AppError::not_found(kSessionNotFound));

    const bool running = is_running(*call.core, id);
    if (running && (input.title || input.agent_id || input.engine || input.workdir || input.model))
        return fail(AppError::make("BUSY", kStopRunFirst, 409));

    std::optional<std::string> title;
    if (input.title) {
        const auto trimmed = util::trim(*input.title);
        if (!trimmed.empty()) title = std::string(util::utf8_cut_chars(trimmed, kSessionTitleMax));
    }
    if (input.engine && !core::is_known_engine(*input.engine))
        return fail(AppError::validation("Unknown engine"));
    std::optional<std::optional<std::string>> workdir;
    if (input.workdir) workdir = VTRY(validate_workdir(*input.workdir));
    std::optional<std::string> mode;
    if (input.permission_mode)
        mode = clean_permission_mode(*input.permission_mode, settings.permission_mode);

    store::Session s;
    {
        auto db = VTRY(call.core->lock_db());
        auto current = VTRY(store::load_session(*db, id));
        if (!current) return fail(AppError::not_found(kSessionNotFound));
        s = std::move(*current);
        if (title) s.title = *title;
        if (input.engine && *input.engine != s.engine) {
            // The coding CLI's own conversation belongs to the engine it came from.
            s.engine = *input.engine;
            s.external_id.reset();
        }
        if (workdir) s.workdir = *workdir;
        if (input.agent_id) s.agent_id = VTRY(run::resolve_agent(*db, input.agent_id)).id;
        if (input.model) s.model = clean_session_model(*input.model);
        if (mode) s.permission_mode = *mode;
        s.updated_at = util::now_ms();
        VTRY_VOID(store::update_session(*db, s));
    }
    if (mode && running) override_running_mode(*call.core, id, *mode);
    return answer_session(s);
}

Answer session_messages(Call& call) {
    auto db = VTRY(call.core->lock_db());
    const auto messages = VTRY(store::load_session_messages(*db, call.args.text("id")));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : messages) list.push_back(store::write_message(m));
    return answer_text_json(dump(list));
}

constexpr std::int64_t kSearchLimit = 50;
constexpr const char* kMessageNotFound = "Message not found";
constexpr const char* kReadOnlyOrigin = "This conversation can only be changed where it started";

// Deletion wins over a run of the session: the run is cancelled first, its later writes fail
// on the missing session, and its checkpoint folder is dropped for good.
Answer session_delete(Call& call) {
    const std::string& id = call.args.text("id");
    core::Core& core = *call.core;
    (void)core::cancel_run(core, id);
    {
        auto db = VTRY(core.lock_db());
        VTRY_VOID(store::delete_session_rows(*db, id));
    }
    store::drop_session_checkpoints(core.data_dir, id);
    const auto& hooks = session_delete_hooks();
    if (hooks.forget_browser_state) hooks.forget_browser_state(id);
    if (hooks.forget_computer_use) {
        try {
            std::thread([forget = hooks.forget_computer_use, id] { forget(id); }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the computer-use state of a deleted session is only memory.
        }
    }
    std::error_code ec;
    fs::remove_all(store::computer_media_dir(core.workspace, id), ec);
    return answer_null();
}

nlohmann::ordered_json write_restore(const store::RestoreReport& r) {
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (const auto& [path, reason] : r.skipped) skipped.push_back({path, reason});
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    files["restored"] = r.restored;
    files["skipped"] = std::move(skipped);
    return files;
}

std::vector<std::string> checkpoint_ids(const std::vector<store::CheckpointManifest>& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const auto& m : list) ids.push_back(m.id);
    return ids;
}

// Holds the session's claim until its files are back, so no run (and no second rewind) of
// the session starts while they are being put back.
struct HeldClaim {
    core::Core& core;
    std::string id;
    ~HeldClaim() { run::release_claim(core, id); }
};

Answer session_rewind(Call& call) {
    const std::string& id = call.args.text("id");
    const std::int64_t message_id = call.args.number("messageId");
    core::Core& core = *call.core;
    auto claim = run::claim_session(core, id);
    if (!claim) {
        if (claim.error().code == "BUSY") return fail(AppError::make("BUSY", kStopRunFirst, 409));
        return fail(claim.error());
    }
    const HeldClaim held{core, id};
    std::string prompt;
    std::int64_t last = 0;
    {
        auto db = VTRY(core.lock_db());
        const auto s = VTRY(store::load_session(*db, id));
        if (!s) return fail(AppError::not_found(kSessionNotFound));
        if (s->origin != "desktop") return fail(AppError::make("READ_ONLY", kReadOnlyOrigin, 409));
        auto text = VTRY(store::load_user_message_text(*db, id, message_id));
        if (!text) return fail(AppError::not_found(kMessageNotFound));
        prompt = std::move(*text);
        last = VTRY(store::last_message_id(*db, id));
    }
    // The mark is on disk before the conversation is cut: whatever cuts the rewind short from
    // then on (a crash, a power cut, the end of the quit's wait), the next start finishes it.
    const auto undo = store::checkpoints_to_undo(core.data_dir, id, message_id);
    const bool marked = !undo.empty();
    if (marked) {
        const store::RewindMark mark{id, message_id, last, checkpoint_ids(undo)};
        if (auto ec = store::write_rewind_mark(core.data_dir, mark))
            return fail(AppError::from_io(ec, store::checkpoints_dir(core.data_dir, id).string()));
    }
    auto cut = [&]() -> Status {
        auto db = VTRY(core.lock_db());
        return store::cut_session_messages(*db, id, message_id, util::now_ms());
    }();
    if (!cut) {
        if (marked) store::clear_rewind_mark(core.data_dir, id);
        return fail(cut.error());
    }
    // The files go back after the lock is released; a file problem never fails the rewind.
    const auto report = store::undo_checkpoints(core.data_dir, id, undo);
    if (marked) store::clear_rewind_mark(core.data_dir, id);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["prompt"] = prompt;
    out["files"] = write_restore(report);
    return answer_text_json(dump(out));
}

Answer session_fork(Call& call) {
    auto forked = VTRY(fork_session(*call.core, call.args.text("id"), call.args.number("messageId"),
                                    call.args.text("title")));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["session"] = store::write_session(forked.session);
    out["prompt"] = forked.prompt;
    return answer_text_json(dump(out));
}

Answer session_search(Call& call) {
    const auto hits =
        VTRY(store::search_messages(*call.core, call.args.text("query"), kSearchLimit));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& h : hits) list.push_back(store::write_search_hit(h));
    return answer_text_json(dump(list));
}

}  // namespace

void finish_cut_rewinds(const core::CoreRef& core) {
    for (auto& mark : store::pending_rewinds(core->data_dir)) {
        const std::string id = mark.session_id;
        // No message comes after the newest one the rewind saw while it is under way: a mark
        // that later messages have passed is one whose removal did not reach the disk.
        bool stale = false;
        auto cut = [&]() -> Status {
            auto db = VTRY(core->lock_db());
            stale = VTRY(store::last_message_id(*db, id)) > mark.last_message_id;
            if (stale) return {};
            return store::cut_session_messages(*db, id, mark.message_id, util::now_ms());
        }();
        if (stale) store::clear_rewind_mark(core->data_dir, id);
        if (!cut)
            std::fprintf(stderr, "a rewind of session %s cut short stays to be finished: %s\n",
                         id.c_str(), cut.error().message.c_str());
        if (!cut || stale) continue;
        // Ahead of every command of the session, a send or a second rewind among them, which
        // waits for it. It takes no claim of the session: no run ends it, so the page would
        // show the conversation running for good.
        (void)post_file_work("session/" + id, [core, mark = std::move(mark)] {
            const auto report = store::finish_rewind(core->data_dir, mark);
            std::fprintf(stderr,
                         "a rewind of session %s cut short is finished: %zu files back, %zu "
                         "left as they were\n",
                         mark.session_id.c_str(), report.restored.size(), report.skipped.size());
        });
    }
}

SessionDeleteHooks& session_delete_hooks() {
    static SessionDeleteHooks hooks;
    return hooks;
}

Result<ForkResult> fork_session(core::Core& core, const std::string& id, std::int64_t message_id,
                                std::string_view title) {
    auto db = VTRY(core.lock_db());
    const auto source = VTRY(store::load_session(*db, id));
    if (!source) return fail(AppError::not_found(kSessionNotFound));
    auto prompt = VTRY(store::load_user_message_text(*db, id, message_id));
    if (!prompt) return fail(AppError::not_found(kMessageNotFound));
    const auto agent = VTRY(run::resolve_agent(*db, source->agent_id));

    store::Session s;
    s.id = util::uuid_v4();
    const auto trimmed = util::trim(title);
    s.title = trimmed.empty() ? source->title
                              : std::string(util::utf8_cut_chars(trimmed, kSessionTitleMax));
    s.engine = source->engine;
    s.model = source->model;
    s.workdir = source->workdir;
    s.permission_mode = source->permission_mode;
    s.origin = "desktop";
    s.agent_id = agent.id;
    s.created_at = s.updated_at = util::now_ms();
    VTRY_VOID(store::insert_forked_session(*db, s, id, message_id));
    return ForkResult{std::move(s), std::move(*prompt)};
}

Result<SessionInput> read_session_input(const nlohmann::json& v) {
    constexpr std::size_t kFields = std::size(kSessionInputFields);
    if (v.is_array() && v.size() != kFields)
        return fail(AppError::validation(
            jr::invalid_length(v.size(), "struct SessionInput with 6 elements")));
    SessionInput input;
    if (auto e = jr::read_record(v, kSessionInput, &input)) return fail(AppError::validation(*e));
    return input;
}

std::optional<std::string> clean_session_model(std::string_view model) {
    const auto m = util::trim(model);
    if (m.empty() || m.size() > kSessionModelMax || m.front() == '-') return std::nullopt;
    return std::string(m);
}

std::string clean_permission_mode(std::string_view mode, std::string_view settings_mode) {
    if (mode == "ask" || mode == "auto" || mode == "acceptEdits") return std::string(mode);
    return std::string(settings_mode);
}

Result<std::optional<std::string>> validate_workdir(std::string_view dir) {
    const auto d = util::trim(dir);
    if (d.empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(fs::path(std::string(d)), ec))
        return fail(AppError::validation(kNoSuchFolder));
    return std::string(d);
}

void bind_session_commands() {
    register_record_reader("SessionInput",
                           [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
                               auto input = read_session_input(v);
                               if (!input) return std::unexpected(input.error().message);
                               return std::any(std::move(*input));
                           });
    register_command("sessions_list", sessions_list);
    register_command("session_create", session_create);
    register_command("session_update", session_update);
    register_command("session_messages", session_messages);
    register_command("session_delete", session_delete);
    register_command("session_rewind", session_rewind);
    register_command("session_fork", session_fork);
    register_command("session_search", session_search);
}

}  // namespace vantrel::commands

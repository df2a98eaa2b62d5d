#include "desktop/hooks.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/database.hpp"
#include "shell/channel.hpp"
#include "util/random.hpp"

#if defined(VANTREL_HAVE_COMMANDS) && __has_include("commands/dispatch.hpp")
#include "commands/dispatch.hpp"
#define VANTREL_DISPATCH 1
#endif

namespace vantrel::desktop {
namespace {

void not_found(const std::shared_ptr<core::Core>&, std::string_view command, std::string_view,
               shell::Reply reply) {
    reply(false, shell::json_string(shell::command_not_found(command)));
}

Result<std::vector<std::string>> list_agent_ids(core::DbGuard& db) {
    return core::sql_call([&] {
        std::vector<std::string> ids;
        SQLite::Statement q(**db, "SELECT id FROM agents ORDER BY sort, created_at");
        while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
        return ids;
    });
}

Status adopt_orphans(core::DbGuard& db, const std::string& agent_id) {
    return core::sql_call([&] {
        for (const char* table : {"sessions", "schedules"}) {
            SQLite::Statement q(**db, std::string("UPDATE ") + table +
                                          " SET agent_id = ?1 WHERE agent_id IS NULL OR "
                                          "agent_id NOT IN (SELECT id FROM agents)");
            q.bind(1, agent_id);
            q.exec();
        }
    });
}

Result<std::size_t> count_schedules(core::DbGuard& db) {
    return core::sql_call([&] {
        SQLite::Statement q(**db, "SELECT COUNT(*) FROM schedules");
        q.executeStep();
        return static_cast<std::size_t>(q.getColumn(0).getInt64());
    });
}

// The least form of the agent store's create: the checks that apply to the default agent,
// the row, its folders and the adoption of orphans (it is the first agent).
Status create_agent(core::DbGuard& db, const std::filesystem::path& data_dir,
                    const NewAgent& agent) {
    if (agent.engines.empty()) return fail(AppError::validation("Add at least one engine"));
    std::error_code ec;
    if (agent.workdir && !std::filesystem::is_directory(*agent.workdir, ec))
        return fail(AppError::validation("That folder does not exist"));
    std::string id = util::uuid_v4();
    std::int64_t now = util::now_ms();
    VTRY_VOID(core::sql_call([&] {
        SQLite::Statement q(**db,
                            "INSERT INTO agents (id, name, description, instructions, color, "
                            "priority, permission_mode, workdir, sort, created_at, updated_at) "
                            "VALUES (?1, ?2, '', '', ?3, ?4, ?5, ?6, "
                            "(SELECT COALESCE(MAX(sort) + 1, 0) FROM agents), ?7, ?7)");
        q.bind(1, id);
        q.bind(2, agent.name);
        q.bind(3, agent.color);
        q.bind(4, nlohmann::json(agent.engines).dump());
        q.bind(5, agent.permission_mode);
        if (agent.workdir)
            q.bind(6, *agent.workdir);
        else
            q.bind(6);
        q.bind(7, static_cast<std::int64_t>(now));
        q.exec();
    }));
    for (const char* sub : {"knowledge", "files"})
        std::filesystem::create_directories(data_dir / "agents" / id / sub, ec);
    return adopt_orphans(db, id);
}

Hooks make_defaults() {
    Hooks h;
#ifdef VANTREL_DISPATCH
    h.dispatcher = [](const std::shared_ptr<core::Core>& core, std::string_view command,
                      std::string_view args, shell::Reply reply) {
        commands::invoke_dispatch(core, command, args, std::move(reply));
    };
#else
    h.dispatcher = not_found;
#endif
    h.startup_services = [](const core::CoreRef&) {};
    h.cron_loop = [](const core::CoreRef&) {};
    h.weekly_report_loop = [](const core::CoreRef&) {};
    h.monitor_loop = [](const core::CoreRef&) {};
    h.list_agent_ids = list_agent_ids;
    h.adopt_orphans = adopt_orphans;
    h.count_schedules = count_schedules;
    h.create_agent = create_agent;
    h.install_control_listener = [](ControlListener) { return false; };
    h.request_computer_stop = [] {};
    h.end_operating = [](const std::string&) {};
    h.forget_computer_state = [](const std::string&) {};
    h.on_exit = [](core::AppHandle&) {};
    h.register_state = [](shell::Builder&) {};
    return h;
}

}  // namespace

Hooks& hooks() {
    static Hooks h = make_defaults();
    return h;
}

}  // namespace vantrel::desktop

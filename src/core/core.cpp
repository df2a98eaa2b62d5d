#include "core/core.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <thread>

namespace vantrel::core {

Db::Db(std::unique_ptr<SQLite::Database> c) : conn(std::move(c)) {}
Db::Db(Db&&) noexcept = default;
Db::~Db() = default;

CoreRef make_core(CoreParts parts) {
    auto core = std::make_shared<Core>();
    core->app = std::move(parts.app);
    core->db = std::make_shared<Locked<Db>>(std::in_place, std::move(parts.db));
    core->account_api = std::make_shared<AccountApi>();
    core->account_api->base_url = parts.account_base_url;
    core->connector = std::make_shared<ConnectorState>(ConnectorState{parts.account_base_url});
    core->account_api->quit = core->quit;
    core->connector->quit = core->quit;
    core->workspace = parts.data_dir / "workspace";
    core->data_dir = std::move(parts.data_dir);
    return core;
}

bool cancel_run(Core& core, std::string_view session_id) {
    auto runs = core.active_runs.lock();
    if (!runs) return false;
    auto it = (*runs)->find(std::string(session_id));
    if (it == (*runs)->end()) return false;
    it->second.cancel();
    return true;
}

bool stop_runs_for_exit(Core& core, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        {
            auto runs = core.active_runs.lock();
            if (!runs) return false;
            if ((*runs)->empty()) return true;
            // Cancelled on every pass: a run that claimed its session after the first one is
            // stopped too.
            for (auto& [id, token] : **runs) token.cancel();
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Runs end on their own threads and signal nothing here: a short poll, bounded by
        // the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vantrel::core

#include "core/core.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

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

}  // namespace vantrel::core

// The shared application state, built once by setup and shared by reference.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/agent_task.hpp"
#include "core/app_handle.hpp"
#include "core/locked.hpp"
#include "core/services.hpp"
#include "rt/cancel.hpp"
#include "rt/channel.hpp"
#include "rt/notify.hpp"
#include "rt/turns.hpp"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantrel::core {

// The one connection to agent.db.
struct Db {
    std::unique_ptr<SQLite::Database> conn;
    SQLite::Database& operator*() const { return *conn; }
    SQLite::Database* operator->() const { return conn.get(); }
    explicit Db(std::unique_ptr<SQLite::Database> c = nullptr);
    Db(Db&&) noexcept;
    ~Db();

    // A statement prepared once on this connection and kept for reuse: handed out reset and
    // with its bindings cleared. Use it only while holding the lock, and reset it when done.
    SQLite::Statement& prepared(std::string_view sql);

  private:
    // Destroyed before conn (declared after it), so every statement is finalized first.
    std::map<std::string, std::unique_ptr<SQLite::Statement>, std::less<>> statements_;
};
using DbGuard = Locked<Db>::Guard;

struct PendingApproval {
    std::string session_id;  // the run the request belongs to
    std::shared_ptr<rt::Oneshot<bool>> answer;
};

struct Core {
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<Locked<Db>> db;
    std::shared_ptr<AccountApi> account_api;
    std::filesystem::path data_dir;
    std::filesystem::path workspace;
    std::shared_ptr<ConnectorState> connector;
    Locked<GatewayState> gateways;
    SharedCell<LocalMcpEndpoint> local_mcp;  // restarts may move or clear it
    Locked<std::map<std::string, LiveTaskEntry>> live_tasks;
    // A remote-control task that fails while holding it leaves the state in use.
    Locked<RemoteState, OnThrow::carry_on> remote;
    rt::Notify remote_wake;  // cuts the remote poll loop's wait short
    // Remote control is switched on or off (or resumed at start) by one caller at a time,
    // so two overlapping switch-ons cannot both register a device.
    rt::Turns remote_switch;
    Locked<std::map<std::string, PendingApproval>> pending_approvals;
    Locked<std::map<std::string, rt::CancelToken>> active_runs;
    Locked<std::map<std::string, std::string>> permission_overrides;
    // Cancelled when the program quits: start-up work stops and the account service's and
    // the connector's requests end at once (their clients share it).
    rt::CancelToken quit;

    // The database guard, or the INTERNAL error of a poisoned lock.
    Result<DbGuard> lock_db() const { return db->lock(); }
};

using CoreRef = std::shared_ptr<Core>;

struct CoreParts {
    std::shared_ptr<AppHandle> app;
    std::unique_ptr<SQLite::Database> db;
    std::filesystem::path data_dir;
    std::string account_base_url;
};

// Assembles Core with empty maps and an empty local MCP cell.
CoreRef make_core(CoreParts parts);

// Cancels the session's run token; the entry stays until the run removes it.
bool cancel_run(Core& core, std::string_view session_id);

// For the program's quit: cancels every session's run token, then waits until every run has
// removed its entry (a stopped turn stores its answer so far and its file checkpoint on the
// way out) or the deadline passes; false at the deadline.
bool stop_runs_for_exit(Core& core, std::chrono::steady_clock::time_point deadline);

}  // namespace vantrel::core

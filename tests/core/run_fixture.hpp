// A Core on a fresh agent.db in a temp folder, with a window shell that records events.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "util/random.hpp"

namespace vantrel::test_support {

// One mutex covers both the recorded list and the failure switch, so a test can read or flip them
// while another thread emits.
class RecordingApp : public core::AppHandle {
  public:
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mu_);
        // Throws before anything is appended, so a failed emit leaves no trace in events().
        if (fail_emit_) throw std::runtime_error("no window");
        events_.emplace_back(std::string(event), std::string(payload_json));
    }
    // Hands out a copy made under the lock, so the caller can walk it while more events arrive.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Takes no lock itself, because events() does and mu_ is not recursive: holding it here would
    // deadlock. Order is kept, so events (a, 1), (b, 2) give 1, 2.
    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (auto& [name, p] : events()) out.push_back(p);
        return out;
    }
    // Stays in force until switched off again; events recorded earlier are kept.
    void fail_emit(bool on) {
        std::lock_guard lock(mu_);
        fail_emit_ = on;
    }

    // The rest of the shell is not used by the core's run events.
    bool has_window(std::string_view) override { return true; }
    Status create_window(const core::WindowOptions&) override { return {}; }
    Status show_window(std::string_view) override { return {}; }
    Status hide_window(std::string_view) override { return {}; }
    Status minimize_window(std::string_view) override { return {}; }
    Status unminimize_window(std::string_view) override { return {}; }
    Status focus_window(std::string_view) override { return {}; }
    Status set_window_size(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
    Status set_window_position(std::string_view, std::int64_t, std::int64_t) override { return {}; }
    Status set_always_on_top(std::string_view, bool) override { return {}; }
    Result<std::optional<core::MonitorInfo>> primary_monitor() override { return std::nullopt; }
    bool is_shortcut_registered(std::string_view) override { return false; }
    Status register_shortcut(std::string_view) override { return {}; }
    Status unregister_shortcut(std::string_view) override { return {}; }
    Status set_tray(core::TrayOptions) override { return {}; }
    bool tray_shown() override { return false; }
    void exit(int) override {}
    // Drops the pointer it is given, so the shell never keeps a Core alive past the fixture's
    // reset.
    void manage_core(std::shared_ptr<core::Core>) override {}
    std::shared_ptr<core::Core> core() const override { return nullptr; }

  private:
    // Mutable so that the const events() can lock it.
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> events_;  // guarded by mu_
    bool fail_emit_ = false;                                   // guarded by mu_
};

struct RunFixture {
    std::filesystem::path dir;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    core::CoreRef core;

    RunFixture() {
        // A random name per fixture keeps tests running side by side out of each other's database.
        dir = std::filesystem::temp_directory_path() / ("vantrel-core-" + util::uuid_v4());
        std::filesystem::create_directories(dir);
        auto db = core::open_database(dir / "agent.db");
        // A constructor has no result to return and cannot use gtest's ASSERT macros, so a failed
        // open is thrown and fails the test.
        if (!db) throw std::runtime_error(db.error().message);
        core::CoreParts parts;
        parts.app = app;
        parts.db = std::move(*db);
        parts.data_dir = dir;
        core = core::make_core(std::move(parts));
    }
    ~RunFixture() {
        // Released before the folder goes, so that, if this is the last reference, the Core is
        // gone before its files are deleted. A test that keeps its own copy of the pointer defers
        // that.
        core.reset();
        std::error_code ec;
        // The error_code overload reports a failed removal without a filesystem exception, which
        // would end the process if it left a destructor.
        std::filesystem::remove_all(dir, ec);
    }

    // Runs a read-only query on the shared connection.
    template <typename F>
    auto query(F&& fn) {
        // The guard lives until fn has returned, so the whole query runs under the lock. The plain
        // auto return type drops references: results come back by value, and fn should return
        // finished data, not a pointer or statement tied to the connection.
        auto guard = core->lock_db();
        if (!guard) throw std::runtime_error(guard.error().message);
        return fn(***guard);
    }
};

}  // namespace vantrel::test_support

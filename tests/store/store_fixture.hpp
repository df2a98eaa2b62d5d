// A fresh agent.db with the real schema in a temporary data folder, and a Core around it.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/core.hpp"
#include "core/database.hpp"

namespace vantrel::store::testing {

inline std::filesystem::path make_temp_dir(const std::string& tag) {
    static std::atomic<int> counter{0};
    auto p =
        std::filesystem::temp_directory_path() /
        ("vantrel-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("store");
        auto db = core::open_database(dir_ / "agent.db");
        ASSERT_TRUE(db) << db.error().message;
        (*db)->exec("PRAGMA synchronous=OFF");  // tests need no durability
        core_ = core::make_core({nullptr, std::move(*db), dir_, ""});
    }
    void TearDown() override {
        core_.reset();
        std::filesystem::remove_all(dir_);
    }
    core::Core& c() { return *core_; }
    // Raw SQL for setting up rows the store API cannot make (bad types, old rows).
    SQLite::Database& raw() { return **(*core_->lock_db()); }
    void exec(const std::string& sql) { raw().exec(sql); }

    std::filesystem::path dir_;
    core::CoreRef core_;
};

}  // namespace vantrel::store::testing

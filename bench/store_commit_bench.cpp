// What a stored message costs when every commit waits for the disk. A turn commits each
// message on its own (the user's, each reply, each notice); the database keeps SQLite's own
// durability, so a commit has reached the disk when it returns. Beside it the same insert
// with synchronous=NORMAL (in WAL mode a commit then waits for nothing; a power loss may
// take back the last ones), on the same disk in the same run: the ratio is the price of
// keeping what the user was told is saved.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <string>

#include "core/core.hpp"
#include "core/database.hpp"
#include "store/messages.hpp"
#include "store/sessions.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// A database in its own folder next to the others (under TMPDIR: a real disk unless that
// is a memory file system, which would make every sync free).
struct Store {
    fs::path dir;
    std::unique_ptr<core::Db> db;

    explicit Store(const char* name, const char* pragma) {
        dir = fs::temp_directory_path() /
              ("vantrel-bench-commit-" + std::string(name) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Made, closed and opened again: the second open is the one a normal start does.
        { auto made = core::open_database(dir / "agent.db"); }
        auto opened = core::open_database(dir / "agent.db");
        if (!opened) throw std::runtime_error(opened.error().message);
        if (pragma) (*opened)->exec(pragma);
        db = std::make_unique<core::Db>(std::move(*opened));
        store::Session s;
        s.id = "s1";
        s.title = "Bench";
        s.engine = "anthropic";
        s.created_at = s.updated_at = 1;
        if (!store::insert_session(*db, s)) throw std::runtime_error("session");
    }
    ~Store() {
        db.reset();
        fs::remove_all(dir);
    }
};

void insert_messages(benchmark::State& state, Store& store) {
    const std::string text(400, 'x');  // a short reply
    for (auto _ : state) {
        auto m = store::insert_message(*store.db, "s1", "assistant", text, std::nullopt);
        if (!m) {
            state.SkipWithError(m.error().message.c_str());
            return;
        }
    }
    state.counters["synchronous"] = (*store.db)->execAndGet("PRAGMA synchronous").getInt();
}

void BM_InsertMessageDurable(benchmark::State& state) {
    Store store("durable", nullptr);
    insert_messages(state, store);
}

void BM_InsertMessageNormalSync(benchmark::State& state) {
    Store store("normal", "PRAGMA synchronous=NORMAL");
    insert_messages(state, store);
}

}  // namespace

BENCHMARK(BM_InsertMessageDurable)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_InsertMessageNormalSync)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// History search over 1,000,000 generated messages, beside the same FTS5 query run directly
// through sqlite3_exec on the same database in the same process. The store's overhead
// (locking, the cached statement, row mapping) should keep the ratio at 1.3 or less.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "core/database.hpp"
#include "store/search.hpp"

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// With 1,000,000 messages over 2,000 sessions, each session gets 500.
constexpr int kMessages = 1'000'000;
constexpr int kSessions = 2'000;
constexpr int kVocabulary = 20'000;
constexpr const char* kQuery = "w120 w340";
constexpr std::int64_t kLimit = 50;

// The words of kQuery and the value of kLimit are written out again here, because sqlite3_exec
// binds no parameters. Whoever changes either constant has to change this text too, or the two
// benchmarks no longer run the same query. Two quoted words side by side mean AND in FTS5.
constexpr const char* kDirectSql =
    "SELECT m.session_id, s.title, m.role, snippet(messages_fts, 0, '[', ']', ' \u2026 ', 16), "
    "m.created_at\n"
    "             FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid JOIN sessions s "
    "ON s.id = m.session_id\n"
    "             WHERE messages_fts MATCH '\"w120\" \"w340\"' ORDER BY rank LIMIT 50";

// Words drawn from a Zipf-like distribution so that some terms are common and most rare.
class Corpus {
  public:
    // The fixed seed makes repeated runs of one build search the same messages.
    Corpus() : rng_(42) {
        std::vector<double> weights(kVocabulary);
        // Word i weighs 1/(i+1), so w0 comes up twice as often as w1; the query words w120 and
        // w340 weigh 1/121 and 1/341.
        for (int i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / (i + 1);
        dist_ = std::discrete_distribution<int>(weights.begin(), weights.end());
    }
    std::string message() {
        // Gives 8 to 47 words per message.
        int n = 8 + static_cast<int>(rng_() % 40);
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            s += 'w' + std::to_string(dist_(rng_));
        }
        return s;
    }

  private:
    std::mt19937_64 rng_;
    std::discrete_distribution<int> dist_;
};

struct Fixture {
    fs::path dir;
    core::CoreRef core;

    Fixture() {
        dir = fs::temp_directory_path() / ("vantrel-bench-store-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto db = core::open_database(dir / "agent.db");
        if (!db) throw std::runtime_error(db.error().message);
        fill(**db);
        core = core::make_core({nullptr, std::move(*db), dir, ""});
    }
    ~Fixture() {
        // The core took over the open database, so this reference goes before the folder with the
        // database file is deleted.
        core.reset();
        fs::remove_all(dir);
    }

    static void fill(SQLite::Database& db) {
        // The data is thrown away afterwards, so the fill need not wait for the disk. SQLite does
        // not change this setting inside a transaction, hence its place before the one below.
        db.exec("PRAGMA synchronous=OFF");
        SQLite::Transaction tx(db);
        SQLite::Statement ses(db,
                              "INSERT INTO sessions(id, title, engine, created_at, updated_at) "
                              "VALUES (?1, ?2, 'anthropic', 1, 1)");
        for (int i = 0; i < kSessions; ++i) {
            ses.bind(1, "session-" + std::to_string(i));
            ses.bind(2, "Session " + std::to_string(i));
            ses.exec();
            // SQLite refuses to bind to a statement that has been stepped and not reset.
            ses.reset();
        }
        SQLite::Statement msg(db,
                              "INSERT INTO messages(session_id, role, content, created_at) "
                              "VALUES (?1, ?2, ?3, ?4)");
        Corpus corpus;
        for (int i = 0; i < kMessages; ++i) {
            // Messages go round the sessions in turn. As kSessions is even, a session holds one
            // role only: even numbers get the user's messages, odd ones the assistant's.
            msg.bind(1, "session-" + std::to_string(i % kSessions));
            msg.bind(2, i % 2 ? "assistant" : "user");
            msg.bind(3, corpus.message());
            msg.bind(4, static_cast<int64_t>(i));
            msg.exec();
            msg.reset();
        }
        tx.commit();
        // Merges the index into as few segments as possible, so that the timings don't depend on
        // how the fill left it.
        db.exec("INSERT INTO messages_fts(messages_fts) VALUES ('optimize')");
    }
};

// Filled on the first call and shared by both benchmarks, which make that call ahead of their
// timed loops.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SearchMessages(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t hits = 0;
    for (auto _ : state) {
        auto r = store::search_messages(*f.core, kQuery, kLimit);
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            return;
        }
        hits = r->size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

// Any result other than 0 would make sqlite3_exec stop with SQLITE_ABORT.
int count_row(void* n, int, char**, char**) {
    ++*static_cast<std::size_t*>(n);
    return 0;
}

void BM_DirectSqliteExec(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t hits = 0;
    for (auto _ : state) {
        // Locked anew in each iteration, so the direct query's time includes taking the lock.
        auto guard = f.core->lock_db();
        sqlite3* handle = (**guard)->getHandle();
        std::size_t n = 0;
        char* err = nullptr;
        if (sqlite3_exec(handle, kDirectSql, count_row, &n, &err) != SQLITE_OK) {
            state.SkipWithError(err ? err : "sqlite3_exec failed");
            // The message belongs to the caller and is freed only after it has been reported;
            // sqlite3_free accepts null.
            sqlite3_free(err);
            return;
        }
        hits = n;
    }
    state.counters["hits"] = static_cast<double>(hits);
}

}  // namespace

BENCHMARK(BM_SearchMessages)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DirectSqliteExec)->Unit(benchmark::kMillisecond)->MinTime(2.0);

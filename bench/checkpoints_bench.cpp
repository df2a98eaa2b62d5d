// The checkpoint of a turn that deletes a folder of many small files (a node_modules): every
// file is recorded before the tool runs, 500 of them copied and the rest counted as not kept,
// then the manifest is written at the turn's end; and the rewind that reads it back. Run at
// 10,000 and 100,000 files: the reported complexity is linear (O(N)), so the 100,000 case
// costs about ten times the 10,000 one, not a hundred.
//
// And the first file change of the next turn of that session (which starts a checkpoint and
// prunes the session's older ones) beside the same change in a session without checkpoints:
// the two cost the same, the deleted folder's checkpoint is not read whole again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/checkpoints.hpp"

namespace fs = std::filesystem;
using namespace vantrel::store;

namespace {

constexpr int kFilesPerFolder = 100;

class Tree {
  public:
    explicit Tree(int files) {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-checkpoint-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        for (int i = 0; i < files; ++i) {
            const fs::path dir =
                root_ / "work" / "node_modules" / ("pkg" + std::to_string(i / kFilesPerFolder));
            if (i % kFilesPerFolder == 0) fs::create_directories(dir);
            const fs::path file = dir / ("index" + std::to_string(i % kFilesPerFolder) + ".js");
            std::ofstream(file, std::ios::binary) << "module.exports = " << i << ";\n";
            paths_.push_back(file);
        }
        fs::create_directories(data());
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path data() const { return root_ / "data"; }
    fs::path folder() const { return root_ / "work" / "node_modules"; }
    const std::vector<fs::path>& paths() const { return paths_; }

  private:
    fs::path root_;
    std::vector<fs::path> paths_;
};

const Tree& tree(int files) {
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& t = trees[files];
    if (!t) t = std::make_unique<Tree>(files);
    return *t;
}

// One turn: the executor records the folder the tool deletes, then the manifest is written
// at the turn's end.
void record_turn(const Tree& t, const std::string& session = "bench-session") {
    TurnCheckpoint cp(t.data(), session, 1);
    checkpoint_path(cp, t.folder(), vantrel::rt::CancelToken{});
}

void BM_RecordFolder(benchmark::State& state) {
    const Tree& t = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        record_turn(t);
        state.PauseTiming();
        remove_session_checkpoints(t.data(), "bench-session");
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.counters["paths"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RecordFolder)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The rewind of that turn: the manifest is read and every path reported (the files are
// still there, so none is restored).
void BM_RewindFolder(benchmark::State& state) {
    const Tree& t = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        record_turn(t);
        state.ResumeTiming();
        auto report = restore_checkpoints(t.data(), "bench-session", 1);
        benchmark::DoNotOptimize(report);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RewindFolder)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The next turn's first change: a file of 2 KB recorded in a session whose only checkpoint
// is that of the 100,000-file delete (range 1), or in a session without any (range 0).
void BM_NextTurnFirstChange(benchmark::State& state) {
    const Tree& t = tree(100'000);
    const bool after_delete = state.range(0) == 1;
    const std::string session = after_delete ? "after-delete" : "empty";
    // Recorded once, whatever the number of runs the library makes of this function.
    if (after_delete && !fs::exists(checkpoints_dir(t.data(), session))) record_turn(t, session);
    const fs::path file = t.data().parent_path() / "work" / "notes.txt";
    std::ofstream(file, std::ios::binary) << std::string(2048, 'n');
    std::size_t manifest_bytes = 0;
    for (auto _ : state) {
        {
            TurnCheckpoint cp(t.data(), session, 2);
            checkpoint_file(cp, file);
            state.PauseTiming();
            // The turn ends without a manifest: every iteration is the "next" turn again.
            fs::remove_all(*checkpoint_dir(cp));
            cp.manifest.reset();
        }
        state.ResumeTiming();
    }
    if (after_delete) {
        for (const auto& e : fs::directory_iterator(checkpoints_dir(t.data(), session)))
            manifest_bytes += fs::file_size(e.path() / "manifest.json");
    }
    state.counters["manifest_bytes"] = static_cast<double>(manifest_bytes);
    state.SetLabel(after_delete ? "after a 100,000-file delete" : "empty session");
}
BENCHMARK(BM_NextTurnFirstChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// The checkpoint of a turn that deletes a folder of many small files (a node_modules): every
// file is recorded before the tool runs, 500 of them copied and the rest listed as not kept,
// then the manifest is written at the turn's end; and the rewind that reads it back. Run at
// 10,000 and 100,000 files: the reported complexity is linear (O(N)), so the 100,000 case
// costs about ten times the 10,000 one, not a hundred.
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

// One turn: record every path, then the manifest at the turn's end.
void record_turn(const Tree& t) {
    TurnCheckpoint cp(t.data(), "bench-session", 1);
    for (const auto& p : t.paths()) checkpoint_file(cp, p);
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

}  // namespace

// The walk of glob and grep over a generated repository of 50,000 kept files (about
// 100 MB, with .gitignore and .ignore files and some ignored folders), beside ripgrep on
// the same tree in the same run:
//   the walk with the glob "*" over every file  within 2x of  rg --files -j1
//   grep for a literal                          within 4x of  rg -j1 <literal>
// The glob tool itself stops at 500 results, so the full walk is measured with a pattern
// that matches nothing and, separately, as walk plus a "*" match of each file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "rt/cancel.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/walk/glob.hpp"
#include "tools/files/walk/walker.hpp"

namespace fs = std::filesystem;
using namespace vantrel::tools::files;

namespace {

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;  // 50,000 kept files
constexpr int kLinesPerFile = 40;     // about 2 KB each
constexpr const char* kLiteral = "needle_in_the_haystack";

class Tree {
  public:
    Tree() {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-walk-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        fs::create_directories(root_ / ".git/info");
        write(root_ / ".gitignore", "target/\n*.log\n/generated\n!keep.log\n");
        write(root_ / ".git/info/exclude", "*.swp\n");
        std::mt19937 rng(1);
        std::string line;
        for (int d = 0; d < kFolders; ++d) {
            const fs::path dir =
                root_ / ("pkg" + std::to_string(d / 50)) / ("mod" + std::to_string(d));
            fs::create_directories(dir);
            if (d % 10 == 0) write(dir / ".gitignore", "*.tmp\n!important.tmp\nbuild/\n");
            if (d % 25 == 0) write(dir / ".ignore", "*.bak\n");
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::string text;
                for (int l = 0; l < kLinesPerFile; ++l) {
                    line = "let value_" + std::to_string(rng() % 100000) + " = compute(" +
                           std::to_string(rng()) + ", \"text\");";
                    if (rng() % 20000 == 0) line += std::string(" // ") + kLiteral;
                    text += line + "\n";
                }
                write(dir / ("file" + std::to_string(f) + ".rs"), text);
            }
            // Ignored files: not part of the 50,000.
            write(dir / "trace.log", "ignored " + std::string(kLiteral) + "\n");
            write(dir / "target" / "out.rs", "ignored\n");
            if (d % 10 == 0) write(dir / "scratch.tmp", "ignored\n");
        }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

  private:
    static void write(const fs::path& p, const std::string& s) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }
    fs::path root_;
};

const Tree& tree() {
    static Tree t;
    return t;
}
// Made before the first benchmark starts its clock.
[[maybe_unused]] const Tree& g_tree = tree();

void run_shell(const std::string& command, benchmark::State& state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_WalkGlobStar(benchmark::State& state) {
    auto glob = walk::Glob::compile("*");
    std::size_t files = 0;
    for (auto _ : state) {
        files = 0;
        walk::walk_files(tree().root(), [&](const walk::WalkedFile& f) {
            files += glob->matches(f.rel);
            return true;
        });
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkGlobStar)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlobToolFullWalk(benchmark::State& state) {
    vantrel::rt::CancelToken cancel;
    for (auto _ : state) {
        auto out = glob_files("*.none", tree().root(), cancel);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_GlobToolFullWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepFiles(benchmark::State& state) {
    const std::string cmd = "cd '" + tree().root().string() +
                            "' && rg --files -j1 --no-config --no-ignore-global > /dev/null";
    for (auto _ : state) run_shell(cmd, state);
    // The same count as the walk's, or the two did not do the same work.
    const fs::path count = tree().root().parent_path() / (tree().root().filename().string() + ".n");
    std::system(("cd '" + tree().root().string() +
                 "' && rg --files -j1 --no-config --no-ignore-global | wc -l > '" + count.string() +
                 "'")
                    .c_str());
    double n = 0;
    std::ifstream(count) >> n;
    fs::remove(count);
    state.counters["files"] = n;
}
BENCHMARK(BM_RipgrepFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepLiteral(benchmark::State& state) {
    vantrel::rt::CancelToken cancel;
    for (auto _ : state) {
        auto out = grep_files(kLiteral, tree().root(), std::nullopt, false, cancel);
        if (out.is_error) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_GrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepLiteral(benchmark::State& state) {
    const std::string cmd = "cd '" + tree().root().string() + "' && rg -j1 --no-config " +
                            "--no-ignore-global " + kLiteral + " > /dev/null";
    for (auto _ : state) run_shell(cmd, state);
}
BENCHMARK(BM_RipgrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The plain driver of the normal build: runs every file of the given corpus folders once
// through the harness, so an input that once crashed a parser stays in the test suite.
// Given nothing (run by hand), fuzz_replay_<name> replays its own corpus folder, as ctest does.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> given(argv + 1, argv + argc);
    constexpr std::string_view kPrefix = "fuzz_replay_";
    const std::string self = fs::path(argv[0]).filename().string();
    if (given.empty() && self.starts_with(kPrefix))
        given.push_back(fs::path(FUZZ_CORPUS_ROOT) / self.substr(kPrefix.size()));
    std::vector<fs::path> files;
    for (const fs::path& p : given) {
        if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no corpus files given\n");
        return 1;
    }
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}

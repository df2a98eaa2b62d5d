// Fake coding CLIs for the detection and setup tests: small shell scripts in a fresh folder,
// with a fresh HOME and that folder first on PATH (so a fake npm is the one found).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/scoped_env.hpp"
#include "util/random.hpp"

namespace vantrel::cli::testing {

class CliFakes {
  public:
    CliFakes()
        : dir_(std::filesystem::temp_directory_path() / ("vantrel-clifakes-" + util::uuid_v4())) {
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "home");
        home_ = std::make_unique<ScopedEnv>("HOME", (dir_ / "home").string());
        path_ = std::make_unique<ScopedEnv>("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    }
    ~CliFakes() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    CliFakes(const CliFakes&) = delete;
    CliFakes& operator=(const CliFakes&) = delete;

    // Writes an executable "#!/bin/sh" script into the fakes' bin folder; gives its path.
    std::filesystem::path script(const std::string& name, const std::string& body) const {
        const auto p = dir_ / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        ::chmod(p.c_str(), 0755);
        return p;
    }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path home() const { return dir_ / "home"; }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<ScopedEnv> home_;
    std::unique_ptr<ScopedEnv> path_;
};

}  // namespace vantrel::cli::testing

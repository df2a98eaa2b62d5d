// The asset table built from tests/fixtures/shell/dist.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "shell/assets.hpp"

namespace vantrel::shell::embedded {
const AssetTable& fixture_assets();
}

namespace vantrel::shell::testing {

// Reads in binary mode, so the bytes compare unchanged. `rel` is appended to the folder as it is,
// so it must begin with a slash.
inline std::string fixture_file(const std::string& rel) {
    std::ifstream in(std::string(VANTREL_FIXTURES) + "/shell/dist" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vantrel::shell::testing

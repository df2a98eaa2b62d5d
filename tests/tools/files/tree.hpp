// A private temporary folder that tests fill with files; removed at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace vantrel::tools::files::testing {

namespace fs = std::filesystem;

// Gives a test its own folder under the system's temporary directory and removes it with all its
// contents on destruction. Names are taken relative to the root, and write and mkdir make missing
// parent folders.
class TempTree {
  public:
    TempTree() {
        std::string tmpl = (fs::temp_directory_path() / "vantrel-files-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the real name is known only after the
        // call.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
    }
    ~TempTree() {
        std::error_code ec;
        // A test may have taken away the owner's rights on the root, which would block removal.
        // The error codes keep the destructor from throwing.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    // A copy would remove the same folder a second time.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path operator/(std::string_view rel) const { return root_ / rel; }

    fs::path write(std::string_view rel, std::string_view content) const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(content.data(), std::streamsize(content.size()));
        return p;
    }
    fs::path mkdir(std::string_view rel) const {
        const fs::path p = root_ / rel;
        fs::create_directories(p);
        return p;
    }
    std::string read(std::string_view rel) const {
        std::ifstream in(root_ / rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    fs::path root_;
};

}  // namespace vantrel::tools::files::testing

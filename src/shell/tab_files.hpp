// Files that go between the page in a browser tab and the back end, where no native dialog
// can hand over a path: picked files are written here and given to the commands by path (so
// they meet the same limits and checks as a path from a dialog), and a file a command saves
// is written here first and then downloaded by the tab. Each run keeps its own folder under
// the cache folder and removes it at exit; folders of runs that ended without that are
// removed by the next run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace vantrel::shell {

// The most a tab hands over in one file: what the command channel carries in one call.
inline constexpr std::uint64_t kTabFileLimit = 52'428'800;

struct TabSaved {
    std::string name;
    std::string bytes;
};

class TabFiles {
  public:
    // `root` holds the folders of the runs; this run's folder is made at the first use.
    explicit TabFiles(std::filesystem::path root);
    ~TabFiles();  // clear()
    TabFiles(const TabFiles&) = delete;
    TabFiles& operator=(const TabFiles&) = delete;

    // Writes a picked file (its bytes in base64) under its own name; answers its path.
    Result<std::string> upload(std::string_view name, std::string_view base64);
    // A path for a file to be saved under `name`, which the tab then downloads.
    Result<std::string> reserve_download(std::string_view name);
    // The file saved at a reserved path, taken out of the folder (a second take, or a path
    // that was not reserved, finds nothing).
    Result<TabSaved> take_download(std::string_view path);
    // Removes this run's folder with what is left in it (at the program's exit).
    void clear();

  private:
    Result<std::filesystem::path> new_slot();

    std::filesystem::path root_;
    std::mutex mu_;
    std::filesystem::path run_;        // guarded by mu_; empty until the first use
    std::set<std::string> downloads_;  // guarded by mu_: reserved paths not taken yet
};

// A file name as a tab gives it, made safe to create in a folder: no "/" or NUL, not "." or
// "..", at most 255 bytes; "file" when nothing is left.
std::string tab_file_name(std::string_view name);

// The user's home folder: HOME when it is absolute, else the account's.
std::filesystem::path user_home();

// A folder typed where no picker can give one: "~" stands for `home`; the path must be
// absolute and name a folder. Answers it without "." parts or a trailing "/".
Result<std::string> typed_folder(std::string_view typed, const std::filesystem::path& home);

}  // namespace vantrel::shell

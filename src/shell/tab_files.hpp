// Files that go between the page in a browser tab and the back end, where no native dialog
// can hand over a path: picked files are written here and given to the commands by path (so
// they meet the same limits and checks as a path from a dialog), and a file a command saves
// is written here first and then downloaded by the tab. Each run keeps its own folder under
// the cache folder and removes it at exit; folders of runs that ended without that are
// removed by the next run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "util/app_error.hpp"

namespace vantrel::shell {

// The most a tab hands over in one file: what the command channel carries in one call.
inline constexpr std::uint64_t kTabFileLimit = 52'428'800;
// An upload whose next piece has not come for this long was given up by its tab (closed or
// reloaded mid-file): it ends, and what it wrote is removed. A tab sends its pieces one right
// after another.
inline constexpr std::chrono::milliseconds kTabUploadIdle = std::chrono::minutes(5);

struct TabSaved {
    std::string name;
    std::string bytes;
};

// One piece of a picked file as a tab hands it over. A file goes in pieces, each written
// through as it comes, so that no more than one piece of it is held at a time.
struct TabPiece {
    std::string_view name;     // the file's name
    std::uint64_t size = 0;    // the whole file's size in bytes
    std::uint64_t offset = 0;  // where in the file this piece starts
    std::string_view upload;   // the upload this piece goes on with; empty for the first
    std::string_view base64;   // the piece's bytes
};

// Where an upload stands after a piece: the upload to send the next piece to, or, once the
// last piece is written, the file's path (and no upload).
struct TabUploadStep {
    std::string upload;
    std::string path;
};

class TabFiles {
  public:
    // `root` holds the folders of the runs; this run's folder is made at the first use.
    explicit TabFiles(std::filesystem::path root,
                      std::chrono::milliseconds upload_idle = kTabUploadIdle);
    ~TabFiles();  // clear()
    TabFiles(const TabFiles&) = delete;
    TabFiles& operator=(const TabFiles&) = delete;

    // Writes a picked file (its bytes in base64) under its own name; answers its path.
    Result<std::string> upload(std::string_view name, std::string_view base64);
    // Writes one piece of a picked file. The pieces of a file come in order; a piece out of
    // order, or more bytes than the size given, ends the upload, as does no next piece within
    // the idle time. The same file handed over again (same name, same bytes) answers the path
    // of the first one while it is there, as a dialog answers the same path for the same file.
    Result<TabUploadStep> upload_piece(const TabPiece& piece);
    // A path for a file to be saved under `name`, which the tab then downloads.
    Result<std::string> reserve_download(std::string_view name);
    // The file saved at a reserved path, taken out of the folder (a second take, or a path
    // that was not reserved, finds nothing).
    Result<TabSaved> take_download(std::string_view path);
    // Removes this run's folder with what is left in it (at the program's exit).
    void clear();

  private:
    struct Upload;
    Result<std::filesystem::path> new_slot();
    Result<std::shared_ptr<Upload>> begin_upload(std::string_view name, std::uint64_t size);
    Result<TabUploadStep> write_piece(const std::shared_ptr<Upload>& up, std::uint64_t offset,
                                      std::string_view base64);
    Result<std::string> finish_upload(Upload& up);
    void drop_upload(const Upload& up);
    // The reaper's thread: ends the uploads left idle, until the object goes.
    void end_idle_uploads();

    std::filesystem::path root_;
    const std::chrono::milliseconds upload_idle_;
    std::mutex mu_;
    std::condition_variable wake_;     // the reaper: the object goes
    bool stopping_ = false;            // guarded by mu_
    std::thread reaper_;               // started with the first upload that waits for a piece
    std::filesystem::path run_;        // guarded by mu_; empty until the first use
    std::set<std::string> downloads_;  // guarded by mu_: reserved paths not taken yet
    // guarded by mu_: uploads whose last piece has not come yet, by their id
    std::map<std::string, std::shared_ptr<Upload>, std::less<>> uploads_;
    // guarded by mu_: finished uploads by their name and SHA-256, to their paths
    std::map<std::string, std::string, std::less<>> finished_;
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

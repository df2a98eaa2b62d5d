// Hands URLs and folders to the desktop's default handler.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace vantrel::platform {

class Opener {
  public:
    virtual ~Opener() = default;
    // An absolute URL with a scheme (https:, mailto:, ...); the caller decides which are allowed.
    virtual Status open_url(std::string_view url) = 0;
    // A file or folder, shown with its default application.
    virtual Status open_path(const std::filesystem::path& path) = 0;
};

// GIO's default handler; xdg-open when GIO cannot launch.
std::shared_ptr<Opener> system_opener();

// The opener the app uses: the system one unless a test installed another.
std::shared_ptr<Opener> current_opener();
void install_opener(std::shared_ptr<Opener> opener);

// Records what would have been opened.
class RecordingOpener : public Opener {
  public:
    struct Call {
        std::string kind;  // "url" or "path"
        std::string target;
    };
    Status open_url(std::string_view url) override;
    Status open_path(const std::filesystem::path& path) override;
    std::vector<Call> calls() const;

  private:
    mutable std::mutex mu_;
    std::vector<Call> calls_;  // guarded by mu_
};

// The address without its query and fragment: what an error text may quote of it (a sign-in
// address carries its state and challenge there).
std::string address_without_query(std::string_view url);
// `text` with every copy of `url` cut to its address without the query.
std::string without_address_query(std::string text, std::string_view url);

// True when `url` starts with a scheme ("x:" with x = ALPHA *(ALPHA / DIGIT / "+" / "-" / ".")).
bool has_url_scheme(std::string_view url);

}  // namespace vantrel::platform

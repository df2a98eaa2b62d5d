// The release services the Signal installer talks to, on 127.0.0.1: Adoptium's and GitHub's
// JSON answers by path, archive downloads with or without a Content-Length, 404 for the
// rest. Also builds the tar.gz archives the tests serve, hostile members included.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::peers {

struct ArchiveMember {
    enum class Type { file, dir, symlink, hardlink, fifo } type = Type::file;
    std::string name;
    std::string content;  // a file's bytes
    std::string target;   // a link's target
    int mode = 0644;
};
// A gzip-compressed tar of the members, in order.
std::string make_tar_gz(const std::vector<ArchiveMember>& members);

// The GitHub path of signal-cli's latest release.
inline constexpr const char* kSignalCliLatest = "/repos/AsamK/signal-cli/releases/latest";
// A GitHub releases API answer for signal-cli "v<version>" whose assets are the release
// archive at `url` and its signature file, as GitHub lists them. The archive's "digest" is
// `digest` ("sha256:<hex>"); none leaves the member out, as for assets from before GitHub
// gave digests.
nlohmann::json signal_cli_release(const std::string& version, const std::string& url,
                                  const std::optional<std::string>& digest);

class InstallerStub {
  public:
    InstallerStub();
    ~InstallerStub();
    InstallerStub(const InstallerStub&) = delete;
    InstallerStub& operator=(const InstallerStub&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>"
    // GET <path> (any query) answers the JSON.
    void answer_json(const std::string& path, const nlohmann::json& answer);
    // GET <path> answers the bytes; without a length they go out chunked.
    void serve(const std::string& path, std::string bytes, bool with_length = true);
    // Like serve with a length, but the body stops after `hold_at` bytes until release().
    void serve_held(const std::string& path, std::string bytes, std::size_t hold_at);
    void release();
    // "<target as sent> <user agent>" of every request, in order.
    std::vector<std::string> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers

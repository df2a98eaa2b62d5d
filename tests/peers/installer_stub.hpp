// The release services the Signal installer talks to, on 127.0.0.1: Adoptium's and GitHub's
// JSON answers by path, archive downloads with or without a Content-Length, 404 for the
// rest. Also builds the tar.gz archives the tests serve, hostile members included.
#pragma once

#include <memory>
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

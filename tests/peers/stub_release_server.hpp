// A stand-in for the release storage on 127.0.0.1: plain HTTP GET of scripted files (the
// manifest, its ".sig", the archive) with Content-Length, single byte ranges (206) and
// HEAD, as a static file host answers. Each path can be replaced per test by another
// status, a redirect, a body sent in chunks of a chosen size, or a body that stalls after
// some bytes. Every request is recorded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::peers {

struct ReleaseReply {
    int status = 200;
    std::string body;
    std::string location;     // a redirect's target
    std::size_t chunk = 1 << 16;  // bytes per write
    // Sends this many bytes, then nothing until release_stalls() or the server's end.
    std::optional<std::size_t> stall_after;
    int delay_ms = 0;  // pause before each write after the first, to make a transfer visible
};

struct ReleaseRequest {
    std::string method;
    std::string target;                               // path with its query
    std::multimap<std::string, std::string> headers;  // names in lower case
};

class StubReleaseServer {
  public:
    StubReleaseServer();
    ~StubReleaseServer();
    StubReleaseServer(const StubReleaseServer&) = delete;
    StubReleaseServer& operator=(const StubReleaseServer&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::string url(const std::string& path) const { return base_url() + path; }

    // The answer for a path (query aside); a path without one answers 404.
    void set(const std::string& path, ReleaseReply reply);
    void remove(const std::string& path);
    // Files of this folder answer under "/<name>" when no scripted path matches.
    void serve_folder(std::filesystem::path dir, int delay_ms = 0);
    void release_stalls();

    std::vector<ReleaseRequest> requests() const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers

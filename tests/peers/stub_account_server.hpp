// A stand-in for the account service's public skills gallery on 127.0.0.1: the catalogue
// at GET /api/skills/ (limit, q, category, sort, cursor) and one skill at
// GET /api/skills/<slug>, with the service's JSON answers and error bodies. Every request
// is recorded with its request line and headers.
//
// With control on, the test routes under /__stub/ let another process script it:
//   POST /__stub/gallery  {"items": [...], "details": {slug: detail}}
//   POST /__stub/answer   {"path": "/api/skills/", "status": 500, "body": {...}, "times": 1}
//   GET  /__stub/requests [{"line": "GET /api/skills/?limit=24 HTTP/1.1", "headers": {...}}]
// and those of the account, the remote-control device and the hosted copy:
//   POST /__stub/sync          {"status": 200, "body": {...}}  the next device sync answer
//   POST /__stub/device-limit  {"on": true}                    registration refused
//   POST /__stub/register-delay {"ms": 300}                    registration answers late
//   GET  /__stub/device-calls  [{"path", "deviceToken", "body"}] every device request
//   POST /__stub/auth          {"expireAccessTokens": true, "refuseRefreshTokens": true,
//                               "thumbnail": "https://...", "creditsCharged": 1230}
//   POST /__stub/export        {"document": {...}}  the export; null: the hosted copy's state
//   GET  /__stub/moved-document                    the document of the last completed move
//   POST /__stub/cloud-answer  {"path", "status", "body", "times"}  a hosted-copy answer
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/stub_account_auth.hpp"
#include "peers/stub_account_cloud.hpp"
#include "peers/stub_account_device.hpp"

namespace vantrel::peers {

struct AccountRequest {
    std::string line;  // "GET /api/skills/?limit=24 HTTP/1.1"
    std::string method;
    std::string target;                               // path with its query, as sent
    std::multimap<std::string, std::string> headers;  // names in lower case
    bool has_header(const std::string& lower_name) const { return headers.contains(lower_name); }
};

class StubAccountServer {
  public:
    explicit StubAccountServer(bool control = false);
    ~StubAccountServer();
    StubAccountServer(const StubAccountServer&) = delete;
    StubAccountServer& operator=(const StubAccountServer&) = delete;

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // Catalogue items ({id, slug, name, tagline, category, installCount, createdAt, ...})
    // and the detail of each slug.
    void set_gallery(nlohmann::json items, nlohmann::json details);
    // The next `times` requests for the path (query aside) get this answer instead (a
    // JSON text, or anything else for a broken peer).
    void answer_next(const std::string& path, int status, std::string body, int times = 1);

    // The sign-in and signed-in routes (stub_account_auth.hpp).
    StubAccountAuth& auth();
    // The hosted-copy routes and the object store (stub_account_cloud.hpp).
    StubAccountCloud& cloud();
    // The remote-control device routes (stub_account_device.hpp).
    StubAccountDevice& device();

    std::vector<AccountRequest> requests() const;
    void clear_requests();

    // A small catalogue: "pdf-tools" (two entries), "deep-research" and "slide-maker".
    static nlohmann::json sample_items();
    static nlohmann::json sample_details();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::peers

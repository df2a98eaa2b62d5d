// The hosted-copy routes of the account-service stub (/api/agent/cloud...) and a small
// object store under /storage/. An upload is opened with the "keyHex" that completes it and
// becomes the hosted copy's state; the latest export is that state (or a scripted document)
// sealed under a key of the stub's own. StubAccountServer serves these
// next to the sign-in routes, behind the same bearer check.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "peers/stub_account_auth.hpp"

namespace vantrel::peers {

class StubAccountCloud {
  public:
    // Where the addresses it hands out point ("http://127.0.0.1:<port>").
    void set_base_url(std::string base);
    // The export document served sealed at /storage/export (a compact bundle text). None:
    // the hosted copy's own state, that is the document of the last completed move, or an
    // empty version-1 bundle before any move.
    void set_export(std::optional<std::string> document);
    // The upload address init hands out, in place of the stub's own.
    void set_upload_url(std::optional<std::string> url);
    // The next `times` answers for the path are this one (storage paths included).
    void script(const std::string& path, int status, std::string body, int times = 1);
    // The status answer of GET /api/agent/cloud.
    void set_status(nlohmann::json status);
    // A download answers only the first `bytes` of the sealed export.
    void truncate_export(std::optional<std::size_t> bytes);

    // Requests per path, the last body sent to a path, the last upload's raw bytes and its
    // document once completed.
    int count(const std::string& path) const;
    std::string last_body(const std::string& path) const;
    std::string uploaded() const;
    std::string opened_document() const;

    bool owns(const std::string& path) const;
    // Answers the request; `bearer_ok` tells whether the credential was accepted.
    AuthResponse handle(const AuthRequest& req, bool bearer_ok);

  private:
    mutable std::mutex mu_;
    std::string base_;
    std::optional<std::string> export_doc_;
    std::optional<std::string> upload_url_;
    std::optional<std::size_t> truncate_;
    nlohmann::json status_ = nlohmann::json{{"subscription", {{"plan", "cloud"}}},
                                            {"instance",
                                             {{"state", "running"},
                                              {"running", true},
                                              {"healthy", true},
                                              {"desiredPower", "on"},
                                              {"diskBytes", 1048576},
                                              {"egressBytesMonth", 0},
                                              {"hasExport", true},
                                              {"ops", nlohmann::json::array()}}},
                                            {"limits", {{"memBytes", 2147483648}, {"diskBytes", 10737418240},
                                                        {"egressBytesMonth", 107374182400}}},
                                            {"bots", nlohmann::json::array()}};
    std::map<std::string, int> counts_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, std::vector<AuthResponse>> scripted_;
    std::map<std::string, std::string> uploads_;  // upload id -> sealed bytes
    std::string last_upload_;
    std::string opened_;
    int serial_ = 0;
};

}  // namespace vantrel::peers

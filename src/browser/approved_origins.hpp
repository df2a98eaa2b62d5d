// The local or private web origins the user let the built-in browser reach in one
// conversation. They last as long as the conversation's browser state: every run of the
// conversation shares them, and deleting the conversation drops them.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vantrel::browser {

class ApprovedOrigins {
  public:
    bool contains(const std::string& origin) const;
    void add(std::string origin);

  private:
    mutable std::mutex mu_;
    std::set<std::string> origins_;  // guarded by mu_
};

// The conversation's set, made on first use. An empty id (a call outside any
// conversation) gets a set of its own that nobody else sees.
std::shared_ptr<ApprovedOrigins> session_origins(const std::string& session_id);
void forget_session_origins(const std::string& session_id);

}  // namespace vantrel::browser

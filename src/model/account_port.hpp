// What the engine needs of the cloud account: who is signed in. The default port reads the
// account session of Core (core::current_user); tests may install their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vantrel::core {
struct Core;
}

namespace vantrel::model {

struct AccountUser {
    std::string id;
    std::string email;
};

class AccountPort {
  public:
    virtual ~AccountPort() = default;
    // A copy of the signed-in user, or none. Never fails.
    virtual std::optional<AccountUser> current_user(core::Core& core) = 0;
};

// The installed port; the default asks the account session.
std::shared_ptr<AccountPort> account_port();
// Installs the account client's port; null restores the default.
void install_account_port(std::shared_ptr<AccountPort> port);

}  // namespace vantrel::model

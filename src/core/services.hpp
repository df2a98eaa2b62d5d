// States of the cloud services, connector and gateways that Core holds. Their owning
// subsystems add their fields here; until then they carry what setup gives them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vantrel::core {

// The account-service client: base URL without trailing '/', and its client state.
struct AccountApi {
    std::string base_url;
};

// The connector: a copy of the account base URL and its own state.
struct ConnectorState {
    std::string base_url;
};

// Running chat gateways, each under a run id.
struct GatewayRegistry {
    std::map<std::string, std::uint64_t> running;  // platform -> run id
};

struct RemoteControlState {};

struct LocalMcpEndpoint {
    std::string token;
    std::uint16_t port = 0;
};

}  // namespace vantrel::core

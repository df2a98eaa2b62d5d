// States of the cloud services, connector and gateways that Core holds. Their owning
// subsystems add their fields here; until then they carry what setup gives them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rt/cancel.hpp"

namespace vantrel::core {

// The account-service client: base URL without trailing '/', and its client state.
struct AccountApi {
    std::string base_url;
};

// The connector: a copy of the account base URL and its own state.
struct ConnectorState {
    std::string base_url;
};

// One platform's published gateway status.
struct GatewayStatus {
    std::string platform;
    bool running = false;
    std::optional<std::string> username;
    std::optional<std::string> error;
    bool operator==(const GatewayStatus&) const = default;
};

// The run that owns a platform's registry entry.
struct RunningGateway {
    std::uint64_t run_id = 0;
    rt::CancelToken stop;  // the loop holds a second handle
};

// A one-time pairing code of a platform.
struct PendingPairing {
    std::string code;  // six digits
    std::int64_t expires_at = 0;
    std::uint32_t attempts = 0;  // wrong tries so far
};

// The chat gateways' registry, statuses, pairing codes and chat approvals; one lock
// (Core::gateways) guards all of it.
struct GatewayState {
    std::map<std::string, RunningGateway> runs;       // platform -> current run
    std::map<std::string, GatewayStatus> statuses;    // platform -> last published
    std::map<std::string, PendingPairing> pairings;   // platform -> pending code
    std::map<std::string, std::string> approvals;     // chat origin key -> approval id
    std::uint64_t run_counter = 0;                    // last run id given out
};

struct RemoteControlState {};

struct LocalMcpEndpoint {
    std::string token;
    std::uint16_t port = 0;
};

}  // namespace vantrel::core

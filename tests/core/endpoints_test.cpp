/*
 * Checks which addresses are accepted as endpoints and how a variable's value is turned into one.
 * The first test covers the plain yes or no for a URL. The second covers checked_endpoint, which
 * also looks at the kind of scheme wanted, tidies the value and reports its decision on stderr.
 */
#include "core/endpoints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantrel::core {
namespace {

TEST(Endpoints, OnlyHttpsOrLoopbackHttp) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.anthropic.com", true},
        {"https://x.example:8443/v1", true},
        {"http://127.0.0.1:4010", true},
        {"http://127.9.0.1", true},
        {"http://localhost:80", true},
        {"http://[::1]:9", true},
        {"http://example.com", false},
        {"http://127.0.0.1.evil.com", false},
        {"http://user@127.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"wss://gateway.discord.gg", true},
        {"ws://127.0.0.1:9000", true},
        {"ws://example.com", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_acceptable_endpoint(url), ok) << url;
}

// A web service's variable takes https or loopback http; a socket's wss or loopback ws.
TEST(Endpoints, EachVariableTakesItsOwnSchemes) {
    // An empty taken means the value is refused. Accepted values lose their trailing slash, as the
    // first case shows.
    const struct {
        const char* value;
        EndpointScheme scheme;
        std::optional<std::string> taken;
    } cases[] = {
        {"https://api.example.com/", EndpointScheme::web, "https://api.example.com"},
        {"http://localhost:8080", EndpointScheme::web, "http://localhost:8080"},
        {"wss://gateway.example.com", EndpointScheme::web, std::nullopt},
        {"http://10.0.0.2:8080", EndpointScheme::web, std::nullopt},
        {"file:///etc/hosts", EndpointScheme::web, std::nullopt},
        {"wss://gateway.example.com/", EndpointScheme::socket, "wss://gateway.example.com"},
        {"ws://127.0.0.1:9", EndpointScheme::socket, "ws://127.0.0.1:9"},
        {"https://gateway.example.com", EndpointScheme::socket, std::nullopt},
        {"", EndpointScheme::web, std::nullopt},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // Has to run between the start of the capture and the call that ends it, or its message
        // would not be in the text compared below.
        EXPECT_EQ(checked_endpoint("VANTREL_ENDPOINT_X", c.value, c.scheme), c.taken) << c.value;
        const std::string line = ::testing::internal::GetCapturedStderr();
        if (c.taken) {
            // The message shows the tidied value, the one that will be used, and not the one that
            // was given.
            EXPECT_EQ(line, "VANTREL_ENDPOINT_X: using " + *c.taken + "\n");
        } else if (*c.value) {
            EXPECT_EQ(line, c.scheme == EndpointScheme::web
                                ? "VANTREL_ENDPOINT_X ignored: only https, or http to a loopback "
                                  "address\n"
                                : "VANTREL_ENDPOINT_X ignored: only wss, or ws to a loopback "
                                  "address\n");
        } else {
            // An empty value counts as not set, so it gives no endpoint and no message either.
            EXPECT_EQ(line, "");
        }
    }
}

}  // namespace
}  // namespace vantrel::core

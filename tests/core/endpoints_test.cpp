#include "core/endpoints.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantrel::core

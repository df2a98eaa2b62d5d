/*
 * Checks the helpers that drop the query of a web address, either from the address alone or
 * wherever it occurs in a longer message.
 */
#include "platform/opener.hpp"

#include <gtest/gtest.h>

namespace vantrel::platform {
namespace {

TEST(Opener, AnErrorTextQuotesAnAddressWithoutItsQuery) {
    // The fragment goes along with the query: the expected text stops before the "?". The second
    // case holds the address twice, so replacing only the first occurrence would fail.
    const std::string url =
        "https://auth.example/auth/desktop/google?state=s3cr3t&code_challenge=ch4ll#frag";
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Could not open " + url + ": Operation not supported",
         "Could not open https://auth.example/auth/desktop/google: Operation not supported"},
        {url + " and again " + url,
         "https://auth.example/auth/desktop/google and again "
         "https://auth.example/auth/desktop/google"},
        {"No handler", "No handler"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_address_query(c.text, url), c.shown);
    // An address without a query is quoted as it is.
    EXPECT_EQ(without_address_query("x https://a.test/p y", "https://a.test/p"),
              "x https://a.test/p y");
    EXPECT_EQ(address_without_query("https://a.test/p?q=1"), "https://a.test/p");
}

}  // namespace
}  // namespace vantrel::platform

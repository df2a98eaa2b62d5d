/*
 * Checks how AppError turns into JSON, how HTTP failures map to error codes, and how VTRY hands an
 * error up through nested Result calls.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/app_error.hpp"

using namespace vantrel;

TEST(AppError, SerialisesWithSortedKeysAndNulls) {
    auto e = AppError::make("BUSY", "This session is already running", 409);
    EXPECT_EQ(e.to_json_text(),
              R"({"code":"BUSY","details":null,"message":"This session is already running","status":409})");
    auto empty = AppError::internal("");
    EXPECT_EQ(empty.serialize()["message"], "");
    EXPECT_EQ(empty.serialize()["status"], 500);
    // An empty code serialises as null, whereas the empty message above stays an empty string.
    AppError no_code{"down", "", 500, nullptr};
    EXPECT_TRUE(no_code.serialize()["code"].is_null());
}

TEST(AppError, HttpFailuresHaveNoStatus) {
    auto t = app_error_from_http(HttpFailure::timeout, "operation timed out");
    EXPECT_EQ(t.code, "TIMEOUT");
    EXPECT_TRUE(t.serialize()["status"].is_null());
    auto n = app_error_from_http(HttpFailure::other, "connection refused");
    EXPECT_EQ(n.code, "NETWORK_ERROR");
    EXPECT_FALSE(n.status);
}

namespace {
Result<int> half(int x) {
    if (x % 2) return fail(AppError::validation("odd"));
    return x / 2;
}
// VTRY yields the value or returns the error from here: 8 becomes 4 and then 2, while 6 becomes 3,
// whose halving fails with "odd".
Result<int> quarter(int x) {
    int h = VTRY(half(x));
    return VTRY(half(h));
}
}  // namespace

TEST(AppError, TryPropagates) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message, "odd");
}

// The account client's gallery path rule and its reading of the service's error answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/account.hpp"

using namespace vantrel;
using nlohmann::ordered_json;

// Checks rules of the account client that need no server or session: which skills, cloud and
// hosted paths pass, and how a status and a JSON body become an AppError. Each test walks a table
// whose rows pair an input with its expected answer, and most checks print the input so that a
// failing row can be found. The rows do not depend on one another.
TEST(AccountClient, SkillsPathRule) {
    const std::string slug80(80, 'a');
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"/api/skills/", true},          {"/api/skills/my-skill-2", true},
        {"/api/skills/" + slug80, true}, {"/api/skills", false},
        {"/api/skills/My-Skill", false}, {"/api/skills/a/b", false},
        {"/api/skills/a?x=1", false},    {"/api/skills/a.b", false},
        {"/api/skills/..", false},       {"/api/skills/" + slug80 + "a", false},
        {"/api/agent/account", false},   {"//api/skills/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::is_allowed_skills_path(c.path), c.allowed) << c.path;
}

TEST(AccountClient, ErrorAnswers) {
    struct Case {
        int status;
        ordered_json body;
        std::string message, code;
        ordered_json details;  // null: none
    };
    // The message comes from inside "error" or from the top level; when neither holds a string, a
    // phrase for the status stands in. The row with codes E1 and E2 gives "Outer" but keeps the
    // inner "E1". An empty string still counts as a message, while the number 5 is passed over. In
    // the last row the outer "details" does not replace the null one inside "error".
    const Case cases[] = {
        {409,
         {{"error", {{"code", "CONFLICT"}, {"message", "Taken"}, {"details", {{"n", 1}}}}}},
         "Taken",
         "CONFLICT",
         {{"n", 1}}},
        {400, {{"error", "bad"}, {"message", "Top"}}, "Top", "", nullptr},
        {400,
         {{"error", {{"code", "E1"}}}, {"message", "Outer"}, {"code", "E2"}},
         "Outer",
         "E1",
         nullptr},
        {500, {{"message", "down"}}, "down", "", nullptr},
        {500, {{"message", ""}}, "", "", nullptr},
        {502, nullptr, "Bad Gateway", "", nullptr},
        {404, {{"message", 5}, {"code", 7}}, "Not Found", "", nullptr},
        {599, ordered_json::array(), "Request failed", "", nullptr},
        {400,
         {{"error", {{"message", "m"}, {"details", nullptr}}}, {"details", {{"x", 1}}}},
         "m",
         "",
         nullptr},
    };
    for (const auto& c : cases) {
        AppError e = core::api_error_from_body(c.status, c.body);
        EXPECT_EQ(e.message, c.message) << c.body.dump();
        EXPECT_EQ(e.code, c.code) << c.body.dump();
        EXPECT_EQ(e.status, c.status);
        if (c.details.is_null()) {
            EXPECT_FALSE(e.details) << c.body.dump();
        } else {
            // Stops the test before the dereference below if the details are absent.
            ASSERT_TRUE(e.details);
            EXPECT_EQ(e.details->dump(), c.details.dump());
        }
    }
}

TEST(AccountClient, PathAndMethodRules) {
    struct Case {
        std::string method, path;
        bool cloud, hosted;
    };
    const Case cases[] = {
        {"GET", "/api/agent/cloud/logs?after=5", true, false},
        {"GET", "/api/agent/cloud/logs#x", false, false},
        {"GET", "/api/agent/cloud/../cloud", false, false},
        {"GET", "/api/agent/cloud/", false, false},
        {"GET", "/Users/me", false, false},
        {"GET", "/users/me", true, false},
        {"DELETE", "/users/me/avatar", false, false},
        {"PATCH", "/users/me/avatar?x=1", true, false},
        {"DELETE", "/api/agent/cloud", true, false},
        {"POST", "/api/agent/messages", true, true},
        {"GET", "/api/agent/account", true, true},
        {"GET", "/api/agent/account#", false, false},
        {"POST", "/api/agent/remote/device/sync", true, false},
    };
    for (const auto& c : cases) {
        // Path and method are judged together, so a false row does not tell which rule refused.
        // The hosted rule sees the path alone.
        EXPECT_EQ(core::is_allowed_cloud_path(c.path) && core::is_allowed_method(c.method, c.path),
                  c.cloud)
            << c.method << " " << c.path;
        EXPECT_EQ(core::is_allowed_hosted_path(c.path), c.hosted) << c.path;
    }
}

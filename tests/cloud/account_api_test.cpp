// The account client's gallery path rule and its reading of the service's error answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/account_api.hpp"

using namespace vantrel;
using nlohmann::ordered_json;

// After the fixed prefix come 0 to 80 characters, each a lower-case letter, digit or hyphen; the
// row with slug80 + "a" has 81 and is refused. The prefix needs its final slash, and dots, further
// slashes and queries are refused.
TEST(AccountApi, SkillsPathRule) {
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
        EXPECT_EQ(cloud::is_allowed_skills_path(c.path), c.allowed) << c.path;
}

// The message is looked for inside the error object, then at the top level, then taken from the
// status, with "Request failed" for an unknown one such as 599. An empty text counts as found, but
// a number does not: message 5 gives "Not Found". The inner code E1 beats the outer E2. In the
// last row null details stay absent, although the top level has some.
TEST(AccountApi, ErrorAnswers) {
    struct Case {
        int status;
        ordered_json body;
        std::string message, code;
        ordered_json details;  // null: none
    };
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
        AppError e = cloud::api_error_from_body(c.status, c.body);
        EXPECT_EQ(e.message, c.message) << c.body.dump();
        EXPECT_EQ(e.code, c.code) << c.body.dump();
        EXPECT_EQ(e.status, c.status);
        if (c.details.is_null()) {
            EXPECT_FALSE(e.details) << c.body.dump();
        } else {
            ASSERT_TRUE(e.details);
            // Comparing the dumps makes member order count too.
            EXPECT_EQ(e.details->dump(), c.details.dump());
        }
    }
}

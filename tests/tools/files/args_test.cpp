/*
 * Checks how arguments are read out of a tool call's JSON. The typed readers accept a value only
 * when its JSON type fits and otherwise report it absent, and the path readers turn text into a
 * normalized absolute path based on the working folder held in the call context. The path test
 * changes that shared context halfway, so its steps depend on their order.
 */
#include "tools/args.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::tools {
namespace {

using nlohmann::json;

TEST(ToolArgs, ValuesOfTheWrongTypeCountAsAbsent) {
    const json args =
        json::parse(R"({"s":"x","n":5,"f":5.0,"e":5e0,"neg":-1,"big":18446744073709551615,
        "t":true,"fl":false,"ts":"true","one":1})");
    EXPECT_EQ(str_arg(args, "s"), "x");
    EXPECT_EQ(str_arg(args, "n"), "");
    EXPECT_EQ(str_arg(json::array({"s"}), "s"), "");
    EXPECT_EQ(opt_str_arg(args, "missing"), std::nullopt);
    EXPECT_EQ(count_arg(args, "n"), 5u);
    EXPECT_EQ(count_arg(args, "big"), 18446744073709551615u);
    // A whole number written as 5.0 or 5e0 parses as floating point and is therefore no count.
    for (const char* k : {"f", "e", "neg", "s", "t", "missing"})
        EXPECT_EQ(count_arg(args, k), std::nullopt) << k;
    EXPECT_TRUE(bool_arg(args, "t"));
    for (const char* k : {"fl", "ts", "one", "missing"}) EXPECT_FALSE(bool_arg(args, k)) << k;
}

TEST(ToolArgs, PathArguments) {
    core::ToolContext run;
    core::AppConfig settings;
    CallContext with{run, settings, {}, nullptr};
    run.workdir = "/w/./proj/";

    // The blanks around the value are trimmed and "sub/.." cancels out, so "/w/./proj/" plus "
    // sub/../x " gives "/w/proj/x".
    auto rel = tool_path_arg(json{{"path", " sub/../x "}}, "path", with);
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->path, "/w/proj/x");
    EXPECT_FALSE(rel->outside);
    EXPECT_EQ(tool_path_arg(json{{"path", 3}}, "path", with).error(), "path is required");

    auto dflt = optional_tool_path_arg(json{{"path", "  "}}, "path", with);
    ASSERT_TRUE(dflt);
    EXPECT_EQ(dflt->path, "/w/proj");
    EXPECT_FALSE(dflt->outside);

    // From here a relative or absent path has no base and fails, while the absolute "/a/b/.."
    // still resolves to "/a".
    run.workdir.reset();
    EXPECT_EQ(optional_tool_path_arg(json::object(), "path", with).error(),
              "No working folder is open. Pass an absolute path.");
    EXPECT_EQ(tool_path_arg(json{{"to", "x"}}, "to", with).error(),
              "No working folder is open. Use an absolute path.");
    EXPECT_EQ(optional_tool_path_arg(json{{"path", "/a/b/.."}}, "path", with)->path, "/a");
}

}  // namespace
}  // namespace vantrel::tools

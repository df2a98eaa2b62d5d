/*
 * Checks with tables that paths are normalized by their text alone, and that a tool's path
 * argument resolves against the working folder and is flagged when it lies outside.
 */
#include "native/tool_paths.hpp"

#include <gtest/gtest.h>

namespace vantrel::native {
namespace {

TEST(ToolPaths, NormalizeIsLexical) {
    // A ".." at the root stays at the root, a leading ".." of a relative path is kept, and a
    // trailing slash is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/..", "/"},      {"/a/../../b", "/b"}, {"a/./b/..", "a"},
        {"../x", "x"},           {"/a/b/", "/a/b"}, {"/", "/"},           {"/a//b", "/a/b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_path(in).string(), want) << in;
}

TEST(ToolPaths, ResolveAgainstWorkingFolder) {
    // The folder is deliberately not in normal form; the expected paths are.
    const std::optional<std::filesystem::path> wd{"/home/u/proj/./"};
    struct Case {
        const char* text;
        const char* path;
        bool outside;
    } cases[] = {
        {"  src/x.txt ", "/home/u/proj/src/x.txt", false},
        {"/home/u/proj", "/home/u/proj", false},
        {"/home/u/project2/x", "/home/u/project2/x", true},  // a sibling that shares a prefix
        {"../other/y", "/home/u/other/y", true},
        {"/etc/passwd", "/etc/passwd", true},
    };
    for (const auto& c : cases) {
        auto r = resolve_tool_path(wd, c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->path.string(), c.path) << c.text;
        EXPECT_EQ(r->outside, c.outside) << c.text;
    }
    EXPECT_EQ(resolve_tool_path(wd, " \t").error(), "path is required");
    EXPECT_EQ(resolve_tool_path(std::nullopt, "rel").error(),
              "No working folder is open. Use an absolute path.");
    // With no working folder an absolute path still resolves, but it counts as outside.
    auto abs = resolve_tool_path(std::nullopt, "/tmp/x");
    ASSERT_TRUE(abs);
    EXPECT_TRUE(abs->outside);
}

}  // namespace
}  // namespace vantrel::native

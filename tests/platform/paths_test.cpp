/*
 * Checks how the data, config, cache and runtime folders are chosen, created and accepted. The
 * first test hands the resolver a made-up environment, so its results do not depend on the real
 * variables. The second changes the variables of the process itself and has the folders made under
 * a temporary root. The third tries folders of different mode, owner and kind against the rule for
 * a private one.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace vantrel::platform;

namespace {

// The lambda holds its own copy of the map, so the lookup outlives the argument. A variable set to
// "" is returned as an empty string and stays distinct from an unset one.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The name depends only on the process id, so a second call in the same process wipes the first
// caller's folder.
fs::path temp_dir() {
    auto p = fs::path("/tmp") / ("vantrel-paths-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(Paths, ResolvesFromXdgVariablesAndHome) {
    struct Case {
        std::map<std::string, std::string> env;
        AppPaths want;
    };
    const std::string id(kAppIdentifier);
    std::vector<Case> cases = {
        {{{"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/7"}},
         {"/home/u/.local/share/" + id, "/home/u/.config/" + id, "/home/u/.cache/" + id,
          "/run/user/7/" + id, false}},
        {{{"HOME", "/home/u"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_CACHE_HOME", "/k"},
          {"XDG_RUNTIME_DIR", "/r"}},
         {"/d/" + id, "/c/" + id, "/k/" + id, "/r/" + id, false}},
        // Relative and empty values are ignored; no runtime folder falls back to tmp.
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", ""}},
         {"/home/u/.local/share/" + id, "/home/u/.config/" + id, "/home/u/.cache/" + id,
          "/tmp/" + id + "-7", true}},
        // No HOME: the account's home folder.
        {{{"TMPDIR", "/var/tmp"}},
         {"/pw/.local/share/" + id, "/pw/.config/" + id, "/pw/.cache/" + id,
          "/var/tmp/" + id + "-7", true}},
    };
    for (const auto& c : cases) {
        // Here "/pw" is the account's home and 7 the user id. With neither XDG_RUNTIME_DIR nor
        // TMPDIR, the third case ends in "/tmp/", the identifier and "-7", with the fallback flag
        // set.
        auto got = resolve_app_paths(env_of(c.env), "/pw", 7);
        EXPECT_EQ(got.data, c.want.data);
        EXPECT_EQ(got.config, c.want.config);
        EXPECT_EQ(got.cache, c.want.cache);
        EXPECT_EQ(got.runtime, c.want.runtime);
        EXPECT_EQ(got.runtime_is_fallback, c.want.runtime_is_fallback);
    }
}

TEST(Paths, FoldersOfTheProcessEnvironmentAreCreated) {
    auto root = temp_dir();
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    // With no runtime variable the fallback lies under TMPDIR, so it lands in the root and is
    // removed with it.
    setenv("TMPDIR", root.c_str(), 1);

    auto data = data_dir();
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, root / "data" / kAppIdentifier);
    EXPECT_TRUE(fs::is_directory(*data));
    ASSERT_TRUE(config_dir());
    ASSERT_TRUE(cache_dir());

    auto rt = runtime_dir();
    ASSERT_TRUE(rt) << rt.error().message;
    struct stat st {};
    // lstat does not follow a symlink, so the mode is that of the entry itself.
    ASSERT_EQ(lstat(rt->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("TMPDIR");
    fs::remove_all(root);
}

TEST(Paths, FallbackRuntimeFolderMustBePrivate) {
    auto root = temp_dir();
    // Another user's folder planted under our name, or one opened to others, or a
    // symlink to elsewhere, is refused.
    auto open_dir = root / "open";
    fs::create_directory(open_dir);
    // The umask narrows the mode a new folder gets; chmod sets exactly the one wanted.
    chmod(open_dir.c_str(), 0777);
    EXPECT_FALSE(ensure_private_dir(open_dir, getuid()));

    auto target = root / "target";
    fs::create_directory(target);
    chmod(target.c_str(), 0700);
    // The target is private and our own, so only the link can cause the refusal.
    fs::create_directory_symlink(target, root / "link");
    EXPECT_FALSE(ensure_private_dir(root / "link", getuid()));

    // The same folder passes on the next line, which leaves the owner as the only difference.
    EXPECT_FALSE(ensure_private_dir(target, getuid() + 1));
    EXPECT_TRUE(ensure_private_dir(target, getuid()));
    EXPECT_TRUE(ensure_private_dir(root / "fresh", getuid()));
    fs::remove_all(root);
}

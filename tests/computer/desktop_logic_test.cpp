// The pure parts of the X11 back end: screenshot sizes, resampling, the layout signature,
// known apps and kinds, app names, desktop entries, process identities and grants.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "computer/a11y_switch.hpp"
#include "computer/apps.hpp"
#include "computer/desktop_entry.hpp"
#include "computer/known_apps.hpp"
#include "computer/screenshot.hpp"
#include "computer/state.hpp"
#include "computer/windows.hpp"
#include "platform/process.hpp"

namespace vantrel::computer {
namespace {

namespace fs = std::filesystem;

// The longer side is brought down to 1280 and the other follows, rounded to nearest: 1440 * 1280 /
// 3440 = 535.8 gives 536, and 1824 * 1280 / 2736 = 853.3 gives 853. Smaller screens are not
// enlarged, and no side falls below 1, so 3000x1 becomes 1280x1.
TEST(ScreenshotSize, LongerSideAtMost1280) {
    struct Case {
        int w, h;
        Size want;
    } cases[] = {{1920, 1080, {1280, 720}},
                 {2560, 1440, {1280, 720}},
                 {3840, 2160, {1280, 720}},
                 {1366, 768, {1280, 720}},
                 {2736, 1824, {1280, 853}},
                 {3440, 1440, {1280, 536}},
                 {1080, 1920, {720, 1280}},
                 {3000, 1, {1280, 1}},
                 {1280, 1024, {1280, 1024}},
                 {1024, 768, {1024, 768}},
                 {0, 0, {1, 1}},
                 {960, 1080, {960, 1080}}};
    for (const auto& c : cases)
        EXPECT_EQ(screenshot_target_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// Builds an RGBA buffer row by row from a function of x and y, four bytes per pixel. The byte of
// channel c at (x, y) is therefore at 4 * (y * w + x) + c.
std::vector<std::uint8_t> image(
    std::uint32_t w, std::uint32_t h,
    std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> px) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (auto v : px(x, y)) out.push_back(v);
    return out;
}

TEST(Resample, KeepsFlatColourAndAveragesDetail) {
    auto flat = image(30, 20, [](auto, auto) {
        return std::array<std::uint8_t, 4>{10, 200, 33, 255};
    });
    // 30 to 17 and 20 to 9 are not whole ratios, so each output pixel has different weights. They
    // must still add up to one, or the flat colour would drift.
    auto small = resample_rgba(flat, 30, 20, 17, 9);
    ASSERT_EQ(small.size(), 17u * 9 * 4);
    for (std::size_t i = 0; i < small.size(); i += 4) {
        EXPECT_EQ(small[i], 10);
        EXPECT_EQ(small[i + 1], 200);
        EXPECT_EQ(small[i + 2], 33);
        EXPECT_EQ(small[i + 3], 255);
    }
    // Halving one-pixel stripes gives their mean; channels stay apart.
    auto stripes = image(40, 4, [](std::uint32_t x, auto) {
        return x % 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                     : std::array<std::uint8_t, 4>{0, 0, 255, 255};
    });
    auto half = resample_rgba(stripes, 40, 4, 20, 2);
    for (std::uint32_t x = 2; x < 18; ++x) {  // away from the clamped edges
        // An output pixel covers one red and one blue column, so both channels come to about (0 +
        // 255) / 2 = 127.5. The tolerance of 1 allows either rounding. Green is zero in the source
        // and must stay zero.
        EXPECT_NEAR(half[4 * x], 128, 1);
        EXPECT_NEAR(half[4 * x + 2], 128, 1);
        EXPECT_EQ(half[4 * x + 1], 0);
    }
    // A gradient stays ordered (no ringing of the triangle filter).
    auto ramp = image(256, 1, [](std::uint32_t x, auto) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x), 0, 0, 255};
    });
    auto r = resample_rgba(ramp, 256, 1, 100, 1);
    // Compares the red byte of neighbouring pixels. A filter with negative weights could overshoot
    // and make a later pixel darker than the one before.
    for (std::uint32_t x = 1; x < 100; ++x) EXPECT_LE(r[4 * (x - 1)], r[4 * x]);
}

// Two equal layouts must give the same signature in whatever order the displays are listed, while
// a change to a single field must give another one.
TEST(LayoutSignature, OrderFreeAndSensitiveToEveryField) {
    const DisplayInfo a{"LEFT", 0, 0, 960, 1080, 1.0, true};
    const DisplayInfo b{"RIGHT", 960, 0, 960, 1080, 1.0, false};
    const auto base = display_layout_signature({a, b});
    EXPECT_EQ(base, display_layout_signature({b, a}));
    // Edits a copy of the first display and keeps the second as it is, so a difference comes from
    // that one field alone.
    auto changed = [&](auto edit) {
        DisplayInfo x = a;
        edit(x);
        return display_layout_signature({x, b});
    };
    EXPECT_NE(base, changed([](DisplayInfo& d) { d.primary = false; }));
    EXPECT_NE(base, changed([](DisplayInfo& d) { d.left = 1; }));
    EXPECT_NE(base, changed([](DisplayInfo& d) { d.width = 961; }));
    EXPECT_NE(base, changed([](DisplayInfo& d) { d.scale = 1.5; }));
    EXPECT_NE(base, changed([](DisplayInfo& d) { d.name = "LEF"; }));
    // No displays hash like empty input, so an empty list has a defined signature.
    EXPECT_EQ(display_layout_signature({}), siphash13("", 0));
    // SipHash-1-3 with zero keys, as CPython's bytes hash with PYTHONHASHSEED=0 gives it.
    EXPECT_EQ(siphash13("abc", 3), 13851880170939887858ull);
    EXPECT_EQ(siphash13("0123456789abcdefXYZ", 19), 2899885535711926331ull);
}

// The name is trimmed and compared without regard to case, and a blank name counts as none given.
// A name that matches nothing is an error that lists the displays; it does not fall back to the
// primary one.
TEST(ChooseDisplay, ByNameElsePrimaryElseFirst) {
    const DisplayInfo one{"DISPLAY1", 0, 0, 10, 10, 1, false};
    const DisplayInfo two{"DISPLAY2", 10, 0, 10, 10, 1, true};
    EXPECT_EQ(choose_display({one, two}, std::nullopt)->name, "DISPLAY2");
    EXPECT_EQ(choose_display({one, two}, "  ")->name, "DISPLAY2");
    // Neither entry is primary here, so the first in the list is taken.
    EXPECT_EQ(choose_display({one, one}, std::nullopt)->name, "DISPLAY1");
    EXPECT_EQ(choose_display({one, two}, " display1 ")->name, "DISPLAY1");
    EXPECT_EQ(choose_display({one, two}, "nope").error().text(),
              "Unknown display \"nope\". Displays: DISPLAY1, DISPLAY2.");
    EXPECT_EQ(choose_display({}, std::nullopt).error().text(), "No display found.");
}

TEST(ScreenshotFile, NamedByTimeAndNeverOverwritten) {
    const std::string name = screenshot_file_name();
    EXPECT_TRUE(name.starts_with("shot-"));
    // Only the length is compared with the sample: the time and the ending differ on each call,
    // but their widths are fixed.
    EXPECT_EQ(name.size(), std::string("shot-20261217-101500123-abcdef.png").size());
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-shots-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // 2 by 2 pixels of four bytes each.
    std::vector<std::uint8_t> px(4 * 4, 255);
    auto first = save_png(dir / "a" / "b", px, 2, 2);
    // Saved right after the first one, possibly within the same moment, and still it must get a
    // path of its own.
    auto second = save_png(dir / "a" / "b", px, 2, 2);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The PNG signature alone takes 8 bytes, so a larger file holds more than its header.
    EXPECT_GT(fs::file_size(*first), 8u);
    // A folder that cannot be made names the step.
    std::ofstream(dir / "file") << "x";
    EXPECT_TRUE(save_png(dir / "file" / "sub", px, 2, 2)
                    .error()
                    .text()
                    .starts_with("Creating the screenshot folder failed: "));
    fs::remove_all(dir);
}

// An alias stands for several programs, and the first installed one is chosen. When none is
// installed the alias still resolves to a default, so the caller has a name to work with.
TEST(KnownApps, AliasesPreferWhatIsInstalled) {
    // Replaces the check for installed programs with one that knows a single name, so the result
    // does not depend on the machine.
    const auto only = [](std::string program) {
        return [program](const std::string& p) { return p == program; };
    };
    EXPECT_EQ(lookup_known_app(" NOTEPAD ", only("mousepad"))->exe, "mousepad");
    EXPECT_EQ(lookup_known_app("notepad", only("gedit"))->exe, "gedit");
    EXPECT_EQ(lookup_known_app("notepad", only("none"))->exe, "gnome-text-editor");
    EXPECT_EQ(lookup_known_app("calc", only("none"))->exe, "gnome-calculator");
    EXPECT_EQ(lookup_known_app("Terminal", only("xterm"))->exe, "xterm");
    EXPECT_EQ(lookup_known_app("chrome", only("chromium"))->exe, "chromium");
    EXPECT_EQ(lookup_known_app("firefox", only("none"))->name, "Firefox");
    EXPECT_EQ(lookup_known_app("word", only("none"))->exe, "soffice.bin");
    // exe is the process that owns the windows, launch the command that starts it; for this
    // terminal the two differ.
    EXPECT_EQ(lookup_known_app("gnome-terminal-server", only("none"))->launch, "gnome-terminal");
    // A known app without a launch command: it can be recognised by name but not started.
    EXPECT_FALSE(lookup_known_app("osk", only("none"))->launch);
    // Names that stand for no app here give no result at all, as does a blank one.
    EXPECT_FALSE(lookup_known_app("cmd", only("none")));
    EXPECT_FALSE(lookup_known_app("powershell", only("none")));
    EXPECT_FALSE(lookup_known_app("   ", only("none")));
    EXPECT_EQ(app_display_name("xterm"), "XTerm");
    EXPECT_EQ(app_display_name("firefox-esr"), "Firefox");
    EXPECT_EQ(app_display_name("computer_test_app"), "Computer_test_app");
    // A trailing ".exe" is dropped and the first letter raised. ".exe" alone stays as it is, since
    // dropping it would leave nothing, and the accented case shows that the first letter may take
    // more than one byte.
    EXPECT_EQ(app_display_name("game.exe"), "Game");
    EXPECT_EQ(app_display_name("pid-42"), "Pid-42");
    EXPECT_EQ(app_display_name(".exe"), ".exe");
    EXPECT_EQ(app_display_name("élan"), "Élan");
}

// Executable names are matched without regard to case but are not trimmed: "Chrome.EXE" is a
// browser and " chrome.exe" is not. "com.jetbrains." with its final dot works as a prefix, so the
// name without the dot does not match.
TEST(AppKind, ByExecutableName) {
    struct Case {
        const char* exe;
        AppKind kind;
    } cases[] = {{"Chrome.EXE", AppKind::Browser},
                 {" chrome.exe", AppKind::Other},
                 {"firefox-esr", AppKind::Browser},
                 {"chromium", AppKind::Browser},
                 {"xterm", AppKind::TerminalIde},
                 {"gnome-terminal-server", AppKind::TerminalIde},
                 {"nautilus", AppKind::TerminalIde},
                 {"code", AppKind::TerminalIde},
                 {"code - insiders.exe", AppKind::TerminalIde},
                 {"com.jetbrains.", AppKind::TerminalIde},
                 {"com.jetbrains", AppKind::Other},
                 {"mousepad", AppKind::Other},
                 {"computer_test_app", AppKind::Other},
                 {"kgx", AppKind::TerminalIde},
                 {"ptyxis", AppKind::TerminalIde},
                 {"guake", AppKind::TerminalIde},
                 {"konsole", AppKind::TerminalIde},
                 {"chromium-browser", AppKind::Browser},
                 {"epiphany-browser", AppKind::Browser},
                 {"vivaldi-bin", AppKind::Browser},
                 {"", AppKind::Other}};
    for (const auto& c : cases) EXPECT_EQ(app_kind(c.exe), c.kind) << c.exe;
    // The keyboard check does trim its input, unlike app_kind.
    EXPECT_TRUE(is_on_screen_keyboard(" ONBOARD "));
    EXPECT_TRUE(is_on_screen_keyboard("OSK.EXE"));
    EXPECT_FALSE(is_on_screen_keyboard("xterm"));
}

// A name may contain a dot, so "report.pdf" passes, but paths, addresses, pipes and the endings of
// scripts, packages and libraries are refused. The length limit lies between 120 and 121.
TEST(AppNames, RefusesPathsScriptsAndFiles) {
    const std::string not_app = "is not an app name.";
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"xterm", true},
                 {"Word", true},
                 {"메모장", true},
                 {"report.pdf", true},
                 {"/usr/bin/xterm", false},
                 {"run.sh", false},
                 {"Setup.MSI", false},
                 {"app.desktop", false},
                 {"lib.so", false},
                 {"x.AppImage", false},
                 {"a.deb", false},
                 {"http://x", false},
                 {"a|b", false},
                 {std::string(120, 'a'), true},
                 {std::string(121, 'a'), false}};
    for (const auto& c : cases) {
        auto r = validate_app_name(c.name);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_NE(r.error().text().find(not_app), std::string::npos);
        }
    }
    // A blank name has its own message and not the general one checked above.
    EXPECT_EQ(validate_app_name("  ").error().text(), "App name is empty.");
}

// A scratch folder named after the process id, cleared when made and when destroyed. Two of them
// alive at once in one process would share the folder and wipe each other, so a test holds one at
// a time.
struct TempTree {
    fs::path root = fs::temp_directory_path() / ("vantrel-apps-" + std::to_string(::getpid()));
    TempTree() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~TempTree() { fs::remove_all(root); }
    // A program file (a copy of true): what a wrapper starts is a program, not a script.
    fs::path program(const std::string& rel) {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        fs::copy_file(*platform::find_program("true"), p);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    void file(const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
};

// Sets a variable for the length of a scope and then restores it. Scopes may nest on the same
// name: destruction runs in reverse order, so the inner one puts back the outer one's value.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // that follows. An unset variable leaves old empty, which the destructor tells apart from
        // one set to an empty string.
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// An entry counts only if its main group is of type Application, is not hidden and names a
// program. Anything else parses to no value.
TEST(DesktopEntries, OnlyApplicationEntriesWithAProgram) {
    const std::string head = "[Desktop Entry]\nType=Application\n";
    struct Case {
        std::string text;
        std::optional<DesktopEntry> want;
    } cases[] = {
        {head + "Name=Editor\nName[de]=Bearbeiter\nName[]=odd\nExec[de]=no\nExec=foo --new %U\n",
         DesktopEntry{"Editor", "foo --new %U", {{"de", "Bearbeiter"}}}},
        {head + "NoDisplay=true\nExec=helper\n", DesktopEntry{std::nullopt, "helper", {}, true}},
        // The string escapes apply to every value; the Exec quoting is read at the launch.
        {head + "Name=My\\sApp\nIcon=ic\nPath=/opt/x\nExec=\"/opt/my app/run\" a\\\\b %f\n",
         DesktopEntry{"My App", "\"/opt/my app/run\" a\\b %f", {}, false, "ic", "/opt/x"}},
        {head + "NoDisplay=1\nTryExec=helper\nExec=helper\nExec=other\n",
         DesktopEntry{std::nullopt, "other", {}, true, std::nullopt, "", "helper"}},
        {"[Desktop Action new]\nType=Application\nExec=foo\n", std::nullopt},
        {"[Desktop Entry]\nType=Link\nExec=foo\n", std::nullopt},
        {"[Desktop Entry]\nExec=foo\n", std::nullopt},     // no Type
        {head + "Hidden=true\nExec=foo\n", std::nullopt},  // deleted by the user
        {head + "Name=No program\n", std::nullopt},
        {head + "Exec=\n", std::nullopt},
        {head + "Exec=%U\n", std::nullopt},                    // a field code alone
        {head + "Exec=\"/opt/open quote %U\n", std::nullopt},  // launchers refuse it too
    };
    // Covers the finer rules too: of two Exec lines the later one wins, a translated Exec is
    // ignored, a Name with an empty language is dropped, and NoDisplay accepts 1 as well as true.
    for (const auto& c : cases) EXPECT_EQ(parse_desktop_entry(c.text), c.want) << c.text;
}

// An app is found through its desktop entry, not by looking along PATH. The result keeps apart
// what is started (the link) and what then runs (the file it leads to).
TEST(DesktopEntries, InstalledAppsNameWhatRunsAndNeverABarePathProgram) {
    TempTree t;
    // The mixed case is deliberate input: the app's exe is the lower-case file name of the real
    // program, "editor-bin".
    const fs::path real = t.program("opt/Editor-Bin");
    fs::create_directories(t.root / "bin");
    fs::create_symlink(real, t.root / "bin" / "editor");
    // Lies outside PATH, so it can be reached only through the full path in its Exec line.
    const fs::path other = t.program("bin2/editor");
    t.program("bin/pathonly");
    const std::string head = "[Desktop Entry]\nType=Application\n";
    t.file("home/applications/myedit.desktop", head + "Name=My Editor\nExec=editor %F\n");
    t.file("sys/applications/sysapp.desktop", head + "Exec=" + other.string() + "\n");
    t.file("sys/applications/broken.desktop", head + "Exec=missing-program\n");
    // An Exec with a slash that is not a full path is not looked up, although bin/editor exists
    // below the root.
    t.file("sys/applications/relative.desktop", head + "Exec=bin/editor\n");
    EnvVar home("XDG_DATA_HOME", (t.root / "home").string());
    // Relative folders stand first in both XDG_DATA_DIRS and PATH, and the expected results still
    // hold full paths only.
    EnvVar dirs("XDG_DATA_DIRS", "relative/dir:" + (t.root / "sys").string());
    EnvVar path("PATH", "bin:" + (t.root / "bin").string());

    // Found on PATH as the desktop starts it; what runs is the real file behind the link.
    const ResolvedApp myedit{"editor-bin", "My Editor", (t.root / "bin" / "editor").string(),
                             real.string()};
    EXPECT_EQ(find_installed_app("myedit"), myedit);
    // This entry has no Name, so the shown name is made from the program: "editor" becomes
    // "Editor".
    EXPECT_EQ(find_installed_app("sysapp"),
              (ResolvedApp{"editor", "Editor", other.string(), other.string()}));
    // By the program of its Exec line too: the first folder's entry.
    EXPECT_EQ(find_installed_app("editor"), myedit);
    // The reasons differ: a missing program, a relative path, a program on PATH without an entry,
    // and a name that exists nowhere.
    for (const char* none : {"broken", "relative", "pathonly", "nothing-here"})
        EXPECT_FALSE(find_installed_app(none)) << none;

    EXPECT_TRUE(is_launchable("xterm"));  // a known launch name
    EXPECT_TRUE(is_launchable(real.string()));
    EXPECT_FALSE(is_launchable("editor"));
    // An existing full path is not enough: a folder cannot be launched.
    EXPECT_FALSE(is_launchable((t.root / "home").string()));
}

// As the desktop's launcher finds them: by id (a reverse-DNS one, one in a subfolder), by
// the Name it shows in the user's language or the untranslated one, by the program it
// starts; an id in an earlier folder hides the same id further on, and entries kept out of
// the menus answer to their id only.
TEST(DesktopEntries, FoundByIdNameAndProgram) {
    TempTree t;
    const fs::path sketch = t.program("bin/vt-sketch");
    const fs::path helper = t.program("bin/vt-helper");
    const std::string head = "[Desktop Entry]\nType=Application\n";
    t.file("sys/applications/org.example.VtSketch.desktop",
           head + "Name=Sketch Pad\nName[fr]=Carnet de croquis\nExec=vt-sketch %U\n");
    t.file("sys/applications/org.example.Gone.desktop", head + "Name=Gone\nExec=vt-sketch\n");
    // Same id as the entry above but in the user's folder, which is searched first. Its
    // Hidden=true also takes the system-wide one away.
    t.file("home/applications/org.example.Gone.desktop", head + "Hidden=true\nExec=vt-sketch\n");
    t.file("sys/applications/org.example.Helper.desktop",
           head + "Name=Helper\nNoDisplay=true\nExec=vt-helper\n");
    // Its id joins folder and file name with a hyphen, which gives "vendor-tool".
    t.file("sys/applications/vendor/tool.desktop", head + "Name=Vendor Tool\nExec=vt-helper\n");
    EnvVar home("XDG_DATA_HOME", (t.root / "home").string());
    EnvVar dirs("XDG_DATA_DIRS", (t.root / "sys").string());
    EnvVar path("PATH", (t.root / "bin").string());
    // Emptied so that LC_ALL alone decides the language in the cases below.
    EnvVar language("LANGUAGE", "");
    // The app is the same for each way of asking; only the shown name follows the locale.
    auto pad = [&](const std::string& shown) {
        return ResolvedApp{"vt-sketch", shown, sketch.string(), sketch.string()};
    };
    const ResolvedApp vendor{"vt-helper", "Vendor Tool", helper.string(), helper.string()};
    struct Case {
        const char* locale;
        const char* asked;
        std::optional<ResolvedApp> want;
    };
    // The untranslated name still finds the app under a French locale, but the result then carries
    // the French name. Case and outer blanks do not matter for names or ids.
    const std::vector<Case> cases = {
        {"C", "Sketch Pad", pad("Sketch Pad")},
        {"C", " sketch PAD ", pad("Sketch Pad")},
        {"C", "org.example.VtSketch", pad("Sketch Pad")},
        {"C", "ORG.EXAMPLE.VTSKETCH", pad("Sketch Pad")},
        {"C", "vt-sketch", pad("Sketch Pad")},
        {"C", "Carnet de croquis", std::nullopt},  // not the user's language
        {"fr_FR.UTF-8", "Carnet de croquis", pad("Carnet de croquis")},
        {"fr_FR.UTF-8", "Sketch Pad", pad("Carnet de croquis")},
        {"C", "org.example.Gone", std::nullopt},  // deleted in the user's folder
        {"C", "Gone", std::nullopt},
        {"C", "Helper", std::nullopt},  // kept out of the menus
        {"C", "org.example.Helper",
         ResolvedApp{"vt-helper", "Helper", helper.string(), helper.string()}},
        {"C", "vendor-tool", vendor},
        {"C", "Vendor Tool", vendor},
    };
    for (const auto& c : cases) {
        // Lives for one round of the loop, so each case starts from the original locale.
        EnvVar locale("LC_ALL", c.locale);
        EXPECT_EQ(find_installed_app(c.asked), c.want) << c.asked << " in " << c.locale;
    }
}

// Entries whose Exec line is more than a program: the app is the program whose windows the
// command opens, started with the whole command; the wrapper is no app of its own.
TEST(DesktopEntries, WrappedAndQuotedCommandsNameTheirWindowsProgram) {
    TempTree t;
    const fs::path sketch = t.program("bin/vt-sketch");
    // Blank and capitals in both folder and file name: the quoted Exec must stay one word, and the
    // exe becomes "sketch pro".
    const fs::path pro = t.program("my apps/Sketch Pro");
    const fs::path tool = t.program("work/tool");
    // Found first on PATH, so the test does not need flatpak to be installed.
    const fs::path fake_flatpak = t.program("bin/flatpak");
    const fs::path terminal = t.program("bin/gnome-terminal");  // first of the launcher's
    // A flatpak app as its installation lays it out: current -> arch/branch, active -> a
    // commit, the command in the metadata.
    const fs::path app = t.root / "flatpak" / "app" / "org.example.Paint";
    const fs::path paint =
        t.program("flatpak/app/org.example.Paint/x86_64/stable/c0ffee/files/bin/paint");
    // The link targets are relative to the folder of the link itself: current leads to
    // x86_64/stable, and active from there to c0ffee.
    fs::create_directory_symlink("x86_64/stable", app / "current");
    fs::create_directory_symlink("c0ffee", app / "x86_64" / "stable" / "active");
    t.file("flatpak/app/org.example.Paint/x86_64/stable/c0ffee/metadata",
           "[Application]\nname=org.example.Paint\ncommand=paint\n");
    const std::string head = "[Desktop Entry]\nType=Application\n";
    // The VT_FLAG=1 assignment has to be skipped to find the program. Env stays the launch command
    // and the whole rest becomes its arguments, without the field code %U.
    t.file("home/applications/envsketch.desktop",
           head + "Name=Env Sketch\nExec=env VT_FLAG=1 vt-sketch --title \"Env Title\" %U\n");
    t.file("home/applications/pro.desktop",
           head + "Name=Pro\nExec=\"" + pro.string() + "\" --title Quoted %f\n");
    const std::string work = (t.root / "work").string();
    // The shell line has to be read past the cd and the exec to reach vt-sketch, the one program
    // that opens windows.
    t.file("home/applications/shell.desktop", head + "Name=Shell Sketch\nExec=sh -c \"cd " + work +
                                                  " && exec vt-sketch --title 'In Shell'\"\n");
    t.file("home/applications/paint.desktop",
           head +
               "Name=Paint\nExec=flatpak run --branch=stable --arch=x86_64 org.example.Paint "
               "@@u %U @@\n");
    // "./tool" means something only in the entry's Path folder, so the result must carry that
    // folder along.
    t.file("home/applications/worktool.desktop",
           head + "Name=Work Tool\nPath=" + (t.root / "work").string() + "\nExec=sh -c ./tool\n");
    t.file("home/applications/top.desktop",
           head + "Name=Sketch Top\nTerminal=true\nExec=vt-sketch -x %U\n");
    t.file("home/applications/toptwice.desktop",
           head + "Terminal=true\nExec=sh -c \"vt-sketch; vt-sketch\"\n");
    t.file("home/applications/twice.desktop", head + "Exec=sh -c \"vt-sketch; vt-sketch\"\n");
    t.file("home/applications/nowhere.desktop",
           head + "Path=" + (t.root / "gone").string() + "\nExec=vt-sketch\n");
    EnvVar home("XDG_DATA_HOME", (t.root / "home").string());
    // Points to a folder that does not exist, which keeps the machine's own desktop entries out of
    // the results.
    EnvVar dirs("XDG_DATA_DIRS", (t.root / "none").string());
    // The test's programs come first; the system folders are needed for env and sh.
    EnvVar path("PATH", (t.root / "bin").string() + ":/usr/bin:/bin");
    EnvVar user_flatpak("FLATPAK_USER_DIR", (t.root / "flatpak").string());
    EnvVar system_flatpak("FLATPAK_SYSTEM_DIR", (t.root / "none").string());
    // Looked up as it is on this machine, because the place of env differs between systems.
    const std::string env = platform::find_program("env")->string();

    struct Case {
        const char* asked;
        std::optional<ResolvedApp> want;
    };
    const std::vector<Case> cases = {
        {"Env Sketch", ResolvedApp{"vt-sketch",
                                   "Env Sketch",
                                   env,
                                   sketch.string(),
                                   {"VT_FLAG=1", "vt-sketch", "--title", "Env Title"},
                                   std::nullopt}},
        {"pro",
         ResolvedApp{
             "sketch pro", "Pro", pro.string(), pro.string(), {"--title", "Quoted"}, std::nullopt}},
        {"Shell Sketch", ResolvedApp{"vt-sketch",
                                     "Shell Sketch",
                                     platform::find_program("sh")->string(),
                                     sketch.string(),
                                     {"-c", "cd " + work + " && exec vt-sketch --title 'In Shell'"},
                                     std::nullopt}},
        {"Paint",
         ResolvedApp{"paint",
                     "Paint",
                     fake_flatpak.string(),
                     fs::canonical(paint).string(),
                     {"run", "--branch=stable", "--arch=x86_64", "org.example.Paint", "@@u", "@@"},
                     std::nullopt}},
        {"paint", std::nullopt},  // set below: by its command's name, the same app
        {"Work Tool", ResolvedApp{"tool",
                                  "Work Tool",
                                  platform::find_program("sh")->string(),
                                  tool.string(),
                                  {"-c", "./tool"},
                                  (t.root / "work").string()}},
        {"env", std::nullopt},  // the wrapper is no app
        {"sh", std::nullopt},
        {"twice", std::nullopt},    // which of its programs shows the windows is not said
        {"nowhere", std::nullopt},  // its working folder is gone
        // In a terminal: the terminal's windows, started with the command after its option.
        {"Sketch Top", ResolvedApp{"gnome-terminal",
                                   "Sketch Top",
                                   terminal.string(),
                                   terminal.string(),
                                   {"--", "vt-sketch", "-x"},
                                   std::nullopt}},
        {"gnome-terminal", std::nullopt},  // not the entry that runs in one
        {"toptwice", std::nullopt},        // the line it runs there is read as any other
    };
    for (const auto& c : cases) {
        if (std::string_view(c.asked) == "paint") {
            // Asked by program name and by shown name, the answers must be equal; what the app
            // consists of is checked by the "Paint" case.
            EXPECT_EQ(find_installed_app("paint"), find_installed_app("Paint"));
            continue;
        }
        EXPECT_EQ(find_installed_app(c.asked), c.want) << c.asked;
    }
    // By the program whose windows it opens: the first entry in id order that runs it.
    EXPECT_EQ(find_installed_app("vt-sketch")->name, "Env Sketch");
    // With no terminal installed, the entry that needs one is refused, saying so.
    {
        // vt-sketch itself can be found on this PATH, so the missing terminal is the only reason
        // left for the refusal.
        t.program("solo/vt-sketch");
        EnvVar no_terminals("PATH", (t.root / "solo").string());
        std::string refusal;
        // The optional second argument receives the reason. Without it a caller would see only
        // that no app was found.
        EXPECT_EQ(find_installed_app("top", &refusal), std::nullopt);
        EXPECT_EQ(refusal,
                  "Sketch Top runs in a terminal, and no terminal program is installed to open it "
                  "in. Ask the user to open it.");
        // Resolving by the shown name must pass on the same sentence and not replace it with a
        // general one.
        EXPECT_EQ(resolve_app_name("Sketch Top", {}).error().text(), refusal);
    }
}

// The list runs from the most exact form to the plain language: sr_RS.UTF-8@latin loses its
// encoding, then gives region with modifier, region, modifier and language. LANGUAGE goes ahead of
// the locale, but a C or POSIX locale switches translation off and LANGUAGE with it.
TEST(DesktopEntries, TheUsersLanguages) {
    struct Case {
        const char* language;
        const char* locale;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"", "C", {}},
        {"", "C.UTF-8", {}},
        {"de:fr", "POSIX", {}},
        {"", "fr_FR.UTF-8", {"fr_FR", "fr"}},
        {"", "sr_RS.UTF-8@latin", {"sr_RS@latin", "sr_RS", "sr@latin", "sr"}},
        {"pt_BR:en", "de_DE.UTF-8", {"pt_BR", "pt", "en", "de_DE", "de"}},
    };
    for (const auto& c : cases) {
        EnvVar language("LANGUAGE", c.language);
        EnvVar locale("LC_ALL", c.locale);
        EXPECT_EQ(user_languages(), c.want) << c.language << " / " << c.locale;
    }
    DesktopEntry e{"Sketch Pad", "vt-sketch", {{"fr", "Carnet de croquis"}, {"fr_CA", ""}}};
    EXPECT_EQ(shown_name(e, {"fr_CA", "fr"}), "Carnet de croquis");  // an empty one is no name
    // With no translation for the user's languages, the untranslated Name is shown.
    EXPECT_EQ(shown_name(e, {"de"}), "Sketch Pad");
}

// A grant for an app that is already running needs only the same program name. Once something is
// to be started, the command, the file behind it, the arguments and the folder must all match what
// was granted.
TEST(Grants, CoverOnlyTheGrantedCommand) {
    const AppGrant g{"Link A",         "realprog",           AppKind::Other,   GrantTier::Full,
                     "/usr/bin/linka", "/opt/real/realprog", {"--title", "A"}, "/opt/work"};
    // Granted from an open window: no command and no file are known, so this grant can never cover
    // a start.
    const AppGrant window_only{"Realprog",      "realprog",   AppKind::Other,
                               GrantTier::Full, std::nullopt, std::nullopt};
    // The defaults repeat the arguments and folder of g, so a case spells out only what differs
    // from it.
    auto app = [](std::optional<std::string> launch, std::optional<std::string> program,
                  std::vector<std::string> args = {"--title", "A"},
                  std::optional<std::string> dir = "/opt/work") {
        return ResolvedApp{"realprog", "Link A", launch, program, args, dir};
    };
    struct Case {
        const char* what;
        // A reference to one of the two grants above, which live until the loop is done.
        const AppGrant& grant;
        ResolvedApp app;
        bool covered;
    } cases[] = {
        {"the same command and file", g, app("/usr/bin/linka", "/opt/real/realprog"), true},
        {"a running window only", g, app(std::nullopt, std::nullopt, {}, std::nullopt), true},
        {"another link to the same file", g, app("/usr/bin/linkb", "/opt/real/realprog"), false},
        {"the link now leads elsewhere", g, app("/usr/bin/linka", "/opt/new/realprog"), false},
        {"other arguments", g, app("/usr/bin/linka", "/opt/real/realprog", {"--title", "B"}),
         false},
        {"no arguments", g, app("/usr/bin/linka", "/opt/real/realprog", {}), false},
        {"another folder", g, app("/usr/bin/linka", "/opt/real/realprog", {"--title", "A"}, "/"),
         false},
        {"granted as a window, now to be started", window_only,
         app("/usr/bin/realprog", "/usr/bin/realprog", {}, std::nullopt), false},
        {"granted as a window, still a window", window_only,
         app(std::nullopt, std::nullopt, {}, std::nullopt), true},
    };
    for (const auto& c : cases) EXPECT_EQ(grant_covers(c.grant, c.app), c.covered) << c.what;
}

// A process is named by its file in lower case. For an interpreter the script or module names it:
// options such as -u and -Xmx1g are passed over, -m gives the module and -jar the archive. Code
// given with -c has no name, so python3.11 itself remains.
TEST(ProcessIdentity, InterpretersAreNamedByTheirScript) {
    struct Case {
        std::string exe;
        std::vector<std::string> argv;
        std::string want;
    } cases[] = {
        {"/usr/bin/xterm", {"xterm"}, "xterm"},
        {"/usr/bin/python3.11", {"python3", "-u", "/opt/Tool/Main.py"}, "main.py"},
        {"/usr/bin/python3.11", {"python3", "-m", "http.server"}, "http.server"},
        {"/usr/bin/python3.11", {"python3", "-c", "print(1)"}, "python3.11"},
        {"/usr/bin/node", {"node", "server.js"}, "server.js"},
        {"/usr/lib/jvm/bin/java", {"java", "-Xmx1g", "-jar", "/a/App.jar"}, "app.jar"},
        {"/usr/bin/gjs", {"gjs", "/usr/share/x/app.js"}, "app.js"},
        {"/tmp/Gone (deleted)", {"gone"}, "gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(exe_identity(c.exe, c.argv), c.want) << c.exe;
    // For a process that cannot be looked up, the name is made from its id.
    EXPECT_EQ(process_exe(4'000'000), "pid-4000000");
    // The own name kept in globals must come out the same as the one looked up, since grants for
    // this program are recognised by it.
    EXPECT_EQ(process_exe(static_cast<std::uint32_t>(::getpid())), globals().own_exe_name);
}

// What is stored is not simply what was asked for. Names are lowered, xterm is classed anew and
// limited to Click, and the on-screen keyboard and this program itself are dropped, which leaves
// two of the four.
TEST(Grants, StoredLowerCaseReplacedAndForgotten) {
    const std::string id = "grants-" + std::to_string(::getpid());
    store_grants(id, {{"Mousepad", "MOUSEPAD", AppKind::Other, GrantTier::Full},
                      {"XTerm", "xterm", AppKind::Other, GrantTier::Full},
                      {"Onboard", "onboard", AppKind::Other, GrantTier::Full},
                      {"Me", globals().own_exe_name, AppKind::Other, GrantTier::Full}});
    // Same exe as "MOUSEPAD" once lowered, so it replaces that grant instead of adding a third;
    // xterm from the first call stays.
    store_grants(id, {{"Editor", "mousepad", AppKind::Other, GrantTier::Full, "/usr/bin/mousepad",
                       "/usr/bin/mousepad"}});
    auto grants = conversation_grants(id);
    // Sorted by exe, so the checks below do not depend on the order in which grants are kept.
    std::ranges::sort(grants, {}, &AppGrant::exe);
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0], (AppGrant{"Editor", "mousepad", AppKind::Other, GrantTier::Full,
                                   "/usr/bin/mousepad", "/usr/bin/mousepad"}));
    EXPECT_EQ(grants[1], (AppGrant{"XTerm", "xterm", AppKind::TerminalIde, GrantTier::Click}));
    EXPECT_TRUE(conversation_grants("other-" + id).empty());
    forget_conversation_state(id);
    EXPECT_TRUE(conversation_grants(id).empty());
    // Forgetting removes the conversation's whole entry and does not just empty its list of
    // grants.
    EXPECT_FALSE(lock_computer_state()->find(id));
}

// The accessibility switch over a scripted desktop: on for an operating period and put
// back after it, only when it was this program that turned it on.
TEST(AccessibilitySwitch, OnWhileOperatingAndPutBackOnlyWhenOurs) {
    TempTree t;
    struct Desk {
        bool on = false;
        bool readable = true;
        std::optional<bool> refused;  // the one change the desktop refuses
        std::vector<bool> writes;
    };
    // Fields a case does not name stay false or empty, so a case without writes expects that
    // nothing was written.
    struct Case {
        const char* what;
        Desk desk;
        std::optional<std::string> marker_before;
        std::vector<bool> writes;  // what the period wrote, in order
        bool on_during, on_after;
        std::optional<std::string> marker_during, marker_after;
    } cases[] = {
        {.what = "off: on and put back",
         .desk = {},
         .writes = {true, false},
         .on_during = true,
         .on_after = false,
         .marker_during = "100"},
        {.what = "the user's: left alone",
         .desk = {.on = true},
         .on_during = true,
         .on_after = true},
        {.what = "left on by a run that is gone: put back",
         .desk = {.on = true},
         .marker_before = "300",
         .writes = {false},
         .on_during = true,
         .on_after = false,
         .marker_during = "100"},
        {.what = "another running copy's: left alone",
         .desk = {.on = true},
         .marker_before = "200",
         .on_during = true,
         .on_after = true,
         .marker_during = "200",
         .marker_after = "200"},
        {.what = "nobody to ask", .desk = {.readable = false}},
        {.what = "turning it on refused", .desk = {.refused = true}, .writes = {true}},
        {.what = "putting it back refused: the marker stays for a later run",
         .desk = {.refused = false},
         .writes = {true, false},
         .on_during = true,
         .on_after = true,
         .marker_during = "100",
         .marker_after = "100"},
    };
    const fs::path marker = t.root / "config" / "marker";
    // Reads the first word of the marker. A missing and an empty file both give no value.
    auto read_marker = [&]() -> std::optional<std::string> {
        std::ifstream in(marker);
        std::string v;
        if (!(in >> v)) return std::nullopt;
        return v;
    };
    for (const auto& c : cases) {
        // Each case starts without the marker folder, so a marker expected during the period must
        // have been written by the switch, folder included.
        fs::remove_all(marker.parent_path());
        if (c.marker_before) t.file("config/marker", *c.marker_before + "\n");
        Desk desk = c.desk;
        A11ySwitchPorts ports;
        ports.read = [&]() -> std::optional<bool> {
            if (!desk.readable) return std::nullopt;
            return desk.on;
        };
        ports.write = [&](bool on) {
            // Recorded before the refusal is decided, so a refused attempt still counts as a
            // write. An empty refused equals neither true nor false, which means both changes are
            // accepted.
            desk.writes.push_back(on);
            if (desk.refused == on) return false;
            desk.on = on;
            return true;
        };
        ports.marker = marker;
        ports.own_pid = 100;
        // Process 200 is the only other one alive. A marker of 200 therefore belongs to a running
        // copy, and one of 300 to a run that is gone, whose duty to switch off is taken over under
        // the own id 100.
        ports.alive = [](std::uint32_t pid) { return pid == 200; };
        A11ySwitch sw(ports);
        bool operating = true;
        // The switch asks through this function whether the period still lasts, so changing the
        // local is enough to end it for the next sync.
        sw.sync([&] { return operating; });
        EXPECT_EQ(desk.on, c.on_during) << c.what;
        sw.sync([&] { return operating; });  // later steps of the period ask nothing more
        EXPECT_EQ(read_marker(), c.marker_during) << c.what;
        operating = false;
        sw.sync([&] { return operating; });
        // A second sync after the end must add no further write; the exact comparison of writes
        // below would show it.
        sw.sync([&] { return operating; });
        EXPECT_EQ(desk.writes, c.writes) << c.what;
        EXPECT_EQ(desk.on, c.on_after) << c.what;
        EXPECT_EQ(read_marker(), c.marker_after) << c.what;
    }
}

TEST(NoDesktop, EveryDesktopStepSaysWhy) {
    EnvVar wayland("WAYLAND_DISPLAY", "");
    EnvVar session("XDG_SESSION_TYPE", "x11");
    // Set first although it is unset right after: this records the original value, which the
    // destructor restores at the end of the test.
    EnvVar display("DISPLAY", "");
    ::unsetenv("DISPLAY");
    const std::string why =
        "UNSUPPORTED: Computer use needs an X11 desktop session: DISPLAY is not set.";
    EXPECT_EQ(list_apps().error().text(), why);
    EXPECT_EQ(take_screenshot("s", std::nullopt, fs::temp_directory_path()).error().text(), why);
    EXPECT_EQ(validate_app_grants({"xterm"}).error().text(), why);
    // The status is a plain report, so a missing desktop shows as unsupported and not as an error.
    EXPECT_FALSE(access_status().supported);
    {
        // XDG_SESSION_TYPE still says x11 and DISPLAY is unset, yet the Wayland reason is given:
        // WAYLAND_DISPLAY is judged before DISPLAY.
        EnvVar w("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(front_window().error().text(),
                  "UNSUPPORTED: Computer use needs an X11 desktop session: this is a Wayland "
                  "session.");
    }
    {
        // A display is named but not there to be opened, so the message names it instead of saying
        // that DISPLAY is not set.
        EnvVar d("DISPLAY", ":987");
        EXPECT_EQ(list_apps().error().text(),
                  "UNSUPPORTED: Computer use needs an X11 desktop session: the display :987 "
                  "cannot be opened.");
    }
}

}  // namespace
}  // namespace vantrel::computer

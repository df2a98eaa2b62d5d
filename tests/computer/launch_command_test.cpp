// The command of a desktop entry: its Exec line read as GLib's launcher reads it (the same
// entries started by `gio launch` and by this reading give the same arguments, a terminal's
// included), and the program whose windows a command opens, past env, shell scripts and
// flatpak.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "computer/desktop_entry.hpp"
#include "computer/exec_line.hpp"
#include "computer/launch_command.hpp"
#include "platform/process.hpp"

namespace vantrel::computer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
}

// A desktop entry as GLib's launcher starts it: the argument list it gives, or a refusal.
struct GlibLaunch {
    bool started = false;
    Args arguments;
    bool operator==(const GlibLaunch&) const = default;
};

std::ostream& operator<<(std::ostream& out, const GlibLaunch& l) {
    if (!l.started) return out << "refused";
    out << "started with";
    for (const auto& a : l.arguments) out << " [" << a << "]";
    return out;
}

// The same entry as this reading starts it (no file to open, and no location: `gio launch`
// reads the file as a key file of no name).
GlibLaunch our_launch(const std::string& text) {
    const auto entry = parse_desktop_entry(text);
    if (!entry) return {};
    const auto argv = entry_command(*entry, {}, std::nullopt);
    if (!argv) return {};
    return {true, Args(argv->begin() + 1, argv->end())};
}

// Each entry started by GLib's launcher with a program that writes down the arguments it
// got; this reading must start it with the same, or refuse it as GLib does. "{dump}" in a
// text stands for that program.
TEST(ExecLines, ReadAsGlibsLauncherReadsThem) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-exec-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path dumper = dir / "dump args";
    std::ofstream(dumper) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > "
                             "\"$DUMP_OUT.part\"\nmv \"$DUMP_OUT.part\" \"$DUMP_OUT\"\n";
    fs::permissions(dumper, fs::perms::owner_all);
    const std::string head = "[Desktop Entry]\nType=Application\nName=T N\nIcon=ic\n";
    const std::string dump = "\"" + dumper.string() + "\"";
    // Exec lines after the program, in an entry with a Name and an Icon.
    const std::vector<std::string> lines = {
        R"(a "b c" %U)",
        R"("x\\\\y" "q\\"q" "d\\$d" "bt\\`x")",  // the escapes the quoting rule needs, doubled
        R"("q\"q" "tab\tin" \\ )",               // a lone backslash and \" as files have them
        R"(a\sb tab\tx)",                        // \s is a blank: two words
        R"(%i %c %% %f --flag=%u)",
        R"('single quoted' x)",
        R"("a"b"c" "" x)",
        R"(   spaced    out   )",
        R"(a\\ b c)",
        R"("a\\nb" "\n")",
        R"("%%" %d %D %n %N %v %m %z)",
        R"(x#y #z comment)",
        R"(run @@u %U @@)",
        R"(-c "exec \\"\\$0\\" --title 'A B'")",
        // A percent sign takes the character after it, whatever it is, before the quoting
        // is read.
        R"(a %5 b)",
        R"("50%")",
        R"(100% x)",
        R"(x%iy)",
        R"("%c" '%c' %c)",
        R"(a%)",
        R"("/opt/my app/run" \\%f)",
        // Comments begin after a blank or a line end, not after a tab; \ before a line end
        // in double quotes keeps the line end.
        R"(a\t#b c)",
        R"(a #c\nb)",
        R"("a\\\nb" "x\\qy" 'p\\q')",
        R"(a\)",   // a backslash that ends the value is dropped
        R"(a\\)",  // one that ends the line
        "\xff",    // not UTF-8
        R"(prog "open)",
        "'open",
        "%U",
        R"("" x)",
    };
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(head + "Exec=" + dump + " " + l + "\n");
    // Whole entries: the key file around the line.
    const std::vector<std::string> files = {
        head + "Exec={dump} first\nExec={dump} last\n",
        head + "Exec={dump} a\n[Desktop Action x]\nExec={dump} b\n[Desktop Entry]\nExec={dump} c\n",
        "[Desktop Entry]\nType=Application\nIcon=\nName=\nExec={dump} %i %c x\n",
        "[Desktop Entry]\nType=Application\nExec={dump} %i %c x\n",
        "[Desktop Entry]\r\nType=Application\r\nExec={dump} crlf\r\n",
        "# comment\n\n  [Desktop Entry]  \n Type = Application\nExec =  {dump}  a \n",
        "[Desktop Entry]\nType=Application\nEncoding=UTF-8\nX Y=1\nName[sr@latin]=x\nExec={dump} "
        "k\n",
        "[Desktop Entry]\nType=Application\nTryExec=sh\nExec={dump} t\n",
        "[Desktop Entry]\nType=Application\nTryExec=no-such-program-vt\nExec={dump} t\n",
        "[Desktop Entry]\nType=Application\nTryExec=/no/such/program\nExec={dump} t\n",
        "[Desktop Entry]\nType=Application \nExec={dump} a\n",
        "[Desktop Entry]\nType=application\nExec={dump} a\n",
        "[Desktop Entry]\nType=Application\nnot a pair\nExec={dump} a\n",
        "[Desktop Entry]\nType=Application\n=x\nExec={dump} a\n",
        "[Desktop Entry]\nType=Application\nName[x=1\nExec={dump} a\n",
        "[Desktop Entry]\nType=Application\nExec={dump} a\n[]\n",
        "[Desktop Entry\nType=Application\nExec={dump} a\n",
        "Type=Application\n[Desktop Entry]\nType=Application\nExec={dump} a\n",
        "[Other]\nx=1\n[Desktop Entry]\nType=Application\nExec={dump} a\n",
        "[Desktop Entry]\nEncoding=Legacy-Mixed\nType=Application\nExec={dump} a\n",
        "[Desktop Entry]\nType=Application\nExec=\n",
        "[Desktop Entry]\nType=Application\nExec=no-such-program-vt a\n",
    };
    for (std::string f : files) {
        for (auto at = f.find("{dump}"); at != std::string::npos; at = f.find("{dump}"))
            f.replace(at, 6, dump);
        texts.push_back(std::move(f));
    }
    // All at once: GLib's launch of each, its program's file of arguments awaited after.
    struct Run {
        fs::path out;
        platform::Process gio;
    };
    std::vector<Run> runs;
    for (std::size_t n = 0; n < texts.size(); ++n) {
        const fs::path entry = dir / ("case" + std::to_string(n) + ".desktop");
        std::ofstream(entry, std::ios::binary) << texts[n];
        const fs::path out = dir / ("out" + std::to_string(n));
        platform::ProcessSpec spec;
        spec.argv = {"gio", "launch", entry.string()};
        spec.env_set = {{"DUMP_OUT", out.string()}};
        auto gio = platform::Process::spawn(spec);
        ASSERT_TRUE(gio) << gio.error().message;
        runs.push_back({out, std::move(*gio)});
    }
    for (std::size_t n = 0; n < texts.size(); ++n) {
        auto done = runs[n].gio.collect(rt::after(20s));
        ASSERT_TRUE(done) << texts[n];
        GlibLaunch glib;
        if (done->status.code == 0) {
            // The launched program writes its file when it runs: wait for it.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(runs[n].out) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(fs::exists(runs[n].out)) << texts[n];
            glib.started = true;
            std::istringstream got(read_all(runs[n].out));
            for (std::string a; std::getline(got, a, '\0');) glib.arguments.push_back(a);
        }
        EXPECT_EQ(our_launch(texts[n]), glib) << texts[n] << done->err;
    }
    fs::remove_all(dir);
}

// An entry that runs in a terminal, opened by GLib's launcher and by this reading with the
// same terminals installed: the same terminal, started the same way, or neither opens it.
TEST(ExecLines, AnEntryThatRunsInATerminalOpensInTheLaunchersTerminal) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-term-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path terminals = dir / "terminals";
    const fs::path entry = dir / "top.desktop";
    fs::create_directories(terminals);
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Top\nTerminal=true\n"
                            "Exec=/usr/bin/top -d \"5 0\"\n";
    const auto parsed = parse_desktop_entry(read_all(entry));
    ASSERT_TRUE(parsed);
    const fs::path gio = *platform::find_program("gio");
    const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::vector<std::vector<std::string>> installed = {
        {"xterm"},
        {"konsole", "xterm"},
        {"gnome-terminal", "xterm"},
        {"xfce4-terminal", "mate-terminal"},
        {"rxvt", "tilix", "dtterm"},
        {"kgx", "nxterm", "color-xterm"},
        {},
    };
    for (const auto& names : installed) {
        SCOPED_TRACE(::testing::PrintToString(names));
        fs::remove_all(terminals);
        fs::create_directories(terminals);
        // Each terminal writes down how it was started.
        const fs::path out = dir / "started";
        fs::remove(out);
        for (const auto& n : names) {
            std::ofstream(terminals / n)
                << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"" << out.string()
                << ".part\"\n/bin/mv \"" << out.string() << ".part\" \"" << out.string() << "\"\n";
            fs::permissions(terminals / n, fs::perms::owner_all);
        }
        platform::ProcessSpec spec;
        spec.argv = {gio.string(), "launch", entry.string()};
        spec.env_set = {{"PATH", terminals.string()}};
        auto launch = platform::Process::spawn(spec);
        ASSERT_TRUE(launch) << launch.error().message;
        auto done = launch->collect(rt::after(20s));
        ASSERT_TRUE(done);
        GlibLaunch glib;
        if (done->status.code == 0) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(out) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(fs::exists(out));
            glib.started = true;
            std::istringstream got(read_all(out));
            for (std::string a; std::getline(got, a, '\0');) glib.arguments.push_back(a);
        }
        ::setenv("PATH", terminals.string().c_str(), 1);
        fs::path program;
        bool no_terminal = false;
        const auto ours = entry_command(*parsed, {}, std::nullopt, &program, &no_terminal);
        ::setenv("PATH", path_before.c_str(), 1);
        GlibLaunch reading;
        if (ours) reading = {true, *ours};
        EXPECT_EQ(reading, glib) << done->err;
        EXPECT_EQ(no_terminal, names.empty());
        if (ours) {
            EXPECT_EQ(program, fs::path(ours->front()));
        }
    }
    fs::remove_all(dir);
}

TEST(ExecLines, FieldCodesOfTheEntry) {
    const ExecFields f{"sketch-icon", "Sketch Pad", "/usr/share/applications/sketch.desktop"};
    struct Case {
        const char* exec;
        Args want;
    } cases[] = {
        {"app %i %c %k",
         {"app", "--icon", "sketch-icon", "Sketch Pad", "/usr/share/applications/sketch.desktop"}},
        // Each value is put in the line quoted as one word, before the line is split.
        {"app --name=%c \"%c\"", {"app", "--name=Sketch Pad", "'Sketch Pad'"}},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_arguments(c.exec, f), c.want) << c.exec;
    EXPECT_EQ(exec_arguments("app %i", {}), (Args{"app"}));  // no Icon: no arguments
    EXPECT_EQ(exec_arguments("app %k", {std::nullopt, std::nullopt, "/apps/it's here.desktop"}),
              (Args{"app", "/apps/it's here.desktop"}));
}

TEST(LaunchCommands, TheProgramWhoseWindowsTheyOpen) {
    const CommandEnvironment env{"/usr/bin:/bin", std::nullopt, {}};
    auto program = [&](Args words, std::string path = "/usr/bin:/bin",
                       std::optional<std::string> dir = std::nullopt) {
        return WindowsProgram{std::move(words), std::move(path), std::move(dir), std::nullopt};
    };
    auto flatpak = [](Args words, WindowsProgram::Flatpak app) {
        return WindowsProgram{std::move(words), "/usr/bin:/bin", std::nullopt, std::move(app)};
    };
    struct Case {
        Args argv;
        std::optional<WindowsProgram> want;
    };
    const std::vector<Case> cases = {
        {{"vt-sketch", "--new"}, program({"vt-sketch", "--new"})},
        // env: plain assignments, PATH among them
        {{"env", "VT_FLAG=1", "vt-sketch", "--x"}, program({"vt-sketch", "--x"})},
        {{"/usr/bin/env", "PATH=/opt/bin", "VT=a b", "vt"}, program({"vt"}, "/opt/bin")},
        // a shell's script: cd to literal folders, then one command of literal words
        {{"sh", "-c", R"(exec vt-sketch --title 'A B' "C D" x'y'"z")"},
         program({"vt-sketch", "--title", "A B", "C D", "xyz"})},
        {{"bash", "-c", "cd /opt/x && exec ./run --full=1 a,b:c@d%e+f"},
         program({"./run", "--full=1", "a,b:c@d%e+f"}, "/usr/bin:/bin", "/opt/x")},
        {{"sh", "-c", "# from the menu\n\ncd /opt && cd '/srv/my app' &&\n  vt # last\n"},
         program({"vt"}, "/usr/bin:/bin", "/srv/my app")},
        {{"sh", "-c", R"(exec vt "$@" --last)", "sh", "f 1", "*"},
         program({"vt", "f 1", "*", "--last"})},
        {{"sh", "-c", R"(exec vt "$@")"}, program({"vt"})},  // no parameters: no word
        {{"sh", "-c", "env VT=1 sh -c 'exec vt'"}, program({"vt"})},
        // A word after the script is $0, not an assignment.
        {{"bash", "-c", R"(exec bash -c "exec vt" BASH_ENV=/tmp/f)"}, program({"vt"})},
        // flatpak run: the app and its command
        {{"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64", "--command=gimp-2.10",
          "--file-forwarding", "org.gimp.GIMP", "@@u", "@@"},
         flatpak({"gimp-2.10"}, {"org.gimp.GIMP", "x86_64", "stable", true, true})},
        {{"flatpak", "--user", "run", "org.example.Sketch//beta"},
         flatpak({}, {"org.example.Sketch", "", "beta", true, false})},
        {{"flatpak", "run", "--filesystem", "host", "--command", "sk", "org.example.Sketch"},
         flatpak({"sk"}, {"org.example.Sketch", "", "", true, true})},
        {{"flatpak", "install", "org.example.Sketch"}, std::nullopt},
        {{"flatpak", "run", "--installation=extra", "org.example.Sketch"}, std::nullopt},
        {{"flatpak", "run", "not-an-id"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_program(c.argv, env), c.want) << command_text(c.argv);

    // Everything outside the grammar, whatever it would run.
    std::vector<Args> refused = {
        // env: an option, another kind of name, a variable that changes what runs
        {"env", "-i", "vt"},
        {"env", "-u", "DISPLAY", "vt"},
        {"env", "-C", "/opt", "./run"},
        {"env", "-S", "vt --x"},
        {"env", "--", "vt"},
        {"env", "A=1"},
        {"env", "A-B=1", "vt"},
        {"env", "BASH_ENV=/tmp/f", "sh", "-c", "exec vt"},
        {"env", "ENV=/tmp/f", "vt"},
        {"env", "BASH_FUNC_cd%%=() { x; }", "bash", "-c", "cd / && exec vt"},
        {"env", "SHELLOPTS=keyword", "bash", "-c", "exec vt"},
        {"env", "SSH_CLIENT=1 2 3", "bash", "-c", "exec vt"},
        {"env", "LD_PRELOAD=/tmp/x.so", "vt"},
        // a shell with another option than -c, or another shell
        {"sh", "-l", "-c", "exec vt"},
        {"bash", "-lc", "exec vt"},
        {"bash", "--login", "-c", "exec vt"},
        {"bash", "-k", "-c", "exec vt"},
        {"bash", "-o", "keyword", "-c", "exec vt"},
        {"bash", "--norc", "-c", "exec vt"},
        {"sh", "-e", "-c", "exec vt"},
        {"sh", "-ic", "exec vt"},
        {"sh", "-s", "/opt/x"},
        {"sh", "-c"},
        {"sh", "start.sh"},  // bash would look it up on the PATH
        {"zsh", "-c", "exec vt"},
    };
    for (const char* script :
         {// builtins and keywords
          "set -k; exec vt", "set -o keyword && exec vt", "eval exec vt", "echo x && exec vt",
          "exec -a Fake vt", "exec -- vt", "exec", "exec exec vt", "if true; then vt; fi", "! vt",
          "%1",
          // cd other than to a literal absolute folder, or not joined by &&
          "cd d && exec vt", "cd \"$X\" && exec vt", "cd /opt/link/.. && exec ./vt",
          "cd /opt/./x && exec ./vt", "cd && exec vt", "cd /a /b && exec vt", "cd /opt; exec vt",
          "cd /opt\nexec vt", "cd /opt &&",
          // expansions and patterns, bash's among them
          "exec ./{evil,x}/vt", "exec ./$'\\x65vil'/vt", "exec ~/vt", "exec $HOME/vt", "exec vt *",
          "exec vt [ab]", "exec vt a?", "exec vt \"$0\"", "exec vt \"$@x\"", "exec vt x\"$@\"",
          "exec \"$@\"", "exec vt \"$*\"", "exec vt `x`", "exec vt $(x)",
          // escapes and open quotes
          "exec vt \\x", "exec vt \"a\\\"b\"", "exec vt 'open", "exec vt \"open", "exec vt\r",
          // assignments, operators, redirections, groups, a second command
          "A=1 vt", "exec A=1", "vt | tee log", "vt &", "vt; other", "vt || other", "vt && other",
          "vt >/dev/null", "vt 2>&1", "(vt)", "{ vt; }", "vt\nother"})
        refused.push_back({"sh", "-c", script});
    for (const auto& argv : refused)
        EXPECT_EQ(windows_program(argv, env), std::nullopt) << command_text(argv);

    // What the shell inherits: bash reads BASH_ENV and the like, dash does not; dash reads
    // "%" in a PATH element, bash does not.
    CommandEnvironment inherited = env;
    inherited.variables = {"HOME", "BASH_ENV"};
    EXPECT_EQ(windows_program({"bash", "-c", "exec vt"}, inherited), std::nullopt);
    EXPECT_EQ(windows_program({"sh", "-c", "exec vt"}, inherited), program({"vt"}));
    inherited.variables = {"SSH_CLIENT"};
    EXPECT_EQ(windows_program({"bash", "-c", "exec vt"}, inherited), std::nullopt);
    const std::string marked = "/opt/fn%func:/usr/bin:/bin";
    EXPECT_EQ(windows_program({"env", "PATH=" + marked, "sh", "-c", "vt"}, env), std::nullopt);
    EXPECT_EQ(windows_program({"env", "PATH=" + marked, "bash", "-c", "vt"}, env),
              program({"vt"}, marked));
}

namespace {

// A folder of the test's own as the working folder of this program, for as long as it lives.
struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
};

// How the recorder was started: the file that ran, its folder and its arguments.
struct Record {
    fs::path file;
    fs::path folder;
    Args arguments;
};

}  // namespace

// Each line run by the shell it names, in a folder where every program a line may start
// writes down how it started and every file that does more leaves a mark. A line the reading
// follows runs that one program (that file, those arguments, that folder) and leaves no mark;
// each line of the forms that do more is refused, and running it shows that it does. Some
// lines are refused though they start only the program: their form is outside the grammar.
TEST(LaunchCommands, WhatTheShellsRunIsWhatTheReadingSays) {
    const fs::path dir = fs::weakly_canonical(fs::temp_directory_path()) /
                         ("vantrel-shells-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path bin = dir / "bin", home = dir / "home", marks = dir / "marks",
                   runs = dir / "runs";
    for (const auto& d : {bin, home / "d", marks, runs, dir / "opt", dir / "d",
                          dir / "deep" / "sub", dir / "x", dir / "{evil,x}", dir / "$\\x65vil",
                          dir / "evil", dir / "fake", dir / "thin", dir / "noexec", dir / "fn"})
        fs::create_directories(d);
    const fs::path vt = bin / "vt";
    fs::create_directories(dir / "fakesh");
    for (const fs::path& p :
         {vt, bin / "other", dir / "opt" / "vt", dir / "deep" / "vt", dir / "fakesh" / "bash"})
        fs::copy_file(LAUNCH_RECORDER, p);
    for (const fs::path& p : {dir / "x" / "vt", dir / "{evil,x}" / "vt", dir / "$\\x65vil" / "vt"})
        fs::create_symlink(vt, p);
    fs::create_directory_symlink(dir / "deep" / "sub", dir / "link");
    auto file = [](const fs::path& p, const std::string& text) {
        std::ofstream(p) << text;
        fs::permissions(p, fs::perms::owner_all);
    };
    // Named vt, each leaves its mark and then starts the recorder.
    auto marking = [&](const fs::path& p, const std::string& mark) {
        file(p,
             "#!/bin/sh\ntouch " + (marks / mark).string() + "\nexec " + vt.string() + " \"$@\"\n");
    };
    marking(dir / "vt", "folder");
    marking(dir / "d" / "vt", "d");
    marking(dir / "evil" / "vt", "evil");
    marking(dir / "fake" / "vt", "fake");
    file(dir / "noexec" / "vt",
         "touch " + (marks / "noexec").string() + "\nexec " + vt.string() + "\n");
    file(dir / "fn" / "vt",
         "touch " + (marks / "func").string() + "\nvt() { exec " + vt.string() + "; }\n");
    file(dir / "thin" / "vt", "#!/bin/sh\nexec " + vt.string() + " \"$@\"\n");  // a launcher
    for (const char* profile : {".profile", ".bash_profile", ".bashrc"})
        file(home / profile, "touch " + (marks / profile).string() + "\n");
    const std::string start = (dir / "start").string();
    file(start, "touch " + (marks / "start-file").string() + "\n");
    file(dir / "brace.sh", "exec ./{evil,x}/vt\n");
    file(dir / "ansi.sh", "exec ./$'\\x65vil'/vt\n");
    const std::string path = bin.string() + ":/usr/bin:/bin";
    const std::string d = dir.string();
    const InFolder in_dir(dir);  // no Path= in these entries: the launch starts in ours

    enum class Expect { only_the_program, refused_runs_more, refused };
    using Env = std::vector<std::pair<std::string, std::string>>;
    const struct Line {
        Args argv;
        Env environment;  // set at the start
        Expect expect;
    } lines[] = {
        {{"sh", "-c", "exec vt"}, {}, Expect::only_the_program},
        {{"bash", "-c", "exec vt --title 'A B'"}, {}, Expect::only_the_program},
        {{"sh", "-c", "exec vt \"$@\" last", "sh", "f 1"}, {}, Expect::only_the_program},
        {{"bash", "-c", "vt"}, {}, Expect::only_the_program},
        {{"sh", "-c", "cd " + d + "/opt && exec ./vt x"}, {}, Expect::only_the_program},
        {{"env", "PATH=:/usr/bin:/bin", "sh", "-c", "cd " + d + "/opt && exec vt"},
         {},
         Expect::only_the_program},
        {{"env", "PATH=" + d + "/thin:" + path, "sh", "-c", "exec vt a"},
         {},
         Expect::only_the_program},
        {{"sh", d + "/thin/vt", "a"}, {}, Expect::only_the_program},
        {{"bash", "-c", "exec bash -c \"exec vt\" BASH_ENV=" + start},
         {},
         Expect::only_the_program},
        {{"sh", "-c", "exec vt"}, {{"BASH_ENV", start}}, Expect::only_the_program},
        // Login shells read the profiles.
        {{"bash", "-l", "-c", "exec vt"}, {}, Expect::refused_runs_more},
        {{"bash", "-lc", "exec vt"}, {}, Expect::refused_runs_more},
        {{"bash", "--login", "-c", "exec vt"}, {}, Expect::refused_runs_more},
        {{"sh", "-l", "-c", "exec vt"}, {}, Expect::refused_runs_more},
        // cd as the shells go there: relative to where the launch starts, by a variable, and
        // through ".." by the text of the path, not by the link.
        {{"env", "PATH=:/usr/bin:/bin", "sh", "-c", "cd d && exec vt"},
         {},
         Expect::refused_runs_more},
        {{"env", "PATH=:/usr/bin:/bin", "bash", "-c", "cd d && exec vt"},
         {},
         Expect::refused_runs_more},
        {{"sh", "-c", "cd \"$X\" && exec ./vt"}, {{"X", "d"}}, Expect::refused_runs_more},
        {{"bash", "-c", "cd \"$X\" && exec ./vt"}, {{"X", "d"}}, Expect::refused_runs_more},
        {{"sh", "-c", "cd link/.. && exec ./vt"}, {}, Expect::refused_runs_more},
        {{"bash", "-c", "cd link/.. && exec ./vt"}, {}, Expect::refused_runs_more},
        {{"sh", "-c", "cd " + d + "/link/.. && exec ./vt"}, {}, Expect::refused_runs_more},
        // bash's keyword mode puts a later NAME=value into the environment.
        {{"bash", "-c", "set -k; exec bash -c \"exec vt\" BASH_ENV=" + start},
         {},
         Expect::refused_runs_more},
        {{"bash", "-c", "set -o keyword; exec bash -c \"exec vt\" BASH_ENV=" + start},
         {},
         Expect::refused_runs_more},
        {{"bash", "-k", "-c", "exec bash -c \"exec vt\" BASH_ENV=" + start},
         {},
         Expect::refused_runs_more},
        // bash expands braces and $'…'; dash takes both as they are written.
        {{"bash", d + "/brace.sh"}, {}, Expect::refused_runs_more},
        {{"bash", d + "/ansi.sh"}, {}, Expect::refused_runs_more},
        {{"bash", "-c", "exec ./{evil,x}/vt"}, {}, Expect::refused_runs_more},
        {{"sh", d + "/brace.sh"}, {}, Expect::refused},
        // What a shell reads from its environment, or finds on a PATH the line set.
        {{"bash", "-c", "exec vt"}, {{"BASH_ENV", start}}, Expect::refused_runs_more},
        {{"env", "BASH_ENV=" + start, "bash", "-c", "exec vt"}, {}, Expect::refused_runs_more},
        {{"env", "SSH_CLIENT=1 2 3", "bash", "-c", "exec vt"}, {}, Expect::refused_runs_more},
        {{"bash", "-c", "exec vt"}, {{"SSH_CLIENT", "1 2 3"}}, Expect::refused_runs_more},
        {{"env", "BASH_FUNC_cd%%=() { touch " + (marks / "cd").string() + "; }", "bash", "-c",
          "cd / && exec vt"},
         {},
         Expect::refused_runs_more},
        {{"env", "PATH=" + d + "/fake:" + path, "sh", "-c", "exec vt"},
         {},
         Expect::refused_runs_more},
        {{"env", "PATH=" + d + "/noexec:" + path, "sh", "-c", "exec vt"},
         {},
         Expect::refused_runs_more},
        {{"env", "PATH=" + d + "/noexec:" + path, "vt"}, {}, Expect::refused_runs_more},
        {{"env", "PATH=" + d + "/fn%func:" + path, "sh", "-c", "vt"},
         {},
         Expect::refused_runs_more},
        {{"env", "PATH=.:" + path, "sh", "-c", "exec vt"}, {}, Expect::refused_runs_more},
        // Another program under a shell's name.
        {{"env", "PATH=" + d + "/fakesh:" + path, "bash", "-c", "exec vt"},
         {},
         Expect::refused_runs_more},
        // Forms outside the grammar that start only the program.
        {{"sh", "-c", "eval exec vt"}, {}, Expect::refused},
        {{"bash", "-c", "exec -a Fake vt"}, {}, Expect::refused},
        {{"env", "BASH_ENV=" + start, "sh", "-c", "exec vt"}, {}, Expect::refused},
    };
    for (const auto& [argv, environment, expect] : lines) {
        SCOPED_TRACE(command_text(argv));
        CommandEnvironment env{path, std::nullopt, {"PATH", "HOME", "RECORD_DIR"}};
        for (const auto& [name, value] : environment) env.variables.push_back(name);
        const auto reading = windows_program(argv, env);
        EXPECT_EQ(reading.has_value(), expect == Expect::only_the_program);
        for (const auto& p : {marks, runs}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        platform::ProcessSpec spec;
        spec.argv = argv;
        spec.clear_env = true;
        spec.env_set = {{"PATH", path}, {"HOME", home.string()}, {"RECORD_DIR", runs.string()}};
        for (const auto& v : environment) spec.env_set.push_back(v);
        auto run = platform::Process::spawn(spec);
        ASSERT_TRUE(run) << run.error().message;
        ASSERT_TRUE(run->collect(rt::after(20s)));
        std::vector<std::string> marked;
        for (const auto& f : fs::directory_iterator(marks)) marked.push_back(f.path().filename());
        std::vector<Record> started;
        for (const auto& f : fs::directory_iterator(runs)) {
            Args fields;
            std::istringstream got(read_all(f.path()));
            for (std::string a; std::getline(got, a, '\0');) fields.push_back(a);
            if (fields.size() >= 2)
                started.push_back({fields[0], fields[1], Args(fields.begin() + 2, fields.end())});
        }
        if (expect == Expect::refused_runs_more) {
            const bool another = std::ranges::any_of(
                started, [&](const Record& r) { return r.file != fs::canonical(vt); });
            EXPECT_TRUE(!marked.empty() || another) << "the line runs only the program";
            continue;
        }
        if (!reading) continue;
        EXPECT_TRUE(marked.empty()) << marked.front();
        ASSERT_EQ(started.size(), 1u) << "programs started";
        const std::string& first = reading->words.front();
        const fs::path folder = reading->directory.value_or(d);
        const auto found = first.starts_with("/") ? std::optional(first)
                           : first.find('/') != std::string::npos
                               ? std::optional((folder / first).string())
                               : lookup_program(first, reading->path, reading->directory);
        ASSERT_TRUE(found);
        EXPECT_EQ(started.front().file, fs::canonical(*found));
        EXPECT_EQ(started.front().folder, fs::canonical(folder));
        EXPECT_EQ(started.front().arguments,
                  Args(reading->words.begin() + 1, reading->words.end()));
    }
    fs::remove_all(dir);
}

TEST(LaunchCommands, WrittenBackForTheUser) {
    EXPECT_EQ(command_text({"/usr/bin/env", "VT_FLAG=1", "vt", "--title", "A \"B\" $C", ""}),
              R"(/usr/bin/env VT_FLAG=1 vt --title "A \"B\" \$C" "")");
    // Read back as an Exec line, it gives the same arguments.
    const Args odd = {"/opt/my app/run", "it's", "a\\b", "`x`", "tab\there", "#hash"};
    EXPECT_EQ(exec_arguments(command_text(odd), {}), odd);
}

}  // namespace
}  // namespace vantrel::computer

// The command of a desktop entry: its Exec line read as GLib's launcher reads it (the same
// entries started by `gio launch` and by this reading give the same arguments), and the
// program whose windows a command opens, past env, shell scripts and flatpak.
#include <gtest/gtest.h>
#include <unistd.h>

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
    const CommandEnvironment env{"/home/u", "/usr/bin:/bin", std::nullopt};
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
        // env: its options and assignments, PATH among them
        {{"env", "VT_FLAG=1", "vt-sketch", "--x"}, program({"vt-sketch", "--x"})},
        {{"/usr/bin/env", "-u", "DISPLAY", "PATH=/opt/bin", "vt"}, program({"vt"}, "/opt/bin")},
        {{"env", "-i", "--", "vt"}, program({"vt"}, "/bin:/usr/bin")},
        {{"env", "--unset=PATH", "vt"}, program({"vt"}, "/bin:/usr/bin")},
        {{"env", "-C", "/opt/app", "./run"}, program({"./run"}, "/usr/bin:/bin", "/opt/app")},
        {{"env", "-S", "vt --x"}, std::nullopt},
        {{"env", "A=1"}, std::nullopt},
        // a shell's -c script: setup commands around one program
        {{"sh", "-c", "exec vt-sketch --title 'A B'"}, program({"vt-sketch", "--title", "A B"})},
        {{"bash", "-lc", "cd ~/games && ./run --full >/dev/null 2>&1 &"},
         program({"./run", "--full"}, "/usr/bin:/bin", "/home/u/games")},
        {{"sh", "-c", R"(exec "$0" "$@")", "/opt/x/app", "f 1", "f2"},
         program({"/opt/x/app", "f 1", "f2"})},
        {{"sh", "-c", "export PATH=/opt/bin:$PATH; sleep 1\nAPP_MODE=1 exec vt # started"},
         program({"vt"}, "/opt/bin:/usr/bin:/bin")},
        {{"sh", "-c", "PATH=\"$HOME/bin\" vt"}, program({"vt"}, "/home/u/bin")},
        {{"sh", "-e", "-c", "env FOO=1 sh -c 'exec vt'"}, program({"vt"})},
        {{"sh", "-c", "cd \"$DIR\" && ./run"}, program({"./run"})},  // the folder is not known
        {{"sh", "-c", "vt | tee log"}, std::nullopt},
        {{"sh", "-c", "vt; other"}, std::nullopt},
        {{"sh", "-c", "vt || notify-send failed"}, std::nullopt},
        {{"sh", "-c", "$APP --x"}, std::nullopt},
        {{"sh", "-c", "\"$(which vt)\""}, std::nullopt},
        {{"sh", "-c", "if true; then vt; fi"}, std::nullopt},
        {{"sh", "-c", "exec vt <<EOF"}, std::nullopt},
        {{"sh", "-c", "unset PATH; vt"}, std::nullopt},
        {{"sh", "-c", "'unclosed"}, std::nullopt},
        {{"sh", "/opt/start.sh"}, std::nullopt},
        {{"sh", "-c", "env $OPTS vt"}, std::nullopt},
        // where the shell runs another command first or later, or reads the words otherwise
        {{"sh", "-c", ": ${x:-$(touch F)}; exec vt"}, std::nullopt},
        {{"sh", "-c", ": \"${x:-`touch F`}\"; exec vt"}, std::nullopt},
        {{"sh", "-c", ": ${x:-<(touch F)}; exec vt"}, std::nullopt},
        {{"sh", "-c", "trap 'touch F' EXIT; vt"}, std::nullopt},
        {{"sh", "-c", "trap -- \"$CMD\" INT; exec vt"}, std::nullopt},
        {{"sh", "-c", "set -- other; exec \"$1\"", "sh", "vt"}, std::nullopt},
        {{"sh", "-c", "HOME=/tmp; exec ~/vt"}, std::nullopt},
        {{"sh", "-c", "export IFS=/; exec $0", "/usr/bin/vt"}, std::nullopt},
        {{"sh", "-c", ": ${PATH:=/tmp}; vt"}, std::nullopt},
        {{"sh", "-c", "printf -v PATH %s /tmp; vt"}, std::nullopt},
        {{"sh", "-c", "exec $0", "/opt/my app"}, std::nullopt},  // split at the blank
        {{"sh", "-c", "exec $0 \"$@\"", "vt", "a", "*"}, program({"vt", "a", "*"})},
        {{"sh", "-c", "trap '' INT; trap - EXIT; set -e -o pipefail; exec vt \"${HOME}\" ${1} $2",
          "sh", "one"},
         program({"vt", "/home/u", "one"})},
        {{"sh", "-c", "cd -P /opt && : \"${x:-default}\" && exec ./run"},
         program({"./run"}, "/usr/bin:/bin", "/opt")},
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
        // what a shell reads as it starts, or uses to find the program
        {{"env", "SHELLOPTS=xtrace", "bash", "-c", "exec vt"}, std::nullopt},
        {{"env", "BASHOPTS=extglob", "bash", "-c", "exec vt"}, std::nullopt},
        {{"env", "EXECIGNORE=/usr/bin/vt", "bash", "-c", "vt"}, std::nullopt},
        {{"env", "PS4=$(x)", "bash", "-xc", "exec vt"}, std::nullopt},
        {{"sh", "-c", "PS4='$(x)' bash -xc 'exec vt'"}, std::nullopt},
        {{"env", "SHELLOPTS=xtrace", "sh", "-c", "exec vt"}, program({"vt"})},  // dash: no
        {{"env", "HOME=/opt", "sh", "-c", "exec ~/vt"}, program({"/opt/vt"})},
        {{"env", "-i", "sh", "-c", "exec ~/vt"}, std::nullopt},  // no HOME
        {{"env", "-u", "HOME", "sh", "-c", "exec \"$HOME/vt\""}, std::nullopt},
        {{"sh", "-ic", "exec vt"}, std::nullopt},  // an interactive shell reads a file first
        {{"sh", "-s", "/opt/x"}, std::nullopt},    // commands from the standard input
        {{"bash", "--rcfile", "/tmp/rc", "-ic", "exec vt"}, std::nullopt},
        {{"zsh", "-c", "exec vt"}, std::nullopt},  // other shells: not read
        {{"bash", "-c", "exec -a Fake vt"}, program({"vt"})},
        {{"bash", "-c", "exec -- vt"}, program({"vt"})},
        {{"bash", "-c", "exec -c vt"}, std::nullopt},
        {{"bash", "-c", "exec -a -sh sh -c 'exec vt'"}, std::nullopt},
        {{"sh", "-c", "shopt -s extglob; exec vt"}, std::nullopt},  // a program to dash
        {{"bash", "-c", "shopt -s extglob; exec vt"}, program({"vt"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_program(c.argv, env), c.want) << command_text(c.argv);
}

// Where the reading names a script's program, dash and bash run exactly that program, with
// those arguments and in that folder, and no other program of the PATH: each program there
// writes down how it was started.
TEST(LaunchCommands, WhatTheShellsRunIsWhatTheReadingSays) {
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-shells-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path bin = dir / "bin", home = dir / "home", runs = dir / "runs";
    for (const auto& d : {bin, home / "bin", home / "games", runs, dir / "my app"})
        fs::create_directories(d);
    const std::string recorder =
        "#!/bin/sh\nf=$(/usr/bin/mktemp \"$RECORD_DIR/run.XXXXXX\")\n"
        "printf '%s\\0' \"$0\" \"$PWD\" \"$@\" > \"$f\"\n";
    for (const fs::path& p : {bin / "vt", bin / "other", bin / "touch", home / "games" / "run",
                              dir / "my app" / "vt", dir / "my"}) {
        std::ofstream(p) << recorder;
        fs::permissions(p, fs::perms::owner_all);
    }
    // On a PATH the script sets, a script is read as a launcher: this one starts bin's vt.
    std::ofstream(home / "bin" / "vt")
        << "#!/bin/sh\nexec " << (bin / "vt").string() << " \"$@\"\n";
    fs::permissions(home / "bin" / "vt", fs::perms::owner_all);
    fs::create_symlink("/bin/sleep", bin / "sleep");
    const CommandEnvironment env{home.string(), bin.string(), std::nullopt};
    const std::string vt = (bin / "vt").string(), spaced = (dir / "my app" / "vt").string();
    const struct Script {
        Args words;  // the script, then $0, $1, …
        bool followed;
    } scripts[] = {
        {{"exec vt --title 'A B'"}, true},
        {{"export PATH=$PATH; sleep 0; APP_MODE=1 exec vt # started"}, true},
        {{"cd ~/games && ./run --full"}, true},
        {{R"(exec "$0" "$@")", vt, "f 1", "f2"}, true},
        {{R"(PATH="$HOME/bin" vt)"}, true},
        {{"trap '' INT; trap - EXIT; set -e; exec vt \"${HOME}\" ${1} $2", "sh", "one"}, true},
        {{"cd -P \"$HOME\" && : \"${x:-default}\" && exec ./games/run"}, true},
        {{"exec vt \"$@\" \"$*\"", "sh"}, true},
        {{"exec \"$0\"", spaced}, true},
        // Each of these runs another program than the one written last, or reads the words
        // otherwise than a plain reading would.
        {{": ${x:-$(touch F)}; exec vt"}, false},
        {{": \"${x:-`touch F`}\"; exec vt"}, false},
        {{"trap 'other' EXIT; vt"}, false},
        {{R"(set -- other; exec "$1")", "sh", "vt"}, false},
        {{"HOME=$HOME/games; exec ~/run"}, false},
        {{"IFS=/; exec $0", vt}, false},
        {{"exec $0", spaced}, false},
        {{"vt; other"}, false},
    };
    for (const auto& [script, followed] : scripts) {
        for (const char* shell : {"/bin/dash", "/bin/bash"}) {
            SCOPED_TRACE(std::string(shell) + " -c " + script.front());
            Args argv = {shell, "-c"};
            argv.insert(argv.end(), script.begin(), script.end());
            const auto reading = windows_program(argv, env);
            EXPECT_EQ(reading.has_value(), followed);
            if (!reading) continue;
            const std::string& first = reading->words.front();
            const fs::path file = first.starts_with("/") ? fs::path(first)
                                  : first.find('/') != std::string::npos
                                      ? fs::path(reading->directory.value_or(dir.string())) / first
                                      : *platform::find_program(first, reading->path);
            fs::remove_all(runs);
            fs::create_directories(runs);
            platform::ProcessSpec spec;
            spec.argv = {shell, "-c"};
            spec.argv.insert(spec.argv.end(), script.begin(), script.end());
            spec.cwd = dir;
            spec.clear_env = true;
            spec.env_set = {
                {"PATH", bin.string()}, {"HOME", home.string()}, {"RECORD_DIR", runs.string()}};
            auto run = platform::Process::spawn(spec);
            ASSERT_TRUE(run) << run.error().message;
            ASSERT_TRUE(run->collect(rt::after(20s)));
            std::vector<Args> started;
            for (const auto& f : fs::directory_iterator(runs)) {
                Args fields;
                std::istringstream got(read_all(f.path()));
                for (std::string a; std::getline(got, a, '\0');) fields.push_back(a);
                started.push_back(std::move(fields));
            }
            EXPECT_EQ(started.size(), 1u) << "programs started";
            if (started.size() != 1 || started.front().size() < 2) continue;
            const Args& run_of = started.front();
            EXPECT_EQ(fs::weakly_canonical(fs::path(run_of[1]) / run_of[0]),
                      fs::weakly_canonical(file));
            EXPECT_EQ(Args(run_of.begin() + 2, run_of.end()),
                      Args(reading->words.begin() + 1, reading->words.end()));
            EXPECT_EQ(fs::path(run_of[1]), fs::path(reading->directory.value_or(dir.string())));
        }
    }
    fs::remove_all(dir);
}

// What the shells read as they start, or use to find the program, as each shell reads it:
// a line is followed only where dash or bash, started with that environment, runs the one
// program the reading names; each line refused here runs another program as well, or
// another file of the name, or none.
TEST(LaunchCommands, WhatTheShellsReadAtTheStartIsReadOrRefused) {
    const fs::path dir =
        fs::temp_directory_path() / ("vantrel-start-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path bin = dir / "bin", fake = dir / "fake", thin = dir / "thin",
                   alt = dir / "alt" / "sub", runs = dir / "runs";
    for (const auto& d : {bin, fake, thin, alt, runs, dir / "sub"}) fs::create_directories(d);
    auto script = [](const fs::path& p, const std::string& body) {
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    };
    const std::string recorder =
        "f=$(/usr/bin/mktemp \"$RECORD_DIR/run.XXXXXX\")\n"
        "printf '%s\\0' \"$0\" \"$PWD\" \"$@\" > \"$f\"";
    const std::string vt = (bin / "vt").string();
    for (const fs::path& p : {bin / "vt", bin / "other", dir / "vt", dir / "sub" / "vt"})
        script(p, recorder);
    // Named vt: one that does more, one that only starts the real one.
    script(fake / "vt", "other\nexec " + vt + " \"$@\"");
    script(alt / "vt", "other\nexec " + vt + " \"$@\"");
    script(thin / "vt", "exec " + vt + " \"$@\"");
    const std::string start_file = (dir / "start").string();
    std::ofstream(start_file) << "other\n";
    const std::string path = bin.string() + ":/usr/bin:/bin";
    const struct Line {
        Args argv;
        std::vector<std::pair<std::string, std::string>> environment;  // set at the start
        bool followed;
    } lines[] = {
        {{"sh", "-c", "exec vt"}, {}, true},
        {{"env", "BASH_ENV=" + start_file, "bash", "-c", "exec vt"}, {}, false},
        {{"sh", "-c", "export BASH_ENV=" + start_file + "; exec bash -c \"exec vt\""}, {}, false},
        {{"sh", "-c", "BASH_ENV=" + start_file + " exec bash -c \"exec vt\""}, {}, false},
        {{"bash", "-c", "exec vt"}, {{"BASH_ENV", start_file}}, false},
        {{"env", "BASH_ENV=" + start_file, "sh", "-c", "exec vt"}, {}, true},  // dash reads none
        {{"env", "-u", "BASH_ENV", "bash", "-c", "exec vt"}, {{"BASH_ENV", start_file}}, true},
        {{"env", "BASH_FUNC_cd%%=() { other; }", "bash", "-c", "cd / && exec vt"}, {}, false},
        {{"env", "ENV=" + start_file, "sh", "-ic", "exec vt"}, {}, false},
        {{"env", "PATH=" + fake.string() + ":" + path, "sh", "-c", "exec vt"}, {}, false},
        {{"sh", "-c", "PATH=" + fake.string() + ":$PATH; exec vt"}, {}, false},
        {{"env", "PATH=" + fake.string() + ":" + path, "sh", "-c", "exec " + vt}, {}, true},
        {{"env", "PATH=" + thin.string() + ":" + path, "sh", "-c", "exec vt"}, {}, true},
        {{"env", "PATH=.:" + path, "sh", "-c", "exec vt"}, {}, false},  // the folder's vt
        {{"env", "CDPATH=" + (dir / "alt").string(), "sh", "-c", "cd sub && exec ./vt"}, {}, false},
        {{"sh", (thin / "vt").string()}, {}, true},  // a script file, read as a -c script
        {{"bash", (fake / "vt").string()}, {}, false},
        {{"sh", "-c", "exec -a Fake vt"}, {}, false},  // dash's exec has no -a
        {{"bash", "-c", "exec -a Fake vt"}, {}, true},
    };
    for (const auto& [argv, environment, followed] : lines) {
        SCOPED_TRACE(command_text(argv));
        CommandEnvironment env{(dir / "home").string(), path, dir.string(), {}};
        for (const auto& [name, value] : environment) env.variables.push_back(name);
        const auto reading = windows_program(argv, env);
        EXPECT_EQ(reading.has_value(), followed);
        fs::remove_all(runs);
        fs::create_directories(runs);
        platform::ProcessSpec spec;
        spec.argv = argv;
        spec.cwd = dir;
        spec.clear_env = true;
        spec.env_set = {
            {"PATH", path}, {"HOME", (dir / "home").string()}, {"RECORD_DIR", runs.string()}};
        for (const auto& v : environment) spec.env_set.push_back(v);
        auto run = platform::Process::spawn(spec);
        ASSERT_TRUE(run) << run.error().message;
        ASSERT_TRUE(run->collect(rt::after(20s)));
        std::vector<fs::path> started;
        for (const auto& f : fs::directory_iterator(runs)) {
            std::istringstream got(read_all(f.path()));
            std::string zero, pwd;
            std::getline(got, zero, '\0');
            std::getline(got, pwd, '\0');
            started.push_back(fs::weakly_canonical(fs::path(pwd) / zero));
        }
        const bool only_vt = started.size() == 1 && started.front() == fs::weakly_canonical(vt);
        EXPECT_EQ(only_vt, followed) << started.size() << " programs started";
        if (!reading) continue;
        const std::string& first = reading->words.front();
        const auto file = first.starts_with("/")
                              ? std::optional(first)
                              : lookup_program(first, reading->path, reading->directory);
        ASSERT_TRUE(file);
        EXPECT_EQ(fs::weakly_canonical(*file), fs::weakly_canonical(vt));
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

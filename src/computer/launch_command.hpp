// The command that opens an installed app: the Exec line of its desktop entry read as the
// desktop's launchers read it, and the program whose windows that command opens (past the
// wrappers that only start another program: `env`, a shell's `-c` script, `flatpak run`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::computer {

// A value of a desktop file with its string escapes applied (\s \n \t \r \\); any other
// backslash stays as written, for the quoting of an Exec line after it, and one that ends
// the value is dropped.
std::string unescape_desktop_value(std::string_view raw);

// A line split into words as GLib's shell parser splits it: blanks, single and double
// quotes (where \ escapes " ` $ \ and a line end), backslashes, and a # that begins a word
// after a blank or a line end starting a comment up to the line end. None for an open quote,
// a backslash that ends the line, or no word.
std::optional<std::vector<std::string>> shell_words(std::string_view line);

// What the field codes of an Exec line stand for when the app opens no file; none: the
// entry has no such key (the launcher gives nothing then).
struct ExecFields {
    std::optional<std::string> icon;      // %i: the Icon key
    std::optional<std::string> name;      // %c: the Name the desktop shows
    std::optional<std::string> location;  // %k: the desktop file
};

// The arguments of an Exec value (escapes applied) as GLib's launcher starts them: the line
// must split as written, then each percent sign and the character after it are replaced in
// the text (%i by "--icon" and the icon, %c by the name, %k by the location, each quoted as
// one word; %% by a percent sign; anything else, the files to open among them, by nothing)
// and the result is split again. None when either split fails or no program is left.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec,
                                                       const ExecFields& fields);

// Where a command starts: the user's home folder (for ~ and $HOME in a script), the PATH
// and the working folder (none: the launcher's own).
struct CommandEnvironment {
    std::string home;
    std::string path;
    std::optional<std::string> directory;
};

// The program whose windows a command opens, as the command names it.
struct WindowsProgram {
    // The program (a bare name, looked up on `path`, or a path) and its arguments; for a
    // flatpak app its command inside the app (empty: the app's own command).
    std::vector<std::string> words;
    std::string path;                      // the PATH the program is looked up in
    std::optional<std::string> directory;  // where a relative path starts, when the command
                                           // changes to a folder
    struct Flatpak {
        std::string app;
        std::string arch, branch;  // empty: the app's current one
        bool user = true, system = true;
        bool operator==(const Flatpak&) const = default;
    };
    std::optional<Flatpak> flatpak;
    bool operator==(const WindowsProgram&) const = default;
};

// The command's own program; past `env` (its options and assignments, PATH included), past
// a shell's `-c` script that runs one program after setup commands (cd, export, sleep, …;
// positional parameters, $HOME, $PATH and ~ taken as the shell would), and past `flatpak
// run`. None where the command does not say which program that is: a script of several
// programs, pipes, control flow or expansions that decide the program, a shell reading a
// script file, an option of `env` that is not understood.
std::optional<WindowsProgram> windows_program(const std::vector<std::string>& argv,
                                              const CommandEnvironment& environment);

// A command written back as one line for the user to read, each argument quoted as an Exec
// line quotes it where it holds a blank or a character that quoting protects.
std::string command_text(const std::vector<std::string>& argv);

}  // namespace vantrel::computer

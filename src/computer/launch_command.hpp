// The program whose windows a command opens, past the wrappers that only start another
// program: `env`, a shell's script, `flatpak run`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::computer {

// Where a command starts: the user's home folder (for ~ and $HOME in a script), the PATH
// and the working folder (none: the launcher's own).
struct CommandEnvironment {
    std::string home;
    std::string path;
    std::optional<std::string> directory;
    std::vector<std::string> variables;  // the names of the variables set at the start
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

// The command's own program; past `env` (its options and assignments, PATH and HOME
// included), past a dash or bash script (`-c`, or a script file) that runs one program after
// setup commands (cd, export, sleep, …; positional parameters, $HOME, $PATH and ~ taken as
// that shell would), and past `flatpak run`. Names are looked up on the PATH as the shells
// look them up, and a script found on a PATH the command set itself is read as a launcher.
// None where the command does not say which program that is: a script of several programs,
// pipes, control flow or expansions that decide the program, an option of `env` that is not
// understood, another shell or an interactive one, or a variable that the shell reads as it
// starts and this reading does not follow (BASH_ENV, SHELLOPTS, BASHOPTS, PS4, EXECIGNORE,
// exported functions; CDPATH before a cd).
std::optional<WindowsProgram> windows_program(const std::vector<std::string>& argv,
                                              const CommandEnvironment& environment);

// A bare name looked up on a PATH as dash and bash look it up: the first executable regular
// file, an empty element standing for the working folder `directory` (none: this program's
// own, which a launch without a folder inherits) and a relative one below it. None when not
// found; `unknown` tells when that folder could not be read before any match.
std::optional<std::string> lookup_program(std::string_view name, std::string_view path,
                                          const std::optional<std::string>& directory,
                                          bool* unknown = nullptr);

}  // namespace vantrel::computer

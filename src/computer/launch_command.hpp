// The program whose windows a command opens, past the wrappers that only start another
// program: `env`, a shell's script, `flatpak run`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::computer {

// Where a command starts: the PATH and the working folder (none: the launcher's own), and the
// names of the variables set at the start.
struct CommandEnvironment {
    std::string path;
    std::optional<std::string> directory;
    std::vector<std::string> variables;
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

// The command's own program, past the wrappers whose every word this reading understands:
// `env` with plain NAME=value words (PATH followed; none of the variables that change what a
// shell or the loader runs), dash or bash with `-c SCRIPT` or a script file and no other
// option, `flatpak run`, and the launcher scripts of dash and bash that a wrapper starts or
// that a search the line decides finds. A script is followed only in the one grammar both
// shells read alike: `cd` to a literal absolute folder joined by `&&`, then one command,
// `exec` or not, of literal words and "$@". Names are looked up on the PATH as the shells
// look them up. None for everything else: another option, expansion, quoting form, operator,
// builtin or shell; a variable that bash reads as it starts inherited by a bash; a wrapper
// that is another file than the system's own of its name.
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

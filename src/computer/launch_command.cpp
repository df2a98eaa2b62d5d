#include "computer/launch_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace vantrel::computer {
namespace {

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// A name a shell takes as a variable's.
bool is_plain_name(std::string_view name) {
    return !name.empty() && is_name_start(name[0]) && std::ranges::all_of(name, is_name_char);
}

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The variables that change what a shell runs, or what any program the line starts loads:
// startup files (BASH_ENV; ENV for an interactive sh, such as the one a terminal starts),
// bash's options (SHELLOPTS, BASHOPTS: keyword mode, xtrace) and trace prompt (PS4), its
// exported functions (BASH_FUNC_*), the programs its search skips (EXECIGNORE), the ssh
// session variables after which bash reads ~/.bashrc (SSH_CLIENT, SSH2_CLIENT), and the
// dynamic loader's (LD_*: code loaded into the shell and the program). A line that sets one
// is not followed.
bool changes_what_runs(std::string_view name) {
    static constexpr std::string_view kNames[] = {"BASH_ENV",   "ENV",        "SHELLOPTS",
                                                  "BASHOPTS",   "PS4",        "EXECIGNORE",
                                                  "SSH_CLIENT", "SSH2_CLIENT"};
    return name.starts_with("BASH_FUNC_") || name.starts_with("LD_") ||
           std::ranges::find(kNames, name) != std::end(kNames);
}

// Those of them that a bash started with `-c` or a script file reads from the environment
// it inherits (dash reads none of them then; the loader's apply to every launch alike).
bool read_by_bash(std::string_view name) {
    return name.starts_with("BASH_FUNC_") || name == "BASH_ENV" || name == "SHELLOPTS" ||
           name == "BASHOPTS" || name == "PS4" || name == "EXECIGNORE" || name == "SSH_CLIENT" ||
           name == "SSH2_CLIENT";
}

// Where a command of the line starts: the PATH its names are looked up on, its working
// folder (none: this program's own, which a launch without a folder inherits) and the
// variables of read_by_bash it inherits from this program.
struct Context {
    std::string path;
    std::optional<std::string> directory;
    std::set<std::string, std::less<>> inherited;
};

// The programs whose reading of a line this follows: env, dash and bash, each the system's
// own file (what the default search finds, links resolved), not another file of that name.
enum class Wrapper { none, env, dash, bash };

// The default search of env and the shells when PATH is unset.
constexpr std::string_view kSystemSearch = "/bin:/usr/bin";

std::optional<std::filesystem::path> real_file(const std::string& file) {
    std::error_code ec;
    auto real = std::filesystem::canonical(file, ec);
    if (ec) return std::nullopt;
    return real;
}

Wrapper wrapper_of(const std::string& file) {
    const auto real = real_file(file);
    if (!real) return Wrapper::none;
    for (const auto& [name, kind] :
         {std::pair{"env", Wrapper::env}, std::pair{"dash", Wrapper::dash},
          std::pair{"bash", Wrapper::bash}}) {
        const auto system = lookup_program(name, kSystemSearch, std::string("/"));
        if (system && real_file(*system) == real) return kind;
    }
    return Wrapper::none;
}

bool is_shell(std::string_view name) {
    static constexpr std::string_view kShells[] = {"sh",   "bash", "dash", "zsh",  "ksh",
                                                   "mksh", "ash",  "yash", "posh", "ksh93"};
    return std::ranges::find(kShells, name) != std::end(kShells);
}

// The first bytes of a file, up to `n`.
std::string file_head(const std::string& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// A bare name on a PATH, with whether it was found through an element that is relative to
// the working folder (empty, ".", or a relative path).
std::optional<std::string> search(std::string_view name, std::string_view path,
                                  const std::optional<std::string>& directory, bool* unknown,
                                  bool* relative) {
    *unknown = false;
    *relative = false;
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto colon = path.find(':');
        std::string dir(path.substr(0, colon));
        const bool here = !dir.starts_with("/");
        // An empty element is the working folder, a relative one is below it: without a
        // folder of its own, the command starts in this program's.
        if (dir.empty()) dir = ".";
        if (here) {
            std::string base;
            if (directory) {
                base = *directory;
            } else {
                std::error_code ec;
                base = std::filesystem::current_path(ec).string();
                if (ec || base.empty()) {
                    *unknown = true;
                    return std::nullopt;
                }
            }
            dir = base + "/" + dir;
        }
        const std::string candidate = dir + (dir.ends_with("/") ? "" : "/") + std::string(name);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            *relative = here;
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

std::optional<WindowsProgram> owner(const std::vector<std::string>& argv, const Context& ctx,
                                    const CommandEnvironment& env, int depth);

// env followed by plain NAME=value words and the command: no option, no other kind of name,
// none of the variables that change what runs. PATH is followed.
std::optional<WindowsProgram> past_env(const std::vector<std::string>& argv, const Context& ctx,
                                       const CommandEnvironment& env, int depth) {
    Context next = ctx;
    std::size_t i = 1;
    for (; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        const auto eq = a.find('=');
        if (eq == std::string::npos) break;
        const std::string_view name = std::string_view(a).substr(0, eq);
        if (!is_plain_name(name) || changes_what_runs(name)) return std::nullopt;
        if (name == "PATH") next.path = a.substr(eq + 1);
    }
    if (i >= argv.size() || argv[i].starts_with("-")) return std::nullopt;
    return owner({argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end()}, next, env, depth + 1);
}

// ---- A shell's script ----
//
// The one grammar of scripts that this reading follows, read alike by dash and bash (so a
// script means the same whichever of them runs it): blank lines and comments; `cd` to a
// literal absolute folder, joined to what follows by `&&` (a cd that fails then runs
// nothing more); and last one command, `exec` or not, of literal words. A literal word is
// made of letters, digits and _ - . / , : + @ % = written plainly, in single quotes, or in
// double quotes holding no $ ` or backslash; "$@" as a whole word stands for the script's
// parameters. Anything else is refused: every other operator, expansion ($…, ~, globs, and
// bash's brace expansion and $'…'), escape, assignment, builtin or keyword.

struct ScriptWord {
    std::string text;
    bool all_parameters = false;  // "$@"
};

// What a script in the grammar does: the folders of its cd commands, then its command.
struct ScriptLine {
    std::vector<std::string> folders;
    std::vector<ScriptWord> command;
};

bool is_plain_char(char c) {
    return is_name_char(c) ||
           (c != '\0' && std::string_view("-./,:+@%=").find(c) != std::string_view::npos);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The words of the script between its `&&` operators; none outside the grammar.
std::optional<std::vector<std::vector<ScriptWord>>> script_commands(std::string_view s) {
    std::vector<std::vector<ScriptWord>> commands(1);
    bool ended = false;  // a line end closed the command: nothing but comments may follow
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '\n') {
            // Before the first word and after `&&` a line end joins nothing.
            if (!commands.back().empty()) ended = true;
            ++i;
        } else if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '&') {
            if (i + 1 >= s.size() || s[i + 1] != '&' || ended || commands.back().empty())
                return std::nullopt;
            commands.emplace_back();
            i += 2;
        } else {
            if (ended) return std::nullopt;
            ScriptWord w;
            bool started = false;
            while (i < s.size() && !is_blank(s[i])) {
                const char d = s[i];
                if (is_plain_char(d)) {
                    w.text += d;
                    ++i;
                } else if (d == '\'') {
                    const auto end = s.find('\'', i + 1);
                    if (end == std::string_view::npos) return std::nullopt;
                    w.text += s.substr(i + 1, end - i - 1);
                    i = end + 1;
                } else if (d == '"') {
                    const auto end = s.find('"', i + 1);
                    if (end == std::string_view::npos) return std::nullopt;
                    const std::string_view inner = s.substr(i + 1, end - i - 1);
                    i = end + 1;
                    if (inner == "$@") {
                        if (started || (i < s.size() && !is_blank(s[i]))) return std::nullopt;
                        w.all_parameters = true;
                        break;
                    }
                    if (inner.find_first_of("$`\\") != std::string_view::npos) return std::nullopt;
                    w.text += inner;
                } else {
                    return std::nullopt;
                }
                started = true;
            }
            commands.back().push_back(std::move(w));
        }
    }
    if (commands.back().empty()) return std::nullopt;  // no command, or `&&` at the end
    return commands;
}

// A folder that a shell's cd goes to as written: absolute, with no "." or ".." part (the
// shells resolve those by the text of the path, the file system by its links).
bool is_literal_folder(std::string_view dir) {
    if (!dir.starts_with("/")) return false;
    std::size_t at = 0;
    while (at < dir.size()) {
        const auto slash = dir.find('/', at);
        const std::string_view part = dir.substr(at, slash - at);
        if (part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return true;
}

// The shells' builtins and reserved words (dash's and bash's): a command of that name is
// not a program.
bool is_builtin_or_keyword(std::string_view w) {
    static constexpr std::string_view kWords[] = {
        ".",       ":",      "[",       "alias",     "bg",       "bind",     "break",   "builtin",
        "caller",  "cd",     "chdir",   "command",   "compgen",  "complete", "compopt", "continue",
        "declare", "dirs",   "disown",  "echo",      "enable",   "eval",     "exec",    "exit",
        "export",  "false",  "fc",      "fg",        "getopts",  "hash",     "help",    "history",
        "jobs",    "kill",   "let",     "local",     "logout",   "mapfile",  "popd",    "printf",
        "pushd",   "pwd",    "read",    "readarray", "readonly", "return",   "set",     "shift",
        "shopt",   "source", "suspend", "test",      "times",    "trap",     "true",    "type",
        "typeset", "ulimit", "umask",   "unalias",   "unset",    "wait",     "if",      "then",
        "else",    "elif",   "fi",      "case",      "esac",     "for",      "select",  "while",
        "until",   "do",     "done",    "in",        "function", "time",     "{",       "}",
        "!",       "[[",     "]]",      "coproc"};
    return std::ranges::find(kWords, w) != std::end(kWords);
}

std::optional<ScriptLine> read_script(std::string_view script) {
    auto commands = script_commands(script);
    if (!commands) return std::nullopt;
    ScriptLine line;
    for (std::size_t c = 0; c + 1 < commands->size(); ++c) {
        const auto& cd = (*commands)[c];
        if (cd.size() != 2 || cd[0].all_parameters || cd[0].text != "cd" || cd[1].all_parameters ||
            !is_literal_folder(cd[1].text))
            return std::nullopt;
        line.folders.push_back(cd[1].text);
    }
    line.command = std::move(commands->back());
    if (!line.command.front().all_parameters && line.command.front().text == "exec")
        line.command.erase(line.command.begin());
    if (line.command.empty()) return std::nullopt;
    const ScriptWord& program = line.command.front();
    // The program is named by a literal word: not an assignment, an option of exec, a job
    // (bash's %N) or a builtin.
    if (program.all_parameters || program.text.empty() ||
        program.text.find('=') != std::string::npos || program.text.starts_with("-") ||
        program.text.starts_with("%") || is_builtin_or_keyword(program.text))
        return std::nullopt;
    return line;
}

// The program of a script read by the grammar, with its parameters ($1 … for "$@").
std::optional<WindowsProgram> script_owner(std::string_view script,
                                           const std::vector<std::string>& parameters,
                                           const Context& ctx, const CommandEnvironment& env,
                                           int depth) {
    auto line = read_script(script);
    if (!line) return std::nullopt;
    Context local = ctx;
    if (!line->folders.empty()) local.directory = line->folders.back();
    std::vector<std::string> argv;
    for (const auto& w : line->command) {
        if (!w.all_parameters)
            argv.push_back(w.text);
        else if (parameters.size() > 1)
            argv.insert(argv.end(), parameters.begin() + 1, parameters.end());
    }
    return owner(argv, local, env, depth + 1);
}

// A script file as `dash FILE` or `bash FILE` reads it: a path (a bare name is looked up
// by bash on the PATH as well), at most 64 KiB.
std::optional<std::string> script_text(const std::string& operand, const Context& ctx) {
    std::filesystem::path file;
    if (operand.starts_with("/"))
        file = operand;
    else if (operand.find('/') != std::string::npos && ctx.directory)
        file = std::filesystem::path(*ctx.directory) / operand;
    else
        return std::nullopt;
    std::error_code ec;
    constexpr std::uintmax_t kMax = 64 * 1024;
    if (!std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) > kMax || ec)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(kMax + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMax || text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// dash or bash with `-c SCRIPT [NAME [PARAMETER…]]`, or with a script file and its
// parameters: no option besides -c (-l and --login read profiles, -k takes assignments
// anywhere, -i reads a startup file, …).
std::optional<WindowsProgram> past_shell(const std::vector<std::string>& argv, const Context& ctx,
                                         const CommandEnvironment& env, int depth, Wrapper shell) {
    // bash reads these from what it inherits; dash's search reads "%" in a PATH element as
    // a marker (a folder of functions it sources, or where builtins come).
    if (shell == Wrapper::bash && !ctx.inherited.empty()) return std::nullopt;
    if (shell == Wrapper::dash && ctx.path.find('%') != std::string::npos) return std::nullopt;
    if (argv.size() >= 3 && argv[1] == "-c") {
        std::vector<std::string> parameters(argv.begin() + 3, argv.end());
        if (parameters.empty()) parameters.push_back(argv[0]);  // $0 is the shell then
        return script_owner(argv[2], parameters, ctx, env, depth);
    }
    if (argv.size() < 2 || argv[1].starts_with("-") || argv[1].starts_with("+"))
        return std::nullopt;
    const auto text = script_text(argv[1], ctx);
    if (!text) return std::nullopt;
    return script_owner(*text, {argv.begin() + 1, argv.end()}, ctx, env, depth);
}

std::optional<WindowsProgram> past_flatpak(const std::vector<std::string>& argv,
                                           const Context& ctx) {
    const std::size_t n = argv.size();
    WindowsProgram::Flatpak app;
    std::optional<std::string> command;
    auto installation = [&](std::string_view a) {
        if (a == "--user") {
            app.user = true;
            app.system = false;
            return true;
        }
        if (a == "--system") {
            app.system = true;
            app.user = false;
            return true;
        }
        return false;
    };
    std::size_t i = 1;
    for (; i < n && argv[i].starts_with("-"); ++i) {
        const std::string_view a = argv[i];
        if (installation(a)) continue;
        if (a == "-v" || a == "--verbose" || a == "--ostree-verbose") continue;
        return std::nullopt;  // another installation, or not a run
    }
    if (i >= n || argv[i] != "run") return std::nullopt;
    static constexpr std::string_view kTakeValue[] = {"--arch",
                                                      "--branch",
                                                      "--command",
                                                      "--cwd",
                                                      "--runtime",
                                                      "--runtime-version",
                                                      "--share",
                                                      "--unshare",
                                                      "--socket",
                                                      "--nosocket",
                                                      "--device",
                                                      "--nodevice",
                                                      "--allow",
                                                      "--disallow",
                                                      "--filesystem",
                                                      "--nofilesystem",
                                                      "--add-policy",
                                                      "--remove-policy",
                                                      "--env",
                                                      "--unset-env",
                                                      "--env-fd",
                                                      "--own-name",
                                                      "--talk-name",
                                                      "--no-talk-name",
                                                      "--system-own-name",
                                                      "--system-talk-name",
                                                      "--system-no-talk-name",
                                                      "--persist",
                                                      "--app-path",
                                                      "--usr-path",
                                                      "--commit",
                                                      "--runtime-commit",
                                                      "--parent-pid",
                                                      "--instance-id-fd",
                                                      "--installation"};
    for (++i; i < n && argv[i].starts_with("-"); ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (installation(a)) continue;
        const auto eq = a.find('=');
        const std::string_view name = a.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string_view::npos) {
            value = std::string(a.substr(eq + 1));
        } else if (std::ranges::find(kTakeValue, name) != std::end(kTakeValue)) {
            if (++i >= n) return std::nullopt;
            value = argv[i];
        }
        if (name == "--installation") return std::nullopt;
        if (name == "--command") command = value;
        if (name == "--arch" && value) app.arch = *value;
        if (name == "--branch" && value) app.branch = *value;
    }
    if (i >= n) return std::nullopt;
    // The app: an id, or a ref "id/arch/branch" whose parts may be empty.
    const std::string_view ref = argv[i];
    const auto first = ref.find('/');
    app.app = std::string(ref.substr(0, first));
    if (first != std::string_view::npos) {
        const auto second = ref.find('/', first + 1);
        if (second == std::string_view::npos || ref.find('/', second + 1) != std::string_view::npos)
            return std::nullopt;
        if (second > first + 1) app.arch = std::string(ref.substr(first + 1, second - first - 1));
        if (second + 1 < ref.size()) app.branch = std::string(ref.substr(second + 1));
    }
    if (app.app.empty() || app.app.find('.') == std::string::npos ||
        !std::ranges::all_of(app.app,
                             [](char c) { return is_name_char(c) || c == '.' || c == '-'; }))
        return std::nullopt;
    WindowsProgram out;
    if (command) {
        if (command->empty()) return std::nullopt;
        out.words = {*command};
    }
    out.path = ctx.path;
    out.directory = ctx.directory;
    out.flatpak = std::move(app);
    return out;
}

// The "#!" line of a file as the kernel reads it from the first 256 bytes: the interpreter,
// then at most one argument (the rest of the line); none when the file has none.
std::optional<std::vector<std::string>> interpreter_line(const std::string& file) {
    std::string line = file_head(file, 256);
    const auto newline = line.find('\n');
    if (newline == std::string::npos || !line.starts_with("#!")) return std::nullopt;
    line.resize(newline);
    std::string_view rest = std::string_view(line).substr(2);
    auto skip_blanks = [&] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
    };
    skip_blanks();
    const auto end = rest.find_first_of(" \t");
    std::vector<std::string> out = {std::string(rest.substr(0, end))};
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    skip_blanks();
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.remove_suffix(1);
    if (!rest.empty()) out.emplace_back(rest);
    if (out.front().empty()) return std::nullopt;
    return out;
}

// Whether an interpreter line runs dash or bash on its script: named by its path, or by
// name through env.
bool runs_a_shell(const std::vector<std::string>& line, const Context& ctx) {
    auto is_shell_file = [](const std::string& f) {
        const Wrapper w = wrapper_of(f);
        return w == Wrapper::dash || w == Wrapper::bash;
    };
    if (!line.front().starts_with("/")) return false;
    if (is_shell_file(line.front())) return true;
    if (wrapper_of(line.front()) != Wrapper::env || line.size() < 2) return false;
    bool unknown = false, relative = false;
    const auto found = search(line[1], ctx.path, ctx.directory, &unknown, &relative);
    return found && is_shell_file(*found);
}

std::optional<WindowsProgram> owner(const std::vector<std::string>& argv, const Context& ctx,
                                    const CommandEnvironment& env, int depth) {
    if (depth > 8 || argv.empty() || argv[0].empty()) return std::nullopt;
    const std::string& first = argv[0];
    const std::string name = base_name(first);
    // The file the name starts, found as the shells and env find it.
    std::optional<std::string> file;
    bool searched_by_line = false;  // found where the line decides the search
    if (first.find('/') == std::string::npos) {
        bool unknown = false, relative = false;
        file = search(first, ctx.path, ctx.directory, &unknown, &relative);
        if (unknown) return std::nullopt;
        searched_by_line = file && (relative || ctx.path != env.path);
    } else if (first.starts_with("/")) {
        file = first;
    } else if (ctx.directory) {
        file = *ctx.directory + (ctx.directory->ends_with("/") ? "" : "/") + first;
    }
    if (file) {
        switch (wrapper_of(*file)) {
            case Wrapper::env:
                return past_env(argv, ctx, env, depth);
            case Wrapper::dash:
            case Wrapper::bash:
                return past_shell(argv, ctx, env, depth, wrapper_of(*file));
            case Wrapper::none:
                break;
        }
        // A file that a wrapper starts, or that its name finds on a search the line decides
        // (a PATH it set, a folder relative to where it runs): a script of dash or bash is
        // read as a launcher; a file that is no program and no script is run by the shells
        // and env as a script of sh. Another interpreter's script is the program only where
        // the line named it.
        std::error_code ec;
        if ((depth > 0 || searched_by_line) && std::filesystem::is_regular_file(*file, ec)) {
            const std::string head = file_head(*file, 4);
            if (head.starts_with("#!")) {
                if (auto line = interpreter_line(*file); line && runs_a_shell(*line, ctx)) {
                    std::vector<std::string> run = std::move(*line);
                    run.push_back(*file);
                    run.insert(run.end(), argv.begin() + 1, argv.end());
                    return owner(run, ctx, env, depth + 1);
                }
                if (searched_by_line) return std::nullopt;
            } else if (head !=
                       "\x7f"
                       "ELF") {
                return std::nullopt;
            }
        }
    }
    // Another file under a wrapper's name, or a shell other than dash and bash (zsh reads
    // its startup files for every script, ksh its ENV, ...): its reading is not known here.
    if (name == "env" || is_shell(name)) return std::nullopt;
    if (name == "flatpak") return past_flatpak(argv, ctx);
    return WindowsProgram{argv, ctx.path, ctx.directory, std::nullopt};
}

}  // namespace

std::optional<std::string> lookup_program(std::string_view name, std::string_view path,
                                          const std::optional<std::string>& directory,
                                          bool* unknown) {
    bool unread = false, relative = false;
    auto found = search(name, path, directory, &unread, &relative);
    if (unknown) *unknown = unread;
    return found;
}

std::optional<WindowsProgram> windows_program(const std::vector<std::string>& argv,
                                              const CommandEnvironment& environment) {
    Context start{environment.path, environment.directory, {}};
    for (const auto& v : environment.variables)
        if (read_by_bash(v)) start.inherited.insert(v);
    return owner(argv, start, environment, 0);
}

}  // namespace vantrel::computer

#include "computer/launch_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace vantrel::computer {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// A value that an unquoted expansion splits at blanks or expands as a pattern.
bool splits_or_globs(std::string_view value) {
    return value.find_first_of(" \t\n*?[") != std::string_view::npos;
}

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// NAME=value with a name a shell or env takes as a variable.
std::optional<std::pair<std::string, std::string>> assignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0 || !is_name_start(word[0])) return std::nullopt;
    for (std::size_t i = 1; i < eq; ++i)
        if (!is_name_char(word[i])) return std::nullopt;
    return std::pair{std::string(word.substr(0, eq)), std::string(word.substr(eq + 1))};
}

// Where a command goes with `cd` or `env -C`: an absolute folder, or one below a known one.
std::optional<std::string> joined(const std::optional<std::string>& base, std::string_view dir) {
    if (dir.starts_with("/")) return std::string(dir);
    if (!base || dir.empty() || dir == "-") return std::nullopt;
    return *base + (base->ends_with("/") ? "" : "/") + std::string(dir);
}

// The variables a shell reads as it starts, or uses to find a command or a folder, that
// this reading does not follow: bash's startup file (BASH_ENV), options (SHELLOPTS,
// BASHOPTS), trace prompt (PS4), ignored executables (EXECIGNORE) and exported functions
// (BASH_FUNC_*); an interactive sh's startup file (ENV); cd's search path (CDPATH).
bool is_start_variable(std::string_view name) {
    static constexpr std::string_view kNames[] = {"BASH_ENV",   "SHELLOPTS", "BASHOPTS", "PS4",
                                                  "EXECIGNORE", "ENV",       "CDPATH"};
    return name.starts_with("BASH_FUNC_") || std::ranges::find(kNames, name) != std::end(kNames);
}

// What a command inherits from the one that starts it. No path: the command unset or
// changed PATH in a way that is not read, so a bare program name cannot be looked up. No
// home: HOME is unset, or set in a way that is not read.
struct Context {
    std::optional<std::string> path;
    std::optional<std::string> directory;
    std::optional<std::string> home;
    std::set<std::string, std::less<>> start_variables;  // those of is_start_variable set
};

// The shells whose reading of a line this follows: dash (Debian's sh) and bash.
enum class Dialect { dash, bash };

// The shell a file is, by the program it resolves to (sh is a link to dash here).
std::optional<Dialect> dialect_of(const std::string& file) {
    std::error_code ec;
    const std::string real = std::filesystem::canonical(file, ec).filename().string();
    if (ec) return std::nullopt;
    if (real == "dash") return Dialect::dash;
    if (real == "bash") return Dialect::bash;
    return std::nullopt;
}

bool is_shell(std::string_view name) {
    static constexpr std::string_view kShells[] = {"sh",   "bash", "dash", "zsh",  "ksh",
                                                   "mksh", "ash",  "yash", "posh", "ksh93"};
    return std::ranges::find(kShells, name) != std::end(kShells);
}

bool is_wrapper(std::string_view program) {
    const std::string name = base_name(program);
    return name == "env" || name == "flatpak" || is_shell(name);
}

// env's and the shells' search path when PATH is unset.
constexpr std::string_view kNoPathSearch = "/bin:/usr/bin";

std::optional<WindowsProgram> owner(const std::vector<std::string>& argv, const Context& ctx,
                                    const CommandEnvironment& env, int depth);

std::optional<WindowsProgram> past_env(const std::vector<std::string>& argv, const Context& ctx,
                                       const CommandEnvironment& env, int depth) {
    const std::size_t n = argv.size();
    bool cleared = false, unset_path = false;
    std::optional<std::string> path;
    std::optional<std::string> dir = ctx.directory;
    Context next = ctx;
    std::size_t i = 1;
    auto value = [&](std::string_view attached) -> std::optional<std::string> {
        if (!attached.empty()) return std::string(attached);
        if (++i >= n) return std::nullopt;
        return argv[i];
    };
    for (; i < n; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-" || a == "-i" || a == "--ignore-environment") {
            cleared = true;
            next.start_variables.clear();
            next.home.reset();
        } else if (a == "-0" || a == "--null" || a == "-v" || a == "--debug" ||
                   a.starts_with("--default-signal") || a.starts_with("--ignore-signal") ||
                   a.starts_with("--block-signal")) {
            // no bearing on what runs
        } else if (a == "-u" || a.starts_with("--unset=") ||
                   (a.starts_with("-u") && a.size() > 2)) {
            const auto name = value(a.starts_with("--") ? a.substr(8) : a.substr(2));
            if (!name) return std::nullopt;
            if (*name == "PATH") unset_path = true;
            if (*name == "HOME") next.home.reset();
            next.start_variables.erase(*name);
        } else if (a == "-C" || a == "--chdir" || a.starts_with("--chdir=") ||
                   (a.starts_with("-C") && a.size() > 2)) {
            const auto to = value(a.starts_with("--chdir=") ? a.substr(8)
                                  : a.starts_with("--")     ? std::string_view{}
                                                            : a.substr(2));
            if (!to) return std::nullopt;
            dir = joined(dir, *to);
        } else if (a.starts_with("-")) {
            return std::nullopt;  // -S splits a string of its own; other options are not read
        } else {
            break;
        }
    }
    // Every word with "=" in it sets a variable, whatever its name (BASH_FUNC_f%% too).
    for (; i < n; ++i) {
        const std::string_view a = argv[i];
        const auto eq = a.find('=');
        if (eq == std::string_view::npos || eq == 0) break;
        const std::string name(a.substr(0, eq));
        if (name == "PATH") path = std::string(a.substr(eq + 1));
        if (name == "HOME") next.home = std::string(a.substr(eq + 1));
        if (is_start_variable(name)) next.start_variables.insert(name);
    }
    if (i >= n) return std::nullopt;
    next.directory = dir;
    if (path)
        next.path = path;
    else if (cleared || unset_path)
        next.path = std::string(kNoPathSearch);
    return owner({argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end()}, next, env, depth + 1);
}

// ---- A shell's -c script ----

// The variables this reading takes from the start and uses while it reads the words, and
// those a shell reads that it does not follow: a script that sets them itself is not
// followed (PATH is followed where it is set).
bool is_read_variable(std::string_view name) {
    return name == "HOME" || name == "IFS" || is_start_variable(name);
}

struct Word {
    std::string text;
    bool decided_at_run_time = false;  // an expansion this reading does not make, or a glob
    std::size_t literal = 0;           // leading characters written plainly (no quote, no $)
    bool all_parameters = false;       // exactly $@ or "$@": one word per parameter
};
using Command = std::vector<Word>;

// The simple commands of a script, its words expanded as far as that can be told without
// running it. None for what this reading does not follow: pipes, subshells, command
// substitution, here-documents, an open quote.
class ScriptReader {
  public:
    ScriptReader(std::string_view script, const std::vector<std::string>& parameters,
                 const Context& ctx)
        : s_(script), parameters_(parameters), ctx_(ctx) {}

    std::optional<std::vector<Command>> read() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t') {
                end_word();
                ++i_;
            } else if (c == '\n' || c == ';') {
                if (!end_command()) return std::nullopt;
                ++i_;
                if (c == ';' && i_ < s_.size() && s_[i_] == ';') return std::nullopt;
            } else if (c == '&') {
                if (i_ + 1 < s_.size() && s_[i_ + 1] == '>') {
                    end_word();
                    i_ += 2;
                    if (i_ < s_.size() && s_[i_] == '>') ++i_;
                    target_ = true;
                    continue;
                }
                if (!end_command()) return std::nullopt;
                i_ += i_ + 1 < s_.size() && s_[i_ + 1] == '&' ? 2 : 1;
            } else if (c == '|' || c == '(' || c == ')' || c == '`') {
                return std::nullopt;
            } else if (c == '<' || c == '>') {
                if (!redirection()) return std::nullopt;
            } else if (c == '#' && !started_) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == '\'') {
                const auto end = s_.find('\'', i_ + 1);
                if (end == std::string_view::npos) return std::nullopt;
                quoted(s_.substr(i_ + 1, end - i_ - 1));
                i_ = end + 1;
            } else if (c == '"') {
                if (!double_quoted()) return std::nullopt;
            } else if (c == '\\') {
                if (i_ + 1 < s_.size() && s_[i_ + 1] != '\n') quoted(s_.substr(i_ + 1, 1));
                i_ += 2;
            } else if (c == '$') {
                if (!dollar()) return std::nullopt;
            } else if (c == '~' && !started_) {
                const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : ' ';
                started_ = true;
                word_.literal = 0;
                plain_ = false;
                if (!ctx_.home) {
                    add("~");
                    word_.decided_at_run_time = true;  // HOME is not known
                } else if (next == '/' || is_blank(next) || std::strchr(";&|<>", next)) {
                    add(*ctx_.home);
                } else {
                    add("~");
                    word_.decided_at_run_time = true;  // another user's home
                }
                ++i_;
            } else {
                if (c == '*' || c == '?' || c == '[') word_.decided_at_run_time = true;
                add(std::string_view(&c, 1));
                if (plain_) word_.literal = word_.text.size();
                ++i_;
            }
        }
        if (!end_command()) return std::nullopt;
        return commands_;
    }

  private:
    // Text the script writes (kept as a word even when empty, as "" is), and the value of an
    // expansion (a word of nothing but unquoted expansions that give nothing is no word).
    void add(std::string_view text) {
        kept_ = true;
        add_value(text);
    }
    void add_value(std::string_view text) {
        started_ = true;
        word_.all_parameters = false;
        word_.text += text;
    }
    void quoted(std::string_view text) {
        plain_ = false;
        add(text);
    }

    void end_word() {
        if (!started_) return;
        if (target_) {
            target_ = false;  // a redirection's file: no word of the command
        } else if (word_.all_parameters) {
            for (std::size_t p = 1; p < parameters_.size(); ++p)
                command_.push_back({parameters_[p], false, parameters_[p].size(), false});
        } else if (kept_ || !word_.text.empty() || word_.decided_at_run_time) {
            command_.push_back(std::move(word_));
        }
        word_ = {};
        started_ = false;
        plain_ = true;
        kept_ = false;
    }
    bool end_command() {
        end_word();
        if (target_) return false;  // a redirection without its file
        if (!command_.empty()) commands_.push_back(std::move(command_));
        command_.clear();
        return true;
    }

    bool redirection() {
        // Digits right before it name the descriptor, not a word.
        if (started_ && plain_ && !word_.text.empty() &&
            std::ranges::all_of(word_.text, [](char d) { return d >= '0' && d <= '9'; })) {
            word_ = {};
            started_ = false;
        }
        end_word();
        if (target_) return false;
        const char c = s_[i_++];
        const char next = i_ < s_.size() ? s_[i_] : '\0';
        if (c == '<' && next == '<') return false;  // a here-document
        if ((c == '<' && (next == '&' || next == '>')) ||
            (c == '>' && (next == '>' || next == '|' || next == '&')))
            ++i_;
        target_ = true;
        return true;
    }

    bool double_quoted() {
        plain_ = false;
        started_ = true;
        kept_ = true;
        ++i_;
        in_quotes_ = true;
        while (i_ < s_.size() && s_[i_] != '"') {
            const char c = s_[i_];
            if (c == '\\' && i_ + 1 < s_.size() && std::strchr("$`\"\\\n", s_[i_ + 1])) {
                if (s_[i_ + 1] != '\n') add(s_.substr(i_ + 1, 1));
                i_ += 2;
            } else if (c == '$') {
                if (!dollar()) return false;
            } else if (c == '`') {
                return false;
            } else {
                add(s_.substr(i_, 1));
                ++i_;
            }
        }
        in_quotes_ = false;
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }

    // Outside double quotes the shell splits a value at blanks, drops an empty one and
    // expands the patterns in it: what that gives is not read here.
    void expanded(std::string_view value) {
        if (!in_quotes_ && splits_or_globs(value)) word_.decided_at_run_time = true;
        add_value(value);
    }

    void variable(std::string_view name) {
        if (!name.empty() &&
            std::ranges::all_of(name, [](char d) { return d >= '0' && d <= '9'; })) {
            const std::size_t n = name.size() > 3
                                      ? parameters_.size()
                                      : static_cast<std::size_t>(std::stoi(std::string(name)));
            expanded(n < parameters_.size() ? std::string_view(parameters_[n])
                                            : std::string_view{});
        } else if (name == "@" || name == "*") {
            const bool alone = word_.text.empty() && !word_.decided_at_run_time;
            std::string all;
            bool unread = false;
            for (std::size_t p = 1; p < parameters_.size(); ++p) {
                all += (p > 1 ? " " : "") + parameters_[p];
                unread = unread || parameters_[p].empty() || splits_or_globs(parameters_[p]);
            }
            add_value(all);
            // "$@" and a lone unquoted $@ or $* give one word per parameter.
            if (!in_quotes_ && unread)
                word_.decided_at_run_time = true;
            else
                word_.all_parameters = alone && (name == "@" || !in_quotes_);
        } else if (name == "HOME" && ctx_.home) {
            expanded(*ctx_.home);
        } else if (name == "PATH" && ctx_.path) {
            expanded(*ctx_.path);
        } else {
            started_ = true;
            word_.decided_at_run_time = true;
        }
    }

    // The closing brace of a ${…} whose text starts at `from`; none when it is not closed or
    // holds what runs a command (command substitution, backquotes, process substitution).
    std::optional<std::size_t> brace_end(std::size_t from) const {
        int depth = 1;
        for (std::size_t j = from; j < s_.size(); ++j) {
            const char c = s_[j];
            const char next = j + 1 < s_.size() ? s_[j + 1] : '\0';
            if (c == '\\') {
                ++j;
            } else if (c == '`' || ((c == '$' || c == '<' || c == '>') && next == '(')) {
                return std::nullopt;
            } else if (c == '\'' && !in_quotes_) {
                j = s_.find('\'', j + 1);
                if (j == std::string_view::npos) return std::nullopt;
            } else if (c == '$' && next == '{') {
                ++depth;
                ++j;
            } else if (c == '}' && --depth == 0) {
                return j;
            }
        }
        return std::nullopt;
    }

    // ${…}: a parameter alone is read; any other form (a default, a length, a pattern) is
    // decided when the script runs, and one that assigns a variable this reading relies on
    // (${PATH:=…}) is not followed.
    bool braced(std::string_view inner) {
        const bool special = inner.size() == 1 && std::strchr("@*#?$!-", inner[0]);
        std::size_t n = 0;
        if (!inner.empty() && is_name_start(inner[0]))
            while (n < inner.size() && is_name_char(inner[n])) ++n;
        else
            while (n < inner.size() && inner[n] >= '0' && inner[n] <= '9') ++n;
        if (special || (n > 0 && n == inner.size())) {
            variable(inner);
            return true;
        }
        std::string_view op = inner.substr(n);
        if (op.starts_with(":")) op.remove_prefix(1);
        const std::string_view name = inner.substr(0, n);
        if (op.starts_with("=") && (is_read_variable(name) || name == "PATH")) return false;
        started_ = true;
        word_.decided_at_run_time = true;
        return true;
    }

    bool dollar() {
        plain_ = false;
        started_ = true;
        const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
        if (next == '(') return false;  // command substitution or arithmetic
        if (next == '{') {
            const auto end = brace_end(i_ + 2);
            if (!end || !braced(s_.substr(i_ + 2, *end - i_ - 2))) return false;
            i_ = *end + 1;
        } else if (next >= '0' && next <= '9') {
            variable(s_.substr(i_ + 1, 1));
            i_ += 2;
        } else if (next == '@' || next == '*' || next == '#' || next == '?' || next == '$' ||
                   next == '!' || next == '-') {
            variable(s_.substr(i_ + 1, 1));
            i_ += 2;
        } else if (is_name_start(next)) {
            std::size_t end = i_ + 1;
            while (end < s_.size() && is_name_char(s_[end])) ++end;
            variable(s_.substr(i_ + 1, end - i_ - 1));
            i_ = end;
        } else {
            add("$");
            ++i_;
        }
        return true;
    }

    std::string_view s_;
    const std::vector<std::string>& parameters_;
    const Context& ctx_;
    std::size_t i_ = 0;
    Word word_;
    bool started_ = false;
    bool plain_ = true;       // nothing quoted or expanded in the word yet
    bool in_quotes_ = false;  // inside double quotes
    bool kept_ = false;       // the word has text or quotes of its own
    bool target_ = false;
    Command command_;
    std::vector<Command> commands_;
};

bool is_reserved_word(std::string_view w) {
    static constexpr std::string_view kWords[] = {
        "if",  "then",     "else",   "elif", "fi", "do", "done", "case", "esac", "while", "until",
        "for", "function", "select", "{",    "}",  "!",  "[[",   "]]",   "time", "coproc"};
    return std::ranges::find(kWords, w) != std::end(kWords);
}

// Commands that prepare the start and show no window of their own: the shell's own
// (shopt is bash's alone; dash looks it up as a program), and sleep, a program of the
// system that both look up on the PATH.
bool is_setup_command(std::string_view w, Dialect dialect) {
    static constexpr std::string_view kSetup[] = {"cd",   "export", "set",  "umask",  "ulimit",
                                                  "true", ":",      "echo", "printf", "sleep",
                                                  "trap", "wait",   "unset"};
    if (w == "shopt") return dialect == Dialect::bash;
    return std::ranges::find(kSetup, w) != std::end(kSetup);
}

// The file a bare name finds on `path` is the system's program of that name (what the
// default search finds), and not another file of the same name put before it.
bool is_system_program(std::string_view name, const Context& ctx) {
    if (!ctx.path) return false;
    bool unknown = false;
    const auto found = lookup_program(name, *ctx.path, ctx.directory, &unknown);
    const auto system = lookup_program(name, kNoPathSearch, std::nullopt);
    if (!found || !system) return false;
    std::error_code ec1, ec2;
    return std::filesystem::canonical(*found, ec1) == std::filesystem::canonical(*system, ec2) &&
           !ec1 && !ec2;
}

// What a setup command changes for the commands after it; false when that is not followed:
// a trap's command (it runs when the shell ends), new positional parameters, or a variable
// this reading relies on set in a way it does not read.
bool follow_setup(std::string_view program, const std::vector<const Word*>& args, Context& shell) {
    if (program == "sleep") return is_system_program(program, shell);
    if (program == "cd") {
        std::size_t a = 0;
        while (a < args.size() && (args[a]->text == "-L" || args[a]->text == "-P" ||
                                   args[a]->text == "-e" || args[a]->text == "-@"))
            ++a;
        if (a < args.size() && args[a]->text == "--") ++a;
        // A folder named without "/", ".", or ".." first is looked up on CDPATH.
        if (a < args.size() && shell.start_variables.contains("CDPATH")) {
            const std::string& to = args[a]->text;
            if (args[a]->decided_at_run_time || !(to.starts_with("/") || to == "." || to == ".." ||
                                                  to.starts_with("./") || to.starts_with("../")))
                return false;
        }
        if (a >= args.size())
            shell.directory = shell.home;
        else if (args[a]->decided_at_run_time)
            shell.directory.reset();
        else
            shell.directory = joined(shell.directory, args[a]->text);
    } else if (program == "export") {
        for (const Word* a : args) {
            auto set = assignment(a->text);
            if (!set) continue;
            if (is_read_variable(set->first)) return false;
            if (set->first == "PATH")
                shell.path = a->decided_at_run_time ? std::nullopt : std::optional(set->second);
        }
    } else if (program == "unset") {
        for (const Word* a : args) {
            if (a->decided_at_run_time || is_read_variable(a->text)) return false;
            if (a->text == "PATH") shell.path.reset();
        }
    } else if (program == "trap") {
        std::size_t a = 0;
        while (a < args.size() && (args[a]->text == "-p" || args[a]->text == "-l")) ++a;
        if (a < args.size() && args[a]->text == "--") ++a;
        // `trap - SIG` and `trap '' SIG` set no command; a lone operand resets its signal.
        if (args.size() - a >= 2 &&
            (args[a]->decided_at_run_time || (args[a]->text != "-" && !args[a]->text.empty())))
            return false;
    } else if (program == "set") {
        for (std::size_t a = 0; a < args.size(); ++a) {
            const std::string& t = args[a]->text;
            if (args[a]->decided_at_run_time || t == "--" || t == "-" ||
                (!t.starts_with("-") && !t.starts_with("+")))
                return false;  // the positional parameters change
            if (t.size() > 1 && t.substr(1).find('o') != std::string::npos) ++a;
        }
    } else if (program == "printf") {
        // printf -v NAME sets a variable.
        for (std::size_t a = 0; a + 1 < args.size() && args[a]->text.starts_with("-"); ++a) {
            if (args[a]->text != "-v") continue;
            const Word& name = *args[a + 1];
            if (name.decided_at_run_time || is_read_variable(name.text)) return false;
            if (name.text == "PATH") shell.path.reset();
        }
    }
    return true;
}

std::optional<WindowsProgram> script_owner(std::string_view script,
                                           const std::vector<std::string>& parameters,
                                           const Context& ctx, const CommandEnvironment& env,
                                           int depth, Dialect dialect) {
    auto commands = ScriptReader(script, parameters, ctx).read();
    if (!commands) return std::nullopt;
    Context shell = ctx;
    std::optional<WindowsProgram> found;
    for (const auto& command : *commands) {
        std::size_t k = 0;
        Context local = shell;
        bool sets_read_variable = false;
        for (; k < command.size(); ++k) {
            const Word& w = command[k];
            auto set = w.text.find('=') < w.literal ? assignment(w.text) : std::nullopt;
            if (!set) break;
            sets_read_variable = sets_read_variable || is_read_variable(set->first);
            if (set->first == "PATH")
                local.path = w.decided_at_run_time ? std::nullopt : std::optional(set->second);
            // Before a command, they are in its environment alone.
            if (set->first == "HOME")
                local.home = w.decided_at_run_time ? std::nullopt : std::optional(set->second);
            if (is_start_variable(set->first)) local.start_variables.insert(set->first);
        }
        if (k == command.size()) {  // assignments alone set the shell's variables
            if (sets_read_variable) return std::nullopt;
            shell.path = local.path;
            continue;
        }
        bool renamed = false;  // exec -a: the program starts under another name
        if (command[k].text == "exec") {
            ++k;
            // dash's exec takes no options: a word after it that begins with "-" is the
            // program it looks for (and does not find). bash's takes -a NAME, -c and -l.
            while (dialect == Dialect::bash && k < command.size() &&
                   command[k].text.starts_with("-") && !command[k].decided_at_run_time) {
                const std::string& o = command[k].text;
                if (o == "--") {
                    ++k;
                    break;
                }
                // -c clears the program's environment, -l makes a shell a login shell.
                if (o != "-a") return std::nullopt;
                renamed = true;
                k += 2;
            }
            if (k >= command.size()) continue;
        }
        const Word& program = command[k];
        if (program.decided_at_run_time || program.text.empty()) return std::nullopt;
        if (program.text.starts_with("-")) return std::nullopt;
        if (is_reserved_word(program.text)) return std::nullopt;
        if (is_setup_command(program.text, dialect)) {
            std::vector<const Word*> args;
            for (std::size_t a = k + 1; a < command.size(); ++a) args.push_back(&command[a]);
            if (!follow_setup(program.text, args, shell)) return std::nullopt;
            continue;
        }
        if (found) return std::nullopt;  // a second program: which one shows the windows?
        std::vector<std::string> argv;
        bool decided_later = false;
        for (std::size_t a = k; a < command.size(); ++a) {
            argv.push_back(command[a].text);
            decided_later = decided_later || command[a].decided_at_run_time;
        }
        // A wrapper's words decide its program: they must be known, and so must its name (a
        // shell started as "-sh" is a login shell).
        if ((decided_later || renamed) && is_wrapper(argv[0])) return std::nullopt;
        found = owner(argv, local, env, depth + 1);
        if (!found) return std::nullopt;
    }
    return found;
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

std::optional<WindowsProgram> past_shell(const std::vector<std::string>& argv, const Context& ctx,
                                         const CommandEnvironment& env, int depth,
                                         Dialect dialect) {
    // What bash reads as it starts and this reading does not follow: its startup file,
    // options, trace prompt, ignored programs and exported functions (dash reads none of
    // them; a bash it starts would).
    if (dialect == Dialect::bash &&
        std::ranges::any_of(ctx.start_variables,
                            [](const std::string& v) { return v != "ENV" && v != "CDPATH"; }))
        return std::nullopt;
    const std::size_t n = argv.size();
    bool command_string = false;
    std::size_t i = 1;
    for (; i < n; ++i) {
        const std::string_view a = argv[i];
        if (a == "--" || a == "-") {
            ++i;
            break;
        }
        if (a.starts_with("--")) {
            if (a == "--rcfile" || a == "--init-file") return std::nullopt;
            static constexpr std::string_view kFlags[] = {
                "--login",     "--norc",       "--noprofile", "--posix",
                "--noediting", "--restricted", "--verbose",   "--debug"};
            if (std::ranges::find(kFlags, a) == std::end(kFlags)) return std::nullopt;
            continue;
        }
        if (a.size() < 2 || (a[0] != '-' && a[0] != '+')) break;
        for (const char c : a.substr(1)) {
            if (c == 'c') command_string = true;
            // An interactive shell reads a startup file first (ENV, ~/.bashrc); -s reads
            // the commands from the standard input.
            if ((c == 'i' || c == 's') && a[0] == '-') return std::nullopt;
            if (c == 'o' || c == 'O') ++i;  // an option name follows
        }
    }
    if (i >= n) return std::nullopt;
    const std::vector<std::string> parameters(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                              argv.end());
    if (!command_string) {
        // A script file: read as a -c script, its path as $0.
        const auto text = script_text(argv[i], ctx);
        if (!text) return std::nullopt;
        std::vector<std::string> with_file = {argv[i]};
        with_file.insert(with_file.end(), parameters.begin(), parameters.end());
        return script_owner(*text, with_file, ctx, env, depth, dialect);
    }
    std::vector<std::string> with_zero = parameters;
    if (with_zero.empty()) with_zero.push_back(argv[0]);  // $0 is the shell then
    return script_owner(argv[i], with_zero, ctx, env, depth, dialect);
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
    out.path = ctx.path.value_or("");
    out.directory = ctx.directory;
    out.flatpak = std::move(app);
    return out;
}

// A script with a "#!" line naming a shell this reading follows (directly or through
// `env NAME`), read as that shell reads it with `arguments`; none for any other file or
// interpreter.
std::optional<WindowsProgram> past_script(const std::string& file,
                                          const std::vector<std::string>& arguments,
                                          const Context& ctx, const CommandEnvironment& env,
                                          int depth) {
    // The kernel reads the "#!" line from the file's first 256 bytes.
    std::ifstream in(file, std::ios::binary);
    std::string line(256, '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<std::size_t>(in.gcount()));
    const auto newline = line.find('\n');
    if (newline == std::string::npos || !line.starts_with("#!")) return std::nullopt;
    line.resize(newline);
    // Its reading: the interpreter, then at most one argument (the rest of the line).
    std::string_view rest = std::string_view(line).substr(2);
    auto skip_blanks = [&] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
    };
    skip_blanks();
    const auto end = rest.find_first_of(" \t");
    std::string interpreter(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    skip_blanks();
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.remove_suffix(1);
    std::vector<std::string> argv = {interpreter};
    if (!rest.empty()) argv.emplace_back(rest);
    argv.push_back(file);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The interpreter must be a shell read here, reached through env at most.
    std::vector<std::string> shell(argv.begin(), argv.end());
    if (base_name(interpreter) == "env") {
        if (argv.size() < 3 || argv[1].starts_with("-") || argv[1].find('=') != std::string::npos)
            return std::nullopt;
        shell.erase(shell.begin());
    }
    std::optional<std::string> found =
        shell[0].find('/') != std::string::npos
            ? std::optional(shell[0])
            : (ctx.path ? lookup_program(shell[0], *ctx.path, ctx.directory) : std::nullopt);
    if (!found || !dialect_of(*found)) return std::nullopt;
    return owner(argv, ctx, env, depth + 1);
}

std::optional<WindowsProgram> owner(const std::vector<std::string>& argv, const Context& ctx,
                                    const CommandEnvironment& env, int depth) {
    if (depth > 8 || argv.empty() || argv[0].empty()) return std::nullopt;
    const std::string& first = argv[0];
    const std::string name = base_name(first);
    // The file the name starts, found as the shells and env find it.
    std::optional<std::string> file;
    const bool bare = first.find('/') == std::string::npos;
    if (bare) {
        if (!ctx.path) return std::nullopt;  // a bare name needs a PATH to be found in
        bool unknown = false;
        file = lookup_program(first, *ctx.path, ctx.directory, &unknown);
        if (unknown) return std::nullopt;
    } else if (first.starts_with("/")) {
        file = first;
    } else if (ctx.directory) {
        file = joined(ctx.directory, first);
    }
    // On a PATH the command set itself, the name may find another file than the program of
    // that name: a script found there is read as any other launcher.
    if (bare && file && ctx.path != env.path) {
        std::ifstream in(*file, std::ios::binary);
        char head[2] = {};
        if (in.read(head, 2) && head[0] == '#' && head[1] == '!')
            return past_script(*file, {argv.begin() + 1, argv.end()}, ctx, env, depth);
    }
    if (file)
        if (auto dialect = dialect_of(*file)) return past_shell(argv, ctx, env, depth, *dialect);
    // Another shell (zsh reads its startup files for every script, ksh its ENV, ...), or
    // one that was not found: its reading is not known here.
    if (is_shell(name)) return std::nullopt;
    if (name == "env") return past_env(argv, ctx, env, depth);
    if (name == "flatpak") return past_flatpak(argv, ctx);
    return WindowsProgram{argv, ctx.path.value_or(""), ctx.directory, std::nullopt};
}

}  // namespace

std::optional<std::string> lookup_program(std::string_view name, std::string_view path,
                                          const std::optional<std::string>& directory,
                                          bool* unknown) {
    if (unknown) *unknown = false;
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto colon = path.find(':');
        std::string dir(path.substr(0, colon));
        // An empty element is the working folder, a relative one is below it: without a
        // folder of its own, the command starts in this program's.
        if (dir.empty()) dir = ".";
        if (!dir.starts_with("/")) {
            std::string base;
            if (directory) {
                base = *directory;
            } else {
                std::error_code ec;
                base = std::filesystem::current_path(ec).string();
                if (ec || base.empty()) {
                    if (unknown) *unknown = true;
                    return std::nullopt;
                }
            }
            dir = base + "/" + dir;
        }
        const std::string candidate = dir + (dir.ends_with("/") ? "" : "/") + std::string(name);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

std::optional<WindowsProgram> windows_program(const std::vector<std::string>& argv,
                                              const CommandEnvironment& environment) {
    Context start{environment.path, environment.directory, environment.home, {}};
    for (const auto& v : environment.variables)
        if (is_start_variable(v)) start.start_variables.insert(v);
    return owner(argv, start, environment, 0);
}

}  // namespace vantrel::computer

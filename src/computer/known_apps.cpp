/*
 * Answers two separate questions about desktop apps: which row of a fixed table a user's word or a
 * process name refers to, and what kind of app an executable name or macOS bundle id belongs to.
 * Lookups and display names go through the table, with the lookup preferring a matching row whose
 * program is installed. The kind comes from separate name lists, so a new table row changes no
 * kind and a new list entry changes no lookup. The only shared state is constant data, and the
 * functions can be called in any order.
 */
#include "computer/known_apps.hpp"

#include <algorithm>
#include <array>

#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

// The rows are built on the first call and live until the program ends, so references, pointers
// and spans into them stay valid. Row order is a rule of its own: where several rows share an
// alias, the earlier one is preferred. Aliases and exe must be written in lower case, because the
// lookup lowers only the text it is given.
const std::vector<KnownApp>& table() {
    static const std::vector<KnownApp> rows = {
        {"gnome-text-editor",
         "Text Editor",
         "gnome-text-editor",
         {"text editor", "gnome text editor", "notepad", "메모장"}},
        {"gedit", "gedit", "gedit", {"gedit", "notepad", "메모장"}},
        {"mousepad", "Mousepad", "mousepad", {"mousepad", "notepad", "메모장"}},
        {"nautilus",
         "Files",
         "nautilus",
         {"files", "nautilus", "file explorer", "explorer", "파일 탐색기"}},
        {"thunar", "Thunar", "thunar", {"thunar", "file explorer", "explorer", "파일 탐색기"}},
        {"gnome-calculator", "Calculator", "gnome-calculator", {"calculator", "calc", "계산기"}},
        {"chrome", "Google Chrome", "google-chrome", {"chrome", "google chrome"}},
        {"chromium", "Chromium", "chromium", {"chromium", "chrome", "google chrome"}},
        {"msedge", "Microsoft Edge", "microsoft-edge", {"edge", "microsoft edge"}},
        {"firefox-esr", "Firefox", "firefox-esr", {"firefox", "mozilla firefox"}},
        {"gnome-terminal-server",
         "Terminal",
         "gnome-terminal",
         {"terminal", "gnome terminal", "gnome-terminal", "windows terminal"}},
        {"xterm", "XTerm", "xterm", {"xterm", "terminal"}},
        {"onboard",
         "Onboard",
         std::nullopt,
         {"on-screen keyboard", "onboard", "osk", "touch keyboard", "화상 키보드"}},
        {"code", "Visual Studio Code", "code", {"vs code", "vscode", "visual studio code", "code"}},
        {"soffice.bin",
         "LibreOffice",
         "libreoffice",
         {"libreoffice", "word", "microsoft word", "excel", "microsoft excel", "powerpoint",
          "microsoft powerpoint"}},
    };
    return rows;
}

// Entries of this and the following lists must be lower case and complete, since app_kind lowers
// only its argument and then compares whole strings. The system it runs on is not consulted, so a
// Windows name is recognised on Linux too.
constexpr std::string_view kBrowsers[] = {
    // Windows
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "vivaldi.exe",
    "iexplore.exe", "whale.exe", "arc.exe", "chromium.exe", "librewolf.exe", "waterfox.exe",
    "zen.exe", "floorp.exe", "thorium.exe",
    // Linux process names: the listed browsers (Chromium's and Firefox's families) and
    // the desktops' own; a launcher script's name too, where a browser runs under it
    "chrome", "chromium", "chromium-browser", "msedge", "firefox", "firefox-esr", "firefox-bin",
    "brave", "brave-browser", "opera", "vivaldi", "vivaldi-bin", "whale", "librewolf", "waterfox",
    "zen", "zen-bin", "floorp", "thorium", "epiphany", "epiphany-browser", "falkon", "konqueror",
    "midori", "qutebrowser", "seamonkey", "palemoon"};

// Bundle ids are compared whole, not by prefix, which is why the beta and canary channels of one
// browser need entries of their own.
constexpr std::string_view kBrowserBundles[] = {
    "com.apple.safari",           "com.apple.safaritechnologypreview",
    "com.google.chrome",          "com.google.chrome.beta",
    "com.google.chrome.canary",   "org.chromium.chromium",
    "org.mozilla.firefox",        "org.mozilla.firefoxdeveloperedition",
    "com.microsoft.edgemac",      "com.brave.browser",
    "company.thebrowser.browser", "com.operasoftware.opera",
    "com.vivaldi.vivaldi",        "com.naver.whale",
    "app.zen-browser.zen",        "com.kagi.kagimacos"};

// Wider than its name: the file manager explorer.exe and the code editors and IDEs share the kind
// of the terminals.
constexpr std::string_view kTerminalsWindows[] = {"explorer.exe",
                                                  "windowsterminal.exe",
                                                  "wt.exe",
                                                  "openconsole.exe",
                                                  "conhost.exe",
                                                  "cmd.exe",
                                                  "powershell.exe",
                                                  "pwsh.exe",
                                                  "powershell_ise.exe",
                                                  "mintty.exe",
                                                  "git-bash.exe",
                                                  "bash.exe",
                                                  "wsl.exe",
                                                  "wslhost.exe",
                                                  "alacritty.exe",
                                                  "wezterm-gui.exe",
                                                  "hyper.exe",
                                                  "tabby.exe",
                                                  "warp.exe",
                                                  "putty.exe",
                                                  "mobaxterm.exe",
                                                  "kitty.exe",
                                                  "ghostty.exe",
                                                  "code.exe",
                                                  "code - insiders.exe",
                                                  "cursor.exe",
                                                  "windsurf.exe",
                                                  "zed.exe",
                                                  "devenv.exe",
                                                  "sublime_text.exe",
                                                  "idea.exe",
                                                  "idea64.exe",
                                                  "pycharm64.exe",
                                                  "webstorm64.exe",
                                                  "clion64.exe",
                                                  "goland64.exe",
                                                  "rider64.exe",
                                                  "rustrover64.exe",
                                                  "datagrip64.exe",
                                                  "phpstorm64.exe",
                                                  "rubymine64.exe",
                                                  "studio64.exe",
                                                  "fleet.exe",
                                                  "eclipse.exe"};

// The same mix as the Windows list, here by bundle id and with the Finder as file manager.
// JetBrains ids are absent because app_kind accepts them by their common prefix.
constexpr std::string_view kTerminalBundles[] = {"com.apple.finder",
                                                 "com.apple.terminal",
                                                 "com.googlecode.iterm2",
                                                 "dev.warp.warp-stable",
                                                 "com.mitchellh.ghostty",
                                                 "net.kovidgoyal.kitty",
                                                 "org.alacritty",
                                                 "com.github.wez.wezterm",
                                                 "co.zeit.hyper",
                                                 "com.microsoft.vscode",
                                                 "com.microsoft.vscodeinsiders",
                                                 "com.todesktop.230313mzl4w4u92",
                                                 "com.exafunction.windsurf",
                                                 "dev.zed.zed",
                                                 "com.apple.dt.xcode",
                                                 "com.google.android.studio",
                                                 "com.sublimetext.4",
                                                 "com.panic.nova"};

// Terminals, editors and IDEs, and file managers, by their Linux process names (a
// terminal granted "full" would let the agent type shell commands).
constexpr std::string_view kTerminalsLinux[] = {
    // file managers
    "nautilus", "thunar", "dolphin", "nemo", "pcmanfm", "pcmanfm-qt", "caja",
    // terminals
    "xterm", "uxterm", "gnome-terminal-server", "kgx", "ptyxis", "konsole", "yakuake", "guake",
    "tilda", "xfce4-terminal", "tilix", "terminator", "lxterminal", "qterminal", "sakura",
    "mate-terminal", "terminology", "cool-retro-term", "deepin-terminal", "roxterm", "mlterm",
    "urxvt", "rxvt", "st", "alacritty", "kitty", "wezterm", "wezterm-gui", "foot", "footclient",
    "ghostty", "contour", "cosmic-term", "blackbox", "tabby", "hyper", "warp", "warp-terminal",
    "putty",
    // editors and IDEs
    "code", "code-insiders", "codium", "cursor", "windsurf", "zed", "zeditor", "sublime_text",
    "idea", "pycharm", "webstorm", "clion", "goland", "rider", "rustrover", "datagrip", "phpstorm",
    "rubymine", "fleet", "eclipse", "studio", "qtcreator", "kdevelop", "gnome-builder"};

// The array's length is deduced from the argument, so lists of different sizes can be passed
// without a count. The comparison is exact, and the caller lowers the case first.
template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view v) {
    return std::ranges::find(list, v) != std::end(list);
}

// Expects a key already trimmed and lowered. The display name and the launch program are not
// compared: "google chrome" matches through an alias, while "google-chrome", which is only a
// launch program, matches no row.
bool matches(const KnownApp& row, const std::string& key) {
    return std::ranges::find(row.aliases, key) != row.aliases.end() || row.exe == key;
}

}  // namespace

// A view of the table's own rows, not a copy; it stays usable as long as the table does.
std::span<const KnownApp> known_apps() {
    return table();
}

// For example, "Notepad" becomes "notepad" and matches gnome-text-editor, gedit and mousepad in
// that order. If only mousepad is installed, its row is returned; if none is, the
// gnome-text-editor row is.
std::optional<KnownApp> lookup_known_app(std::string_view name,
                                         const std::function<bool(const std::string&)>& installed) {
    const std::string key = util::to_lower(util::trim(name));
    if (key.empty()) return std::nullopt;
    const KnownApp* first = nullptr;
    for (const auto& row : table()) {
        if (!matches(row, key)) continue;
        // Remembers the earliest match for the fallback; the pointer outlasts the loop because it
        // points into the static table.
        if (!first) first = &row;
        const auto on_path = [&](const std::string& program) {
            // An empty function, the default argument, means a real search for the program;
            // calling it would throw std::bad_function_call.
            return installed ? installed(program) : platform::find_program(program).has_value();
        };
        // A row without a launch program, such as onboard, can never be returned here and is
        // reached only through the fallback.
        if (row.launch && on_path(*row.launch)) return row;
    }
    // A result is therefore no proof that the program is installed.
    if (first) return *first;
    return std::nullopt;
}

std::string app_display_name(std::string_view exe) {
    // The predicate accepts every program, so the name depends on the table alone and no search of
    // the system is made. Aliases count as well: "notepad" gives "Text Editor", while
    // "notepad.exe" matches no row and ends up as "Notepad".
    if (auto row = lookup_known_app(exe, [](const std::string&) { return true; })) return row->name;
    std::string_view stem = exe;
    if (stem.size() >= 4 && stem.ends_with(".exe")) stem.remove_suffix(4);
    // Reached for an empty name and for ".exe" alone, which is returned whole; it also keeps
    // stem[0] below within bounds.
    if (stem.empty()) return std::string(exe);
    // The first character (one code point) upper-cased, the rest unchanged.
    std::size_t len = 1;
    // Plain char may be signed, and bytes from 0x80 up would then be negative and fail the
    // comparisons below. The lead byte of UTF-8 tells the length: 0xC3, which begins "é", gives 2.
    const auto lead = static_cast<unsigned char>(stem[0]);
    if (lead >= 0xF0)
        len = 4;
    else if (lead >= 0xE0)
        len = 3;
    else if (lead >= 0xC0)
        len = 2;
    // A name cut off inside a character can be shorter than its lead byte promises. A lone 0xE2
    // gives 3, reduced here to 1; otherwise substr(len) would throw for a position past the end.
    len = std::min(len, stem.size());
    return util::to_upper(stem.substr(0, len)) + std::string(stem.substr(len));
}

// Takes the bare executable name or bundle id: with a folder in front, as in "/usr/bin/xterm",
// nothing matches and the result is Other.
AppKind app_kind(std::string_view exe) {
    const std::string e = util::ascii_lower(exe);
    // The browser lists are tested first, so a name added to both groups would count as a browser.
    if (in(kBrowsers, e) || in(kBrowserBundles, e)) return AppKind::Browser;
    if (in(kTerminalsWindows, e) || in(kTerminalBundles, e) || in(kTerminalsLinux, e))
        return AppKind::TerminalIde;
    // 14 is the length of the prefix itself, so any id that begins with it is accepted whatever
    // the product part says.
    if (e.size() >= 14 && e.starts_with("com.jetbrains.")) return AppKind::TerminalIde;
    return AppKind::Other;
}

}  // namespace vantrel::computer

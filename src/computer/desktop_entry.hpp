// Desktop entries and the key files they are written in, read as GLib reads them (the
// desktop's launchers load them through GLib): which files are entries at all, the last of a
// key given twice, and the Name shown in the user's language.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::computer {

// A key file's groups (a group given twice is one) with each key's last value as written:
// the blanks after "=" dropped, string escapes not applied. None where GLib refuses the
// file: a line that is no group, key or comment, a key before any group, a bad group or key
// name, or an Encoding other than UTF-8 in the first group.
struct KeyFile {
    std::string start_group;  // the first group
    std::map<std::string, std::map<std::string, std::string>, std::less<>> groups;
    // The raw value of `key` in `group`; none when not there.
    const std::string* find(std::string_view group, std::string_view key) const;
};
std::optional<KeyFile> read_key_file(std::string_view text);

// A string value with its escapes applied; none when it is not UTF-8 (GLib gives no value).
std::optional<std::string> key_file_string(const std::string* raw);
// A boolean value: "true" or "1" (up to the first blank); anything else is false.
bool key_file_bool(const std::string* raw);

// The application entry of a desktop file: its Name, its translated Names (by locale, as
// in "Name[fr]"), its Exec line (string escapes applied), Icon, Path (the working folder),
// TryExec (a program that must be installed), whether it is kept out of the desktop's
// menus and whether it runs in a terminal (Terminal). None unless [Desktop Entry] is the file's
// first group and it is an application (Type=Application, not Hidden) whose Exec line names a
// program.
struct DesktopEntry {
    std::optional<std::string> name;
    std::string exec;
    std::map<std::string, std::string> names;
    bool no_display = false;
    std::optional<std::string> icon;
    std::string directory;
    std::string try_exec;
    bool terminal = false;
    bool operator==(const DesktopEntry&) const = default;
};
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The locales whose translations the user reads, most wanted first, each with its less
// specific forms ("fr_CA.UTF-8@x" gives fr_CA@x, fr_CA, fr@x, fr): from LANGUAGE, then the
// locale of messages (LC_ALL, LC_MESSAGES, LANG). None for the C locale.
std::vector<std::string> user_languages();
// The Name the desktop shows in those languages: the first translation found, else Name.
std::string shown_name(const DesktopEntry& entry, const std::vector<std::string>& languages);

// A program as the launcher finds it: a bare name on PATH, else an absolute path of an
// executable file; none when it is not installed.
std::optional<std::filesystem::path> installed_program(const std::string& program);

// The terminal that the desktop's launcher (GLib) opens an entry with Terminal=true in: the
// first of its terminals found on PATH, and the option after which that one takes the
// command to run; none when no terminal is installed.
std::optional<std::pair<std::filesystem::path, std::string>> entry_terminal();

// The command a launcher starts for the entry with no file to open (field codes expanded,
// %k by `location` when given; for an entry that runs in a terminal, that terminal running
// it); none when its TryExec program or the program of its Exec line is not installed, the
// line does not read, or it runs in a terminal and none is installed (`no_terminal`, when
// given, is then set). `program`, when given, receives the file that the command's first
// word was found as.
std::optional<std::vector<std::string>> entry_command(const DesktopEntry& entry,
                                                      const std::vector<std::string>& languages,
                                                      const std::optional<std::string>& location,
                                                      std::filesystem::path* program = nullptr,
                                                      bool* no_terminal = nullptr);

}  // namespace vantrel::computer

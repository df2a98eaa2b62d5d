// The Exec line of a desktop entry read as GLib's launcher reads it (the desktop's
// launchers start apps through GLib), and a command written back as such a line.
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

// A command written back as one line for the user to read, each argument quoted as an Exec
// line quotes it where it holds a blank or a character that quoting protects.
std::string command_text(const std::vector<std::string>& argv);

}  // namespace vantrel::computer

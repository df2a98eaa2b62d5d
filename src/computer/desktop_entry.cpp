#include "computer/desktop_entry.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "computer/exec_line.hpp"
#include "platform/process.hpp"
#include "util/utf8.hpp"

namespace vantrel::computer {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// "[name]" with blanks after it; the name holds no bracket and no control character.
std::optional<std::string_view> group_line(std::string_view l) {
    if (!l.starts_with("[")) return std::nullopt;
    const auto close = l.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (l.find_first_not_of(" \t", close + 1) != std::string_view::npos) return std::nullopt;
    return l.substr(1, close - 1);
}

bool good_group_name(std::string_view name) {
    return !name.empty() && std::ranges::none_of(name, [](char c) {
        return c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

// A key: no blank at either end, no "=" "[" "]", then an optional "[locale]" of letters,
// digits and - _ . @.
bool good_key_name(std::string_view key) {
    std::size_t q = 0;
    while (q < key.size() && key[q] != '[' && key[q] != ']') ++q;
    if (q == 0 || key[0] == ' ' || key[q - 1] == ' ') return false;
    if (q == key.size()) return true;
    if (key[q] != '[') return false;
    for (++q; q < key.size() && key[q] != ']'; ++q) {
        const auto c = static_cast<unsigned char>(key[q]);
        const bool ascii_ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                              (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.' ||
                              c == '@';
        if (!ascii_ok && c < 0x80) return false;
    }
    return q + 1 == key.size();
}

}  // namespace

const std::string* KeyFile::find(std::string_view group, std::string_view key) const {
    auto g = groups.find(group);
    if (g == groups.end()) return nullptr;
    auto k = g->second.find(std::string(key));
    return k == g->second.end() ? nullptr : &k->second;
}

std::optional<KeyFile> read_key_file(std::string_view text) {
    KeyFile out;
    std::map<std::string, std::string>* current = nullptr;
    std::string current_name;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto group = group_line(line)) {
            if (!good_group_name(*group)) return std::nullopt;
            current_name = std::string(*group);
            if (out.groups.empty()) out.start_group = current_name;
            current = &out.groups[current_name];  // a group given again goes on
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        if (!current) return std::nullopt;  // a key before any group
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
        if (!good_key_name(key)) return std::nullopt;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
        if (key == "Encoding" && current_name == out.start_group) {
            std::string v(value);
            std::ranges::transform(v, v.begin(), [](unsigned char c) { return std::toupper(c); });
            if (v != "UTF-8") return std::nullopt;
        }
        (*current)[std::string(key)] = std::string(value);  // the last one counts
    }
    return out;
}

std::optional<std::string> key_file_string(const std::string* raw) {
    if (!raw || !util::utf8_valid(*raw)) return std::nullopt;
    return unescape_desktop_value(*raw);
}

bool key_file_bool(const std::string* raw) {
    if (!raw) return false;
    const std::string_view v = std::string_view(*raw).substr(0, raw->find_first_of(" \t\n\r\v\f"));
    return v == "true" || v == "1";
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
    constexpr std::string_view kGroup = "Desktop Entry";
    const auto file = read_key_file(text);
    if (!file || file->start_group != kGroup) return std::nullopt;
    auto value = [&](std::string_view key) { return key_file_string(file->find(kGroup, key)); };
    if (value("Type") != "Application" || key_file_bool(file->find(kGroup, "Hidden")))
        return std::nullopt;
    auto exec = value("Exec");
    if (!exec || !exec_arguments(*exec, {})) return std::nullopt;
    DesktopEntry entry;
    entry.name = value("Name");
    entry.exec = std::move(*exec);
    for (const auto& [key, raw] : file->groups.at(std::string(kGroup)))
        if (key.starts_with("Name[") && key.ends_with("]") && key.size() > 6)
            if (auto v = key_file_string(&raw))
                entry.names.emplace(key.substr(5, key.size() - 6), std::move(*v));
    entry.no_display = key_file_bool(file->find(kGroup, "NoDisplay"));
    entry.icon = value("Icon");
    entry.directory = value("Path").value_or("");
    entry.try_exec = value("TryExec").value_or("");
    entry.terminal = key_file_bool(file->find(kGroup, "Terminal"));
    return entry;
}

std::vector<std::string> user_languages() {
    std::vector<std::string> locales;
    const char* messages = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            messages = v;
            break;
        }
    const std::string_view base = messages ? messages : "";
    if (base.empty() || base == "C" || base.starts_with("C.") || base == "POSIX") return {};
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::stringstream in{std::string(list)};
        for (std::string l; std::getline(in, l, ':');)
            if (!l.empty()) locales.push_back(l);
    }
    locales.emplace_back(base);
    std::vector<std::string> out;
    auto add = [&](std::string v) {
        if (!v.empty() && std::ranges::find(out, v) == out.end()) out.push_back(std::move(v));
    };
    for (const auto& locale : locales) {
        // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part in the keys.
        std::string l = locale;
        std::string modifier;
        if (auto at = l.find('@'); at != std::string::npos) {
            modifier = l.substr(at);
            l.erase(at);
        }
        if (auto dot = l.find('.'); dot != std::string::npos) l.erase(dot);
        const std::string lang = l.substr(0, l.find('_'));
        if (!modifier.empty()) add(l + modifier);
        add(l);
        if (!modifier.empty()) add(lang + modifier);
        add(lang);
    }
    return out;
}

std::string shown_name(const DesktopEntry& entry, const std::vector<std::string>& languages) {
    for (const auto& l : languages)
        if (auto it = entry.names.find(l); it != entry.names.end() && !it->second.empty())
            return it->second;
    return entry.name.value_or("");
}

std::optional<std::filesystem::path> installed_program(const std::string& program) {
    if (program.find('/') == std::string::npos) return platform::find_program(program);
    std::error_code ec;
    if (program.starts_with("/") && std::filesystem::is_regular_file(program, ec) &&
        ::access(program.c_str(), X_OK) == 0)
        return std::filesystem::path(program);
    return std::nullopt;
}

std::optional<std::pair<std::filesystem::path, std::string>> entry_terminal() {
    // GLib's list, in its order, with the option of each.
    static constexpr std::pair<const char*, const char*> kTerminals[] = {
        {"gnome-terminal", "--"}, {"mate-terminal", "-x"},
        {"xfce4-terminal", "-x"}, {"kgx", "-e"},
        {"tilix", "-e"},          {"konsole", "-e"},
        {"nxterm", "-e"},         {"color-xterm", "-e"},
        {"rxvt", "-e"},           {"dtterm", "-e"},
        {"xterm", "-e"}};
    for (const auto& [name, option] : kTerminals)
        if (auto found = platform::find_program(name)) return std::pair{*found, option};
    return std::nullopt;
}

std::optional<std::vector<std::string>> entry_command(const DesktopEntry& entry,
                                                      const std::vector<std::string>& languages,
                                                      const std::optional<std::string>& location,
                                                      std::filesystem::path* program,
                                                      bool* no_terminal) {
    if (no_terminal) *no_terminal = false;
    if (!entry.try_exec.empty() && !installed_program(entry.try_exec)) return std::nullopt;
    std::optional<std::string> name;
    if (std::string shown = shown_name(entry, languages); !shown.empty() || entry.name)
        name = std::move(shown);
    auto argv = exec_arguments(entry.exec, {entry.icon, name, location});
    if (!argv) return std::nullopt;
    auto found = installed_program(argv->front());
    if (!found) return std::nullopt;
    if (entry.terminal) {
        // The terminal starts the command as the line names it, after its option.
        auto terminal = entry_terminal();
        if (!terminal) {
            if (no_terminal) *no_terminal = true;
            return std::nullopt;
        }
        argv->insert(argv->begin(), {terminal->first.string(), terminal->second});
        found = std::move(terminal->first);
    }
    if (program) *program = std::move(*found);
    return argv;
}

}  // namespace vantrel::computer

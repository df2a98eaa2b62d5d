// Well-known desktop apps (their process name, display name, what starts them and the
// names users call them by) and the kind of an app by its executable name.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "computer/types.hpp"

namespace vantrel::computer {

struct KnownApp {
    std::string exe;  // process executable name, lower case
    std::string name;
    std::optional<std::string> launch;  // program to start; none for on-screen keyboards
    std::vector<std::string> aliases;
};

std::span<const KnownApp> known_apps();

// By alias or exe (trimmed, lower-cased). An alias shared by several rows picks the first
// row whose launch program `installed` finds, else the first row.
std::optional<KnownApp> lookup_known_app(
    std::string_view name,
    const std::function<bool(const std::string& program)>& installed = {});

// The table's name, else the stem (".exe" dropped) with its first letter upper-cased.
std::string app_display_name(std::string_view exe);

// browser, terminal_ide or other; ASCII case ignored, nothing trimmed.
AppKind app_kind(std::string_view exe);

}  // namespace vantrel::computer

// Which outside services (or, failing that, which tool category) a tool call touches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::core {

struct ServicePattern {
    const char* service;
    const char* pattern;  // compiled case-insensitively
};

// The 39 named services, in the order they are tried.
const std::vector<ServicePattern>& service_patterns();

// Every service whose pattern matches name + " " + summary (with "_" read as a blank), in
// table order; when none does, the first tool category whose word the lower-cased name
// holds; else nothing.
std::vector<std::string> services_for_tool(std::string_view name, std::string_view summary);

}  // namespace vantrel::core

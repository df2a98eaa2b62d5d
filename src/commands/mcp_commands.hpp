// Bodies of the user MCP server commands: save, delete, has-token, test and split-args.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::commands {

void bind_mcp_commands();

inline constexpr const char* kMcpDuplicateName = "A server with that name already exists";
inline constexpr const char* kMcpTooMany = "You can add up to 20 servers";
inline constexpr const char* kMcpServerNotFound = "Server not found";
inline constexpr std::size_t kMcpTokenMax = 4096;

// One line of program arguments: white space separates, double quotes group (and are
// dropped), "" is an empty argument, backslashes are ordinary characters.
std::vector<std::string> mcp_split_args(std::string_view line);

}  // namespace vantrel::commands

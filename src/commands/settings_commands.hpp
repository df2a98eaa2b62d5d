// Bodies of app_info, config_get, config_set and the model-key secret commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::commands {

void bind_settings_commands();

// Names that secret_set and secret_delete accept: the model keys, the web-search and media
// keys, and "provider-key:<id>" of a provider that needs a key.
bool is_model_secret_name(std::string_view name);
// The names secret_status reports, in order.
std::vector<std::string> status_secret_names();

inline constexpr std::size_t kSecretValueMax = 4096;
inline constexpr const char* kUnknownSecret = "Unknown secret";
inline constexpr const char* kEnterAValue = "Enter a value";
inline constexpr const char* kSecretTooLong = "The value is too long (4,096 bytes at most)";

}  // namespace vantrel::commands

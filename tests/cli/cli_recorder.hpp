// A sink for a CLI reader's events and tool records, and the driver tests' shared bits: the
// fake CLI's record folder and the waits on what a user would see.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/child.hpp"
#include "core/events.hpp"

namespace vantrel::cli::testing {

class Recorder final : public CliEvents {
  public:
    std::vector<nlohmann::json> events;
    std::vector<std::pair<std::string, nlohmann::json>> tools;
    void publish(core::AgentEvent event) override {
        events.push_back(nlohmann::json::parse(core::agent_event_json(event)));
    }
    void store_tool(const std::string& content, const nlohmann::json& payload) override {
        tools.emplace_back(content, payload);
    }
    std::vector<nlohmann::json> of(const std::string& type) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events)
            if (e["type"] == type) out.push_back(e);
        return out;
    }
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::map<std::string, std::string> read_env(const std::filesystem::path& p) {
    std::map<std::string, std::string> out;
    for (const auto& line : read_lines(p))
        if (auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

}  // namespace vantrel::cli::testing

// A test of the file tools: a private tree as the working folder and the tool_runner
// executable that runs the registered bodies, one JSON line per call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/tool_port.hpp"
#include "tools/runner/tool_runner_client.hpp"
#include "tree.hpp"

namespace vantrel::tools::files::testing {

struct FileToolTest : ::testing::Test {
    TempTree tree;

    // With cancel_after_ms, the run is stopped that long after the call began.
    model::ToolOutput call(std::string_view name, const nlohmann::json& args,
                           std::optional<int> cancel_after_ms = std::nullopt) {
        if (!runner_) {
            nlohmann::json fixture = {{"workdir", nullptr}};
            if (workdir_) fixture["workdir"] = workdir_->string();
            runner_ = std::make_unique<vantrel::testing::ToolRunner>(fixture);
        }
        const auto answer = runner_->tool(std::string(name), args, cancel_after_ms);
        return {answer.at("text").get<std::string>(), {}, answer.at("isError").get<bool>()};
    }
    std::string ok(std::string_view name, const nlohmann::json& args) {
        auto out = call(name, args);
        EXPECT_FALSE(out.is_error) << out.text;
        return out.text;
    }
    std::string err(std::string_view name, const nlohmann::json& args) {
        auto out = call(name, args);
        EXPECT_TRUE(out.is_error) << out.text;
        return out.text;
    }
    // Later calls run without a working folder.
    void close_workdir() {
        workdir_.reset();
        runner_.reset();
    }
    std::string p(std::string_view rel) const { return (tree / rel).string(); }

  private:
    std::optional<std::filesystem::path> workdir_ = tree.root();
    std::unique_ptr<vantrel::testing::ToolRunner> runner_;
};

}  // namespace vantrel::tools::files::testing

// MCP bodies from both sides: a POST body to the local server (single message or batch,
// over a host that runs nothing), and what a user's server answers (an event-stream body,
// a tools/list result, a tools/call result).
//
// Fuzzed: 10,057,488 executions on 2026-12-17 in three runs (3,857,488 in two earlier ones, then
// 6,200,000 by 2 workers on one corpus with -entropic=0; make fuzz, ASan and UBSan), no finding.
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "mcp/http_client.hpp"
#include "mcp/local_server.hpp"
#include "util/json_parse.hpp"

namespace {

using namespace vantrel;

class NullHost : public mcp::ToolHost {
  public:
    std::vector<store::JsonValue> run_tools(const std::shared_ptr<core::Core>&,
                                            const core::ToolContext&) override {
        return {};
    }
    std::vector<store::JsonValue> run_free_tools() override {
        return {nlohmann::json{{"name", "memory"}, {"input_schema", {{"type", "object"}}}}};
    }
    bool is_run_free(std::string_view name) override { return name == "memory"; }
    model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>&, const std::string&,
                                     const store::JsonValue& args) override {
        return model::tool_ok(args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    std::optional<std::string> tool_group(std::string_view name) override {
        if (name == "read_file") return "files";
        return std::nullopt;
    }
    model::ToolOutput execute_tool(const std::shared_ptr<core::Core>&, const core::ToolContext&,
                                   const model::ToolCall&) override {
        return model::tool_ok("done");
    }
    bool approve(const std::shared_ptr<core::Core>&, const core::ToolContext&, const std::string&,
                 const store::JsonValue&) override {
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = fuzz::as_text(data, size);
    static const mcp::LocalMcpState state{nullptr, "fuzz-token", std::make_shared<NullHost>()};
    net::HttpRequest request;
    request.method = "POST";
    request.path = request.target = "/mcp";
    request.headers = {{"Host", "127.0.0.1:1"}, {"Authorization", "Bearer fuzz-token"}};
    request.body = std::string(body);
    auto response = mcp::mcp_post_handler(state, request);
    FUZZ_CHECK(response.status >= 200 && response.status < 500);

    (void)mcp::read_event_stream(body);
    if (auto value = util::parse_json(body)) {
        (void)mcp::tools_from_list_result(*value);
        (void)mcp::mcp_result_to_text(*value);
    }
    return 0;
}

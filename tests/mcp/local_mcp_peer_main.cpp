// The local MCP server over a test Core for the SDK's client (tests/node/mcp_sdk.test.mjs).
// The host lists the twelve run-free tools, runs memory for real and answers a run's calls
// with an empty text and a 6 MB image. Prints "PORT", "TOKEN", "RUN" (a live run token) and
// "DEAD" (a released one), then serves until its input ends.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/database.hpp"
#include "core/mcp_tokens.hpp"
#include "core/run_fixture.hpp"
#include "mcp/local_server.hpp"
#include "tools/agent_tools.hpp"
#include "tools/port.hpp"

namespace {

using namespace vantrel;
using json = nlohmann::json;

// The kRunFree names drive both the run-free list and is_run_free, so a name added there changes
// both. read_file is kept out of that array, which makes it the one listed tool that needs a run.
class PeerHost : public mcp::ToolHost {
  public:
    std::filesystem::path image;
    std::vector<store::JsonValue> run_tools(const std::shared_ptr<core::Core>&,
                                            const core::ToolContext&) override {
        // A run is offered the twelve run-free definitions plus read_file, thirteen in all.
        auto out = run_free_tools();
        out.push_back(json({{"name", "read_file"}, {"description", "Read a file"},
                            {"input_schema", {{"type", "object"}}}}));
        return out;
    }
    std::vector<store::JsonValue> run_free_tools() override {
        std::vector<store::JsonValue> out;
        for (const char* n : kRunFree)
            out.push_back(json({{"name", n}, {"description", n}, {"input_schema", {{"type", "object"}}}}));
        return out;
    }
    bool is_run_free(std::string_view name) override {
        // Compares text, not pointers, since name is a string_view; the match is exact and
        // case-sensitive.
        for (const char* n : kRunFree)
            if (name == n) return true;
        return false;
    }
    model::ToolOutput run_agent_tool(const std::shared_ptr<core::Core>& core,
                                     const std::string& name,
                                     const store::JsonValue& args) override {
        // The other eleven tools never reach real code: a call to mail_read answers "ran
        // mail_read".
        if (name == "memory") return tools::run_agent_tool(core, name, *args);
        return model::tool_ok("ran " + name);
    }
    std::optional<std::string> tool_group(std::string_view name) override {
        if (name == "read_file") return "files";
        return std::nullopt;
    }
    model::ToolOutput execute_tool(const std::shared_ptr<core::Core>&, const core::ToolContext&,
                                   const model::ToolCall&) override {
        // The output carries the image's path, not its bytes, and is the same whatever tool the
        // call names.
        return {"", {{"image/png", image.string()}}, false};
    }
    bool approve(const std::shared_ptr<core::Core>&, const core::ToolContext&, const std::string&,
                 const store::JsonValue&) override {
        // Agrees at once, because nobody sits at this process to answer a question.
        return true;
    }
    static constexpr const char* kRunFree[] = {
        "memory",      "skill_view", "skill_save", "session_search", "schedule_create", "schedule_list",
        "schedule_delete", "send_message", "mail_search", "mail_read", "mail_draft", "calendar_events"};
};

}  // namespace

int main() {
    tools::install_tools();
    test_support::RunFixture fx;
    auto host = std::make_shared<PeerHost>();
    // Set before serving starts, because execute_tool reads this field once calls can arrive.
    host->image = fx.dir / "big.png";
    // The unnamed stream closes at the end of this statement, so all 6,000,000 bytes are written
    // before a client can ask for them. They are plain 'x' characters, not a decodable picture.
    std::ofstream(host->image, std::ios::binary) << std::string(6'000'000, 'x');
    auto ep = mcp::serve_local_mcp(fx.core, host);
    if (!ep) {
        std::cerr << ep.error().message << "\n";
        return 1;
    }
    core::ToolContext ctx;
    ctx.session_id = "peer";
    // The guard lives until main returns, so the token printed as RUN stays valid during the whole
    // input loop.
    core::McpTokenGuard run(core::issue_run_mcp_token(ctx));
    std::string dead;
    {
        core::McpTokenGuard released(core::issue_run_mcp_token(ctx));
        // Copied out as a string because the guard releases its token at the closing brace, while
        // the text is still needed for the DEAD line.
        dead = *released.token();
    }
    std::cout << "PORT " << ep->port << "\nTOKEN " << ep->token << "\nRUN " << *run.token()
              << "\nDEAD " << dead << "\n"
              << std::flush;
    std::string line;
    // Lines read are dropped; the end of input, such as the parent closing its pipe, is what stops
    // the program.
    while (std::getline(std::cin, line)) {
    }
    // Stopped while the host, the run guard and the fixture still exist; they are destroyed only
    // after main returns.
    mcp::stop_local_mcp(fx.core);
    return 0;
}

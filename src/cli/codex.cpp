/*
 * Runs one turn of Codex through "codex exec" and turns its JSON lines into events, tool records
 * and an outcome. run_codex_turn gathers the servers and the session into a CodexArgsInput, builds
 * the arguments and the environment from it, and starts the child; handle_codex_line then folds
 * each line into a CodexRunState. That state's last turn event, not the exit code, tells
 * finish_codex_run whether the turn succeeded. Server tokens travel in environment variables, and
 * the settings on the command line only name them, so both sides have to agree on the names.
 */
#include "cli/codex.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "cli/accounts.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cli {
namespace {

using nlohmann::json;

constexpr const char* kLocalTokenVar = "QUORVANE_AGENT_LOCAL_MCP_TOKEN";
constexpr const char* kCloudTokenVar = "QUORVANE_AGENT_QUORVANE_MCP_TOKEN";

// The app's own two servers. They have fixed token variables, and their calls are approved in
// every permission mode.
bool builtin_server(std::string_view name) {
    return name == "agent" || name == "quorvane";
}

// The one source of the variable names: server_args writes the name into the settings and
// codex_token_env sets the variable. With different names Codex would find no token.
std::string token_var(const CliMcpServer& s) {
    if (s.name == "agent") return kLocalTokenVar;
    if (s.name == "quorvane") return kCloudTokenVar;
    return mcp_token_env_name(s.name);
}

// Each setting takes two arguments, "-c" and "key=value". Codex reads the value as TOML, which is
// why strings go through quote_config_string first.
void config(std::vector<std::string>& args, std::string setting) {
    args.emplace_back("-c");
    args.push_back(std::move(setting));
}

// The "-c" settings of every server, in order.
void server_args(std::vector<std::string>& args, const CodexArgsInput& in) {
    for (const auto& s : in.servers) {
        // A server "docs" gives keys such as mcp_servers.docs.command.
        const std::string key = "mcp_servers." + s.name + ".";
        if (s.http) {
            config(args, key + "url=" + quote_config_string(s.url));
            // Only the variable's name is written here, so the token itself does not show in the
            // argument list.
            if (s.bearer)
                config(args, key + "bearer_token_env_var=" + quote_config_string(token_var(s)));
            if (s.name == "agent") config(args, key + "tool_timeout_sec=900");
        } else {
            config(args, key + "command=" + quote_config_string(s.command));
            // Built as a TOML array: the arguments -y and serve give args=["-y", "serve"], and no
            // arguments give args=[].
            std::string list = key + "args=[";
            for (std::size_t i = 0; i < s.args.size(); ++i) {
                if (i) list += ", ";
                list += quote_config_string(s.args[i]);
            }
            config(args, list + "]");
        }
        // exec cannot ask, so it would cancel every call: the app vets its own tools'
        // calls itself, and a user server is as free as the agent's permission mode.
        if (builtin_server(s.name) || in.permission_mode != "ask")
            config(args, key + "default_tools_approval_mode=" + quote_config_string("approve"));
    }
}

std::string codex_text(JsonNode v) {
    return v.is_string() ? std::string(v.str()) : std::string();
}

// A missing, negative or fractional count is taken as 0.
std::uint64_t codex_count(JsonNode v) {
    return v.kind() == JsonNode::Kind::unsigned_integer ? v.uint_value() : 0;
}

// Stops at the largest value instead of wrapping round.
std::uint64_t codex_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// True for 1 and for -1. A missing or null exit code, as in items that are no command, is no
// failure, nor is a number beyond the signed 64-bit range.
bool nonzero_exit(JsonNode v) {
    if (v.kind() == JsonNode::Kind::integer) return v.int_value() != 0;
    if (v.kind() == JsonNode::Kind::unsigned_integer)
        return v.uint_value() != 0 &&
               v.uint_value() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return false;
}

// Items that are no tool call: the answer, thinking, plans and warnings.
bool quiet_item(std::string_view name) {
    return name == "reasoning" || name == "todo_list" || name == "error";
}

std::string failure_message(JsonNode line) {
    JsonNode v = line["error"]["message"];
    // A failed turn nests its message under "error", while a plain "error" line has it at the top.
    // The second place is tried only if the first is missing; a value there that is not a string
    // gives the fixed text.
    if (v.missing()) v = line["message"];
    return v.is_string() ? std::string(v.str()) : std::string("Codex failed");
}

// Gets the raw line next to the parsed item, because codex_item_output may have to parse it again.
void handle_item_completed(CodexRunState& st, JsonNode item, std::string_view line,
                           CliEvents& events) {
    const CodexItem parsed = parse_codex_item(item);
    const std::string id = codex_text(item["id"]);
    if (parsed.name == "agent_message") {
        std::string text = codex_text(item["text"]);
        // A blank message leaves the reply from an earlier one in place.
        if (blank_text(text)) return;
        events.publish(core::ev::Text{text});
        // Each message replaces the one before, so the outcome carries the last, while all of them
        // were published. The event above got a copy because the text is moved here.
        st.reply = std::move(text);
        return;
    }
    if (quiet_item(parsed.name)) return;
    std::string output(
        util::utf8_cut_chars(codex_item_output(item, line).value_or(""), kToolOutputChars));
    // Either sign is enough: a "failed" status, or a command that ended with a nonzero exit code.
    bool is_error = item["status"].is_string() && item["status"].str() == "failed";
    if (!is_error) is_error = nonzero_exit(item["exit_code"]);
    // The completed item carries its own name and input, so no list of pending calls is needed as
    // in the Claude driver.
    events.store_tool(parsed.name + ": " + parsed.summary,
                      cli_tool_payload(parsed.name, parsed.summary, output, is_error));
    events.publish(core::ev::ToolEnd{id, std::move(output), is_error});
}

}  // namespace

// Gives a TOML basic string, quotes included: a"b becomes "a\"b". Backslashes are doubled, so
// Windows paths come through unchanged.
std::string quote_config_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
        // < 0x20 test below. As unsigned values they are copied as they are.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// "my-docs" gives QUORVANE_AGENT_MCP_MY_DOCS_TOKEN. Only ASCII letters and the hyphen are changed,
// whatever the locale.
std::string mcp_token_env_name(std::string_view server_name) {
    std::string name(server_name);
    for (char& c : name) {
        if (c == '-')
            c = '_';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return "QUORVANE_AGENT_MCP_" + name + "_TOKEN";
}

std::vector<std::string> codex_account_args(bool has_home) {
    if (!has_home) return {};
    // Has Codex keep the sign-in in a file, not in the system's keyring. codex_args puts this
    // ahead of "exec".
    return {"-c", "cli_auth_credentials_store=\"file\""};
}

// The order matters: account settings, "exec" and its options, then for a resumed thread the
// "resume" subcommand with its id and images, and the prompt's "-" last.
std::vector<std::string> codex_args(const CodexArgsInput& in) {
    std::vector<std::string> args = codex_account_args(in.has_home);
    args.emplace_back("exec");
    // An empty id starts a new thread.
    const bool resuming = in.resume && !in.resume->empty();
    auto images = [&] {
        // Joined with "=", each path stays one argument with its option, even if it begins with a
        // hyphen.
        for (const auto& image : in.images) args.push_back("--image=" + image);
    };
    // In a new thread the images are options of "exec"; in a resumed one they follow "resume",
    // further down.
    if (!resuming) images();
    args.insert(args.end(), {"--json", "--skip-git-repo-check", "--sandbox",
                             in.permission_mode == "ask" ? "read-only" : "workspace-write"});
    if (in.workdir) args.insert(args.end(), {"-C", *in.workdir});
    if (in.model && !in.model->empty()) args.insert(args.end(), {"-m", *in.model});
    config(args, "web_search=" + quote_config_string("live"));
    server_args(args, in);
    if (resuming) {
        args.insert(args.end(), {"resume", *in.resume});
        images();
    }
    // Tells Codex to read the prompt from standard input, where run_cli_child writes it.
    args.emplace_back("-");
    return args;
}

std::vector<std::pair<std::string, std::string>> codex_token_env(
    const std::vector<CliMcpServer>& servers) {
    std::vector<std::pair<std::string, std::string>> out;
    // The same condition as in server_args: an HTTP server with a token. So each variable named in
    // the settings is also set.
    for (const auto& s : servers)
        if (s.http && s.bearer) out.emplace_back(token_var(s), *s.bearer);
    return out;
}

// Puts the instructions ahead of the prompt in a <context> block. Without any, or with blank ones,
// the prompt goes out unchanged.
std::string codex_input(const std::optional<std::string>& system_prompt, std::string_view prompt) {
    if (!system_prompt || blank_text(*system_prompt)) return std::string(prompt);
    return "<context>\n" + *system_prompt + "\n</context>\n\n" + std::string(prompt);
}

// Gives the name and short summary used by both the start and the end of a call, so the two match.
// An item without a string type is called "item", and a type not listed here has an empty summary.
CodexItem parse_codex_item(JsonNode item) {
    CodexItem out;
    out.name = item.is_object() && item["type"].is_string() ? std::string(item["type"].str())
                                                            : std::string("item");
    std::string summary;
    if (out.name == "web_search") {
        summary = codex_text(item["query"]);
    } else if (out.name == "file_change") {
        if (JsonNode changes = item["changes"]; changes.is_array())
            for (JsonNode change : changes) {
                if (!change.is_object() || !change["path"].is_string()) continue;
                if (!summary.empty()) summary += ", ";
                // Two changed files give "a.cpp, b.cpp"; the cut to 160 characters comes after
                // joining.
                summary += change["path"].str();
            }
    } else if (out.name == "mcp_tool_call") {
        summary = codex_text(item["server"]) + "." + codex_text(item["tool"]);
    } else if (out.name == "command_execution") {
        summary = codex_text(item["command"]);
    }
    out.summary = std::string(util::utf8_cut_chars(summary, kToolSummaryChars));
    return out;
}

// Tries three sources in turn: a command's collected output, the error message of a call without a
// result, and the result itself as JSON text. Nothing is returned when none is there.
std::optional<std::string> codex_item_output(JsonNode item, std::string_view line) {
    if (JsonNode a = item["aggregated_output"]; a.is_string()) return std::string(a.str());
    if (!item.is_object()) return std::nullopt;
    JsonNode result = item["result"];
    JsonNode message = item["error"]["message"];
    // A failed MCP call has a null result and says why in its error.
    if ((result.missing() || result.is_null()) && message.is_string())
        return std::string(message.str());
    if (result.missing()) return std::nullopt;
    // Rare enough (one per tool call) to parse the line again for the value's JSON text.
    const json whole = json::parse(line, nullptr, false);
    // The parse above reports failure by a discarded value instead of throwing, so it has to be
    // tested before the item is read.
    if (whole.is_discarded() || !whole.contains("item") || !whole["item"].is_object())
        return std::nullopt;
    // A null result without an error message comes out as the text "null".
    return whole["item"]
        .value("result", json())
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

// Lines that are not JSON objects with a string "type", and types not listed here, are skipped
// without an error.
void handle_codex_line(CodexRunState& st, std::string_view text, CliEvents& events) {
    if (!st.doc.parse(text)) return;
    JsonNode line = st.doc.root();
    if (!line.is_object() || !line["type"].is_string()) return;
    const std::string_view type = line["type"].str();
    if (type == "thread.started") {
        if (line["thread_id"].is_string()) st.thread_id = std::string(line["thread_id"].str());
    } else if (type == "item.started") {
        JsonNode item = line["item"];
        if (item.missing()) return;
        CodexItem parsed = parse_codex_item(item);
        // These items get no ToolEnd on completion either, so a ToolStart here would stay open.
        if (quiet_item(parsed.name) || parsed.name == "agent_message") return;
        events.publish(core::ev::ToolStart{codex_text(item["id"]), std::move(parsed.name),
                                           std::move(parsed.summary)});
    } else if (type == "item.completed") {
        if (JsonNode item = line["item"]; !item.missing())
            handle_item_completed(st, item, text, events);
    } else if (type == "turn.completed") {
        JsonNode usage = line["usage"];
        core::ev::Usage u;
        u.input_tokens = codex_count(usage["input_tokens"]);
        // Reasoning tokens are reported apart and added to the output: 100 and 40 give 140.
        u.output_tokens = codex_add(codex_count(usage["output_tokens"]),
                                    codex_count(usage["reasoning_output_tokens"]));
        events.publish(u);
        st.turn = CodexTurnState::completed;
    } else if (type == "turn.failed" || type == "error") {
        // Not final: if the turn still completes afterwards, the state changes to completed and
        // finish_codex_run ignores this message.
        st.error_message = failure_message(line);
        st.turn = CodexTurnState::failed;
    }
}

Result<CliOutcome> finish_codex_run(const CodexRunState& st, std::string_view error_text) {
    if (st.turn == CodexTurnState::completed) return CliOutcome{st.reply, st.thread_id};
    // Without a completed turn the reason is the stream's own message, then the error stream, then
    // a fixed text.
    std::string reason = st.error_message ? *st.error_message : std::string(util::trim(error_text));
    if (reason.empty()) reason = kCodexNoFinish;
    std::string code = classify_cli_error(reason);
    // The shared classifier knows one sign-in code for all CLIs; a Codex failure is reported under
    // its own.
    if (code == "CLI_AUTH") code = "CODEX_AUTH";
    return fail(AppError::make(code, reason, 502));
}

Result<CliOutcome> run_codex_turn(const CliAttempt& attempt) {
    const model::TurnRequest& req = *attempt.request;
    core::Core& core = *req.core;
    const auto& ctx = req.context;
    auto program = find_cli_executable("codex", req.settings.codex_path);
    if (!program) return fail(AppError::make("CODEX_NOT_INSTALLED", kCodexNotInstalled, 424));

    // The guard lasts to the end of this function, so the token covers the child's whole run.
    core::McpTokenGuard token(core::issue_run_mcp_token(ctx));
    const auto local = core::local_mcp_access(core, token.token());
    CodexArgsInput in;
    // One list feeds both the "-c" settings and the token variables below, which keeps the two in
    // step.
    in.servers = cli_mcp_servers(local, attempt.cloud, req.settings.mcp_servers,
                                 [](std::string_view name) { return core::get_secret(name); });
    in.has_home = attempt.home.has_value();
    in.resume = attempt.session.external_id;
    in.images = req.image_paths;
    in.permission_mode = ctx.permission_mode;
    if (ctx.workdir) in.workdir = util::utf8_lossy(ctx.workdir->string());
    in.model = attempt.session.model;

    platform::ProcessSpec spec = cli_command(*program);
    apply_cli_account_env(spec, "codex", attempt.home);
    for (auto& a : codex_args(in)) spec.argv.push_back(std::move(a));
    for (auto& v : codex_token_env(in.servers)) spec.env_set.push_back(std::move(v));

    // A resumed thread has its instructions already.
    std::optional<std::string> system_prompt;
    if (!attempt.session.external_id) system_prompt = attempt.system_prompt;

    CodexRunState state;
    // A resumed thread keeps its id in the outcome even if no "thread.started" line comes.
    state.thread_id = attempt.session.external_id;
    RunEvents events(core, ctx);
    auto end = VTRY(run_cli_child(std::move(spec), codex_input(system_prompt, attempt.prompt), ctx,
                                  {"Codex"}, [&](std::string_view line) {
                                      handle_codex_line(state, line, events);
                                      // Returned even after "turn.completed": no child counts as
                                      // answered here, so only the display name is set in the
                                      // options, and the turn lasts until the child ends.
                                      return LineVerdict::read_on;
                                  }));
    return finish_codex_run(state, end.error_text);
}

}  // namespace vantrel::cli

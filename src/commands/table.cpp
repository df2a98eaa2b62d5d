/*
 * Keeps the front end's commands as constant rows of text and turns them, on first use, into
 * decoded specs that callers read through a span. Each row's signature is split into words, each
 * word becomes one argument, and the order text is split into an object and an argument key. Name
 * lookup takes another path: it binary-searches a separately sorted list of row numbers, so the
 * specs keep the order of the rows. Both structures are function-local statics, built once and
 * then only read. The number a lookup returns is also an index into the span.
 */
#include "commands/table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace vantrel::commands {
namespace {

// Holds only views of string literals, which live as long as the program, so the rows and the
// specs copied from them own no text. The rows are filled by position, so a new field belongs at
// the end with a default, as order has.
struct Row {
    std::string_view name;
    Kind kind;
    // Word order matters, since build() appends the arguments as they stand here. The text is
    // checked when the specs are first built, not at compile time.
    std::string_view signature;
    std::string_view answer;
    // "<object>:<argument key>", or "<lane>" for one fixed key; see CommandSpec::order
    std::string_view order = {};
};

// Signature syntax: space-separated arguments in decode order; "core", or key:type with a
// "?" after the key for an optional argument. Types: text, number, unsigned, bool, texts,
// or a record name.
constexpr Row kRows[] = {
    {"app_info", Kind::sync, "core", "{version, os, dataDir, workspace}"},
    {"config_get", Kind::sync, "core", "AppConfig"},
    {"config_set", Kind::sync, "core config:AppConfig", "AppConfig as saved"},
    {"secret_set", Kind::sync, "name:text value:text", "null"},
    {"secret_status", Kind::sync, "", "object: secret name to yes/no"},
    {"secret_delete", Kind::sync, "name:text", "null"},
    {"update_check", Kind::async, "", "{current, latest, available, automatic, ready}"},
    {"update_download", Kind::async, "", "see there"},
    {"update_install", Kind::async, "", "see there"},
    {"agents_list", Kind::sync, "core", "list of Agent"},
    {"agent_save", Kind::sync, "core id?:text input:AgentInput", "Agent", "agent:id"},
    {"agent_delete", Kind::sync, "core id:text", "null", "agent:id"},
    {"agent_reorder", Kind::sync, "core ids:texts", "list of Agent"},
    {"agent_open_folder", Kind::sync, "core id:text kind:text", "null"},
    {"agent_docs", Kind::file, "core id:text", "{knowledge, files, knowledgeDir, filesDir}",
     "agent:id"},
    {"agent_docs_add", Kind::file, "core id:text paths:texts", "number of documents added",
     "agent:id"},
    {"agent_doc_remove", Kind::sync, "core id:text kind:text name:text", "null", "agent:id"},
    {"sessions_list", Kind::sync, "core", "list of Session"},
    {"session_create", Kind::sync, "core input:SessionInput", "Session"},
    {"session_update", Kind::sync, "core id:text input:SessionInput", "Session", "session:id"},
    {"session_delete", Kind::file, "core id:text", "null", "session:id"},
    {"session_messages", Kind::sync, "core id:text",
     "list of messages {id, sessionId, role, content, payload, createdAt, agentId}", "session:id"},
    {"session_rewind", Kind::file, "core id:text messageId:number",
     "{prompt, files: {restored, skipped}}", "session:id"},
    {"session_fork", Kind::sync, "core id:text messageId:number title:text", "{session, prompt}",
     "session:id"},
    {"session_search", Kind::sync, "core query:text",
     "list of hits {sessionId, sessionTitle, role, snippet, createdAt}"},
    {"run_send", Kind::sync,
     "core sessionId:text prompt:text agents?:texts attachments?:AttachmentList", "null",
     "session:sessionId"},
    {"run_cancel", Kind::sync, "core sessionId:text", "yes/no"},
    {"run_list", Kind::sync, "core", "list of session ids"},
    {"approval_answer", Kind::sync, "core approvalId:text approved:bool", "yes/no"},
    {"attachments_add", Kind::async, "core paths:texts", "list of Attachment"},
    {"attachments_paste", Kind::async, "core name:text data:text", "one Attachment"},
    {"memories_list", Kind::sync, "core", "list of {id, target, content, updatedAt}"},
    {"memory_save", Kind::sync, "core id?:number target:text content:text", "null"},
    {"memory_delete", Kind::sync, "core id:number", "null"},
    {"skills_list", Kind::file, "core", "list of {name, description, updatedAt}"},
    {"skill_get", Kind::file, "core name:text", "text", "skill:name"},
    {"skill_save", Kind::file, "core name:text description:text body:text",
     "{name, description, updatedAt}", "skill:name"},
    {"skill_delete", Kind::file, "core name:text", "null", "skill:name"},
    {"gallery_skills", Kind::async, "core q?:text category?:text sort?:text cursor?:text",
     "see there"},
    {"gallery_skill", Kind::async, "core slug:text", "see there"},
    {"engines_status", Kind::async, "core",
     "{claude, codex, opencode, anthropicKey, openaiKey, signedIn, providers}"},
    {"provider_models", Kind::async, "core provider:text", "list of models"},
    {"cli_account_add", Kind::sync, "core cli:text label:text", "AppConfig"},
    {"cli_account_use", Kind::sync, "core cli:text id:text", "AppConfig"},
    {"cli_account_remove", Kind::sync, "core cli:text id:text", "AppConfig"},
    {"cli_account_reset", Kind::sync, "core cli:text id:text", "null"},
    {"cli_setup", Kind::async, "core cli:text step:text account?:text", "see there"},
    {"cli_setup_input", Kind::async, "cli:text text:text", "see there"},
    {"cli_setup_cancel", Kind::async, "cli:text", "see there"},
    {"schedules_list", Kind::sync, "core", "list of Schedule"},
    {"schedule_save", Kind::sync, "core input:ScheduleInput", "the saved Schedule"},
    {"schedule_delete", Kind::sync, "core id:text", "null"},
    {"schedule_run_now", Kind::sync, "core id:text", "null"},
    {"kits_catalog", Kind::sync, "",
     "list of kits {id, name, description, category, kind, timeHhmm, weekdays, inputs, requires, "
     "instructions}"},
    {"kit_activate", Kind::async, "core input:KitActivateInput", "the created or updated Schedule"},
    {"weekly_report_get", Kind::sync, "core", "yes/no"},
    {"weekly_report_set", Kind::sync, "core enabled:bool", "null"},
    {"weekly_report_strings", Kind::sync, "core strings:TextMap", "null"},
    {"monitor_timeline", Kind::sync, "core windowMin:number", "{now, tickSec, tasks}"},
    {"monitor_task", Kind::sync, "core id:text", "{task, samples}"},
    {"tools_status", Kind::async, "core",
     "{browserPath, speechEngine, quorvaneReady, openaiKey, searchProvider, imageProvider, "
     "speechProvider, computer}"},
    {"tool_test", Kind::async, "core kind:text text?:text", "{message, media}"},
    // One at a time: the channel sends a 33 MiB answer about as fast as one worker makes it,
    // so answers do not pile up in memory however many previews are asked for at once.
    {"media_read", Kind::file, "core path:text", "text"},
    {"bg_list", Kind::sync, "",
     "list of background processes {id, command, sessionId, cwd, startedAt, running, exitCode, "
     "endedAt}"},
    {"bg_output", Kind::sync, "id:text", "text"},
    // A stop waits until nothing of the entry runs (up to 15 s): off the main loop, so the
    // page answers meanwhile and several stops wait at the same time.
    {"bg_kill", Kind::async, "id:text", "null"},
    {"bg_dismiss", Kind::sync, "id:text", "null"},
    {"computer_stop", Kind::async, "", "null"},
    {"computer_open_permission", Kind::sync, "kind:text", "null"},
    {"mcp_server_save", Kind::sync, "core server:McpServerConfig original?:text token?:text",
     "AppConfig"},
    {"mcp_server_delete", Kind::sync, "core name:text", "AppConfig"},
    {"mcp_server_has_token", Kind::sync, "name:text", "yes/no"},
    {"mcp_server_test", Kind::async, "core name:text", "list of the server's tool names"},
    {"mcp_split_args", Kind::sync, "line:text", "list of texts"},
    {"connector_status", Kind::async, "core", "see there"},
    {"connector_connect", Kind::async, "core page:CallbackPage", "see there"},
    {"connector_cancel", Kind::sync, "core", "null"},
    {"connector_disconnect", Kind::async, "core", "see there"},
    {"bot_status", Kind::sync, "core", "status of the gateways"},
    {"bot_set_token", Kind::async, "platform:text token:text", "see there"},
    {"bot_clear_token", Kind::sync, "core platform:text", "null"},
    {"bot_start", Kind::async, "core platform:text", "see there"},
    {"bot_stop", Kind::sync, "core platform:text", "null"},
    {"bot_pairing_code", Kind::sync, "core platform:text", "see there"},
    {"bot_allowed", Kind::sync, "core", "allowed users"},
    {"bot_remove_user", Kind::sync, "core platform:text userId:text", "null"},
    {"bot_chats", Kind::sync, "core", "list of known chats"},
    {"slack_set_tokens", Kind::async, "botToken:text appToken:text", "see there"},
    {"email_set_account", Kind::async, "core server:EmailServerConfig password:text", "see there"},
    {"email_use_account", Kind::async, "core accountId:text", "see there"},
    {"signal_status", Kind::sync, "core", "{installed, version, installing, account}"},
    {"signal_install", Kind::async, "core", "see there"},
    {"signal_link_start", Kind::async, "core", "see there"},
    {"signal_link_finish", Kind::async, "core uri:text", "see there"},
    {"signal_unlink", Kind::async, "core", "see there"},
    {"mail_accounts_status", Kind::sync, "core", "{accounts, available}"},
    {"mail_account_connect", Kind::async, "core provider:text page:CallbackPage", "see there"},
    {"mail_account_cancel", Kind::sync, "", "null"},
    {"mail_account_remove", Kind::async, "core id:text", "see there"},
    {"auth_restore", Kind::async, "core", "see there"},
    {"auth_login", Kind::async, "core email:text password:text", "see there"},
    {"auth_provider_login", Kind::async, "core provider:text page:CallbackPage", "see there"},
    {"auth_provider_cancel", Kind::sync, "core", "null"},
    {"auth_logout", Kind::async, "core", "see there"},
    {"account_summary", Kind::async, "core", "see there"},
    {"avatar_get", Kind::async, "core", "see there"},
    {"avatar_update", Kind::async, "core spec?:text source?:text", "see there"},
    {"remote_control_status", Kind::async, "core", "RemoteControlStatus"},
    {"remote_control_set", Kind::async, "core enabled:bool", "see there"},
    {"remote_control_profile_set", Kind::async, "core name:text note:text", "RemoteControlStatus"},
    {"cloud_status", Kind::async, "core", "{subscription, instance, bots}"},
    {"cloud_checkout", Kind::async, "core", "see there"},
    {"cloud_activate", Kind::async, "core", "see there"},
    {"cloud_portal", Kind::async, "core", "see there"},
    {"cloud_move", Kind::async, "core input:BundleSelection", "see there"},
    {"cloud_power", Kind::async, "core action:text", "see there"},
    {"cloud_logs", Kind::async, "core after:unsigned", "see there"},
    {"cloud_set_bot", Kind::async, "core platform:text location:text", "see there"},
    {"cloud_request_export", Kind::async, "core", "see there"},
    {"cloud_pull_back", Kind::async, "core",
     "import summary {config, memoriesAdded, skillsWritten, schedules, allowedUsers, secrets, "
     "sessions, agents}"},
    {"cloud_save_export", Kind::async, "core path:text", "see there"},
};

// Turns one signature word into an argument by cutting it at the first colon: id?:text gives the
// key id, optional, of type text, while input:SessionInput gives the key input, a required record
// named SessionInput. The views in the result point into the word, and so into the row's literal.
ArgSpec parse_arg(std::string_view word) {
    if (word == "core") return {"core", ArgType::core};
    auto colon = word.find(':');
    if (colon == std::string_view::npos) {
        // A word without a colon is a mistake in the table itself, so the program stops at the
        // first build. The length is passed because a view into the signature need not end in a
        // zero byte.
        std::fprintf(stderr, "command table: bad argument %.*s\n", int(word.size()), word.data());
        std::abort();
    }
    // ArgType has no default in ArgSpec, so the type is unset here and each branch below must
    // assign it.
    ArgSpec a;
    a.key = word.substr(0, colon);
    if (a.key.ends_with('?')) {
        a.optional = true;
        a.key.remove_suffix(1);
    }
    auto type = word.substr(colon + 1);
    if (type == "text") {
        a.type = ArgType::text;
    } else if (type == "number") {
        a.type = ArgType::number;
    } else if (type == "unsigned") {
        a.type = ArgType::unsigned_number;
    } else if (type == "bool") {
        a.type = ArgType::boolean;
    } else if (type == "texts") {
        a.type = ArgType::texts;
    } else {
        // Any other type word is taken as a record name, with no check here that a reader for it
        // exists, so a misspelt built-in type also ends up as a record. A new built-in type needs
        // its own branch above.
        a.type = ArgType::record;
        a.record = type;
    }
    return a;
}

// Makes one spec for each row, in row order, so that spec i describes row i. find_command()
// depends on this: it searches the rows, but its result is used as an index into the specs.
std::vector<CommandSpec> build() {
    std::vector<CommandSpec> out;
    out.reserve(std::size(kRows));
    for (const auto& r : kRows) {
        CommandSpec c{r.name, r.kind, r.signature, r.answer, {}, {}};
        // Cuts the order text at its colon: session:sessionId on run_send gives the object session
        // and the arg sessionId, while session_delete has session:id. The object is the same and
        // only the key differs, so a send and a delete of one session share an order.
        const auto colon = r.order.find(':');
        // With no colon, substr(0, npos) takes the whole text as the object, which is how a lane
        // is written, and an empty text leaves both parts empty. The second part needs the test:
        // npos + 1 wraps to 0, so without it a lane's name would also become its arg.
        c.order = {r.order.substr(0, colon), colon == std::string_view::npos
                                                 ? std::string_view()
                                                 : r.order.substr(colon + 1)};
        std::string_view sig = r.signature;
        // For "core id?:text" the first space is at 4, so core is taken and five characters are
        // dropped; the next search finds no space and the rest, id?:text, is the last word. An
        // empty signature skips the loop and leaves args empty.
        while (!sig.empty()) {
            auto sp = sig.find(' ');
            auto word = sig.substr(0, sp);
            // Doubled spaces give an empty word, which is skipped here because parse_arg() would
            // abort on it.
            if (!word.empty()) c.args.push_back(parse_arg(word));
            // Must come before the cut below: npos + 1 is 0, so nothing would be removed and the
            // last word would be parsed again without end.
            if (sp == std::string_view::npos) break;
            sig.remove_prefix(sp + 1);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Built by the first caller, while the language makes other threads wait for that initialisation
// to finish. The vector is const afterwards, so references and spans into it stay valid until
// static destruction at exit.
const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> t = build();
    return t;
}

// Shorter names come first and bytes decide only between equal lengths: run_list (8) sorts before
// bg_output (9), and bg_kill before bg_list. The sort and the search must both use this order, or
// the search can miss names that are present.
bool by_length_then_bytes(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Indices sorted by (length, bytes) for a binary search.
const std::vector<int>& sorted_index() {
    static const std::vector<int> idx = [] {
        std::vector<int> v(std::size(kRows));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i);
        std::sort(v.begin(), v.end(),
                  [](int a, int b) { return by_length_then_bytes(kRows[a].name, kRows[b].name); });
        return v;
    }();
    return idx;
}

}  // namespace

std::span<const CommandSpec> command_table() {
    return table();
}

// Reads only the rows and the sorted numbers, so a lookup does not build the specs. Names must be
// unique: of two equal ones, a lookup would reach just one.
int find_command(std::string_view name) {
    const auto& idx = sorted_index();
    auto it = std::lower_bound(idx.begin(), idx.end(), name, [](int i, std::string_view n) {
        return by_length_then_bytes(kRows[i].name, n);
    });
    // The search yields a place even for an unknown name, or the end when the name sorts after
    // every row. bg_kilt lands on bg_list, for example, and the comparison turns that into -1. The
    // end test comes first because the end must not be read.
    if (it == idx.end() || kRows[*it].name != name) return -1;
    return *it;
}

}  // namespace vantrel::commands

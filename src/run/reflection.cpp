/*
 * Looks back on a finished task, asks a hosted model what is worth keeping and saves the answer
 * through the agent's own memory and skill tools. reflect drives the steps: it passes a series of
 * gates, builds the transcript, sends the request, parses the reply, saves what was found and
 * leaves a notice in the session. Messages with an id above after_id are the task; the user
 * message before them is its prompt. A gate that does not pass, or a failed load or request, ends
 * the run without a message.
 */
#include "run/reflection.hpp"

#include "native/turn_shared.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/events.hpp"
#include "core/provider_table.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "model/account_port.hpp"
#include "model/tool_port.hpp"
#include "native/model_request.hpp"
#include "native/providers.hpp"
#include "net/addresses.hpp"
#include "net/http_client.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::run {

// The reply shape described here is what parse_reflection_reply reads, so the two must change
// together. The limits in the text only instruct the model; the parser enforces its own through
// kReflectMaxMemories and kReflectMemoryChars.
const char* const kReflectionSystem =
    "You review one finished task of a personal AI agent and decide what is worth keeping for "
    "future conversations. Reply with JSON only, no other text:\n"
    "{\"memories\":[{\"target\":\"user\",\"content\":\"...\"}],\"skill\":null}\n"
    "or with a skill: \"skill\":{\"name\":\"kebab-case-name\",\"description\":\"one line saying "
    "when to use it\",\"body\":\"markdown steps\"}\n"
    "\n"
    "Rules:\n"
    "- memories: at most 3. Only durable facts that will matter in later conversations: the "
    "user's stable preferences, corrections the user made to how the agent works, project "
    "conventions, important paths, and commands that worked. Use target \"user\" for facts "
    "about the person and \"memory\" for everything else. Write each as a standalone fact "
    "under 300 characters. Never store secrets, one-off details of this task, or anything the "
    "existing memory already says.\n"
    "- skill: only when the task was a multi-step procedure the user is likely to ask for "
    "again and no existing skill covers it. The body lists the concrete steps, commands and "
    "pitfalls that were found. Otherwise null.\n"
    "- When nothing qualifies, reply {\"memories\":[],\"skill\":null}. Saving nothing is the "
    "usual, correct answer.";

namespace {

using nlohmann::json;

constexpr const char* kAnthropicKeyName = "anthropic-api-key";

// The bound is exclusive: with after_id 40, messages 41 and up belong to the task.
std::vector<store::Message> task_messages(const std::vector<store::Message>& all,
                                          std::int64_t after_id) {
    std::vector<store::Message> out;
    for (const auto& m : all)
        if (m.id > after_id) out.push_back(m);
    return out;
}

std::string trimmed(std::string_view s) {
    return std::string(util::trim(s));
}

// Tells whether a URL leads to this computer or its network. Well-known local names are settled
// without a lookup; for other hosts a single non-public address among the results is enough for
// true. A URL without a host gives false.
bool on_this_network(std::string_view base_url) {
    auto host = net::url_host(base_url);
    if (!host) return false;
    if (*host == "localhost" || host->ends_with(".localhost") || host->ends_with(".local"))
        return true;
    auto addresses = net::system_resolve(*host, 0);
    // A host that cannot be looked up now cannot be judged: the transcript stays here.
    if (!addresses) return true;
    for (const auto& a : *addresses)
        if (!net::is_public_ip(a)) return true;
    return false;
}

bool signed_in(core::Core& core) {
    return model::account_port()->current_user(core).has_value();
}

void reflect(const std::shared_ptr<core::Core>& core, const std::string& session_id,
             const std::string& engine, std::int64_t after_id) {
    auto settings = core::load_settings(*core);
    if (!settings || !settings->auto_reflect) return;

    auto first = store::load_session_messages(*core, session_id);
    if (!first) return;
    // Tested before the steps that may look up a host or call a model, so a small task costs only
    // the settings and one read of the messages.
    if (count_tool_uses(task_messages(*first, after_id)) < kReflectMinToolUses) return;

    // Ends here for an engine on this computer or network, because both backends that can be
    // chosen next would send the transcript to a hosted service.
    if (engine_runs_locally(engine, *settings)) return;
    auto backend =
        choose_reflection_backend(engine, core::get_secret(kAnthropicKeyName), signed_in(*core));
    if (!backend) return;

    // The transcript is built from this second read, so messages stored since the first one are in
    // it.
    auto all = store::load_session_messages(*core, session_id);
    if (!all) return;
    const auto task = task_messages(*all, after_id);
    std::string prompt;
    // The loop keeps the last match: with user messages 3 and 8 and after_id 8, the prompt is
    // message 8. It stays empty when there is none.
    for (const auto& m : *all)
        if (m.id <= after_id && m.role == "user") prompt = m.content;

    auto memories = store::list_memories(*core);
    if (!memories) return;
    // This one list is both shown to the model and used below to refuse a skill whose name is
    // taken.
    const auto skills = store::list_skills(core->workspace);
    const std::string user_text =
        reflection_user_text(*memories, skills, build_reflection_transcript(prompt, task));

    model::ModelRequest request;
    request.backend = std::move(*backend);
    request.system = kReflectionSystem;
    request.history.push_back({store::HistoryRole::UserTurn, {store::Text{user_text}}});
    auto reply = native::send_model_request(*core, request);
    if (!reply) return;

    // An unusable reply gives an empty Reflection; nothing is saved then and no notice is written.
    const Reflection found = parse_reflection_reply(native::join_text_blocks(reply->blocks));
    auto port = model::tool_port();
    std::vector<std::string> saved;
    for (const auto& m : found.memories) {
        json args = {{"action", "add"}, {"target", m.target}, {"content", m.content}};
        // Only what the tool accepted is listed, so the notice does not claim a memory that was
        // refused.
        if (!port->run_agent_tool(core, "memory", args).is_error)
            saved.push_back("memory: " + m.content);
    }
    if (found.skill) {
        bool exists = false;
        // The model has seen these names but may still answer with one of them; the existing skill
        // is then left as it is.
        for (const auto& s : skills) exists = exists || s.name == found.skill->name;
        if (!exists) {
            json args = {{"name", found.skill->name},
                         {"description", found.skill->description},
                         {"body", found.skill->body}};
            if (!port->run_agent_tool(core, "skill_save", args).is_error)
                saved.push_back("skill: " + found.skill->name);
        }
    }
    if (saved.empty()) return;

    std::string notice = "Learned from this task: ";
    // Two entries read as "Learned from this task: memory: A; skill: b".
    for (std::size_t i = 0; i < saved.size(); ++i) notice += (i ? "; " : "") + saved[i];
    auto stored = store::insert_message(*core, session_id, "notice", notice,
                                        store::JsonValue(json{{"code", "MEMORY_SAVED"}}));
    if (!stored) return;
    core::RunContext ctx;
    ctx.session_id = session_id;
    // Sent after the notice is stored, so that a listener reloading the session finds it.
    core::publish_agent_event(*core, ctx, core::ev::Refresh{});
}

}  // namespace

// Holds its own reference to the core for the whole run; a null core makes the call do nothing.
void reflect_on_task(std::shared_ptr<core::Core> core, std::string session_id, std::string engine,
                     std::int64_t after_id) {
    if (!core) return;
    try {
        reflect(core, session_id, engine, after_id);
    } catch (const std::exception&) {
        // Reflection is follow-up work: a failure leaves nothing behind and tells nobody.
    }
}

// Counts one use for each non-blank line of a tool message, and one for a message with no such
// line. Two lines with a blank one between them give 2, and empty content gives 1.
std::size_t count_tool_uses(std::span<const store::Message> task) {
    std::size_t total = 0;
    for (const auto& m : task) {
        if (m.role != "tool") continue;
        std::size_t lines = 0;
        std::string_view rest = m.content;
        while (true) {
            const auto nl = rest.find('\n');
            // On the last line nl is npos and substr takes all that is left, so a line without a
            // trailing newline counts too.
            if (!util::trim(rest.substr(0, nl)).empty()) ++lines;
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        total += lines ? lines : 1;
    }
    return total;
}

// "openai" is handled apart because its base URL has its own place in the settings. An id that the
// provider table does not know counts as not local. A provider not marked local is still judged by
// the base URL in effect for it, which may mean a name lookup.
bool engine_runs_locally(std::string_view engine, const core::AppConfig& settings) {
    if (engine == "openai") return on_this_network(settings.openai.base_url);
    const auto* p = core::find_provider(engine);
    if (!p) return false;
    if (p->local) return true;
    auto it = settings.providers.find(std::string(engine));
    return on_this_network(
        native::provider_base_url(*p, it == settings.providers.end() ? nullptr : &it->second));
}

std::optional<model::ModelBackend> choose_reflection_backend(std::string_view engine,
                                                             const std::optional<std::string>& key,
                                                             bool signed_in) {
    // The user chose a model on this computer: the task must not go to a hosted model.
    if (const auto* p = core::find_provider(engine); p && p->local) return std::nullopt;
    // Dereferences key, so it may be called only after key has been tested.
    auto anthropic = [&] {
        return model::ModelBackend(model::AnthropicBackend{*key, kReflectModel, kReflectEffort,
                                                           core::service_endpoints().anthropic});
    };
    // The user's own key comes first only when the task ran on "anthropic"; for other engines the
    // sign-in wins and the key is the fallback. With both present, "anthropic" gets the key and
    // another hosted engine the cloud backend.
    if (engine == "anthropic" && key) return anthropic();
    if (signed_in) return model::ModelBackend(model::CloudBackend{kReflectModel, kReflectEffort});
    if (key) return anthropic();
    return std::nullopt;
}

// Writes the prompt and then the task's messages under a heading for their role. Roles other than
// user, assistant and tool, such as the notices stored by reflect, are left out.
std::string build_reflection_transcript(std::string_view prompt,
                                        std::span<const store::Message> task) {
    std::string out = "[User]\n" + trimmed(prompt) + "\n";
    for (const auto& m : task) {
        if (m.role == "user") {
            out += "\n[User]\n" + trimmed(m.content) + "\n";
        } else if (m.role == "assistant") {
            const std::string text = trimmed(m.content);
            if (!text.empty()) out += "\n[Agent]\n" + text + "\n";
        } else if (m.role == "tool") {
            out += "\n[Tools used]\n" + trimmed(m.content) + "\n";
        }
    }
    // Repaired before counting, since the cut below is measured in characters and must not fall
    // inside one.
    if (!util::utf8_valid(out)) out = util::utf8_lossy(out);
    const std::size_t chars = util::utf8_count(out);
    if (chars <= kReflectTranscriptChars) return out;
    // Keep the last 24,000 characters: skip the first (chars - 24,000).
    const std::size_t skip = util::utf8_cut_chars(out, chars - kReflectTranscriptChars).size();
    // skip is in bytes although the limit is in characters: ten surplus two-byte characters make
    // it 20. The omission marker is added on top of the limit.
    return kReflectOmitted + out.substr(skip);
}

std::string reflection_user_text(const std::vector<store::Memory>& memories,
                                 const std::vector<store::Skill>& skills,
                                 std::string_view transcript) {
    std::string out = "## Existing memory\n";
    for (const auto& m : memories) {
        std::string content = m.content;
        // Line breaks become spaces, so that each memory stays a single list item in the request.
        for (char& c : content)
            if (c == '\n') c = ' ';
        out += "- (" + m.target + ") " + content + "\n";
    }
    if (memories.empty()) out += "(empty)\n";
    out += "\n## Existing skills\n";
    for (const auto& s : skills) out += "- " + s.name + ": " + s.description + "\n";
    if (skills.empty()) out += "(none)\n";
    out += "\n## The task\n";
    out += transcript;
    return out;
}

// Drops an entry whose content is missing, not a string, blank or too long; a long one is not
// shortened. A target other than "user", or none at all, becomes "memory".
std::optional<ReflectionMemory> parse_memory_entry(const json& item) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find("content");
    if (it == item.end() || !it->is_string()) return std::nullopt;
    std::string content = trimmed(it->get_ref<const std::string&>());
    if (content.empty() || util::utf8_count(content) > kReflectMemoryChars) return std::nullopt;
    auto t = item.find("target");
    const bool user =
        t != item.end() && t->is_string() && t->get_ref<const std::string&>() == "user";
    return ReflectionMemory{user ? "user" : "memory", std::move(content)};
}

// Parses from the first opening brace to the last closing one, so a sentence or code fence around
// the JSON is ignored. If stray braces in that text make the span invalid JSON, the result is
// empty.
Reflection parse_reflection_reply(std::string_view text) {
    Reflection out;
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    // A closing brace that comes before the first opening one would make the length below wrap
    // around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return out;
    auto parsed = util::parse_json(text.substr(open, close - open + 1));
    if (!parsed || !parsed->is_object()) return out;
    const json& doc = *parsed;
    if (auto it = doc.find("memories"); it != doc.end() && it->is_array()) {
        for (const auto& item : *it) {
            // The limit counts accepted entries, not those read: with a limit of 3 and a blank
            // first entry, the second to fourth can still be kept.
            if (out.memories.size() >= kReflectMaxMemories) break;
            if (auto m = parse_memory_entry(item)) out.memories.push_back(std::move(*m));
        }
    }
    if (auto it = doc.find("skill"); it != doc.end() && it->is_object()) {
        // A missing or non-string field reads as empty, just like a blank one, so the single test
        // below drops a skill that lacks any of its three parts.
        auto field = [&](const char* key) -> std::string {
            auto f = it->find(key);
            return f != it->end() && f->is_string() ? trimmed(f->get_ref<const std::string&>())
                                                    : std::string();
        };
        ReflectionSkill s{field("name"), field("description"), field("body")};
        if (!s.name.empty() && !s.description.empty() && !s.body.empty()) out.skill = std::move(s);
    }
    return out;
}

}  // namespace vantrel::run

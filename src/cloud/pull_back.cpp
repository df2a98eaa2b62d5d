/*
 * Merges a fetched export into the local store, adding to what is there instead of replacing it
 * wholesale. The parts go in one after another: memories, skills, agents, schedules, bots, then
 * sessions, and finally orphans are given to the first agent. Items that break a local rule are
 * listed in the summary with a reason and the merge goes on, whereas a failing store or file call
 * ends it. The bundle's config and secrets are not applied.
 */
#include "cloud/pull_back.hpp"

#include <algorithm>
#include <expected>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "cloud/hosted.hpp"
#include "core/database.hpp"
#include "gateway/chat_store.hpp"
#include "platform/whole_file.hpp"
#include "schedule/schedule_rules.hpp"
#include "store/memories.hpp"
#include "store/skills.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::cloud {
namespace {

// An imported agent's colour must match one of these exactly, including case.
constexpr std::string_view kColors[] = {"indigo", "teal", "rose", "amber",
                                        "violet", "sky",  "emerald", "slate"};

constexpr const char* kFolderNotHere = "The folder is not on this computer";
constexpr const char* kPlainRule = " (no /, \\ or : and no leading dot)";

// A working folder that is not an existing absolute folder becomes none.
std::optional<std::string> checked_workdir(const std::optional<std::string>& dir) {
    if (!dir) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path p(*dir);
    // is_absolute comes first, so a relative path is never looked up against the current
    // directory. The error_code form makes a folder that cannot be examined count as none instead
    // of throwing.
    if (!p.is_absolute() || !std::filesystem::is_directory(p, ec)) return std::nullopt;
    return dir;
}

// The item's folder as checked; a folder that was dropped is noted.
std::optional<std::string> kept_workdir(const std::optional<std::string>& dir, const char* of,
                                        const std::string& id, const std::string& name,
                                        std::vector<LeftOut>& left_out) {
    auto kept = checked_workdir(dir);
    // Noted only when a folder was given and then dropped; an item that had none adds no entry.
    if (dir && !kept) left_out.push_back({"workdir", of, id, name, *dir, kFolderNotHere});
    return kept;
}

// Why an agent made in the window would not pass the checks an imported one fails, or none.
std::optional<std::string> agent_refusal(const store::Agent& a, std::size_t stored) {
    const std::string_view name = util::trim(a.name);
    // With 49 stored, one more agent passes; merge_bundle then counts 50 and the next is refused.
    if (stored >= 50) return "This computer already has 50 agents";
    // The trimmed name is measured, so one made of spaces counts as empty. The limit is on
    // characters, not bytes: 40 two-byte letters pass although they take 80 bytes.
    if (name.empty() || util::utf8_count(name) > 40) return "Name must be 1 to 40 characters";
    if (util::utf8_count(a.description) > 300 || util::utf8_count(a.instructions) > 20000)
        return "Description or instructions are too long";
    if (a.priority.size() > 12) return "More than 12 engines";
    if (std::find(std::begin(kColors), std::end(kColors), a.color) == std::end(kColors))
        return "Unknown colour \"" + a.color + "\"";
    if (a.permission_mode != "acceptEdits" && a.permission_mode != "ask" &&
        a.permission_mode != "auto")
        return "Unknown permission mode \"" + a.permission_mode + "\"";
    return std::nullopt;
}

// The schedule as the schedule rules accept it, keeping the imported identity and links;
// the rules' refusal otherwise.
std::expected<schedule::Schedule, std::string> acceptable_schedule(const schedule::Schedule& s,
                                                                   std::vector<LeftOut>& left_out) {
    // Folder notes are held back here and passed on only once the rules accept the schedule, so a
    // refused one is listed once, for its refusal, and not for its folder as well.
    std::vector<LeftOut> folder;
    schedule::ScheduleDraft d;
    d.id = s.id;
    d.name = s.name;
    d.prompt = s.prompt;
    d.kind = s.kind;
    d.interval_min = s.interval_min;
    d.time = s.time_hhmm;
    d.weekdays = s.weekdays.value_or(0);
    d.engine = s.engine;
    d.workdir = kept_workdir(s.workdir, "schedule", s.id, s.name, folder);
    d.deliver = s.deliver;
    d.enabled = s.enabled;
    auto checked = schedule::validate_schedule(d, util::now_ms());
    if (!checked) return std::unexpected(checked.error());
    left_out.insert(left_out.end(), folder.begin(), folder.end());
    schedule::Schedule out = std::move(*checked);
    // The validated schedule supplies the checked fields; what the import must keep, such as its
    // id, creation time, last run and links to an agent or kit, is put back over it.
    out.id = s.id;
    out.created_at = s.created_at;
    out.enabled = s.enabled;
    out.last_run_at = s.last_run_at;
    out.last_status = s.last_status;
    out.agent_id = s.agent_id;
    out.kit_id = s.kit_id;
    out.kit_inputs = s.kit_inputs;
    // The schedule is saved without a next run: neither the imported time nor one set during
    // validation is kept.
    out.next_run_at.reset();
    return out;
}

// The error names the file only, without the folder it was meant for.
Status write_text_file(const std::filesystem::path& path, const std::string& text) {
    if (auto ec = platform::write_whole_file(path, text))
        return fail(
            AppError::internal("Cannot write " + path.filename().string() + ": " + ec.message()));
    return {};
}

// The session row and all its messages in one transaction: a failed row leaves nothing of
// the session, so a later run brings it back whole.
Status insert_session_whole(const core::Core& core, const SessionEntry& e) {
    auto guard = VTRY(core.lock_db());
    core::Db& db = *guard;
    return core::sql_call([&] {
        // SQLiteCpp rolls the transaction back when tx is destroyed without a commit, so an
        // exception from a statement below undoes the session row too.
        SQLite::Transaction tx(*db.conn);
        // A refused insert comes back as a value, not an exception. Throwing it leaves the lambda
        // before the commit and carries the message out.
        if (auto s = store::insert_session(db, e.session); !s) throw std::runtime_error(s.error().message);
        SQLite::Statement st(*db.conn,
                             "INSERT INTO messages(session_id, role, content, payload, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)");
        for (const auto& m : e.messages) {
            st.bind(1, e.session.id);
            st.bind(2, m.role);
            st.bind(3, m.content);
            // Without a payload, the one-argument bind stores SQL NULL, which differs from the
            // text of a JSON null.
            if (m.payload) st.bind(4, util::json_read::dump_compact(**m.payload));
            else st.bind(4);
            st.bind(5, static_cast<std::int64_t>(m.created_at));
            st.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            // Clearing them as well keeps values of one message out of the next.
            st.reset();
            st.clearBindings();
        }
        tx.commit();
    });
}

}  // namespace

// Agent ids and document names become parts of paths, so a name must stay a single component.
// "notes.md" passes; "a/b", "C:x", ".env" and the empty name do not, and the rule on the leading
// dot also covers "..".
bool is_plain_name(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

// The outer object is joined by hand and the entries use ordered_json, so the keys keep the
// written order, where plain nlohmann::json would sort them. config and secrets are constants
// because the merge applies neither.
std::string write_pull_back_summary(const PullBackSummary& s) {
    nlohmann::ordered_json left = nlohmann::ordered_json::array();
    for (const auto& l : s.left_out) {
        nlohmann::ordered_json o;
        o["what"] = l.what;
        // Missing values are written as null, so each entry has the same six keys.
        o["of"] = l.of ? nlohmann::ordered_json(*l.of) : nlohmann::ordered_json(nullptr);
        o["id"] = l.id;
        o["name"] = l.name;
        o["folder"] =
            l.folder ? nlohmann::ordered_json(*l.folder) : nlohmann::ordered_json(nullptr);
        o["reason"] = l.reason;
        left.push_back(std::move(o));
    }
    // With the replace handler, bytes that are not valid UTF-8 in an imported name become
    // replacement characters; the default handler would throw.
    return "{\"config\":false,\"memoriesAdded\":" + std::to_string(s.memories_added) +
           ",\"skillsWritten\":" + std::to_string(s.skills_written) +
           ",\"schedules\":" + std::to_string(s.schedules) +
           ",\"allowedUsers\":" + std::to_string(s.allowed_users) +
           ",\"secrets\":0,\"sessions\":" + std::to_string(s.sessions) +
           ",\"agents\":" + std::to_string(s.agents) + ",\"leftOut\":" +
           left.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "}";
}

// There is no transaction around the whole merge: when a step fails, the parts already stored
// stay. A repeated run skips memories with the same target and text, skills that are not newer,
// and agents and sessions whose id exists; schedules, allowed users and chats are saved again.
Result<PullBackSummary> merge_bundle(const core::Core& core, const Bundle& b) {
    // Tested before the first write, so an unsupported version changes nothing.
    if (b.version != 1)
        return fail(
            AppError::validation("Unsupported bundle version " + std::to_string(b.version)));
    PullBackSummary sum;

    if (b.memories) {
        std::set<std::pair<std::string, std::string>> kept;
        for (const auto& m : VTRY(store::list_memories(core))) kept.emplace(m.target, m.content);
        for (const auto& m : *b.memories) {
            if (m.target != "user" && m.target != "memory") continue;
            if (util::trim(m.content).empty()) continue;
            // Target and text are compared together, so the same sentence under "user" and under
            // "memory" counts as two memories.
            if (kept.contains({m.target, m.content})) continue;
            VTRY(store::add_memory(core, m.target, m.content));
            ++sum.memories_added;
        }
    }

    if (b.skills) {
        std::map<std::string, std::int64_t> installed;
        for (const auto& s : store::list_skills(core.workspace)) installed[s.name] = s.updated_at;
        for (const auto& s : *b.skills) {
            if (!store::is_valid_skill_name(s.name)) {
                sum.left_out.push_back(
                    {"skill", std::nullopt, s.name, s.name, std::nullopt, store::kBadSkillName});
                continue;
            }
            // The local copy wins ties: with 200 stored, an imported skill stamped 200 is skipped
            // and one stamped 201 is written.
            if (auto it = installed.find(s.name); it != installed.end() && it->second >= s.updated_at) continue;
            // The description comes from the skill's own front matter, with the name standing in
            // when there is none.
            const std::string description = store::front_matter_field(s.text, "description").value_or(s.name);
            VTRY(store::save_skill_in_turn(core.workspace, s.name, description, s.text, core.quit));
            ++sum.skills_written;
        }
    }

    if (b.agents) {
        // Counts the agents already here and grows with each insert, so the limit in agent_refusal
        // covers both.
        std::size_t stored = VTRY(store::list_agents(core)).size();
        for (const auto& e : *b.agents) {
            if (!is_plain_name(e.agent.id)) {
                sum.left_out.push_back(
                    {"agent", std::nullopt, e.agent.id, e.agent.name, std::nullopt,
                     "Its id \"" + e.agent.id + "\" is not a plain name" + kPlainRule});
                continue;
            }
            // An agent already here is left untouched, documents included. Testing this before
            // agent_refusal keeps it from being listed as refused when the computer is full.
            if (VTRY(store::load_agent(core, e.agent.id))) continue;
            if (auto refused = agent_refusal(e.agent, stored)) {
                sum.left_out.push_back({"agent", std::nullopt, e.agent.id, e.agent.name,
                                        std::nullopt, std::move(*refused)});
                continue;
            }
            store::Agent agent = e.agent;
            agent.workdir =
                kept_workdir(agent.workdir, "agent", agent.id, agent.name, sum.left_out);
            VTRY(store::insert_agent(core, agent));
            ++stored;
            const auto knowledge = store::agent_knowledge_dir(core.workspace, agent.id);
            std::error_code ec;
            // Folder errors are not reported at this point; if the knowledge folder is missing,
            // the write of the first document fails and ends the merge.
            std::filesystem::create_directories(knowledge, ec);
            std::filesystem::create_directories(store::agent_files_dir(core.workspace, agent.id), ec);
            for (const auto& [name, text] : e.knowledge) {
                // A document with an unusable name is listed and skipped, and the agent keeps its
                // other documents.
                if (!is_plain_name(name)) {
                    sum.left_out.push_back({"knowledge", "agent", agent.id, name, std::nullopt,
                                            "Not a plain file name" + std::string(kPlainRule) +
                                                ", among the documents of agent \"" + agent.name +
                                                "\""});
                    continue;
                }
                VTRY(write_text_file(knowledge / name, text));
            }
            ++sum.agents;
        }
    }

    if (b.schedules) {
        for (const auto& s : *b.schedules) {
            auto checked = acceptable_schedule(s, sum.left_out);
            if (!checked) {
                sum.left_out.push_back(
                    {"schedule", std::nullopt, s.id, s.name, std::nullopt, checked.error()});
                continue;
            }
            // Locked for one schedule at a time and only after it has been checked, so validation
            // runs without the database lock.
            auto guard = VTRY(core.lock_db());
            VTRY(schedule::save_schedule(*guard, *checked));
            ++sum.schedules;
        }
    }

    if (b.bots) {
        // One lock covers both lists. Nothing is listed as left out here: a user or chat that
        // cannot be saved ends the merge.
        auto guard = VTRY(core.lock_db());
        for (const auto& u : b.bots->allowed) {
            VTRY(gateway::upsert_allowed_user(*guard, u.platform, u.user_id, u.display));
            ++sum.allowed_users;
        }
        for (const auto& c : b.bots->chats) VTRY(gateway::upsert_bot_chat(*guard, c.platform, c.chat_id, c.title));
    }

    if (b.sessions) {
        for (const auto& e : *b.sessions) {
            // A session that exists is skipped whole, so messages added to it in the hosted copy
            // are not brought over.
            if (VTRY(store::load_session(core, e.session.id))) continue;
            SessionEntry entry = e;
            std::vector<LeftOut> folder;
            entry.session.workdir = kept_workdir(entry.session.workdir, "session", entry.session.id,
                                                 entry.session.title, folder);
            VTRY(insert_session_whole(core, entry));
            sum.left_out.insert(sum.left_out.end(), folder.begin(), folder.end());
            ++sum.sessions;
        }
    }

    // Listed again so that agents added above count too. On a computer with no agents at all,
    // there is none to adopt orphans and the step is skipped.
    const auto agents = VTRY(store::list_agents(core));
    if (!agents.empty()) VTRY(store::adopt_orphans(core, agents.front().id));
    return sum;
}

Result<PullBackSummary> cloud_pull_back(const core::CoreRef& core) {
    // The export is fetched, opened and parsed in full before the merge starts, so a failed
    // download leaves the local state unchanged.
    const Bundle b = VTRY(fetch_latest_export(core));
    return merge_bundle(*core, b);
}

}  // namespace vantrel::cloud

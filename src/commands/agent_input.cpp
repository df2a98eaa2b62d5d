/*
 * Turns the JSON form of an agent into a stored one. read_agent_input maps the JSON onto an
 * AgentInput and is also what the registered record reader runs. check_agent_input reads the agent
 * list first, since the limit, the sort number and the kept values come from it, then refuses or
 * normalises each value and writes last, so a refused input changes neither the database nor the
 * folders.
 */
#include "commands/agent_input.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

#include "commands/dispatch.hpp"
#include "core/database.hpp"
#include "core/provider_table.hpp"
#include "util/json_read.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

namespace jr = util::json_read;
namespace fs = std::filesystem;

// The order is also the position in the array form: `priority` is at index 4, which is why
// read_agent_input refuses arrays shorter than five.
constexpr jr::Field kAgentInputFields[] = {
    jr::field<&AgentInput::name>("name", true),
    jr::field<&AgentInput::description>("description"),
    jr::field<&AgentInput::instructions>("instructions"),
    jr::field<&AgentInput::color>("color"),
    jr::field<&AgentInput::priority>("priority", true),
    jr::field<&AgentInput::permission_mode>("permissionMode"),
    jr::field<&AgentInput::workdir>("workdir"),
};
constexpr jr::Record kAgentInput{"struct AgentInput", kAgentInputFields};

bool is_mode(std::string_view m) {
    return m == "ask" || m == "auto" || m == "acceptEdits";
}

// Runs `body` inside a savepoint, so a failure leaves no part of it behind; works inside a
// caller's transaction too.
Status all_or_nothing(core::Db& db, const std::function<Status()>& body) {
    // ROLLBACK TO undoes the work but leaves the savepoint open, so the failure path needs the
    // RELEASE after it as well. Both results are dropped there, so that the caller gets the error
    // of `body`.
    auto run = [&](const char* sql) { return core::sql_call([&] { db->exec(sql); }); };
    VTRY_VOID(run("SAVEPOINT agent_first"));
    auto done = body();
    if (done) return run("RELEASE agent_first");
    (void)run("ROLLBACK TO agent_first");
    (void)run("RELEASE agent_first");
    return done;
}

}  // namespace

// An empty array is reported as lacking `name`, one of 1 to 4 values as lacking `priority`; the
// two values after `priority` may be left off.
Result<AgentInput> read_agent_input(const nlohmann::json& v) {
    AgentInput input;
    // A short array still needs its required values.
    if (v.is_array() && v.size() < 5)
        return fail(AppError::validation(jr::missing_field(v.empty() ? "name" : "priority")));
    if (auto e = jr::read_record(v, kAgentInput, &input)) return fail(AppError::validation(*e));
    return input;
}

void register_agent_input_reader() {
    register_record_reader("AgentInput",
                           [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
                               auto input = read_agent_input(v);
                               // A record reader reports plain text, so only the message of the
                               // error is passed on.
                               if (!input) return std::unexpected(input.error().message);
                               return std::any(std::move(*input));
                           });
}

Result<store::Agent> check_agent_input(core::Db& db, const fs::path& base,
                                       const std::optional<std::string>& id,
                                       const AgentInput& input) {
    const auto agents = VTRY(store::list_agents(db));
    // Points into `agents`, which is const and lives to the end of the function, so it stays
    // valid. Null means a new agent.
    const store::Agent* existing = nullptr;
    if (id) {
        auto it = std::find_if(agents.begin(), agents.end(),
                               [&](const store::Agent& a) { return a.id == *id; });
        if (it == agents.end()) return fail(AppError::not_found("Agent not found"));
        // The limit holds for new agents only: with 50 stored, a change to one of them still
        // passes.
        existing = &*it;
    } else if (agents.size() >= kMaxAgents) {
        return fail(AppError::validation("Up to " + std::to_string(kMaxAgents) + " agents"));
    }
    // One above the highest sort in use, whatever gaps there are: sorts 0, 1 and 5 give 6, no
    // agents give 0.
    std::int64_t next_sort = 0;
    for (const auto& a : agents) next_sort = std::max(next_sort, a.sort + 1);

    const std::string name(util::trim(input.name));
    const std::size_t name_chars = util::utf8_count(name);
    if (name_chars < 1 || name_chars > kAgentNameMax)
        return fail(AppError::validation("Name must be 1 to 40 characters"));
    // These two are measured as sent and trimmed only when stored, so outer blanks count towards
    // the limits; the name is trimmed before it is measured.
    if (util::utf8_count(input.description) > kAgentDescriptionMax ||
        util::utf8_count(input.instructions) > kAgentInstructionsMax)
        return fail(AppError::validation("Description or instructions are too long"));

    std::vector<std::string> engines;
    // Unknown engines and repeats are dropped without an error and the first occurrence keeps its
    // place: a, unknown, b, a becomes a, b. The cut to 12 comes after this, so dropped entries use
    // up no room.
    for (const auto& e : input.priority) {
        if (!core::is_known_engine(e)) continue;
        if (std::find(engines.begin(), engines.end(), e) != engines.end()) continue;
        engines.push_back(e);
    }
    if (engines.empty()) return fail(AppError::validation("Add at least one engine"));
    if (engines.size() > kAgentEnginesMax) engines.resize(kAgentEnginesMax);

    const auto palette = std::find(std::begin(kAgentColors), std::end(kAgentColors),
                                   input.color.value_or(std::string()));
    // A colour outside the palette is replaced, not refused. The eight colours are dealt out by
    // sort number: next_sort 9 gives 9 % 8 = 1, "teal".
    std::string color = palette != std::end(kAgentColors)
                            ? std::string(*palette)
                            : std::string(kAgentColors[next_sort % std::size(kAgentColors)]);

    // An unknown mode is passed over like a missing one: the agent's present mode stays, and a new
    // agent gets "acceptEdits".
    std::string mode = "acceptEdits";
    if (input.permission_mode && is_mode(*input.permission_mode))
        mode = *input.permission_mode;
    else if (existing)
        mode = existing->permission_mode;

    std::optional<std::string> workdir;
    if (input.workdir) {
        std::string dir(util::trim(*input.workdir));
        if (!dir.empty()) {
            // With the error code, is_directory does not throw; a path that can't be examined
            // counts as no folder.
            std::error_code ec;
            if (!fs::is_directory(dir, ec))
                return fail(AppError::validation("That folder does not exist"));
            workdir = std::move(dir);
        }
    }

    store::Agent a;
    a.id = existing ? existing->id : util::uuid_v4();
    a.name = name;
    a.description = std::string(util::trim(input.description));
    a.instructions = std::string(util::trim(input.instructions));
    a.color = std::move(color);
    a.priority = std::move(engines);
    a.permission_mode = std::move(mode);
    a.workdir = std::move(workdir);
    a.sort = existing ? existing->sort : next_sort;
    // Set before created_at, which copies it for a new agent, so both times start out equal.
    a.updated_at = util::now_ms();
    a.created_at = existing ? existing->created_at : a.updated_at;

    // Only a new agent gets here: with an id, an empty list has already ended in "Agent not
    // found".
    if (agents.empty()) {
        // The first agent takes over the orphaned sessions and schedules: both or neither.
        VTRY_VOID(all_or_nothing(db, [&]() -> Status {
            VTRY_VOID(store::insert_agent(db, a));
            return store::adopt_orphans(db, a.id);
        }));
    } else {
        VTRY_VOID(store::insert_agent(db, a));
    }
    store::agent_dirs(base, a.id);
    return a;
}

}  // namespace vantrel::commands

/*
 * Turns a Bundle into JSON text and back. Writing builds an ordered document in which an absent
 * part is null. Reading pulls values straight from the bytes through a single JsonPull that
 * carries position and error state: a reader returns false on failure, and its callers pass that
 * up at once until read_bundle turns it into one message. Each record is described by a table of
 * Member readers bound to the fields they fill, and read_record runs that table for both object
 * and array form. Separately, collect_knowledge gathers document texts fit to be put in a bundle.
 */
#include "cloud/bundle.hpp"

#include <fstream>
#include <functional>
#include <span>

#include <nlohmann/json.hpp>

#include "util/json_pull.hpp"
#include "util/utf8.hpp"

namespace vantrel::cloud {
namespace {

using ojson = nlohmann::ordered_json;
using util::JsonPull;

// ---- writing ----

ojson to_ordered(const nlohmann::json& v) {
    // nlohmann::json keeps object members sorted by key, which is the order written.
    return ojson::parse(v.dump());
}

// Members are written in the order they are assigned here, and read_memory lists the same names in
// the same order. A renamed member has to change on both sides, or the reader reports the required
// one as missing.
ojson write_entry(const MemoryEntry& m) {
    ojson j = ojson::object();
    j["target"] = m.target;
    j["content"] = m.content;
    j["updatedAt"] = m.updated_at;
    return j;
}

ojson write_entry(const SkillEntry& s) {
    ojson j = ojson::object();
    j["name"] = s.name;
    j["text"] = s.text;
    j["updatedAt"] = s.updated_at;
    return j;
}

// The member order matches the table in read_allowed.
ojson write_entry(const gateway::AllowedUser& u) {
    ojson j = ojson::object();
    j["platform"] = u.platform;
    j["userId"] = u.user_id;
    j["display"] = u.display;
    j["addedAt"] = u.added_at;
    return j;
}

// The member order matches the table in read_chat.
ojson write_entry(const gateway::BotChat& c) {
    ojson j = ojson::object();
    j["platform"] = c.platform;
    j["chatId"] = c.chat_id;
    j["title"] = c.title;
    j["lastSeen"] = c.last_seen;
    return j;
}

ojson write_entry(const schedule::Schedule& s) { return schedule::write_schedule(s); }

// Builds the messages first, in the order they are held, then puts them after the session they
// belong to.
ojson write_entry(const SessionEntry& e) {
    ojson msgs = ojson::array();
    for (const auto& m : e.messages) {
        ojson j = ojson::object();
        j["role"] = m.role;
        j["content"] = m.content;
        // A default ojson is null, so a message without payload still has the member. opt_value
        // reads that null back as no payload; a payload that is itself JSON null comes back the
        // same way.
        j["payload"] = m.payload ? to_ordered(**m.payload) : ojson();
        j["createdAt"] = m.created_at;
        msgs.push_back(std::move(j));
    }
    ojson j = ojson::object();
    j["session"] = store::write_session(e.session);
    j["messages"] = std::move(msgs);
    return j;
}

// Each knowledge pair becomes a two-element array, name then text, which is the only shape
// read_knowledge_pair takes.
ojson write_entry(const AgentEntry& e) {
    ojson knowledge = ojson::array();
    for (const auto& [name, text] : e.knowledge) knowledge.push_back(ojson::array({name, text}));
    ojson j = ojson::object();
    j["agent"] = store::write_agent(e.agent);
    j["knowledge"] = std::move(knowledge);
    return j;
}

// Keeps an absent list apart from an empty one: no list is written as null, an empty list as [].
// read_part makes the same distinction, so it survives a round trip.
template <typename T>
ojson write_list(const std::optional<std::vector<T>>& list) {
    if (!list) return ojson();
    ojson arr = ojson::array();
    for (const auto& item : *list) arr.push_back(write_entry(item));
    return arr;
}

// ---- reading ----

// One member of a record: its name, whether reading fails without it, and its reader.
struct Member {
    // Compared with the key byte for byte, so case matters.
    std::string_view name;
    // Looked at only in object form; in array form min_values decides what may be left out.
    bool required;
    // Usually holds a reference to the field it fills, so the table must not outlive the record
    // being read.
    std::function<bool(JsonPull&)> read;
};

// Reads a record in object form (any member order, unknown members skipped, repeats and
// missing required members refused) or array form (values in member order; the first
// `min_values` must be there).
bool read_record(JsonPull& p, std::string_view object_text, std::string_view array_text,
                 std::span<const Member> members, std::size_t min_values) {
    bool is_array = false;
    if (!p.begin_record(object_text, is_array)) return false;
    bool has = false;
    if (is_array) {
        std::size_t n = 0;
        while (p.next_element(has) && has) {
            // Refuses an extra element before reading it: with three members, the fourth element
            // of an array fails here.
            if (n == members.size()) return p.fail("trailing characters");
            if (!members[n].read(p)) return false;
            ++n;
        }
        // next_element also ends the loop when it fails, so a parse error must be told apart from
        // a normal end before the count is judged.
        if (p.failed()) return false;
        // Values can be missing only at the tail. With 12 members and min_values 11, as for a
        // session, 11 values pass and 10 fail.
        if (n < min_values) return p.length_error(n, array_text);
        return true;
    }
    std::vector<bool> seen(members.size(), false);
    std::string key;
    while (p.next_key(has, key) && has) {
        std::size_t i = 0;
        while (i < members.size() && members[i].name != key) ++i;
        // Unknown names are skipped whole and not remembered, so a repeated unknown member is no
        // error.
        if (i == members.size()) {
            if (!p.skip_value()) return false;
            continue;
        }
        // Checked before the value is read, so a second value cannot overwrite the first.
        if (seen[i]) return p.fail("duplicate field `" + key + "`");
        seen[i] = true;
        if (!members[i].read(p)) return false;
    }
    // Without this test a parse error in the middle of the object would go on to be reported as a
    // missing field.
    if (p.failed()) return false;
    // Reports the first missing member in table order, not in the order of the input.
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].required && !seen[i]) return p.fail("missing field `" + std::string(members[i].name) + "`");
    return true;
}

// The returned reader keeps a reference to out, which must still be alive when the reader runs.
// The helpers below work the same way.
std::function<bool(JsonPull&)> str(std::string& out) {
    return [&out](JsonPull& p) { return p.read_string(out); };
}
std::function<bool(JsonPull&)> i64(std::int64_t& out) {
    return [&out](JsonPull& p) { return p.read_i64(out); };
}
std::function<bool(JsonPull&)> boolean(bool& out) {
    return [&out](JsonPull& p) { return p.read_bool(out); };
}
// Null clears the target and text sets it. take_null tells through its argument whether it
// consumed a null; its return value only says whether parsing may go on. The target keeps its old
// value if the string fails to read.
std::function<bool(JsonPull&)> opt_str(std::optional<std::string>& out) {
    return [&out](JsonPull& p) {
        bool null = false;
        if (!p.take_null(null)) return false;
        if (null) {
            out.reset();
            return true;
        }
        std::string s;
        if (!p.read_string(s)) return false;
        out = std::move(s);
        return true;
    };
}
// The number counterpart of opt_str: null clears the target, and a failed read leaves it
// unchanged.
std::function<bool(JsonPull&)> opt_i64(std::optional<std::int64_t>& out) {
    return [&out](JsonPull& p) {
        bool null = false;
        if (!p.take_null(null)) return false;
        if (null) {
            out.reset();
            return true;
        }
        std::int64_t v = 0;
        if (!p.read_i64(v)) return false;
        out = v;
        return true;
    };
}
// Any value; null leaves none.
std::function<bool(JsonPull&)> opt_value(std::optional<store::JsonValue>& out) {
    return [&out](JsonPull& p) {
        nlohmann::json v;
        if (!p.read_value(v)) return false;
        if (v.is_null()) out.reset();
        else out = store::JsonValue(std::move(v));
        return true;
    };
}

// Appends to out as it goes, so items read before a failure stay there. Callers that need all or
// nothing read into a local first, as read_part and read_bots do. Each item starts
// value-initialized, so nothing carries over from the one before.
template <typename T, typename F>
bool read_list(JsonPull& p, std::vector<T>& out, F&& read_item, std::string_view expected = "a sequence") {
    if (!p.begin_array(expected)) return false;
    bool has = false;
    while (p.next_element(has) && has) {
        T item{};
        if (!read_item(p, item)) return false;
        out.push_back(std::move(item));
    }
    return !p.failed();
}

// A bundle part: null is absent, else a list of records.
template <typename T, typename F>
bool read_part(JsonPull& p, std::optional<std::vector<T>>& out, F&& read_item) {
    bool null = false;
    if (!p.take_null(null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    // The caller's part is set only once the whole list has been read. An input of [] gives a
    // present but empty list, unlike null.
    std::vector<T> list;
    if (!read_list(p, list, read_item)) return false;
    out = std::move(list);
    return true;
}

bool read_strings(JsonPull& p, std::vector<std::string>& out) {
    return read_list(p, out, [](JsonPull& q, std::string& s) { return q.read_string(s); });
}

// The table order is also the meaning of the array form: ["a","b",5] sets target to "a", content
// to "b" and updated_at to 5. Swapping two lines would still compile but would swap those values.
bool read_memory(JsonPull& p, MemoryEntry& m) {
    const Member members[] = {{"target", true, str(m.target)},
                              {"content", true, str(m.content)},
                              {"updatedAt", true, i64(m.updated_at)}};
    return read_record(p, "struct MemoryEntry", "struct MemoryEntry with 3 elements", members, 3);
}

// All three members are required in either form.
bool read_skill(JsonPull& p, SkillEntry& s) {
    const Member members[] = {{"name", true, str(s.name)},
                              {"text", true, str(s.text)},
                              {"updatedAt", true, i64(s.updated_at)}};
    return read_record(p, "struct SkillEntry", "struct SkillEntry with 3 elements", members, 3);
}

// All four members are required in either form.
bool read_allowed(JsonPull& p, gateway::AllowedUser& u) {
    const Member members[] = {{"platform", true, str(u.platform)},
                              {"userId", true, str(u.user_id)},
                              {"display", true, str(u.display)},
                              {"addedAt", true, i64(u.added_at)}};
    return read_record(p, "struct AllowedUser", "struct AllowedUser with 4 elements", members, 4);
}

bool read_chat(JsonPull& p, gateway::BotChat& c) {
    const Member members[] = {{"platform", true, str(c.platform)},
                              {"chatId", true, str(c.chat_id)},
                              {"title", true, str(c.title)},
                              {"lastSeen", true, i64(c.last_seen)}};
    return read_record(p, "struct BotChat", "struct BotChat with 4 elements", members, 4);
}

// Null means no bots part. Otherwise both lists must be there, even if empty, which is what
// write_bundle produces. They are filled in a local entry, so a failure in chats does not leave
// out with only the allowed users.
bool read_bots(JsonPull& p, std::optional<BotsEntry>& out) {
    bool null = false;
    if (!p.take_null(null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    BotsEntry b;
    const Member members[] = {
        {"allowed", true, [&](JsonPull& q) { return read_list(q, b.allowed, read_allowed); }},
        {"chats", true, [&](JsonPull& q) { return read_list(q, b.chats, read_chat); }}};
    if (!read_record(p, "struct BotsEntry", "struct BotsEntry with 2 elements", members, 2)) return false;
    out = std::move(b);
    return true;
}

bool read_schedule(JsonPull& p, schedule::Schedule& s) {
    // Starts from the defaults so that an optional member missing from the input does not keep a
    // value from an earlier use of s.
    s = schedule::Schedule{};
    // Makes sure that an input without kitInputs ends with none, whatever the default Schedule
    // holds.
    s.kit_inputs.reset();
    const Member members[] = {
        {"id", true, str(s.id)},
        {"name", true, str(s.name)},
        {"prompt", true, str(s.prompt)},
        {"kind", true, str(s.kind)},
        {"intervalMin", false, opt_i64(s.interval_min)},
        {"timeHhmm", false, opt_str(s.time_hhmm)},
        {"weekdays", false, opt_i64(s.weekdays)},
        {"engine", true, str(s.engine)},
        {"workdir", false, opt_str(s.workdir)},
        {"deliver", true,
         [&](JsonPull& q) {
             // Unlike opt_value, a null here is stored as a JSON null value and not turned into
             // none.
             nlohmann::json v;
             if (!q.read_value(v)) return false;
             s.deliver = store::JsonValue(std::move(v));
             return true;
         }},
        {"enabled", true, boolean(s.enabled)},
        {"lastRunAt", false, opt_i64(s.last_run_at)},
        {"nextRunAt", false, opt_i64(s.next_run_at)},
        {"lastStatus", false, opt_str(s.last_status)},
        {"createdAt", true, i64(s.created_at)},
        {"agentId", false, opt_str(s.agent_id)},
        {"kitId", false, opt_str(s.kit_id)},
        {"kitInputs", false, opt_value(s.kit_inputs)},
    };
    // Object form may leave out the members marked false, but array form needs all 18 values, with
    // null in the place of those that have none.
    return read_record(p, "struct Schedule", "struct Schedule with 18 elements", members, 18);
}

// As in a schedule, workdir may be absent from an object but must be present in an array, as null
// if need be, since the minimum is all 11 values. The priority strings are appended in input
// order, so a must come in with an empty list.
bool read_agent(JsonPull& p, store::Agent& a) {
    const Member members[] = {
        {"id", true, str(a.id)},
        {"name", true, str(a.name)},
        {"description", true, str(a.description)},
        {"instructions", true, str(a.instructions)},
        {"color", true, str(a.color)},
        {"priority", true, [&](JsonPull& q) { return read_strings(q, a.priority); }},
        {"permissionMode", true, str(a.permission_mode)},
        {"workdir", false, opt_str(a.workdir)},
        {"sort", true, i64(a.sort)},
        {"createdAt", true, i64(a.created_at)},
        {"updatedAt", true, i64(a.updated_at)},
    };
    return read_record(p, "struct Agent", "struct Agent with 11 elements", members, 11);
}

// Takes exactly two strings. The first goes to the name and the second to the text; a third
// element is refused before it is read, and one or none gives a length error.
bool read_knowledge_pair(JsonPull& p, KnowledgePair& pair) {
    if (!p.begin_array("a tuple of size 2")) return false;
    bool has = false;
    std::size_t n = 0;
    while (p.next_element(has) && has) {
        if (n == 2) return p.fail("trailing characters");
        if (!p.read_string(n == 0 ? pair.first : pair.second)) return false;
        ++n;
    }
    if (p.failed()) return false;
    if (n < 2) return p.length_error(n, "a tuple of size 2");
    return true;
}

bool read_agent_entry(JsonPull& p, AgentEntry& e) {
    const Member members[] = {
        {"agent", true, [&](JsonPull& q) { return read_agent(q, e.agent); }},
        {"knowledge", false, [&](JsonPull& q) { return read_list(q, e.knowledge, read_knowledge_pair); }},
    };
    // The minimum of 1 matches knowledge being optional: an array holding just the agent is
    // accepted, and the knowledge list of a fresh entry stays empty.
    return read_record(p, "struct AgentEntry", "struct AgentEntry with 2 elements", members, 1);
}

bool read_session(JsonPull& p, store::Session& s) {
    const Member members[] = {
        {"id", true, str(s.id)},
        {"title", true, str(s.title)},
        {"engine", true, str(s.engine)},
        {"model", false, opt_str(s.model)},
        {"workdir", false, opt_str(s.workdir)},
        {"origin", true, str(s.origin)},
        {"originKey", false, opt_str(s.origin_key)},
        {"externalId", false, opt_str(s.external_id)},
        {"permissionMode", true, str(s.permission_mode)},
        {"createdAt", true, i64(s.created_at)},
        {"updatedAt", true, i64(s.updated_at)},
        {"agentId", false, opt_str(s.agent_id)},
    };
    // The minimum is one below the member count, so an array may end before agentId, which then
    // stays unset. The other optional members sit before required ones and need an explicit null
    // in array form.
    return read_record(p, "struct Session", "struct Session with 12 elements", members, 11);
}

bool read_message(JsonPull& p, MessageEntry& m) {
    const Member members[] = {
        {"role", true, str(m.role)},
        {"content", true, str(m.content)},
        {"payload", false, opt_value(m.payload)},
        {"createdAt", true, i64(m.created_at)},
    };
    // An object may leave out payload, but an array needs all four values because payload stands
    // before createdAt.
    return read_record(p, "struct MessageEntry", "struct MessageEntry with 4 elements", members, 4);
}

// Joins the two nested readers: the session record, then its messages appended in input order.
// Both members are required, so a session without messages needs an empty list.
bool read_session_entry(JsonPull& p, SessionEntry& e) {
    const Member members[] = {
        {"session", true, [&](JsonPull& q) { return read_session(q, e.session); }},
        {"messages", true, [&](JsonPull& q) { return read_list(q, e.messages, read_message); }},
    };
    return read_record(p, "struct SessionEntry", "struct SessionEntry with 2 elements", members, 2);
}

// A value of the settings record, taken as a tree with repeated keys refused (the members of
// "providers" excepted: there the later one wins).
bool read_config_tree(JsonPull& p, nlohmann::json& out, bool repeats_allowed, int level) {
    // Only objects and arrays are walked by hand, to catch repeated keys at each depth; other
    // values go straight to read_value.
    const char c = p.peek();
    if (c == '{') {
        if (!p.begin_object("map")) return false;
        out = nlohmann::json::object();
        bool has = false;
        std::string key;
        while (p.next_key(has, key) && has) {
            if (!repeats_allowed && out.contains(key)) return p.fail("duplicate field `" + key + "`");
            nlohmann::json v;
            // The exception covers only the direct members of a top-level "providers".
            // {"providers":{"a":1,"a":2}} gives a = 2, while {"providers":{"a":{"x":1,"x":2}}}
            // fails, because the inner object is read at level 1, where the flag turns false
            // again.
            if (!read_config_tree(p, v, level == 0 && key == "providers", level + 1)) return false;
            out[key] = std::move(v);
        }
        return !p.failed();
    }
    if (c == '[') {
        if (!p.begin_array("a sequence")) return false;
        out = nlohmann::json::array();
        bool has = false;
        while (p.next_element(has) && has) {
            nlohmann::json v;
            // The level rises for arrays too, so a "providers" key in an object inside an array
            // gets no exception.
            if (!read_config_tree(p, v, false, level + 1)) return false;
            out.push_back(std::move(v));
        }
        return !p.failed();
    }
    return p.read_value(out);
}

bool read_config(JsonPull& p, std::optional<core::AppConfig>& out) {
    bool null = false;
    if (!p.take_null(null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    const char c = p.peek();
    // Refuses a plain number, string or boolean with a type error before a tree is built. Both
    // objects and arrays go on to from_json, which decides whether they make a configuration.
    if (c != '{' && c != '[') return p.type_error("struct AppConfig");
    nlohmann::json tree;
    if (!read_config_tree(p, tree, false, 0)) return false;
    auto config = core::AppConfig::from_json(tree);
    // A configuration that parses but is not accepted is reported through the parser, so
    // read_bundle words it like any other damage.
    if (!config) return p.fail(config.error());
    out = std::move(*config);
    return true;
}

// Takes object form only, with text values. Repeated names are allowed, unlike in read_record:
// {"a":"1","a":"2"} leaves a = "2". The map is handed over only after the whole object has been
// read.
bool read_secrets(JsonPull& p, std::optional<std::map<std::string, std::string>>& out) {
    bool null = false;
    if (!p.take_null(null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    if (!p.begin_object("a map")) return false;
    std::map<std::string, std::string> secrets;
    bool has = false;
    std::string key;
    while (p.next_key(has, key) && has) {
        std::string value;
        if (!p.read_string(value)) return false;
        secrets.insert_or_assign(key, std::move(value));
    }
    if (p.failed()) return false;
    out = std::move(secrets);
    return true;
}

}  // namespace

// Building and dumping can throw, for instance when a string is not valid UTF-8, so the whole body
// sits in the try and the caller gets an internal error instead of an exception.
Result<std::string> write_bundle(const Bundle& b, BundleLayout layout) {
    try {
        ojson doc = ojson::object();
        doc["version"] = b.version;
        doc["createdAt"] = b.created_at;
        // Parsing the text into an ordered document keeps the member order that write_app_config
        // chose.
        doc["config"] = b.config ? ojson::parse(core::write_app_config(*b.config)) : ojson();
        doc["memories"] = write_list(b.memories);
        doc["skills"] = write_list(b.skills);
        doc["schedules"] = write_list(b.schedules);
        if (b.bots) {
            ojson bots = ojson::object();
            // write_list wants an optional, so the list is copied into one that is always set; an
            // empty list thus comes out as [] and not as null, which read_bots needs.
            bots["allowed"] = write_list(std::optional(b.bots->allowed));
            bots["chats"] = write_list(std::optional(b.bots->chats));
            doc["bots"] = std::move(bots);
        } else {
            doc["bots"] = nullptr;
        }
        if (b.secrets) {
            ojson secrets = ojson::object();
            for (const auto& [name, value] : *b.secrets) secrets[name] = value;  // map order: bytes
            doc["secrets"] = std::move(secrets);
        } else {
            doc["secrets"] = nullptr;
        }
        doc["sessions"] = write_list(b.sessions);
        doc["agents"] = write_list(b.agents);
        // Both layouts hold the same members in the same order; the second only adds line breaks
        // and two-space indents.
        return layout == BundleLayout::compact ? doc.dump() : doc.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::internal(e.what()));
    }
}

// No member is required and the minimum is 0, so both {} and [] read as a Bundle with its
// defaults. Names missing from the table are skipped, so extra members do not make a bundle
// unreadable.
Result<Bundle> read_bundle(std::string_view bytes) {
    JsonPull p(bytes, kMaxBundleDepth);
    Bundle b;
    const Member members[] = {
        {"version", false, [&](JsonPull& q) { return q.read_u32(b.version); }},
        {"createdAt", false, i64(b.created_at)},
        {"config", false, [&](JsonPull& q) { return read_config(q, b.config); }},
        {"memories", false, [&](JsonPull& q) { return read_part(q, b.memories, read_memory); }},
        {"skills", false, [&](JsonPull& q) { return read_part(q, b.skills, read_skill); }},
        {"schedules", false, [&](JsonPull& q) { return read_part(q, b.schedules, read_schedule); }},
        {"bots", false, [&](JsonPull& q) { return read_bots(q, b.bots); }},
        {"secrets", false, [&](JsonPull& q) { return read_secrets(q, b.secrets); }},
        {"sessions", false, [&](JsonPull& q) { return read_part(q, b.sessions, read_session_entry); }},
        {"agents", false, [&](JsonPull& q) { return read_part(q, b.agents, read_agent_entry); }},
    };
    // Input with nothing in it is marked as failed here, with its own message, before a record is
    // looked for.
    if (p.at_end()) p.fail("EOF while parsing a value");
    // finish runs only after the record was read, and it must succeed as well. On failure the
    // partly filled bundle is dropped and only the message leaves.
    if (!read_record(p, "struct Bundle", "struct Bundle with 10 elements", members, 0) || !p.finish())
        return fail(AppError::validation("Bundle is damaged: " + p.message()));
    return b;
}

// A document that can't be used is left out without an error, so the result may be shorter than
// docs; the rest keep their order.
std::vector<KnowledgePair> collect_knowledge(const std::vector<store::Doc>& docs,
                                             const std::filesystem::path& dir) {
    std::vector<KnowledgePair> out;
    for (const auto& doc : docs) {
        // The recorded size rules out large documents before the disk is touched.
        if (doc.size > kMaxKnowledgeFile) continue;
        std::error_code ec;
        const auto path = dir / doc.name;
        // The error_code overload reports a problem as false instead of throwing, so a missing
        // file is just skipped.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function. The file was opened as binary, so its bytes arrive unchanged.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The size is tested again because the file may differ from its record. Text that is not
        // UTF-8 has to stay out, since the dump in write_bundle throws on it and a single such
        // file would fail the whole bundle.
        if (in.bad() || text.size() > kMaxKnowledgeFile || !util::utf8_valid(text)) continue;
        out.emplace_back(doc.name, std::move(text));
    }
    return out;
}

}  // namespace vantrel::cloud

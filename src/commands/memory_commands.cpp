/*
 * Binds the commands for three sources: memories in the database, skills in folders under the
 * workspace, and the online skills gallery. Most bodies pass the arguments to the store or
 * schedule layer and turn the result into JSON text, with failures leaving early through VTRY. The
 * rules enforced here are the memory length check, shared through save_memory_input, and the steps
 * of deleting a skill folder.
 */
#include "commands/memory_commands.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/account.hpp"
#include "core/core.hpp"
#include "schedule/skills_gallery.hpp"
#include "store/memories.hpp"
#include "store/skills.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMemoryLength = "Write 1 to 600 characters";
// Compared with a count of UTF-8 characters, not bytes: 600 two-byte letters take 1200 bytes and
// still fit.
constexpr std::size_t kMaxMemoryChars = 600;

Answer memory_answer(const nlohmann::ordered_json& value) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw and one bad stored text would fail a whole list. The -1 keeps the output on one line.
    return answer_text_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The gallery reader over the account client of this Core.
schedule::SkillsReader gallery_reader(const core::Core& core) {
    // Captures account_api by value, not the Core reference, so the reader does not depend on that
    // reference staying valid.
    return [api = core.account_api](std::string_view path, const schedule::QueryPairs& query) {
        return core::skills_api_get(*api, path, query);
    };
}

Answer memories_list(Call& call) {
    auto memories = VTRY(store::list_memories(*call.core));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : memories) list.push_back(store::write_memory(m));
    return memory_answer(list);
}

}  // namespace

Status save_memory_input(core::Db& db, std::optional<std::int64_t> id, std::string_view target,
                         std::string_view content) {
    std::string_view text = util::trim(content);
    // Both tests use the trimmed text, so content of white space alone is refused and spaces at
    // the ends do not count towards the limit.
    if (text.empty() || util::utf8_count(text) > kMaxMemoryChars) {
        return fail(AppError::validation(kMemoryLength));
    }
    if (id) {
        // The target of a stored memory never changes; an unknown id changes nothing.
        VTRY(store::update_memory(db, *id, text));
        return {};
    }
    VTRY(store::add_memory(db, target == "user" ? "user" : "memory", text));
    return {};
}

void bind_memory_commands() {
    register_command("memories_list", memories_list);
    register_command("memory_save", [](Call& call) -> Answer {
        // The database lock is held until this body returns, so the check and the write happen
        // under one lock; save_memory_input itself takes none.
        auto db = VTRY(call.core->lock_db());
        VTRY_VOID(save_memory_input(*db, call.args.opt_number("id"), call.args.text("target"),
                                    call.args.text("content")));
        return answer_null();
    });
    register_command("memory_delete", [](Call& call) -> Answer {
        VTRY(store::delete_memory(*call.core, call.args.number("id")));
        return answer_null();
    });

    register_command("skills_list", [](Call& call) -> Answer {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& s : store::list_skills(call.core->workspace)) {
            list.push_back(store::write_skill(s));
        }
        return memory_answer(list);
    });
    register_command("skill_get", [](Call& call) -> Answer {
        return answer_text_json(
            json_string(VTRY(store::read_skill(call.core->workspace, call.args.text("name")))));
    });
    register_command("skill_save", [](Call& call) -> Answer {
        auto skill = VTRY(store::save_skill(call.core->workspace, call.args.text("name"),
                                            call.args.text("description"), call.args.text("body")));
        return memory_answer(store::write_skill(skill));
    });
    register_command("skill_delete", [](Call& call) -> Answer {
        const std::string& name = call.args.text("name");
        // The name becomes part of a path given to remove_all, so it is checked before anything is
        // joined or removed; an unchecked ".." would lead to the parent folder.
        if (!store::is_valid_skill_name(name)) {
            return fail(AppError::validation(store::kInvalidSkillName));
        }
        const fs::path folder = store::skills_dir(call.core->workspace) / name;
        std::error_code ec;
        // A link named like the skill goes itself; what it points to stays.
        if (!fs::exists(fs::symlink_status(folder, ec))) return answer_null();
        // Removes the folder with all it contains. An error part way is reported, but what was
        // already removed is not restored.
        fs::remove_all(folder, ec);
        if (ec) return fail(AppError::from_io(ec, folder.string()));
        return answer_null();
    });

    register_command("gallery_skills", [](Call& call) -> Answer {
        // The values are positional and must follow the member order of GalleryQuery: text,
        // category, sort, cursor.
        schedule::GalleryQuery query{call.args.opt_text("q"), call.args.opt_text("category"),
                                     call.args.opt_text("sort"), call.args.opt_text("cursor")};
        return memory_answer(VTRY(schedule::gallery_skills(gallery_reader(*call.core), query)));
    });
    register_command("gallery_skill", [](Call& call) -> Answer {
        return memory_answer(
            VTRY(schedule::gallery_skill(gallery_reader(*call.core), call.args.text("slug"))));
    });
}

}  // namespace vantrel::commands

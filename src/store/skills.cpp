#include "store/skills.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/whole_file.hpp"
#include "rt/ordered_pool.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {

namespace fs = std::filesystem;

namespace {

// True when p, links followed, lies strictly inside root (links followed too).
bool resolves_inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(root, ec);
    if (ec) return false;
    fs::path q = fs::canonical(p, ec);
    if (ec) return false;
    auto [a, b] = std::mismatch(r.begin(), r.end(), q.begin(), q.end());
    return a == r.end() && b != q.end();
}

// The file as UTF-8 text, refusing anything that resolves outside root.
std::optional<std::string> read_utf8_inside(const fs::path& root, const fs::path& file) {
    if (!resolves_inside(root, file)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !util::utf8_valid(text)) return std::nullopt;
    return text;
}

std::string clean_description(std::string_view raw) {
    std::string d(util::trim(raw));
    std::replace(d.begin(), d.end(), '\r', ' ');
    std::replace(d.begin(), d.end(), '\n', ' ');
    return d;
}

std::string_view trim_ascii_quotes(std::string_view v, char q) {
    while (!v.empty() && v.front() == q) v.remove_prefix(1);
    while (!v.empty() && v.back() == q) v.remove_suffix(1);
    return v;
}

AppError io_error(std::error_code ec, const fs::path& p) {
    return AppError::from_io(ec, p.string());
}

}  // namespace

bool is_valid_skill_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

fs::path skills_dir(const fs::path& base) {
    return base / ".claude" / "skills";
}

Result<Skill> save_skill(const fs::path& base, std::string_view name, std::string_view description,
                         std::string_view body) {
    if (!is_valid_skill_name(name)) return fail(AppError::validation(kBadSkillName));
    std::string desc = clean_description(description);
    if (desc.empty() || !util::utf8_valid(desc) ||
        util::utf8_count(desc) > kMaxSkillDescriptionChars) {
        return fail(AppError::validation(kBadSkillDescription));
    }
    std::string trimmed(util::trim(body));
    std::string content;
    if (trimmed.starts_with("---")) {
        content = std::move(trimmed);
    } else {
        content = "---\nname: " + std::string(name) + "\ndescription: " + desc + "\n---\n\n" +
                  trimmed + "\n";
    }
    if (content.size() > kMaxSkillFileBytes) return fail(AppError::validation(kSkillTooLarge));

    const fs::path root = skills_dir(base);
    const fs::path folder = root / std::string(name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error(ec, folder));
    // The folder or an existing SKILL.md may be a link; never write through one that leads out.
    const fs::path file = folder / "SKILL.md";
    if (!resolves_inside(root, folder) ||
        (fs::exists(fs::symlink_status(file, ec)) && !resolves_inside(root, file))) {
        return fail(io_error(std::make_error_code(std::errc::permission_denied), file));
    }
    // Whole or not at all: a reader, a crash or a second save never meets half a file.
    if (auto ec = platform::write_whole_file(file, content)) return fail(io_error(ec, file));
    return Skill{std::string(name), std::move(desc), file_modified_ms(file)};
}

std::string skill_key(std::string_view name) {
    return rt::object_key("skill", name);
}

Result<Skill> save_skill_in_turn(const fs::path& base, std::string_view name,
                                 std::string_view description, std::string_view body,
                                 const rt::CancelToken& cancel) {
    // A name the rule refuses touches no file: it needs no turn.
    if (!is_valid_skill_name(name)) return save_skill(base, name, description, body);
    std::optional<Result<Skill>> saved;
    if (!rt::file_pool().run_in_turn(
            skill_key(name), [&] { saved = save_skill(base, name, description, body); }, cancel))
        return fail(AppError::cancelled());
    return std::move(*saved);
}

Result<std::string> read_skill(const fs::path& base, std::string_view name) {
    if (!is_valid_skill_name(name)) return fail(AppError::validation(kInvalidSkillName));
    const fs::path root = skills_dir(base);
    auto text = read_utf8_inside(root, root / std::string(name) / "SKILL.md");
    if (!text) return fail(AppError::not_found("No skill named " + std::string(name)));
    return std::move(*text);
}

std::optional<Skill> read_skill_description(const fs::directory_entry& entry) {
    std::string name = util::utf8_lossy(entry.path().filename().string());
    if (!is_valid_skill_name(name)) return std::nullopt;
    const fs::path file = entry.path() / "SKILL.md";
    auto text = read_utf8_inside(entry.path().parent_path(), file);
    if (!text) return std::nullopt;
    return Skill{std::move(name), front_matter_field(*text, "description").value_or(""),
                 file_modified_ms(file)};
}

std::vector<Skill> list_skills(const fs::path& base) {
    std::vector<Skill> out;
    std::error_code ec;
    fs::directory_iterator it(skills_dir(base), ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (auto s = read_skill_description(*it)) out.push_back(std::move(*s));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Skill& a, const Skill& b) { return a.name < b.name; });
    return out;
}

std::optional<std::string> front_matter_field(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (first) {
            if (util::trim(line) != "---") return std::nullopt;
            first = false;
            continue;
        }
        if (util::trim(line) == "---") return std::nullopt;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (util::trim(line.substr(0, colon)) != key) continue;
        std::string_view value = util::trim(line.substr(colon + 1));
        value = trim_ascii_quotes(value, '"');
        value = trim_ascii_quotes(value, '\'');
        return std::string(value);
    }
    return std::nullopt;
}

std::int64_t file_modified_ms(const fs::path& path) {
    std::error_code ec;
    auto t = fs::last_write_time(path, ec);
    if (ec) return 0;
    auto sys = std::chrono::file_clock::to_sys(t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

nlohmann::ordered_json write_skill(const Skill& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = s.name;
    j["description"] = s.description;
    j["updatedAt"] = s.updated_at;
    return j;
}

}  // namespace vantrel::store

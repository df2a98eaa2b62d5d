/*
 * Keeps a small JSON file in a session's checkpoint folder while a rewind is under way, and uses
 * it to complete one that was interrupted. write_rewind_mark records the plan, pending_rewinds
 * collects the marks left on disk, and finish_rewind carries one out and clears it. The order of
 * steps in finish_rewind matters: files first, then checkpoint folders, then the mark, so an
 * interruption at an earlier step leaves the mark to be found again.
 */
#include "store/rewind_mark.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "store/checkpoint_folders.hpp"
#include "store/checkpoint_io.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkFile = "rewind.json";

std::optional<RewindMark> read_mark(const fs::path& file) {
    auto text = detail::read_text_file(file);
    if (!text) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the next check.
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    // at() throws on a missing key and get() on a wrong type; either way the whole mark is
    // dropped, not half filled.
    try {
        RewindMark m;
        m.session_id = j.at("sessionId").get<std::string>();
        m.message_id = j.at("messageId").get<std::int64_t>();
        m.last_message_id = j.at("lastMessageId").get<std::int64_t>();
        m.checkpoints = j.at("checkpoints").get<std::vector<std::string>>();
        // A mark in another session's folder is none of this folder's.
        if (session_folder_name(m.session_id) != file.parent_path().filename().string())
            return std::nullopt;
        return m;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::error_code write_rewind_mark(const fs::path& base_dir, const RewindMark& mark) {
    const fs::path dir = checkpoints_dir(base_dir, mark.session_id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec;
    const nlohmann::json j = {{"sessionId", mark.session_id},
                              {"messageId", mark.message_id},
                              {"lastMessageId", mark.last_message_id},
                              {"checkpoints", mark.checkpoints}};
    // The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default would
    // throw.
    return detail::write_file_durably(
        dir / kMarkFile, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void clear_rewind_mark(const fs::path& base_dir, std::string_view session_id) {
    (void)detail::remove_file_durably(checkpoints_dir(base_dir, session_id) / kMarkFile);
}

std::vector<RewindMark> pending_rewinds(const fs::path& base_dir) {
    std::vector<RewindMark> out;
    std::error_code ec;
    fs::directory_iterator it(base_dir / "checkpoints", ec);
    // A checkpoints directory that is missing or cannot be opened means no pending rewinds.
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // A failed step ends the scan, and the marks found so far are returned.
        if (ec) break;
        if (auto m = read_mark(it->path() / kMarkFile)) out.push_back(std::move(*m));
    }
    return out;
}

RestoreReport finish_rewind(const fs::path& base_dir, const RewindMark& mark) {
    const auto& ids = mark.checkpoints;
    auto place = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id); };
    std::vector<CheckpointManifest> undo;
    // Only checkpoints that are still listed can be undone. If the mark names c9, c8, c7 and c9 is
    // already gone, c8 and c7 remain.
    for (auto& m : list_checkpoints(base_dir, mark.session_id))
        if (place(m.id) != ids.end()) undo.push_back(std::move(m));
    // Restores the mark's own order, whatever order list_checkpoints returned.
    std::sort(undo.begin(), undo.end(),
              [&](const auto& a, const auto& b) { return place(a.id) < place(b.id); });
    auto report = undo_checkpoints(base_dir, mark.session_id, undo);
    // Its files were on disk before any folder was removed.
    const fs::path dir = checkpoints_dir(base_dir, mark.session_id);
    // Goes through all ids of the mark, not just those in `undo`, to reach folders that were no
    // longer listed as checkpoints.
    for (const auto& id : ids) detail::remove_checkpoint_folder(dir, id);
    clear_rewind_mark(base_dir, mark.session_id);
    return report;
}

}  // namespace vantrel::store

/*
 * Turns a session's stored rows into alternating user and assistant turns in which tool calls are
 * followed by results. load_history picks the last summary marker, skips the rows it covers, reads
 * the others into blocks, filters image paths, merges neighbours of one role, drops what precedes
 * the first user turn and lastly fills in missing tool results. That repair looks only at the next
 * turn, so merging has to be finished first. next_non_computer_tool stands apart and keeps its
 * position with the caller.
 */
#include "store/history.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "store/attachments.hpp"
#include "util/text.hpp"

namespace vantrel::store {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The summary stands in for the rows whose id is at most up_to_id.
struct Marker {
    std::string summary;
    std::int64_t up_to_id;
};

std::optional<Marker> read_marker(const Message& m) {
    if (m.role != "summary" || !m.payload) return std::nullopt;
    const json& p = **m.payload;
    if (!p.is_object()) return std::nullopt;
    auto s = p.find("summary");
    auto up = p.find("upToId");
    if (s == p.end() || !s->is_string() || up == p.end()) return std::nullopt;
    // Unsigned is tested first because is_number_integer is true for unsigned values too. A value
    // above the int64 maximum would turn negative in the cast and cut off the wrong rows, so it
    // makes no marker.
    if (up->is_number_unsigned()) {
        auto v = up->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return Marker{s->get<std::string>(), static_cast<std::int64_t>(v)};
    }
    if (up->is_number_integer()) return Marker{s->get<std::string>(), up->get<std::int64_t>()};
    return std::nullopt;
}

// Tool rows count as user turns, so results land in the turn after the assistant's calls. Other
// roles, "summary" among them, give none and the row is skipped.
std::optional<HistoryRole> history_role(const std::string& role) {
    if (role == "user" || role == "tool") return HistoryRole::UserTurn;
    if (role == "assistant") return HistoryRole::AssistantTurn;
    return std::nullopt;
}

std::vector<Attachment> row_attachments(const Message& m) {
    if (m.role != "user" || !m.payload) return {};
    const json& p = **m.payload;
    if (!p.is_object()) return {};
    auto it = p.find("attachments");
    if (it == p.end() || !it->is_array()) return {};
    auto list = read_attachments(*it);
    // A list that cannot be read counts as no attachments, which lets row_blocks fall back to the
    // plain text.
    return list ? std::move(*list) : std::vector<Attachment>{};
}

bool has_cli_tool(const Message& m) {
    return m.payload && (*m.payload)->is_object() && (*m.payload)->contains("cliTool");
}

// Drops Image blocks and blanks ToolImage paths that point outside the app's folders.
void confine_image_paths(std::vector<Block>& blocks, const fs::path& workspace) {
    // A file that no longer exists fails this test as well, since the path has to resolve. The
    // list can end up empty, so load_history checks it again afterwards.
    std::erase_if(blocks, [&](const Block& b) {
        const auto* img = std::get_if<Image>(&b);
        return img && !is_app_media_path(workspace, img->path);
    });
    for (auto& b : blocks) {
        auto* tr = std::get_if<ToolResult>(&b);
        if (!tr) continue;
        // The result itself stays, because unanswered_ids pairs it with its call by id.
        for (auto& ti : tr->images) {
            if (!is_app_media_path(workspace, ti.path)) ti.path.clear();
        }
    }
}

// Uses one source per row, in this order: payload blocks, attachments, plain text. None means the
// row adds nothing.
std::optional<std::vector<Block>> row_blocks(const Message& m) {
    std::vector<Attachment> attachments = row_attachments(m);
    if (has_cli_tool(m)) return std::nullopt;
    if (m.payload) {
        if (auto blocks = read_payload_blocks(**m.payload)) {
            // A readable but empty block list drops the row; only an unreadable one falls through
            // to attachments and text.
            if (blocks->empty()) return std::nullopt;
            return blocks;
        }
    }
    if (!attachments.empty()) {
        std::vector<Block> blocks{Text{attachments_prompt(m.content, attachments)}};
        for (const auto& a : attachments) {
            // Images follow the prompt text in attachment order; an attachment without an image
            // adds no block of its own.
            if (a.image) blocks.push_back(Image{*a.image, a.path});
        }
        return blocks;
    }
    // Trimming only decides whether there is any text; the content is kept with its spaces.
    if (!util::trim(m.content).empty()) return std::vector<Block>{Text{m.content}};
    return std::nullopt;
}

// The ToolUse ids of an assistant message that no ToolResult of the answer carries.
std::vector<std::string> unanswered_ids(const HistoryMessage& assistant,
                                        const HistoryMessage* answer) {
    std::vector<std::string> answered;
    if (answer) {
        for (const auto& b : answer->blocks) {
            if (const auto* tr = std::get_if<ToolResult>(&b)) answered.push_back(tr->id);
        }
    }
    // Ids come out in the order of the calls. With a null answer every call counts as unanswered.
    std::vector<std::string> out;
    for (const auto& b : assistant.blocks) {
        const auto* tu = std::get_if<ToolUse>(&b);
        if (tu && std::find(answered.begin(), answered.end(), tu->id) == answered.end()) {
            out.push_back(tu->id);
        }
    }
    return out;
}

bool has_tool_use(const HistoryMessage& m) {
    return std::any_of(m.blocks.begin(), m.blocks.end(),
                       [](const Block& b) { return std::holds_alternative<ToolUse>(b); });
}

}  // namespace

std::vector<HistoryMessage> load_history(std::span<const Message> rows, const fs::path& workspace) {
    std::optional<Marker> marker;
    for (const auto& m : rows) {
        // The last valid marker in row order wins, even if an earlier one has a larger up_to_id.
        if (auto mk = read_marker(m)) marker = std::move(mk);
    }

    std::vector<HistoryMessage> merged;
    std::optional<std::int64_t> cut_off;
    if (marker) {
        std::string text = std::string(kSummaryHeading) + "\n" + marker->summary;
        // The summary opens the conversation as a user turn. With up_to_id 40 and row 41 from the
        // user, the merge below puts both into one turn.
        merged.push_back({HistoryRole::UserTurn, {Text{std::move(text)}}});
        cut_off = marker->up_to_id;
    }

    for (const auto& m : rows) {
        if (cut_off && m.id <= *cut_off) continue;
        auto role = history_role(m.role);
        if (!role) continue;
        auto blocks = row_blocks(m);
        if (!blocks) continue;
        confine_image_paths(*blocks, workspace);
        if (blocks->empty()) continue;
        // Skipped rows leave no gap: two assistant rows with an unusable row between them still
        // become one turn, which keeps the roles alternating.
        if (!merged.empty() && merged.back().role == *role) {
            auto& dst = merged.back().blocks;
            dst.insert(dst.end(), std::make_move_iterator(blocks->begin()),
                       std::make_move_iterator(blocks->end()));
        } else {
            merged.push_back({*role, std::move(*blocks)});
        }
    }

    auto first_user = std::find_if(merged.begin(), merged.end(), [](const HistoryMessage& h) {
        return h.role == HistoryRole::UserTurn;
    });
    // Without any user turn this erases everything and the result is empty.
    merged.erase(merged.begin(), first_user);

    std::vector<HistoryMessage> out;
    // Roles alternate, so only a last assistant turn can lack an answer; at most one turn is
    // added.
    out.reserve(merged.size() + 1);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        out.push_back(std::move(merged[i]));
        const HistoryMessage& assistant = out.back();
        if (assistant.role != HistoryRole::AssistantTurn || !has_tool_use(assistant)) continue;
        HistoryMessage* answer = nullptr;
        if (i + 1 < merged.size() && merged[i + 1].role == HistoryRole::UserTurn) {
            // Advancing i here consumes the answer, so the loop does not emit it a second time.
            answer = &merged[++i];
        }
        auto missing = unanswered_ids(assistant, answer);
        if (missing.empty()) {
            if (answer) out.push_back(std::move(*answer));
            continue;
        }
        HistoryMessage repaired{HistoryRole::UserTurn, {}};
        for (auto& id : missing) {
            // Filled-in results go ahead of the answer's own blocks: for calls a and b, answered
            // by a's result and some text, the turn becomes b, a, text.
            repaired.blocks.push_back(
                ToolResult{std::move(id), std::string(kInterruptedResult), true, {}});
        }
        if (answer) {
            for (auto& b : answer->blocks) repaired.blocks.push_back(std::move(b));
        }
        out.push_back(std::move(repaired));
    }
    return out;
}

bool is_app_media_path(const fs::path& workspace, std::string_view path) {
    if (path.empty()) return false;
    fs::path p(path);
    if (!p.is_absolute()) return false;
    std::error_code ec;
    // Resolves links and ".." before any comparison, and fails for a file that does not exist.
    fs::path real = fs::canonical(p, ec);
    if (ec) return false;
    if (real.has_parent_path() && real.parent_path().filename() == "quorvane-media") return true;
    for (const char* sub : {"attachments", "media"}) {
        fs::path root = fs::canonical(workspace / sub, ec);
        if (ec) continue;
        // Compares whole path components, so "attachments2" does not match "attachments". The
        // second condition rules out the folder itself.
        auto [r, q] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        if (r == root.end() && q != real.end()) return true;
    }
    return false;
}

std::optional<json> next_non_computer_tool(std::span<const json> defs, std::size_t& pos) {
    while (pos < defs.size()) {
        // pos moves before the test, so skipped definitions are passed for good. Entries that are
        // no object or have no string name are returned too.
        const json& d = defs[pos++];
        if (d.is_object()) {
            auto name = d.find("name");
            if (name != d.end() && name->is_string() &&
                name->get_ref<const std::string&>().starts_with("computer_")) {
                continue;
            }
        }
        return d;
    }
    return std::nullopt;
}

}  // namespace vantrel::store

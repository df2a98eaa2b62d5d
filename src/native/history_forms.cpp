/*
 * Turns the stored conversation into the message arrays of two request forms. Each conversion
 * first scans the whole history for the tool images to keep, then walks it message by message,
 * asking prepare_tool_images for each result's images as either data or a text note. The kept set
 * is keyed by position in the history, so it is valid only for the same, unchanged span. Files are
 * reached through the caller's loader, except that the note for an omitted image reads the PNG
 * header itself. Content that cannot be sent is dropped or replaced by a note instead of failing
 * the conversion.
 */
#include "native/history_forms.hpp"

#include "native/turn_shared.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "util/encoding.hpp"
#include "util/text.hpp"

namespace vantrel::native {

using nlohmann::json;
using store::Block;
using store::HistoryMessage;
using store::HistoryRole;

namespace {

bool blank(std::string_view s) {
    return util::trim(s).empty();
}

// The first 24 bytes of a PNG file give its size; anything else gives nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& path) {
    if (path.empty()) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    unsigned char h[24];
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked for, so it repeats until the header is full; an
    // interrupted call is retried, and end of file or another error leaves got short, which is
    // rejected below.
    while (got < sizeof h) {
        ssize_t n = ::read(fd, h + got, sizeof h - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static const unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The first chunk follows the 8-byte signature: 4 bytes of length, then its type at offset 12,
    // then width at 16 and height at 20.
    if (got < 24 || std::memcmp(h, sig, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // PNG integers are big-endian: bytes 00 00 05 00 give 1280. Each byte is widened before the
    // shift so that a high top byte does not overflow a signed int.
    auto be32 = [&](int at) {
        return (std::uint32_t(h[at]) << 24) | (std::uint32_t(h[at + 1]) << 16) |
               (std::uint32_t(h[at + 2]) << 8) | std::uint32_t(h[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

// The size is a bonus: a file that is gone or is not a PNG still gets a note, without dimensions.
std::string omitted_note(const std::string& path) {
    if (auto size = png_size(path))
        return "[Earlier screenshot omitted (" + std::to_string(size->first) + "x" +
               std::to_string(size->second) + "). Take a new screenshot if you need it.]";
    return "[Earlier screenshot omitted. Take a new screenshot if you need it.]";
}

json anthropic_image(std::string_view media_type, std::string_view data) {
    return {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", media_type}, {"data", data}}}};
}

json text_block(std::string_view text) {
    return {{"type", "text"}, {"text", text}};
}

// Builds one message, or nothing when no block yields content. The index i must be the message's
// place in the full history, because it forms part of the keys in kept.
std::optional<json> anthropic_message(const HistoryMessage& m, std::size_t i,
                                      const KeptImages& kept, const ImageLoader& loader) {
    json results = json::array(), others = json::array();
    for (std::size_t j = 0; j < m.blocks.size(); ++j) {
        const Block& b = m.blocks[j];
        if (const auto* t = std::get_if<store::Text>(&b)) {
            if (!blank(t->text)) others.push_back(text_block(t->text));
        } else if (const auto* u = std::get_if<store::ToolUse>(&b)) {
            others.push_back(
                {{"type", "tool_use"}, {"id", u->id}, {"name", u->name}, {"input", *u->input}});
        } else if (const auto* r = std::get_if<store::ToolResult>(&b)) {
            // Only a truly empty output is replaced; one made of spaces is sent as it is, unlike
            // blank text blocks, which are dropped.
            std::string text = r->content.empty() ? "(no output)" : r->content;
            json block = {
                {"type", "tool_result"}, {"tool_use_id", r->id}, {"is_error", r->is_error}};
            if (r->images.empty()) {
                block["content"] = std::move(text);
            } else {
                // With images the content becomes an array, the output text first and then one
                // part per image in stored order.
                json content = json::array({text_block(text)});
                for (auto& part : prepare_tool_images(i, j, r->images, kept, loader)) {
                    if (auto* note = std::get_if<ImageNote>(&part))
                        content.push_back(text_block(note->text));
                    else {
                        auto& img = std::get<ImageData>(part);
                        content.push_back(anthropic_image(img.media_type, img.data));
                    }
                }
                block["content"] = std::move(content);
            }
            results.push_back(std::move(block));
        } else if (const auto* raw = std::get_if<store::Raw>(&b)) {
            // Raw blocks go back unchanged, but only to the provider they came from.
            if (raw->provider == "anthropic") others.push_back(*raw->block);
        } else if (const auto* img = std::get_if<store::Image>(&b)) {
            if (auto data = loader(img->path))
                others.push_back(anthropic_image(img->media_type, *data));
        }
    }
    if (results.empty() && others.empty()) return std::nullopt;
    // Tool results go ahead of all other blocks, whatever the stored order, because the Messages
    // API rejects a user turn where text precedes them. The order within each group is kept.
    for (auto& o : others) results.push_back(std::move(o));
    return json{{"role", m.role == HistoryRole::UserTurn ? "user" : "assistant"},
                {"content", std::move(results)}};
}

}  // namespace

std::optional<std::string> load_image_base64(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // Tested before anything is read, so an oversized file costs no memory. The limit applies to
    // the raw bytes; the Base64 text is about a third longer.
    if (ec || size > kMaxImageBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(size, '\0');
    // A file that shrank after its size was taken fails here instead of being sent with trailing
    // zero bytes.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return util::base64_encode(bytes);
}

// Collects positions oldest first and keeps the tail. With five images, from is 2 and the last
// three stay. Images are counted singly, not by result, so one result can have some kept and
// others omitted.
KeptImages collect_tool_result_images(std::span<const HistoryMessage> history) {
    std::vector<ImagePosition> all;
    for (std::size_t i = 0; i < history.size(); ++i)
        for (std::size_t j = 0; j < history[i].blocks.size(); ++j)
            if (const auto* r = std::get_if<store::ToolResult>(&history[i].blocks[j]))
                for (std::size_t k = 0; k < r->images.size(); ++k) all.emplace_back(i, j, k);
    std::size_t from = all.size() > 3 ? all.size() - 3 : 0;
    return KeptImages(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// Gives exactly one part per image, in order. A kept image that fails to load becomes a note, and
// its place does not pass to an older image.
std::vector<ToolImagePart> prepare_tool_images(std::size_t i, std::size_t j,
                                               std::span<const store::ToolImage> images,
                                               const KeptImages& kept, const ImageLoader& loader) {
    std::vector<ToolImagePart> parts;
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& img = images[k];
        if (kept.contains({i, j, k})) {
            if (auto data = loader(img.path))
                parts.push_back(ImageData{img.media_type, std::move(*data)});
            else
                parts.push_back(ImageNote{kScreenshotMissing});
        } else {
            parts.push_back(ImageNote{omitted_note(img.path)});
        }
    }
    return parts;
}

json history_to_anthropic_messages(std::span<const HistoryMessage> history) {
    return history_to_anthropic_messages(history, load_image_base64);
}

json history_to_anthropic_messages(std::span<const HistoryMessage> history,
                                   const ImageLoader& loader) {
    KeptImages kept = collect_tool_result_images(history);
    json out = json::array();
    // Messages that yield nothing are skipped in the output, but i still counts them, which keeps
    // it in step with the positions in kept.
    for (std::size_t i = 0; i < history.size(); ++i)
        if (auto m = anthropic_message(history[i], i, kept, loader)) out.push_back(std::move(*m));
    return out;
}

// Packs the image into a data URL: type image/png with data AAAA gives data:image/png;base64,AAAA.
json openai_image_part(std::string_view media_type, std::string_view data) {
    std::string url = "data:";
    url.append(media_type).append(";base64,").append(data);
    return {{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}};
}

// The arguments travel as a string holding JSON, not as a nested object. Invalid UTF-8 in them is
// replaced, since a strict dump would throw.
std::optional<json> openai_tool_call(const Block& block) {
    const auto* u = std::get_if<store::ToolUse>(&block);
    if (!u) return std::nullopt;
    return json{{"id", u->id},
                {"type", "function"},
                {"function",
                 {{"name", u->name},
                  {"arguments",
                   u->input->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}}}};
}

json tools_to_provider_form(std::span<const store::JsonValue> tools) {
    json out = json::array();
    for (const auto& def : tools) {
        // An absent key, or a definition that is not an object, gives null, so every tool keeps
        // its entry and its place.
        auto pick = [&](const char* key) -> json {
            if (!def->is_object()) return nullptr;
            auto it = def->find(key);
            return it == def->end() ? json(nullptr) : *it;
        };
        out.push_back({{"type", "function"},
                       {"function",
                        {{"name", pick("name")},
                         {"description", pick("description")},
                         {"parameters", pick("input_schema")}}}});
    }
    return out;
}

json history_to_openai_messages(std::string_view system, std::span<const HistoryMessage> history,
                                const ImageLoader& loader) {
    KeptImages kept = collect_tool_result_images(history);
    // Filled from the whole history before the walk, because a result carries only the call's id
    // while its image label needs the tool's name. If an id repeats, the later name wins.
    std::map<std::string, std::string> tool_names;
    for (const auto& m : history)
        for (const auto& b : m.blocks)
            if (const auto* u = std::get_if<store::ToolUse>(&b)) tool_names[u->id] = u->name;

    json out = json::array({{{"role", "system"}, {"content", system}}});
    for (std::size_t i = 0; i < history.size(); ++i) {
        const HistoryMessage& m = history[i];
        std::string text = join_text_blocks(m.blocks);
        if (m.role == HistoryRole::AssistantTurn) {
            json calls = json::array();
            for (const auto& b : m.blocks)
                if (auto c = openai_tool_call(b)) calls.push_back(std::move(*c));
            // A turn with neither text nor calls is left out; one with calls alone gets null
            // content.
            if (blank(text) && calls.empty()) continue;
            json msg = {{"role", "assistant"},
                        {"content", blank(text) ? json(nullptr) : json(text)}};
            if (!calls.empty()) msg["tool_calls"] = std::move(calls);
            out.push_back(std::move(msg));
            continue;
        }
        // Parts for a single user message sent after this turn's tool messages. Tool messages here
        // carry only text, so their images wait in this list; sending them at once would put a
        // user message between the answers to one group of calls, which the chat API does not
        // accept.
        json pending = json::array();
        for (std::size_t j = 0; j < m.blocks.size(); ++j) {
            const auto* r = std::get_if<store::ToolResult>(&m.blocks[j]);
            if (!r) continue;
            // The tool message has no error flag, so a failure is marked in its text: "not found"
            // becomes "Error: not found".
            std::string tool_text = r->is_error ? "Error: " + r->content : r->content;
            json image_parts = json::array();
            for (auto& part : prepare_tool_images(i, j, r->images, kept, loader)) {
                if (auto* note = std::get_if<ImageNote>(&part)) {
                    tool_text += "\n\n";
                    tool_text += note->text;
                } else {
                    auto& img = std::get<ImageData>(part);
                    image_parts.push_back(openai_image_part(img.media_type, img.data));
                }
            }
            if (!image_parts.empty()) {
                auto it = tool_names.find(r->id);
                std::string name = it == tool_names.end() ? "tool" : it->second;
                // Names the call, since the images now stand apart from the tool message they
                // belong to.
                pending.push_back(text_block("Screenshot from " + name + " (call " + r->id + ")"));
                for (auto& p : image_parts) pending.push_back(std::move(p));
            }
            out.push_back({{"role", "tool"}, {"tool_call_id", r->id}, {"content", tool_text}});
        }
        // Attached images that fail to load are skipped without a note. If all fail and the text
        // is blank, they add nothing to the message.
        json images = json::array();
        for (const auto& b : m.blocks)
            if (const auto* img = std::get_if<store::Image>(&b))
                if (auto data = loader(img->path))
                    images.push_back(openai_image_part(img->media_type, *data));
        if (!images.empty()) {
            pending.push_back(text_block(blank(text) ? "(image)" : text));
            for (auto& p : images) pending.push_back(std::move(p));
        } else if (!blank(text)) {
            // Text alone is sent as a plain string; the array of parts is used only when something
            // else is already pending.
            if (pending.empty()) {
                out.push_back({{"role", "user"}, {"content", text}});
                continue;
            }
            pending.push_back(text_block(text));
        }
        if (!pending.empty()) out.push_back({{"role", "user"}, {"content", std::move(pending)}});
    }
    return out;
}

}  // namespace vantrel::native

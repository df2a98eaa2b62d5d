// Attachments: files the user attaches to a message are copied into
// <workspace>/attachments/<random folder>/<cleaned name> and described by an Attachment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/image_size.hpp"
#include "util/app_error.hpp"

namespace vantrel::store {

inline constexpr std::size_t kMaxAttachmentsPerCall = 10;
inline constexpr std::uint64_t kMaxAttachmentBytes = 52'428'800;  // 50 MiB
inline constexpr std::size_t kMaxPastedTextBytes = 69'905'067;
inline constexpr std::size_t kMaxAttachmentNameChars = 120;

struct Attachment {
    std::string name;  // cleaned file name, also the stored copy's name
    std::string path;  // full path of the stored copy
    std::uint64_t size = 0;
    std::optional<std::string> image;  // media type when the extension marks an image
    // How large the picture is drawn, when it is one whose head could be read: kept in the
    // message so the page gives it its room before it loads.
    std::optional<PixelSize> pixels;

    bool operator==(const Attachment&) const = default;
};

std::string sanitize_file_name(std::string_view name);  // never empty
// Media type for png, jpg, jpeg, gif and webp file names (extension compared in lower case).
std::optional<std::string> image_media_type(const std::filesystem::path& file);

Result<Attachment> attachment_from_path(const std::filesystem::path& stored, std::string_view name);
Result<std::filesystem::path> new_attachment_dir(const std::filesystem::path& workspace);
AppError attachment_too_large(std::string_view name);

// Blocking work of the add command: copies the chosen files, all or the first error.
Result<std::vector<Attachment>> store_attachment_files(const std::filesystem::path& workspace,
                                                       const std::vector<std::string>& paths);
// Blocking work of the paste command: decodes strict base64 and writes it under the name.
Result<Attachment> store_attachment_data(const std::filesystem::path& workspace,
                                         std::string_view name, std::string_view data);

// Command answer forms: compact, members name, path, size, image (null when none).
std::string attachment_json_text(const Attachment& a);
std::string attachments_json_text(const std::vector<Attachment>& list);
// The user message payload {"attachments": [...]}; none for an empty list. A picture's
// record also holds "width" and "height" when they are known.
std::optional<nlohmann::json> serialize_attachment(const std::vector<Attachment>& list);
// Reads one record: an object with "name", "path", "size" and optional "image", "width" and
// "height" (other keys ignored; a width or height that is not a positive whole number is
// passed over, as messages stored before them hold none), or the four-element array
// [name, path, size, image].
std::optional<Attachment> read_attachment(const nlohmann::json& value);
// Reads an array of records; none when any element does not read.
std::optional<std::vector<Attachment>> read_attachments(const nlohmann::json& value);

// True when path is absolute, holds no "..", and lies under <workspace>/attachments once the
// links of the existing part of both are resolved (a link inside the folder that points out
// of it does not count as an attachment).
bool is_attachment_path(const std::filesystem::path& path, const std::filesystem::path& workspace);

// The engine's text for a user message with attachments.
std::string attachments_prompt(std::string_view text, const std::vector<Attachment>& list);

}  // namespace vantrel::store

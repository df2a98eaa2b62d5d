/*
 * Copies the files a user attaches to a message into the workspace and carries their records to
 * and from JSON and into the prompt. Both ways in, paths and base64 text, clean the name, make a
 * new folder per file and end in attachment_from_path, which describes the stored copy.
 * serialize_attachment writes the fuller form with pixel sizes, and read_attachments takes back
 * the array inside it; the answer texts leave the pixel sizes out. is_attachment_path tests
 * whether a path lies under the folder the copies go to.
 */
#include "store/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::store {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* kBadData = "Bad attachment data";
constexpr const char* kOnlyAttachments = "(The user sent only attachments.)";
constexpr const char* kAttachedHeader =
    "\n\n[Attached files \u2014 the user attached these for this message. Read them from these "
    "paths with your file tools.]\n";

// Call this straight after the failing call, since the next library call may change errno.
std::error_code last_errno() {
    return {errno, std::generic_category()};
}

// Control characters (below 0x20, and 0x7F to 0x9F) and marks that some file systems refuse in
// names. The slash and backslash are not here because sanitize_file_name has already cut the name
// at the last of them.
bool replaced_in_name(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    switch (cp) {
        case U'"':
        case U'*':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'|':
            return true;
        default:
            return false;
    }
}

std::string_view trim_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

// Peels dots and spaces in turn until a round changes nothing. For ". . ." the first round leaves
// ".", the second leaves nothing, and the answer is true; for ". a" it stops at "a" and is false.
// An empty text skips the loop and is true.
bool only_dots_and_space(std::string_view s) {
    for (std::string_view prev; s != prev;) {
        prev = s;
        s = util::trim(trim_dots(s));
    }
    return s.empty();
}

// The final named component, the way a path's "file name" is usually meant: trailing
// separators and "." components are passed over, and ".." or a bare root name nothing.
std::string last_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // sanitize_file_name turns this empty answer into "file".
    if (last == "..") return {};
    return std::string(last);
}

// Kilobytes are rounded up and are at least 1: 0 bytes gives "1 KB", 1025 gives "2 KB", and
// 1,048,575 gives "1024 KB". From 1,048,576 on the text has one decimal, starting at "1.0 MB".
std::string size_text(std::uint64_t size) {
    if (size <= 1'048'575) {
        std::uint64_t kb = size / 1024 + (size % 1024 != 0 ? 1 : 0);
        return std::to_string(kb == 0 ? 1 : kb) + " KB";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(size) / 1'048'576.0);
    return buf;
}

ordered_json answer_json(const Attachment& a) {
    ordered_json j = ordered_json::object();
    j["name"] = a.name;
    j["path"] = a.path;
    j["size"] = a.size;
    j["image"] = a.image ? ordered_json(*a.image) : ordered_json(nullptr);
    return j;
}

// The JSON library keeps signed and unsigned integers as different types, and a value built in
// code may be signed, so both are taken. Negative numbers and fractions, even 5.0, give nothing.
std::optional<std::uint64_t> read_size(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// A side that is missing, zero, of the wrong type or above 32 bits counts as absent and does not
// spoil the record.
std::optional<std::uint32_t> read_side(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    const auto n = read_size(*it);
    if (!n || *n == 0 || *n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// The result says whether the shape is right, not whether there is an image: null answers true and
// leaves out as it was.
bool read_image(const nlohmann::json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

Status write_all(const fs::path& path, const util::Bytes& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(AppError::from_io(last_errno()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so done moves on by what it took and the loop
        // sends the rest; a call broken off by a signal is repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close, which may set errno itself.
            auto ec = last_errno();
            ::close(fd);
            return fail(AppError::from_io(ec));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return fail(AppError::from_io(last_errno()));
    return {};
}

}  // namespace

// Invalid UTF-8 is replaced first, so the loop below steps over whole characters. Cutting at both
// kinds of slash also handles Windows paths: "C:\docs\a?.txt" becomes "a?.txt" and then "a_.txt".
std::string sanitize_file_name(std::string_view raw) {
    std::string valid = util::utf8_lossy(raw);
    std::string_view name = valid;
    if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos)
        name.remove_prefix(cut + 1);

    std::string cleaned;
    cleaned.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        std::size_t from = i;
        char32_t cp = util::utf8_next(name, i);
        if (replaced_in_name(cp))
            cleaned.push_back('_');
        else
            cleaned.append(name.substr(from, i - from));
    }

    // The inner trim uncovers dots behind spaces, and the outer one removes spaces that stood
    // behind the dots: " .notes. " becomes "notes". Leading dots go too, so the copy is not a
    // hidden file.
    std::string_view t = util::trim(trim_dots(util::trim(cleaned)));
    // One pass can leave "." or ".." (from " . .. "), which would name a folder, not a file.
    if (only_dots_and_space(t)) return "file";
    return std::string(util::utf8_cut_chars(t, kMaxAttachmentNameChars));
}

std::optional<std::string> image_media_type(const fs::path& file) {
    std::string name = file.filename().native();
    auto dot = name.rfind('.');
    // A dot in first place starts a hidden name and not an extension, so ".png" has no type. Only
    // the ending decides; the content is not read here.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!util::utf8_valid(ext)) return std::nullopt;
    std::string lower = util::to_lower(ext);
    if (lower == "png") return "image/png";
    if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
    if (lower == "gif") return "image/gif";
    if (lower == "webp") return "image/webp";
    return std::nullopt;
}

// Size and type come from the file at stored, so call this once the copy is complete; name is only
// the label shown. Pixel sizes are looked up just for names with an image ending.
Result<Attachment> attachment_from_path(const fs::path& stored, std::string_view name) {
    struct stat st {};
    if (::stat(stored.c_str(), &st) != 0) return fail(AppError::from_io(last_errno()));
    Attachment a{std::string(name), util::utf8_lossy(stored.native()),
                 static_cast<std::uint64_t>(st.st_size), image_media_type(stored)};
    if (a.image) a.pixels = image_pixel_size(stored);
    return a;
}

// A random folder for each file lets two attachments with the same name stand side by side, each
// under its own name.
Result<fs::path> new_attachment_dir(const fs::path& workspace) {
    std::string id = util::uuid_v4();
    std::erase(id, '-');
    fs::path dir = workspace / "attachments" / id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::from_io(ec));
    return dir;
}

AppError attachment_too_large(std::string_view name) {
    return AppError::make("ATTACHMENT_TOO_LARGE",
                          std::string(name) + " is larger than " +
                              std::to_string(kMaxAttachmentBytes / (1024 * 1024)) + " MB",
                          413);
}

// Files are taken in the order given, and the first failure ends the call with its error, so a
// caller gets records for all the paths or for none.
Result<std::vector<Attachment>> store_attachment_files(const fs::path& workspace,
                                                       const std::vector<std::string>& paths) {
    if (paths.size() > kMaxAttachmentsPerCall)
        return fail(AppError::make(
            "TOO_MANY_ATTACHMENTS",
            "Attach up to " + std::to_string(kMaxAttachmentsPerCall) + " files at a time", 400));

    std::vector<Attachment> out;
    out.reserve(paths.size());
    for (const std::string& source : paths) {
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0)
            return fail(AppError::make("ATTACHMENT_UNREADABLE",
                                       source + ": " + last_errno().message(), 400));
        std::string name = sanitize_file_name(last_component(source));

        // The metadata follows links: a link to a file is that file, a link to a folder a
        // folder.
        if (S_ISDIR(st.st_mode))
            return fail(
                AppError::make("ATTACHMENT_NOT_FILE", name + " is a folder, not a file", 400));
        // A file of exactly the limit is accepted.
        if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes)
            return fail(attachment_too_large(name));

        // Made only after the checks above, so a refused file leaves no empty folder.
        fs::path dir = VTRY(new_attachment_dir(workspace));
        fs::path copy = dir / name;
        std::error_code ec;
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fail(AppError::make("ATTACHMENT_UNREADABLE", name + ": " + ec.message(), 400));
        out.push_back(VTRY(attachment_from_path(copy, name)));
    }
    return out;
}

Result<Attachment> store_attachment_data(const fs::path& workspace, std::string_view name,
                                         std::string_view data) {
    std::string cleaned = sanitize_file_name(name);
    // This measures the base64 text, which has 4 characters for every 3 bytes, and does so before
    // decoding, so that an oversized paste costs no decoding.
    if (data.size() > kMaxPastedTextBytes) return fail(attachment_too_large(cleaned));
    auto bytes = util::base64_decode(util::trim(data));
    if (!bytes) return fail(AppError::validation(kBadData));
    fs::path dir = VTRY(new_attachment_dir(workspace));
    fs::path file = dir / cleaned;
    VTRY_VOID(write_all(file, *bytes));
    return attachment_from_path(file, cleaned);
}

std::string attachment_json_text(const Attachment& a) {
    return answer_json(a).dump();
}

std::string attachments_json_text(const std::vector<Attachment>& list) {
    ordered_json arr = ordered_json::array();
    for (const auto& a : list) arr.push_back(answer_json(a));
    return arr.dump();
}

// An empty list gives nothing at all instead of an object with an empty array.
std::optional<nlohmann::json> serialize_attachment(const std::vector<Attachment>& list) {
    if (list.empty()) return std::nullopt;
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& a : list) {
        nlohmann::json j = {
            {"name", a.name},
            {"path", a.path},
            {"size", a.size},
            {"image", a.image ? nlohmann::json(*a.image) : nlohmann::json(nullptr)}};
        // Both sides are written together or not at all, as read_attachment accepts them only as a
        // pair.
        if (a.pixels) {
            j["width"] = a.pixels->width;
            j["height"] = a.pixels->height;
        }
        arr.push_back(std::move(j));
    }
    return nlohmann::json{{"attachments", std::move(arr)}};
}

// Takes two shapes: the object that serialize_attachment writes, and an array of exactly four
// values in the order name, path, size, image, such as ["a.png", "/w/a.png", 10, "image/png"],
// which has no pixel sizes. In the object, image may be missing or null, but a value of another
// type than text refuses the record.
std::optional<Attachment> read_attachment(const nlohmann::json& v) {
    Attachment a;
    if (v.is_object()) {
        auto name = v.find("name");
        auto path = v.find("path");
        auto size = v.find("size");
        if (name == v.end() || !name->is_string()) return std::nullopt;
        if (path == v.end() || !path->is_string()) return std::nullopt;
        if (size == v.end()) return std::nullopt;
        auto n = read_size(*size);
        if (!n) return std::nullopt;
        if (auto image = v.find("image"); image != v.end() && !read_image(*image, a.image))
            return std::nullopt;
        a.name = name->get<std::string>();
        a.path = path->get<std::string>();
        a.size = *n;
        const auto w = read_side(v, "width");
        const auto h = read_side(v, "height");
        if (w && h) a.pixels = PixelSize{*w, *h};
        return a;
    }
    if (v.is_array() && v.size() == 4) {
        if (!v[0].is_string() || !v[1].is_string()) return std::nullopt;
        auto n = read_size(v[2]);
        if (!n || !read_image(v[3], a.image)) return std::nullopt;
        a.name = v[0].get<std::string>();
        a.path = v[1].get<std::string>();
        a.size = *n;
        return a;
    }
    return std::nullopt;
}

std::optional<std::vector<Attachment>> read_attachments(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<Attachment> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto a = read_attachment(item);
        // One bad record refuses the whole list, so a caller never gets a shortened one.
        if (!a) return std::nullopt;
        out.push_back(std::move(*a));
    }
    return out;
}

// Blank text is replaced by a fixed sentence, so the prompt does not open with the file list. An
// image of 1500 bytes gives the line "- a.png (image, 2 KB): /w/a.png".
std::string attachments_prompt(std::string_view text, const std::vector<Attachment>& list) {
    if (list.empty()) return std::string(text);
    std::string out = util::trim(text).empty() ? kOnlyAttachments : std::string(text);
    out += kAttachedHeader;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& a = list[i];
        if (i > 0) out += '\n';
        out +=
            "- " + a.name + " (" + (a.image ? "image, " : "") + size_text(a.size) + "): " + a.path;
    }
    return out;
}

// Both paths are resolved through links first, so a link inside the folder that leads out of it is
// refused; weakly_canonical also takes paths whose last parts do not exist. They are then compared
// part by part, not as text: with the root /w/attachments, /w/attachments/x/a.png passes and
// /w/attachments-old/a.png does not. The folder itself passes too.
bool is_attachment_path(const fs::path& path, const fs::path& workspace) {
    if (!path.is_absolute()) return false;
    // Looked for in the path as given, because resolving it would fold ".." away.
    for (const auto& part : path)
        if (part == "..") return false;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(workspace / "attachments", ec);
    if (ec || !root.is_absolute()) return false;
    auto p = real.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator
        while (p != real.end() && p->empty()) ++p;
        // Running out of parts here means the path is shorter than the root, as with a parent
        // folder of it.
        if (p == real.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

}  // namespace vantrel::store

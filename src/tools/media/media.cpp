/*
 * Supplies what the media tools have in common: the current hosted service, the choice of provider
 * and key, output files, the speech child process, script detection and previews as data URLs. The
 * hosted service sits in one process-wide slot behind a mutex, and callers work on their own
 * shared pointer to it. Saving takes two steps in a fixed order: media_output_path reserves a name
 * by creating an empty file, then write_new_media_file fills it. A preview is likewise opened and
 * checked first, then encoded from that same open descriptor.
 */
#include "tools/media/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/account.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "platform/fd.hpp"
#include "platform/regular_file.hpp"
#include "store/attachments.hpp"
#include "tools/tool_body.hpp"
#include "tools/web/web_fetch.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::media {
namespace {

// Fills the slot while no real service is installed, so hosted_media() never returns null and its
// callers need no null test.
class NotConnected : public HostedMedia {
  public:
    bool ready(const core::AppConfig&) override { return false; }
    std::expected<ToolResult, std::string> call_tool(const std::string&, const nlohmann::json&,
                                                     const rt::CancelToken&) override {
        return std::unexpected(std::string(kHostedNotConnected));
    }
};

// The mutex and the slot are function-local statics, built on first use, so a call made during
// another file's static initialisation still finds them ready. The slot may be touched only with
// this mutex held.
std::mutex& hosted_mu() {
    static std::mutex m;
    return m;
}
std::shared_ptr<HostedMedia>& hosted_slot() {
    static std::shared_ptr<HostedMedia> h = std::make_shared<NotConnected>();
    return h;
}

// Uses localtime_r with its own buffer because localtime shares one between threads. The stamp is
// 15 characters long, well within buf.
std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

void set_hosted_media(std::shared_ptr<HostedMedia> hosted) {
    std::lock_guard lock(hosted_mu());
    hosted_slot() = hosted ? std::move(hosted) : std::make_shared<NotConnected>();
}

// Returns a copy of the pointer, so the lock covers only the copying: a slow call_tool runs
// outside it, and the object lives until its last user lets go.
std::shared_ptr<HostedMedia> hosted_media() {
    std::lock_guard lock(hosted_mu());
    return hosted_slot();
}

// The account is asked last, and only when the connector is switched on and reports itself ready.
// A null core or a missing account_api counts as nobody signed in.
bool quorvane_media_ready(const core::Core* core, const core::AppConfig& settings) {
    if (!settings.connector_enabled || !hosted_media()->ready(settings)) return false;
    return core && core->account_api && core::current_user(*core->account_api).has_value();
}

fs::path media_dir(const fs::path& workspace, const std::optional<fs::path>& workdir) {
    if (workdir) return *workdir / "quorvane-media";
    return workspace / "media";
}

std::expected<fs::path, std::string> media_output_path(const fs::path& folder,
                                                       std::string_view prefix,
                                                       std::string_view ext) {
    // A folder that already exists is not an error for create_directories.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("Cannot create " + folder.string() + ": " + ec.message());
    // Taken once, so that retries differ only in the random digits.
    const std::string stamp = local_stamp();
    // Created exclusively: two names of one second may draw the same digits.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Two random bytes give four hex digits, that is 65536 possible names for one prefix,
        // extension and second.
        const std::string hex = util::hex_encode(util::random_bytes(2));
        const fs::path path =
            folder / (std::string(prefix) + "-" + stamp + "-" + hex + "." + std::string(ext));
        // O_EXCL makes the existence test and the creation a single step, so two callers cannot
        // both get the same name; an existing link counts as taken too. The empty file then holds
        // the name until it is filled.
        const platform::Fd created(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (created) return path;
        // Only a taken name is worth another draw. An error such as a missing permission would
        // come back for the next name as well.
        if (errno != EEXIST)
            return std::unexpected("Cannot create " + path.string() + ": " + std::strerror(errno));
    }
    return std::unexpected("Cannot create " + folder.string() + ": no free file name");
}

// Returns nothing on success and the error text on failure. Without O_CREAT the file must already
// exist, and O_NOFOLLOW refuses a link that has taken its place.
std::optional<std::string> write_new_media_file(const fs::path& path, std::string_view bytes) {
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may accept fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the remaining 6. A call interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
    // Closing is checked too, because some file systems report a failed write only at that point.
    if (fd.close()) return std::strerror(errno);
    return std::nullopt;
}

// A key stored for media wins. The general OpenAI key is used only while the base URL is the
// default, ignoring trailing slashes; with another URL it may belong to a different server and is
// not handed out.
std::optional<std::string> openai_media_key(std::string_view openai_base_url) {
    if (auto k = core::get_secret("media-openai-key")) return k;
    std::string_view base = openai_base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base == core::kDefaultOpenAiBaseUrl) return core::get_secret("openai-api-key");
    return std::nullopt;
}

// The limit of 240 seconds serves both the generation request, which is answered only when the
// image is done, and the image downloads.
net::HttpClient media_http_client() {
    net::HttpClientOptions opts;
    opts.user_agent = web::kWebUserAgent;
    opts.timeout = std::chrono::seconds(240);
    opts.follow_redirects = true;
    return net::HttpClient(opts);
}

// A named provider is used or nothing is: "openai" without a key gives none even if the hosted
// service is ready. Any other setting picks automatically, the hosted service before the key.
std::optional<std::string> image_provider(std::string_view setting, bool ready, bool key) {
    if (setting == "openai") return key ? std::optional<std::string>("openai") : std::nullopt;
    if (setting == "quorvane") return ready ? std::optional<std::string>("quorvane") : std::nullopt;
    if (ready) return "quorvane";
    if (key) return "openai";
    return std::nullopt;
}

// Unlike image_provider this has an answer in every case: "openai" without a key falls back to
// "system".
std::string speech_provider(std::string_view setting, bool key) {
    return setting == "openai" && key ? "openai" : "system";
}

std::expected<std::string, std::string> run_speech_process(platform::ProcessSpec spec,
                                                           std::string_view label,
                                                           const rt::CancelToken& cancel) {
    // With a null input, a child that tries to read gets end of file instead of waiting. Both
    // outputs are piped because one carries the result and the other the failure message.
    spec.stdin_io = platform::Io::null;
    spec.stdout_io = platform::Io::pipe;
    spec.stderr_io = platform::Io::pipe;
    const std::string l(label);
    auto proc = platform::Process::spawn(spec);
    if (!proc) return std::unexpected("Could not start " + l + ": " + proc.error().message);
    auto got = proc->collect(rt::after(std::chrono::seconds(120)), &cancel);
    if (!got) {
        // Needed for every kind of collection failure: after a timeout or a stop the child may
        // still be running, possibly with children of its own.
        proc->kill_tree();
        if (got.error().code == "CANCELLED") return std::unexpected(std::string("Cancelled"));
        if (got.error().code == "TIMEOUT") return std::unexpected(l + " took too long");
        return std::unexpected("Could not start " + l + ": " + got.error().message);
    }
    if (!got->status.success()) {
        const std::string err(util::trim(util::utf8_lossy(got->err)));
        return std::unexpected(l + " failed: " + std::string(util::utf8_cut_chars(err, 400)));
    }
    return std::string(util::trim(util::utf8_lossy(got->out)));
}

// Counts the code points that fall in each script's range and returns the code with the highest
// count. Characters outside the ranges, such as Latin letters, are not counted, so a single Thai
// letter in an English text gives "th".
std::string detect_language(std::string_view text) {
    struct Group {
        const char* code;
        char32_t lo, hi;
    };
    // The order decides ties, as the later entry wins: three kana and three Han characters give
    // "zh". The ranges do not overlap, so the first match can end the search.
    static constexpr Group kGroups[] = {{"ko", 0xAC00, 0xD7A3}, {"ja", 0x3040, 0x30FF},
                                        {"hi", 0x0900, 0x097F}, {"th", 0x0E00, 0x0E7F},
                                        {"zh", 0x4E00, 0x9FFF}, {"bn", 0x0980, 0x09FF}};
    std::size_t counts[6] = {};
    const std::string valid = util::utf8_lossy(text);
    for (std::size_t i = 0; i < valid.size();) {
        const char32_t cp = util::utf8_next(valid, i);
        for (std::size_t g = 0; g < 6; ++g) {
            if (cp >= kGroups[g].lo && cp <= kGroups[g].hi) {
                ++counts[g];
                break;
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t g = 1; g < 6; ++g)
        if (counts[g] >= counts[best]) best = g;  // a tie goes to the later group
    // With nothing counted, the comparison 0 >= 0 moves best on to the last group, so the zero has
    // to be caught here or such text would be reported as "bn".
    return counts[best] == 0 ? std::string() : kGroups[best].code;
}

// Goes by the name alone and never opens the file. "photo.PNG" gives image/png, while ".png" has
// no stem and "photo." has an empty extension, so both give none.
std::optional<std::string> media_mime_type(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string ext = util::ascii_lower(name.substr(dot + 1));
    static const std::pair<const char*, const char*> kTypes[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"webp", "image/webp"}, {"gif", "image/gif"},   {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},  {"aiff", "audio/aiff"}, {"ogg", "audio/ogg"}};
    for (const auto& [e, t] : kTypes)
        if (ext == e) return std::string(t);
    return std::nullopt;
}

namespace {

// Compares component by component, so "/w/media2/a.png" is not under "/w/media" although the text
// begins alike. The folder itself does not count as being under itself.
bool under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

// A multiple of 3, so that each full piece encodes without padding.
constexpr std::size_t kPreviewPiece = 3 * 64 * 1024;

std::string cannot_read(const fs::path& path, std::errc why) {
    return "Cannot read " + path.string() + ": " + std::make_error_code(why).message();
}

// The file opened once, without blocking, and judged by what was opened: a name that is a
// named pipe at that moment (one renamed over the file) would block a plain open until a
// writer came, and with it every preview behind it. What is not a regular file is refused
// as reading its size refuses it: "Is a directory" for a folder, "Operation not supported"
// for the rest; a name that cannot be looked at gives its metadata's error, one that cannot
// be opened the bare error text.
std::expected<platform::Opened, std::string> open_preview(const fs::path& path) {
    platform::Opened o = platform::open_regular(path);
    if (o.fd) return o;
    if (o.not_regular)
        return std::unexpected(cannot_read(
            path, S_ISDIR(o.st.st_mode) ? std::errc::is_a_directory : std::errc::not_supported));
    if (!o.looked) return std::unexpected(cannot_read(path, std::errc(o.error)));
    return std::unexpected(std::string(std::strerror(o.error)));
}

}  // namespace

// The checks run from the name alone, through the resolved location, to the opened file, so a path
// refused by its name is never looked up on disk.
std::expected<MediaPreview, std::string> open_media_preview(const fs::path& path,
                                                            const fs::path& workspace) {
    const std::string refused = "Only files saved by Vantrel tools can be previewed";
    if (!path.is_absolute() || !media_mime_type(path)) return std::unexpected(refused);
    for (const auto& part : path)
        if (part == "..") return std::unexpected(refused);
    // The folder test is made on the path with its links resolved, so a link inside an
    // allowed folder cannot hand out a file from elsewhere.
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist, so a missing file inside an
    // allowed folder gets as far as open_preview and its more exact error.
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return std::unexpected(refused);
    // The root has to be resolved like the file: if the workspace is reached through a link, a
    // resolved file path would never match the unresolved root.
    fs::path media_root = fs::weakly_canonical(workspace / "media", ec);
    if (ec) media_root = workspace / "media";
    // A run's working folder is not known here, so its media folder is recognised by the name of
    // the file's direct parent. Under the workspace's media folder any depth is accepted.
    const bool allowed = real.parent_path().filename() == "quorvane-media" ||
                         under(real, media_root) || store::is_attachment_path(real, workspace);
    // The type is tested again on the resolved name, which refuses a link called "a.png" that
    // leads to "notes.txt".
    if (!allowed || !media_mime_type(real)) return std::unexpected(refused);
    auto opened = open_preview(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (static_cast<std::uintmax_t>(opened->st.st_size) > kMaxPreviewBytes)
        return std::unexpected(std::string("File is too large to preview"));
    return MediaPreview{std::move(*opened),
                        media_mime_type(path).value_or("application/octet-stream")};
}

// Reads from the descriptor's current position to the end, so a preview can be encoded only once;
// a second call would find nothing left to read.
std::expected<std::string, std::string> encode_media_preview(const MediaPreview& preview,
                                                             const DataUrlFrame& frame) {
    const platform::Fd& fd = preview.file.fd;
    const auto size = static_cast<std::uintmax_t>(preview.file.st.st_size);
    const std::string head = "data:" + preview.media_type + ";base64,";
    std::string out;
    // Base64 turns each started group of 3 bytes into 4 characters: 10 bytes give (10 + 2) / 3 * 4
    // = 16. The spare room is reserved but not filled.
    out.reserve(frame.before.size() + head.size() + (size + 2) / 3 * 4 + frame.after.size() +
                frame.spare);
    out.append(frame.before).append(head);
    // Whole pieces of a multiple of 3 bytes encode on their own; the file may have changed
    // since its size was read, so the limit is held against what is read.
    std::vector<std::uint8_t> piece(kPreviewPiece);
    std::uintmax_t total = 0;
    for (bool end = false; !end;) {
        std::size_t have = 0;
        // A read may return less than asked, so the piece is filled completely before it is
        // encoded. Only the last one may be short, which keeps padding at the very end: 200000
        // bytes become a piece of 196608 and one of 3392.
        while (have < piece.size()) {
            const ssize_t n = ::read(fd.get(), piece.data() + have, piece.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
            if (n == 0) {
                end = true;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        total += have;
        // Tested before the piece is encoded, so the output never holds more than the permitted
        // amount of data.
        if (total > kMaxPreviewBytes)
            return std::unexpected(std::string("File is too large to preview"));
        util::base64_append(out, {piece.data(), have});
    }
    out.append(frame.after);
    return out;
}

std::expected<std::string, std::string> media_data_url(const fs::path& path,
                                                       const fs::path& workspace,
                                                       const DataUrlFrame& frame) {
    auto preview = open_media_preview(path, workspace);
    if (!preview) return std::unexpected(std::move(preview.error()));
    return encode_media_preview(*preview, frame);
}

// Each call builds its own MediaCall. Its settings member is a reference into the call context, so
// a MediaCall must not outlive the call that made it.
void register_media_tools() {
    register_tool_body("image_generate", [](const nlohmann::json& args, const CallContext& ctx) {
        return image_generate(args, MediaCall{ctx.settings, ctx.workspace, ctx.run.workdir,
                                              ctx.run.cancel, ctx.core});
    });
    register_tool_body("text_to_speech", [](const nlohmann::json& args, const CallContext& ctx) {
        return text_to_speech(args, MediaCall{ctx.settings, ctx.workspace, ctx.run.workdir,
                                              ctx.run.cancel, ctx.core});
    });
}

}  // namespace vantrel::tools::media

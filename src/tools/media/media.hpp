// The media tools (image generation, text to speech) and what they share: where files go,
// which OpenAI key serves them, which provider runs, the speech child process, and the
// check-and-encode step that hands a saved file to the window.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/settings.hpp"
#include "model/tool_port.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"
#include "platform/regular_file.hpp"
#include "rt/cancel.hpp"

namespace vantrel::tools::media {

namespace fs = std::filesystem;

// The maker's hosted generation tools, reached through the service connector. The
// connector installs its own; until then it is not ready and every call fails.
class HostedMedia {
  public:
    virtual ~HostedMedia() = default;
    virtual bool ready(const core::AppConfig& settings) = 0;
    // The tool's result text and whether it is flagged as an error, or the connector's
    // failure message. The run's Stop (`cancel`) ends the call's waits at once.
    struct ToolResult {
        std::string text;
        bool is_error = false;
    };
    virtual std::expected<ToolResult, std::string> call_tool(const std::string& name,
                                                             const nlohmann::json& args,
                                                             const rt::CancelToken& cancel) = 0;
};
inline constexpr const char* kHostedNotConnected = "Quorvane services are not connected";
void set_hosted_media(std::shared_ptr<HostedMedia> hosted);
std::shared_ptr<HostedMedia> hosted_media();
// The hosted generation service can be used: the connector switched on and linked, and a
// user signed in to the cloud account (no Core: nobody is).
bool quorvane_media_ready(const core::Core* core, const core::AppConfig& settings);

// "quorvane-media" in the run's working folder, else "media" in the workspace folder.
fs::path media_dir(const fs::path& workspace, const std::optional<fs::path>& workdir);
// Creates the folder and a new empty file "{prefix}-{%Y%m%d-%H%M%S}-{4 hex}.{ext}" in it
// (never an existing one); the path, or "Cannot create {folder}: {error}".
std::expected<fs::path, std::string> media_output_path(const fs::path& folder,
                                                       std::string_view prefix,
                                                       std::string_view ext);
// Fills a file media_output_path made: written as it is, never truncated and never through
// a link. The operating system's error text on failure.
std::optional<std::string> write_new_media_file(const fs::path& path, std::string_view bytes);
std::optional<std::string> openai_media_key(std::string_view openai_base_url);
net::HttpClient media_http_client();
std::optional<std::string> image_provider(std::string_view setting, bool ready, bool key);
std::string speech_provider(std::string_view setting, bool key);
// The child's trimmed standard output, or "{label} took too long", "Could not start
// {label}: {error}", "{label} failed: {first 400 characters of standard error}",
// "Cancelled".
std::expected<std::string, std::string> run_speech_process(platform::ProcessSpec spec,
                                                           std::string_view label,
                                                           const rt::CancelToken& cancel);

struct MediaCall {
    const core::AppConfig& settings;
    fs::path workspace;
    std::optional<fs::path> workdir;
    rt::CancelToken cancel;
    std::shared_ptr<core::Core> core;  // the signed-in account; null where there is none
};
model::ToolOutput image_generate(const nlohmann::json& args, const MediaCall& call);
model::ToolOutput text_to_speech(const nlohmann::json& args, const MediaCall& call);

// The two-letter code of the script most of the text is written in ("ko", "ja", "hi", "th",
// "zh", "bn"), or empty.
std::string detect_language(std::string_view text);

// Media type of a file's extension (nine known), or none.
std::optional<std::string> media_mime_type(const fs::path& path);
// What surrounds the data URL in the text that carries it (the quotes of a JSON string), and
// the room to keep free at its end for what is put around that text later: the text is made
// in one allocation of its final size.
struct DataUrlFrame {
    std::string_view before;
    std::string_view after;
    std::size_t spare = 0;
};
// "data:<type>;base64,..." of a file the media tools or the attachments saved, inside
// `frame`, or one of "Only files saved by Vantrel tools can be previewed", "Cannot read
// {path}: {error}", "File is too large to preview", or the read error's text. The file is
// read in pieces and encoded as it comes: nothing but the answer holds the whole of it.
std::expected<std::string, std::string> media_data_url(const fs::path& path,
                                                       const fs::path& workspace,
                                                       const DataUrlFrame& frame = {});
inline constexpr std::uintmax_t kMaxPreviewBytes = 26'214'400;

// A file media_data_url may preview, opened after its checks (the folder, the type, the size),
// and its media type; or the refusal that media_data_url answers.
struct MediaPreview {
    platform::Opened file;
    std::string media_type;
};
std::expected<MediaPreview, std::string> open_media_preview(const fs::path& path,
                                                            const fs::path& workspace);
// The data URL of an opened preview, inside `frame`; or the read error's text, or "File is too
// large to preview" when it grew past the limit since it was opened.
std::expected<std::string, std::string> encode_media_preview(const MediaPreview& preview,
                                                             const DataUrlFrame& frame = {});

// The espeak-ng program, when installed.
std::optional<fs::path> find_espeak();

void register_media_tools();

}  // namespace vantrel::tools::media

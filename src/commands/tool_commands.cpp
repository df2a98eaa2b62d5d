#include "commands/tool_commands.hpp"

#include <nlohmann/json.hpp>

#include "browser/devtools_launch.hpp"
#include "commands/dispatch.hpp"
#include "computer/backend.hpp"
#include "core/core.hpp"
#include "core/secrets.hpp"
#include "net/http_server.hpp"
#include "tools/media/media.hpp"
#include "tools/search/search.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr const char* kSpeechSample = "Hello. This is Vantrel speaking.";

AppError test_failed(const std::string& message) {
    return AppError::make("TOOL_TEST_FAILED", message, 400);
}

Answer tool_answer(const ojson& v) {
    return answer_text_json(v.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

Answer tool_test(Call& call) {
    const core::AppConfig settings = VTRY(core::load_settings(*call.core));
    const std::string& kind = call.args.text("kind");
    const rt::CancelToken token;
    ojson out;
    if (kind == "search") {
        auto text = tools::search::web_search("Vantrel desktop", 3, settings.tools, token);
        if (!text) return fail(test_failed(text.error()));
        out["message"] = *text;
        out["media"] = nullptr;
        return tool_answer(out);
    }
    if (kind == "speech") {
        std::string sample = kSpeechSample;
        if (auto t = call.args.opt_text("text"); t && !util::trim(*t).empty()) sample = *t;
        sample = std::string(util::utf8_cut_chars(sample, 300));
        const tools::media::MediaCall media{settings, call.core->workspace, std::nullopt, token,
                                            call.core};
        auto said = tools::media::text_to_speech(nlohmann::json{{"text", sample}}, media);
        if (said.is_error) return fail(test_failed(said.text));
        std::optional<std::string> first_line;
        ojson data_url = nullptr;
        std::size_t i = 0;
        const std::string& text = said.text;
        while (i <= text.size()) {
            std::size_t nl = text.find('\n', i);
            std::string line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!first_line) first_line = line;
            if (line.starts_with("MEDIA: ")) {
                auto url = tools::media::media_data_url(line.substr(7), call.core->workspace);
                if (!url) return fail(test_failed(url.error()));
                data_url = *url;
                break;
            }
            if (nl == std::string::npos) break;
            i = nl + 1;
        }
        out["message"] = first_line.value_or("");
        out["media"] = data_url;
        return tool_answer(out);
    }
    if (kind == "browser") {
        auto exe = browser::find_browser_exe(settings.tools.browser_path);
        if (!exe) return fail(test_failed("No Chrome, Edge, Chromium or Brave was found"));
        auto checked = browser::browser_check(call.core->data_dir, settings.tools, *exe);
        if (!checked) return fail(test_failed(checked.error()));
        out["message"] = *checked;
        out["media"] = nullptr;
        return tool_answer(out);
    }
    return fail(AppError::make("VALIDATION_ERROR", "Unknown tool test " + kind, 400));
}

Answer tools_status(Call& call) {
    const core::AppConfig settings = VTRY(core::load_settings(*call.core));
    namespace media = tools::media;
    const bool key = media::openai_media_key(settings.openai.base_url).has_value();
    const bool ready = media::quorvane_media_ready(call.core.get(), settings);
    ojson out;
    if (auto exe = browser::find_browser_exe(settings.tools.browser_path))
        out["browserPath"] = exe->string();
    else
        out["browserPath"] = nullptr;
    if (media::find_espeak())
        out["speechEngine"] = "espeak-ng";
    else
        out["speechEngine"] = nullptr;
    out["quorvaneReady"] = ready;
    out["openaiKey"] = key;
    out["searchProvider"] =
        tools::search::search_provider(settings.tools, core::has_secret("search-brave-key"),
                                       core::has_secret("search-tavily-key"));
    if (auto p = media::image_provider(settings.tools.image_provider, ready, key))
        out["imageProvider"] = *p;
    else
        out["imageProvider"] = nullptr;
    out["speechProvider"] = media::speech_provider(settings.tools.speech_provider, key);
    const computer::AccessStatus access = computer::backend()->access_status();
    ojson computer;
    computer["supported"] = access.supported;
    computer["screenRecording"] = access.screen_recording;
    computer["accessibility"] = access.accessibility;
    computer["inputMonitoring"] = access.input_monitoring;
    out["computer"] = computer;
    return tool_answer(out);
}

// What the answers of the media lane (and any others) may hold for clients that have not
// taken them when the lane makes its next one: a few answers of the largest preview (each
// some 33 MiB). Answers made faster than slow clients take them would otherwise all be held
// at once, 24 of them 800 MB.
constexpr std::size_t kAnswersWaitingLimit = 96u << 20;
// A client that takes its answer a little at a time, never idle long enough for the server to
// end it, holds the lane no longer than this: the next preview is made all the same.
constexpr auto kAnswersWaitingPatience = std::chrono::seconds(30);
// A preview of at most this size is made at once, beside any other: its answer is no larger
// than those of many commands, and what it holds is bounded by its client, whose connection
// sends its next request only once this answer is out. Only the large ones queue in the
// media lane, so a slow reader of large previews holds up no small one.
constexpr std::uintmax_t kSmallPreviewBytes = 1u << 20;

// The answer, the JSON string of the data URL, is made once at its final size and travels on
// as it is (the media type and base64 need no escaping): a 25 MiB file costs its answer and
// a small piece, not copies of both.
Answer preview_answer(const tools::media::MediaPreview& preview) {
    auto url = tools::media::encode_media_preview(preview, {"\"", "\"", kAnswerEnvelopeRoom});
    if (!url) return fail(AppError::make("MEDIA_UNAVAILABLE", url.error(), 404));
    return answer_text_json(std::move(*url));
}

// The file is checked and opened at once. A large one is then handed to the media lane, which
// makes one at a time, each once the earlier ones have mostly gone out to their clients (a
// wait that holds no other command's worker); quitting ends the wait.
Answer media_read(Call& call) {
    const std::string path(util::trim(call.args.text("path")));
    auto preview = tools::media::open_media_preview(path, call.core->workspace);
    if (!preview) return fail(AppError::make("MEDIA_UNAVAILABLE", preview.error(), 404));
    if (static_cast<std::uintmax_t>(preview->file.st.st_size) <= kSmallPreviewBytes)
        return preview_answer(*preview);
    auto large = std::make_shared<tools::media::MediaPreview>(std::move(*preview));
    call.handover = Call::Handover{"media", [large](Call& c) -> Answer {
                                       (void)net::wait_answers_waiting_below(
                                           kAnswersWaitingLimit, rt::after(kAnswersWaitingPatience),
                                           c.core->quit);
                                       return preview_answer(*large);
                                   }};
    return answer_null();
}

}  // namespace

void bind_tool_commands() {
    register_command("tool_test", tool_test);
    register_command("tools_status", tools_status);
    register_command("media_read", media_read);
}

}  // namespace vantrel::commands

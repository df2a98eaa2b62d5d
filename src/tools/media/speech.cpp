// text_to_speech: espeak-ng into a WAV file by default, OpenAI's speech API into an MP3
// file when the user chose it and a key exists.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "tools/args.hpp"
#include "tools/media/media.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vantrel::tools::media {
namespace {

using model::tool_error;
using model::tool_ok;
using json = nlohmann::json;

constexpr const char* kLabel = "espeak-ng";

struct Voice {
    std::string name;
    std::string file;
};

// Rows of "espeak-ng --voices[=code]": Pty, Language, Age/Gender, VoiceName, File, ...
std::expected<std::vector<Voice>, std::string> list_voices(const fs::path& espeak,
                                                           const std::string& lang,
                                                           const rt::CancelToken& cancel) {
    platform::ProcessSpec spec;
    spec.argv = {espeak.string(), lang.empty() ? "--voices" : "--voices=" + lang};
    auto out = run_speech_process(spec, kLabel, cancel);
    if (!out) return std::unexpected(out.error());
    std::vector<Voice> voices;
    std::istringstream lines(*out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream cols(line);
        std::string pty, language, age, name, file;
        if (!(cols >> pty >> language >> age >> name >> file)) continue;
        if (file.starts_with("mb/")) continue;  // mbrola voices need data that is not installed
        voices.push_back({name, file});
    }
    return voices;
}

bool contains_ci(std::string_view hay, std::string_view needle) {
    return util::to_lower(hay).find(util::to_lower(needle)) != std::string::npos;
}

model::ToolOutput system_engine(const std::string& text, const std::optional<std::string>& voice,
                                const fs::path& folder, const rt::CancelToken& cancel) {
    auto txt = media_output_path(folder, "speech-text", "txt");
    if (!txt) return tool_error(txt.error());
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } remove_txt{*txt};
    if (auto e = write_new_media_file(*txt, text)) return tool_error(*e);
    const std::string hint = voice ? std::string(util::trim(*voice)) : std::string();
    const auto espeak = find_espeak();
    if (!espeak) return tool_error(std::string("Could not start ") + kLabel + ": not installed");
    // The voice: the first whose name holds the hint, else the first of the text's language.
    std::optional<Voice> chosen;
    if (!hint.empty()) {
        auto all = list_voices(*espeak, "", cancel);
        if (!all) return tool_error(all.error());
        for (const auto& v : *all)
            if (contains_ci(v.name, hint)) {
                chosen = v;
                break;
            }
    } else if (auto lang = detect_language(text); !lang.empty()) {
        auto list = list_voices(*espeak, lang, cancel);
        if (!list) return tool_error(list.error());
        if (!list->empty()) chosen = list->front();
    }
    // The WAV file is made only now that an engine will write it, and taken away again when
    // the engine failed before writing anything: no empty speech file is left behind.
    auto wav = media_output_path(folder, "speech", "wav");
    if (!wav) return tool_error(wav.error());
    platform::ProcessSpec spec;
    spec.argv = {espeak->string(), "-b", "1"};
    if (chosen) {
        spec.argv.push_back("-v");
        spec.argv.push_back(chosen->file);
    }
    spec.argv.insert(spec.argv.end(), {"-w", wav->string(), "-f", txt->string()});
    auto out = run_speech_process(spec, kLabel, cancel);
    if (!out) {
        std::error_code ec;
        if (fs::file_size(*wav, ec) == 0 && !ec) fs::remove(*wav, ec);
        return tool_error(out.error());
    }
    const std::string engine = chosen ? std::string(kLabel) + " (" + chosen->name + ")" : kLabel;
    return tool_ok("Saved speech (" + engine + ") to " + wav->string() +
                   "\nMEDIA: " + wav->string());
}

model::ToolOutput openai_engine(const std::string& text, const json& args,
                                const core::ToolsConfig& tools, const std::string& key,
                                const fs::path& folder, const rt::CancelToken& cancel) {
    const net::HttpClient client = media_http_client();
    json body = {{"model", tools.speech_model},
                 {"voice", opt_str_arg(args, "voice").value_or(tools.speech_voice)},
                 {"input", text},
                 {"response_format", "mp3"}};
    if (auto instr = opt_str_arg(args, "instructions"); instr && !util::trim(*instr).empty())
        body["instructions"] = *instr;
    net::HttpClientRequest req;
    req.url = core::service_endpoints().openai + "/v1/audio/speech";
    req.header("Authorization", "Bearer " + key);
    req.json(body.dump());
    req.cancel = cancel;
    auto resp = client.send(std::move(req));
    if (!resp) {
        if (resp.error().code == "CANCELLED") return tool_error("Cancelled");
        return tool_error("OpenAI speech: " + resp.error().message);
    }
    if (resp->status() < 200 || resp->status() > 299) {
        std::string message;
        if (auto doc = util::parse_json(util::utf8_lossy(resp->body))) {
            const json::json_pointer ptr("/error/message");
            if (doc->contains(ptr) && (*doc)[ptr].is_string())
                message = (*doc)[ptr].get<std::string>();
        }
        return tool_error("OpenAI speech answered HTTP " + std::to_string(resp->status()) + " " +
                          message);
    }
    auto mp3 = media_output_path(folder, "speech", "mp3");
    if (!mp3) return tool_error(mp3.error());
    if (auto e = write_new_media_file(*mp3, resp->body)) return tool_error(*e);
    return tool_ok("Saved speech (OpenAI " + tools.speech_model + ") to " + mp3->string() +
                   "\nMEDIA: " + mp3->string());
}

}  // namespace

std::optional<fs::path> find_espeak() {
    if (::access("/usr/bin/espeak-ng", X_OK) == 0) return fs::path("/usr/bin/espeak-ng");
    return platform::find_program("espeak-ng");
}

model::ToolOutput text_to_speech(const json& args, const MediaCall& call) {
    const std::string text(util::trim(str_arg(args, "text")));
    if (text.empty()) return tool_error("text is required");
    if (util::utf8_count(text) > 4000)
        return tool_error("Keep text under 4000 characters; split longer text into parts");
    const auto voice = opt_str_arg(args, "voice");
    const fs::path folder = media_dir(call.workspace, call.workdir);
    const auto key = openai_media_key(call.settings.openai.base_url);
    if (speech_provider(call.settings.tools.speech_provider, key.has_value()) == "openai")
        return openai_engine(text, args, call.settings.tools, *key, folder, call.cancel);
    return system_engine(text, voice, folder, call.cancel);
}

}  // namespace vantrel::tools::media

// Speech with the real espeak-ng, OpenAI speech and images against a loopback stand-in,
// media files, and the tools page's commands on an in-process Core.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core/core.hpp"
#include "core/database.hpp"
#include "core/endpoints.hpp"
#include "core/secrets.hpp"
#include "core/settings.hpp"
#include "peers/web_stubs.hpp"
#include "platform/fd.hpp"
#include "tools/media/media.hpp"
#include "tools/runner/tool_runner_client.hpp"
#include "tools/shell/proc_check.hpp"
#include "tools/tool_body.hpp"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using peers::StubModelServer;

// Opening a missing folder sets `ec` instead of throwing and gives an empty list, so a caller can
// ask about a folder the tool may not have made. The order is whatever the file system gives, so
// callers rely on the count or check each file.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

// Takes what follows the last "MEDIA: " marker, which is 7 characters long: "Saved\nMEDIA:
// /w/a.wav" gives "/w/a.wav". Text without the marker, such as an error message, gives an empty
// path.
std::string media_path(const std::string& text) {
    const auto at = text.rfind("MEDIA: ");
    return at == std::string::npos ? std::string() : text.substr(at + 7);
}

// A file that can't be opened reads as an empty string, so a wrong path shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Speech, EspeakVoicesAndLimits) {
    ToolRunner w;
    // No voice is passed: the Korean voice named in the answer has to come from the text itself.
    auto a = w.tool("text_to_speech", {{"text", "  안녕하세요 여러분  "}});
    ASSERT_EQ(a["isError"], false) << a;
    const std::string text = a["text"];
    const std::string wav = media_path(text);
    // `wav` is cut from the end of this same text, so the comparison proves that both mentions
    // name one path. The checks below then tie that path to the folder and to real WAV content.
    EXPECT_EQ(text, "Saved speech (espeak-ng (Korean)) to " + wav + "\nMEDIA: " + wav);
    EXPECT_EQ(fs::path(wav).parent_path(), w.workdir() / "quorvane-media");
    EXPECT_TRUE(read_file(wav).starts_with("RIFF"));
    // Only the WAV file is left: the text file is gone.
    EXPECT_EQ(files_in(w.workdir() / "quorvane-media").size(), 1u);

    // A voice made only of spaces counts as none, so no voice name appears in brackets. In the
    // next call " afrikaans " is matched despite its padding and lower case, and the answer shows
    // the voice's own name.
    auto latin = w.tool("text_to_speech", {{"text", "Plain words."}, {"voice", "   "}});
    EXPECT_TRUE(latin["text"].get<std::string>().starts_with("Saved speech (espeak-ng) to "));
    auto hinted = w.tool("text_to_speech", {{"text", "Hallo"}, {"voice", " afrikaans "}});
    EXPECT_TRUE(
        hinted["text"].get<std::string>().starts_with("Saved speech (espeak-ng (Afrikaans)) to "))
        << hinted;

    // 4001 is one character over the limit. Comparing the whole object also proves that a refusal
    // carries nothing besides the flag and the text.
    EXPECT_EQ(w.tool("text_to_speech", {{"text", std::string(4001, 'a')}}),
              json({{"isError", true},
                    {"text", "Keep text under 4000 characters; split longer text into parts"}}));
    EXPECT_EQ(w.tool("text_to_speech", {{"text", " "}})["text"], "text is required");
}

// A speech the engine never wrote leaves no empty WAV file behind: stopped before a word is
// spoken, the call says so and the media folder holds no empty speech file (one the engine
// had begun would stay) and no text file.
TEST(Speech, StoppedEngineLeavesNoEmptyFile) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // The later tests name their folders the same way.
    const fs::path work = fs::temp_directory_path() / ("speech-stop-" + std::to_string(::getpid()));
    fs::create_directories(work);
    core::ToolContext run;
    run.workdir = work;
    // Cancelling before the call makes the outcome independent of timing: the token is already set
    // when the tool first looks at it.
    run.cancel.cancel();
    core::AppConfig settings;
    tools::bind_builtin_tools();
    // Run in this process, not through ToolRunner, because the test has to hold the cancel token
    // itself.
    const auto out = tools::run_tool_body("text_to_speech", {{"text", "Plain words."}},
                                          tools::CallContext{run, settings, {}, nullptr});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text, "Cancelled");
    // The folder may be missing or empty, and then the loop checks nothing. A leftover text file
    // would fail on its extension, and a WAV file passes only if it has content.
    for (const auto& f : files_in(work / "quorvane-media")) {
        EXPECT_TRUE(f.filename().string().starts_with("speech-")) << f;
        EXPECT_EQ(f.extension(), ".wav") << f;
        EXPECT_GT(fs::file_size(f), 0u) << f;
    }
    fs::remove_all(work);
}

// The script with the most characters decides, and these samples pin the ties. Text in none of the
// known scripts gives an empty string, not a default language.
TEST(Speech, LanguageOfTheText) {
    using tools::media::detect_language;
    EXPECT_EQ(detect_language("한국어"), "ko");
    EXPECT_EQ(detect_language("한국어กขค"), "th");  // a tie goes to the later group
    // Six kana against two kanji: ja wins on the count.
    EXPECT_EQ(detect_language("ひらがなです日本"), "ja");
    // Two kanji against two kana is a tie, which goes to zh as the later group. The same rule
    // settles the line with three Hangul syllables and three Thai letters.
    EXPECT_EQ(detect_language("東京かな"), "zh");
    EXPECT_EQ(detect_language("latin only"), "");
}

// The test framework builds a new fixture object for each test, so the stub's replies and recorded
// requests start empty and `requests().at(0)` is the first request of that test.
class OpenAiMedia : public ::testing::Test {
  protected:
    StubModelServer api;
    // Builds the setup that ToolRunner starts from: the OpenAI endpoint points at the stub, the
    // caller's object becomes the "tools" part of the settings, and the media key is stored as a
    // secret.
    json fixture(json tools_config) {
        return {{"endpoints", {{"openai", api.base_url()}}},
                {"config", {{"tools", std::move(tools_config)}}},
                {"secrets", {{"media-openai-key", "sk-media"}}}};
    }
};

TEST_F(OpenAiMedia, Speech) {
    peers::StubReply mp3;
    mp3.content_type = "audio/mpeg";
    // A hex escape takes every hex digit that follows it. It ends here because "m" is not one;
    // bytes that begin with a to f would need the literal split in two.
    mp3.chunks = {"ID3\x03mp3-bytes"};
    api.set_fallback("POST /v1/audio/speech", mp3);
    ToolRunner r(fixture({{"speechProvider", "openai"}}));
    auto a = r.tool("text_to_speech", {{"text", " Hi "}, {"voice", "  "}, {"instructions", " "}});
    const std::string path = media_path(a["text"]);
    EXPECT_EQ(
        a,
        json({{"isError", false},
              {"text", "Saved speech (OpenAI gpt-4o-mini-tts) to " + path + "\nMEDIA: " + path}}));
    EXPECT_TRUE(path.ends_with(".mp3"));
    EXPECT_EQ(read_file(path), "ID3\x03mp3-bytes");
    auto req = api.requests().at(0);
    EXPECT_EQ(req.header("authorization"), "Bearer sk-media");
    // The text arrives trimmed and the blank instructions are left out, but the blank voice is
    // sent as it was given. This differs from espeak-ng, where a blank voice means none.
    EXPECT_EQ(req.json(), json({{"model", "gpt-4o-mini-tts"},
                                {"voice", "  "},
                                {"input", "Hi"},
                                {"response_format", "mp3"}}));

    // Setting a fallback for the same route again replaces the earlier reply, so one runner can be
    // led through several answers. Here the message inside the JSON error body is added after the
    // status.
    api.set_fallback("POST /v1/audio/speech",
                     StubModelServer::openai_error(429, "Rate limit reached"));
    EXPECT_EQ(r.tool("text_to_speech", {{"text", "x"}})["text"],
              "OpenAI speech answered HTTP 429 Rate limit reached");
    // An HTML error page holds no message to quote, so the text ends right after the status, with
    // the separating space still there.
    api.set_fallback("POST /v1/audio/speech", StubModelServer::html_error(502));
    EXPECT_EQ(r.tool("text_to_speech", {{"text", "x"}})["text"],
              "OpenAI speech answered HTTP 502 ");
}

TEST_F(OpenAiMedia, Images) {
    api.set_fallback("POST /v1/images/generations",
                     peers::json_reply(200, peers::openai_image_b64("\x89PNG-bytes")));
    ToolRunner r(fixture({{"imageProvider", "openai"}}));
    auto a = r.tool("image_generate", {{"prompt", " a fox "}, {"aspect_ratio", "16:9"}});
    const std::string path = media_path(a["text"]);
    EXPECT_EQ(a["text"],
              "Generated an image with OpenAI gpt-image-2.\nSaved to " + path + "\nMEDIA: " + path);
    EXPECT_EQ(fs::path(path).parent_path(), r.workdir() / "quorvane-media");
    EXPECT_EQ(read_file(path), "\x89PNG-bytes");
    // The prompt is trimmed and the ratio "16:9" is turned into the size 1536x1024; the ratio
    // itself is not sent.
    EXPECT_EQ(
        api.requests().at(0).json(),
        json({{"model", "gpt-image-2"}, {"prompt", "a fox"}, {"n", 1}, {"size", "1536x1024"}}));

    // A link to the image; one that answers 404 saves nothing.
    peers::StubReply png;
    png.content_type = "image/png";
    png.chunks = {"png-from-url"};
    api.set_fallback("GET /img/ok.png", png);
    api.set_fallback(
        "POST /v1/images/generations",
        peers::json_reply(200, peers::openai_image_url(api.base_url() + "/img/ok.png")));
    auto b = r.tool("image_generate", {{"prompt", "b"}, {"aspect_ratio", " 16:9"}});
    EXPECT_EQ(read_file(media_path(b["text"])), "png-from-url");
    // An answer with a link takes two requests, the generation and then the download, so the last
    // one recorded is the image's own path.
    EXPECT_EQ(api.requests().back().path, "/img/ok.png");
    // Counted before the failing call, because the images saved above are still in the folder. No
    // reply is set for /img/gone.png, and the stub answers it with 404.
    const auto before = files_in(r.workdir() / "quorvane-media").size();
    api.set_fallback(
        "POST /v1/images/generations",
        peers::json_reply(200, peers::openai_image_url(api.base_url() + "/img/gone.png")));
    EXPECT_EQ(r.tool("image_generate", {{"prompt", "c"}}),
              json({{"isError", true}, {"text", "Image download answered HTTP 404"}}));
    EXPECT_EQ(files_in(r.workdir() / "quorvane-media").size(), before);

    api.set_fallback("POST /v1/images/generations",
                     StubModelServer::openai_error(400, "Bad prompt"));
    EXPECT_EQ(r.tool("image_generate", {{"prompt", "c"}})["text"],
              "OpenAI images answered HTTP 400 Bad prompt");
    // A 200 reply with an empty list is still an error, with a text of its own and no HTTP status
    // in it.
    api.set_fallback("POST /v1/images/generations",
                     peers::json_reply(200, {{"data", json::array()}}));
    EXPECT_EQ(r.tool("image_generate", {{"prompt", "c"}})["text"], "OpenAI returned no image");

    // This runner picks OpenAI but has no key. The choice alone is not enough, and the answer
    // lists what would make images work.
    ToolRunner none(json{{"config", {{"tools", {{"imageProvider", "openai"}}}}}});
    EXPECT_EQ(none.tool("image_generate", {{"prompt", "c"}})["text"],
              "Image generation needs one of: sign in to Quorvane and connect Quorvane services "
              "(uses credits), or add an OpenAI key in Settings \xE2\x86\x92 Tools.");
    // The same runner without a provider now reports the length, which shows that the prompt is
    // checked before a provider is looked for.
    EXPECT_EQ(none.tool("image_generate", {{"prompt", std::string(4001, 'p')}})["text"],
              "Keep the prompt under 4000 characters");
}

// In process, so that a file size limit (a full disk) reaches the tool's own write.
TEST_F(OpenAiMedia, AFailedWriteSaysWhy) {
    peers::StubReply mp3;
    mp3.content_type = "audio/mpeg";
    mp3.chunks = {"ID3\x03mp3-bytes"};
    api.set_fallback("POST /v1/audio/speech", mp3);
    api.set_fallback("POST /v1/images/generations",
                     peers::json_reply(200, peers::openai_image_b64("\x89PNG-bytes")));
    // Must come before set_secret, so that the key lands in the memory store and not in the store
    // of the user running the tests.
    auto secrets = core::use_memory_secret_store();
    ASSERT_TRUE(core::set_secret("media-openai-key", "sk-media"));
    core::ServiceEndpoints endpoints;
    endpoints.openai = api.base_url();
    // The endpoints are shared by the whole process, which is why they are set back to their
    // defaults after the calls.
    core::set_service_endpoints(endpoints);
    const fs::path work = fs::temp_directory_path() / ("media-write-" + std::to_string(::getpid()));
    fs::create_directories(work);
    core::ToolContext run;
    run.workdir = work;
    core::AppConfig settings;
    settings.tools.image_provider = "openai";
    settings.tools.speech_provider = "openai";
    tools::bind_builtin_tools();
    const auto call = [&](std::string_view tool, const json& args) {
        return tools::run_tool_body(tool, args, tools::CallContext{run, settings, {}, nullptr});
    };
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with EFBIG instead, and its text is the "File too large"
    // expected below.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values keeps the hard limit. Only the soft one is lowered, because a
    // process without privileges can't raise a hard limit again.
    rlimit small = old;
    // Four bytes is less than either file needs: the image has 10 bytes and the speech has 13, so
    // both writes run into the limit.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto image = call("image_generate", {{"prompt", "a fox"}});
    const auto speech = call("text_to_speech", {{"text", "Hi"}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The handler comes back only after the limit is lifted. In the other order, a write in
    // between could still end the process.
    std::signal(SIGXFSZ, old_handler);
    core::set_service_endpoints({});
    fs::remove_all(work);
    // The results are checked only now because the limit holds for the whole process: a failure
    // report written to a file under it would be cut off as well.
    EXPECT_TRUE(image.is_error);
    EXPECT_EQ(image.text, "File too large");
    EXPECT_TRUE(speech.is_error);
    EXPECT_EQ(speech.text, "File too large");
}

TEST(MediaFiles, OutputPathsAndKeys) {
    namespace m = tools::media;
    // Without a working folder the files go to "media" in the workspace. With one they go to its
    // "quorvane-media", and the workspace plays no part.
    EXPECT_EQ(m::media_dir("/ws", std::nullopt), fs::path("/ws/media"));
    EXPECT_EQ(m::media_dir("/ws", fs::path("/w")), fs::path("/w/quorvane-media"));
    const fs::path dir = fs::temp_directory_path() / ("media-names-" + std::to_string(::getpid()));
    // Names of one second never land on one file.
    std::set<fs::path> seen;
    // Many of these calls fall within the same second, so a name built from the time alone would
    // repeat. `insert` reports false for a path already in the set.
    for (int i = 0; i < 300; ++i) {
        auto p = m::media_output_path(dir, "image", "png");
        ASSERT_TRUE(p) << p.error();
        EXPECT_TRUE(seen.insert(*p).second);
    }
    EXPECT_TRUE(seen.begin()->filename().string().starts_with("image-"));
    fs::remove_all(dir);
    // No folder can be made under /proc, so this fails for root too. `rfind` with position 0 tests
    // only the start of the text and leaves the system's reason open.
    EXPECT_EQ(m::media_output_path("/proc/no/such", "a", "b")
                  .error()
                  .rfind("Cannot create /proc/no/such: ", 0),
              0u);

    auto store = core::use_memory_secret_store();
    ASSERT_TRUE(store->write("openai-api-key", "sk-general"));
    // The general key is used only for OpenAI's own v1 address, here with extra slashes at the
    // end. Another version or another host gets no key, so the general key is not sent to a server
    // the user put in its place.
    EXPECT_EQ(m::openai_media_key("https://api.openai.com/v1//"), "sk-general");
    EXPECT_EQ(m::openai_media_key("https://api.openai.com/v2"), std::nullopt);
    EXPECT_EQ(m::openai_media_key("http://localhost:8080/v1"), std::nullopt);
    // Written only after the checks above, since the media key also applies to other hosts and
    // would hide the missing answer for localhost.
    ASSERT_TRUE(store->write("media-openai-key", "sk-media"));
    EXPECT_EQ(m::openai_media_key("http://localhost:8080/v1"), "sk-media");

    // The two flags say whether the Quorvane service is ready and whether there is an OpenAI key.
    // A provider chosen by name never gives way to the other one; "auto" takes Quorvane first and
    // then OpenAI.
    EXPECT_EQ(m::image_provider("openai", true, false), std::nullopt);
    EXPECT_EQ(m::image_provider("quorvane", false, true), std::nullopt);
    EXPECT_EQ(m::image_provider("auto", true, true), "quorvane");
    EXPECT_EQ(m::image_provider("Auto", false, true), "openai");
    // Speech differs from images: "auto" stays with the system voice even when a key exists, and
    // "openai" without a key falls back to it instead of giving nothing.
    EXPECT_EQ(m::speech_provider("auto", true), "system");
    EXPECT_EQ(m::speech_provider("openai", false), "system");
    EXPECT_EQ(m::speech_provider("openai", true), "openai");
}

TEST(MediaFiles, SpeechProcessFailures) {
    platform::ProcessSpec spec;
    // The word goes to standard output and the error stays empty after the colon, so only standard
    // error is quoted.
    spec.argv = {"/bin/sh", "-c", "echo out; exit 1"};
    EXPECT_EQ(tools::media::run_speech_process(spec, "espeak-ng", rt::CancelToken()).error(),
              "espeak-ng failed: ");
    // Pads an empty string to 1000 spaces and turns them into 1000 letters on standard error. The
    // message keeps 400 of them, so a noisy engine can't flood the answer.
    spec.argv = {"/bin/sh", "-c", "printf '%1000s' | tr ' ' 'e' >&2; exit 2"};
    EXPECT_EQ(tools::media::run_speech_process(spec, "espeak-ng", rt::CancelToken()).error(),
              "espeak-ng failed: " + std::string(400, 'e'));
    // A program that can't be started has its own wording, apart from one that ran and failed.
    spec.argv = {"/nonexistent/espeak"};
    EXPECT_TRUE(tools::media::run_speech_process(spec, "espeak-ng", rt::CancelToken())
                    .error()
                    .starts_with("Could not start espeak-ng: "));
}

// The maker's service through a stand-in of the connector's two tools.
class FakeHosted : public tools::media::HostedMedia {
  public:
    // Must hold at least one entry before a poll, because the last one is repeated once the list
    // runs out.
    std::vector<std::string> answers;  // velm_get_generation answers, in order
    std::vector<json> calls;
    bool ready(const core::AppConfig&) override { return true; }
    std::expected<ToolResult, std::string> call_tool(const std::string& name, const json& args,
                                                     const rt::CancelToken&) override {
        calls.push_back({{"name", name}, {"args", args}});
        if (name == "velm_generate_image")
            return ToolResult{"Started generation gen_Ab9_x-1, it will be ready soon.", false};
        // The generation request is the first entry in `calls` and the current poll is already
        // added, so the first poll sees size 2 and takes answer 0. A test that starts another
        // generation has to clear `calls` first, or the count goes on from the old one.
        const std::size_t i = calls.size() - 2;
        return ToolResult{i < answers.size() ? answers[i] : answers.back(), false};
    }
};

std::shared_ptr<core::Core> signed_in_core() {
    auto core = std::make_shared<core::Core>();
    core->account_api = std::make_shared<core::AccountApi>();
    core->account_api->state.user = core::User{"u1", "a@example.com"};
    return core;
}

// Ready only with the connector switched on and linked and a user signed in.
TEST(HostedMedia, ReadyNeedsTheConnectorAndASignedInUser) {
    namespace m = tools::media;
    auto fake = std::make_shared<FakeHosted>();
    // The hosted service is one setting for the whole process, so each test that sets it puts it
    // back to null at its end.
    m::set_hosted_media(fake);
    auto signed_out = std::make_shared<core::Core>();
    signed_out->account_api = std::make_shared<core::AccountApi>();
    core::AppConfig on = core::default_settings();
    on.connector_enabled = true;
    // Copied from `on`, so the two settings differ in the connector switch alone.
    core::AppConfig off = on;
    off.connector_enabled = false;
    const auto user = signed_in_core();
    EXPECT_TRUE(m::quorvane_media_ready(user.get(), on));
    EXPECT_FALSE(m::quorvane_media_ready(user.get(), off));
    EXPECT_FALSE(m::quorvane_media_ready(signed_out.get(), on));
    EXPECT_FALSE(m::quorvane_media_ready(nullptr, on));
    m::set_hosted_media(nullptr);  // the connector not linked
    EXPECT_FALSE(m::quorvane_media_ready(user.get(), on));
}

TEST(HostedImages, PollsAndReports) {
    namespace m = tools::media;
    // An empty store rules OpenAI out, so each answer below depends on the hosted service alone.
    core::use_memory_secret_store();  // no OpenAI key
    const fs::path dir = fs::temp_directory_path() / ("hosted-" + std::to_string(::getpid()));
    const core::AppConfig settings = core::default_settings();
    auto core = signed_in_core();
    const m::MediaCall call{settings, dir, std::nullopt, rt::CancelToken(), core};

    const std::string needs =
        "Image generation needs one of: sign in to Quorvane and connect Quorvane services "
        "(uses credits), or add an OpenAI key in Settings \xE2\x86\x92 Tools.";
    EXPECT_EQ(m::image_generate({{"prompt", "x"}}, call).text, needs);
    auto fake = std::make_shared<FakeHosted>();
    m::set_hosted_media(fake);
    // Linked, but nobody signed in: the service is not offered.
    EXPECT_EQ(m::image_generate({{"prompt", "x"}},
                                m::MediaCall{settings, dir, std::nullopt, rt::CancelToken()})
                  .text,
              needs);
    // The refusal comes before any contact with the service, so nothing can be charged for a user
    // who isn't signed in.
    EXPECT_TRUE(fake->calls.empty());
    // The first poll gets "processing" and each later one "completed" without assets, which is not
    // taken as finished. Polling goes on until the tries run out.
    fake->answers = {"{\"status\":\"processing\"}", "{\"status\":\"completed\",\"assets\":[]}"};
    auto still = m::image_generate({{"prompt", " fox "}, {"aspect_ratio", "21:9"}}, call);
    // The generation id is picked out of the sentence that FakeHosted returns, without the comma
    // after it. The last answer is added at the end to show where things stand.
    EXPECT_EQ(still.text,
              "The Quorvane image is still being made (generation gen_Ab9_x-1). Ask again later. "
              "{\"status\":\"completed\",\"assets\":[]}");
    // One generation request and six polls.
    ASSERT_EQ(fake->calls.size(), 7u);
    // The prompt is trimmed, and the ratio "21:9" does not reach the service in any form.
    EXPECT_EQ(fake->calls[0]["args"], json({{"prompt", "fox"}, {"count", 1}}));
    EXPECT_EQ(fake->calls[1]["args"],
              json({{"generation_id", "gen_Ab9_x-1"}, {"wait_seconds", 50}}));

    fake->calls.clear();
    fake->answers = {"{\"status\":\"failed\",\"error\":\"Not enough credits\"}"};
    EXPECT_EQ(m::image_generate({{"prompt", "x"}}, call).text,
              "Quorvane image generation failed: Not enough credits");
    // Only https links are fetched; video assets are skipped.
    fake->calls.clear();
    // The first asset is dropped for being a video and the second for its plain http link, so no
    // image is left. The job did complete, so the answer counts 0 images and is not an error.
    fake->answers = {
        "{\"status\":\"completed\",\"assets\":[{\"type\":\"video\",\"url\":"
        "\"https://v.example/a.mp4\"},{\"url\":\"http://plain.example/a.png\"}]}"};
    auto plain = m::image_generate({{"prompt", "x"}}, call);
    EXPECT_EQ(plain.text,
              "Generated 0 images with Quorvane (credits were charged to the Quorvane account).");
    EXPECT_FALSE(plain.is_error);
    m::set_hosted_media(nullptr);
    fs::remove_all(dir);
}

// A service whose status call stalls until the caller's Stop: the poll must hand its token on.
class StallingHosted : public tools::media::HostedMedia {
  public:
    // Atomic because the worker thread counts while the test thread reads.
    std::atomic<int> polls{0};
    bool ready(const core::AppConfig&) override { return true; }
    std::expected<ToolResult, std::string> call_tool(const std::string& name, const json&,
                                                     const rt::CancelToken& cancel) override {
        if (name == "velm_generate_image") return ToolResult{"gen_stall", false};
        ++polls;
        // The wait ends early only through the caller's token. Its limit of 60 seconds keeps the
        // test from hanging forever if the token is not handed on.
        if (!cancel.wait_until(rt::after(std::chrono::seconds(60))))
            return ToolResult{"{\"status\":\"processing\"}", false};
        return std::unexpected(std::string("Cancelled"));
    }
};

TEST(HostedImages, StopEndsAStalledPoll) {
    namespace m = tools::media;
    core::use_memory_secret_store();
    const fs::path dir = fs::temp_directory_path() / ("hosted-stop-" + std::to_string(::getpid()));
    auto hosted = std::make_shared<StallingHosted>();
    m::set_hosted_media(hosted);
    const core::AppConfig settings = core::default_settings();
    rt::CancelToken stop;
    const m::MediaCall call{settings, dir, std::nullopt, stop, signed_in_core()};
    // Runs on its own thread because the call blocks in the poll, and this thread has to be free
    // to cancel it.
    auto running = std::async(std::launch::async, [&] {
        return m::image_generate({{"prompt", "x"}}, call);
    });
    // Waits until the poll has begun, so that the cancel hits a stalled call and not one that
    // hasn't started.
    ASSERT_TRUE(vantrel::testing::eventually([&] { return hosted->polls.load() == 1; }));
    stop.cancel();
    // Five seconds is far below the stall of 60, so an answer in time can only come from the token
    // reaching the service.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto out = running.get();
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text, "Cancelled");
    EXPECT_EQ(hosted->polls.load(), 1);  // no poll after the Stop
    m::set_hosted_media(nullptr);
    fs::remove_all(dir);
}

// ---- the commands on an in-process Core ----

struct Outcome {
    // False from the start, so a command that never answers counts as failed, with a null value.
    bool ok = false;
    json value;
};

class ToolCommands : public ::testing::Test {
  protected:
    ToolCommands() {
        // The test's name is part of the folder as well, so tests of this fixture don't share
        // files even within one process.
        dir = fs::temp_directory_path() /
              ("tool-cmds-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        secrets = core::use_memory_secret_store();
        core::CoreParts parts;
        // An in-memory database lives only as long as its connection, so each test starts with an
        // empty one.
        parts.db = std::move(*core::open_database(":memory:"));
        parts.data_dir = dir;
        core = core::make_core(std::move(parts));
    }
    ~ToolCommands() override {
        // Lets go of the Core before its data folder is deleted. Removal takes an error code
        // because an exception must not leave a destructor.
        core.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    Outcome call(std::string_view name, const json& args) {
        // Turns the callback into a plain return value. The callback shares ownership of the
        // promise, so an answer that comes after the wait has been given up still has a live
        // promise to write to.
        auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto f = p->get_future();
        commands::invoke_dispatch(core, name, args.dump(), [p](bool ok, std::string j) {
            p->set_value({ok, std::move(j)});
        });
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << name << " never answered";
            return {};
        }
        auto [ok, text] = f.get();
        // The raw text is kept because parsing into `json` sorts the keys, and some tests check
        // the order in which they were sent.
        last_text = text;
        return {ok, json::parse(text)};
    }
    // Starts from the default settings each time, so a second call does not keep what the first
    // one changed. In a merge patch, null removes a key.
    void set_tools(const json& tools) {
        json cfg = core::app_config_to_json(core::default_settings());
        cfg["tools"].merge_patch(tools);
        ASSERT_TRUE(core::save_settings(*core, *core::AppConfig::from_json(cfg)));
    }
    static json error(const std::string& code, const std::string& message, int status) {
        return {{"code", code}, {"details", nullptr}, {"message", message}, {"status", status}};
    }
    fs::path dir;
    std::shared_ptr<core::MemorySecretBackend> secrets;
    core::CoreRef core;
    std::string last_text;
};

TEST_F(ToolCommands, SearchAndSpeechTests) {
    StubModelServer sx;
    std::vector<peers::StubHit> many;
    // The search returns 30 hits, yet the message shows three. Only the first has a snippet; the
    // others must appear without an empty line in its place.
    for (int i = 1; i <= 30; ++i)
        many.push_back({"Hit " + std::to_string(i), "https://h" + std::to_string(i) + ".example/",
                        i == 1 ? "first" : ""});
    sx.set_fallback("GET /search", peers::json_reply(200, peers::content_answer(many)));
    set_tools({{"searxngUrl", sx.base_url()}});
    // With a null text the command uses a query of its own, which the message quotes.
    auto s = call("tool_test", {{"kind", "search"}, {"text", nullptr}});
    ASSERT_TRUE(s.ok) << s.value;
    EXPECT_EQ(last_text,
              nlohmann::ordered_json({{"message",
                                       "Search results for \"Vantrel desktop\" (searxng):\n"
                                       "\n1. Hit 1\n   https://h1.example/\n   first\n"
                                       "\n2. Hit 2\n   https://h2.example/\n"
                                       "\n3. Hit 3\n   https://h3.example/\n"
                                       "\nUse web_fetch to read a page."},
                                      {"media", nullptr}})
                  .dump());
    // The kind is matched by exact case, so a capital letter makes it unknown.
    EXPECT_EQ(call("tool_test", {{"kind", "Search"}}).value,
              error("VALIDATION_ERROR", "Unknown tool test Search", 400));

    // Blank text is accepted here and replaced by a sentence of the command's own, while the
    // text_to_speech tool refuses it.
    auto sp = call("tool_test", {{"kind", "speech"}, {"text", "   "}});
    ASSERT_TRUE(sp.ok) << sp.value;
    const std::string message = sp.value["message"];
    const fs::path media = core->workspace / "media";
    EXPECT_TRUE(message.starts_with("Saved speech (espeak-ng) to " + (media / "speech-").string()))
        << message;
    EXPECT_TRUE(message.ends_with(".wav"));
    // Only five characters are compared. Each stands for 6 bits, so they cover 30 of the 32 bits
    // of "RIFF"; the sixth would already depend on the file size that follows.
    EXPECT_TRUE(sp.value["media"].get<std::string>().starts_with("data:audio/wav;base64,UklGR"));
    EXPECT_EQ(files_in(media).size(), 1u);  // no speech-text file left
}

TEST_F(ToolCommands, StatusInOrder) {
    auto st = call("tools_status", json::object());
    ASSERT_TRUE(st.ok) << st.value;
    // Parsed again from the raw text, since `st.value` holds its keys sorted and has lost the
    // order under test.
    auto ordered = nlohmann::ordered_json::parse(last_text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"browserPath", "speechEngine", "quorvaneReady",
                                              "openaiKey", "searchProvider", "imageProvider",
                                              "speechProvider", "computer"}));
    EXPECT_EQ(st.value["speechEngine"], "espeak-ng");
    // Nobody is signed in and no key is stored, so no image provider is left, while search still
    // has one that needs no key.
    EXPECT_EQ(st.value["imageProvider"], nullptr);
    EXPECT_EQ(st.value["searchProvider"], "duckduckgo");
    // No screen and input back end here: computer use is not supported.
    EXPECT_EQ(st.value["computer"], json({{"supported", false},
                                          {"screenRecording", false},
                                          {"accessibility", false},
                                          {"inputMonitoring", false}}));
    // The key is needed as well as the settings: without it image_provider gives nothing and
    // speech goes back to the system voice.
    ASSERT_TRUE(secrets->write("media-openai-key", "sk-m"));
    set_tools({{"speechProvider", "openai"}, {"imageProvider", "openai"}});
    auto st2 = call("tools_status", json::object());
    EXPECT_EQ(st2.value["imageProvider"], "openai");
    EXPECT_EQ(st2.value["openaiKey"], true);
    EXPECT_EQ(st2.value["speechProvider"], "openai");
}

TEST_F(ToolCommands, MediaRead) {
    const fs::path media = core->workspace / "media";
    fs::create_directories(media / "sub");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // command reads them. The capital extension must be accepted like a small one.
    std::ofstream(media / "t.PNG", std::ios::binary) << "\x89PNG";
    std::ofstream(media / "t.txt") << "x";
    // The second place that may be previewed: a folder of this name outside the workspace's media.
    // Here only files directly inside count, so w.wav is served and deeper/d.png is refused.
    const fs::path work = dir / "work" / "quorvane-media";
    fs::create_directories(work / "deeper");
    std::ofstream(work / "w.wav") << "RIFF";
    std::ofstream(work / "deeper" / "d.png") << "x";
    std::ofstream(dir / "outside.png") << "x";
    fs::create_symlink(dir / "outside.png", media / "link.png");

    // Spaces around the path are trimmed before it is checked.
    EXPECT_EQ(call("media_read", {{"path", " " + (media / "t.PNG").string() + " "}}).value,
              "data:image/png;base64,iVBORw==");
    EXPECT_EQ(call("media_read", {{"path", (work / "w.wav").string()}}).value,
              "data:audio/wav;base64,UklGRg==");
    // A subfolder of the workspace's media is allowed, so this gets past the location check and
    // fails only at the read, with the system's reason in the message.
    EXPECT_EQ(
        call("media_read", {{"path", (media / "sub" / "x.png").string()}}).value,
        error("MEDIA_UNAVAILABLE",
              "Cannot read " + (media / "sub" / "x.png").string() + ": No such file or directory",
              404));
    // A name that is not a regular file is refused at once, a named pipe without a writer
    // too: the read must not wait for one.
    fs::create_directories(media / "folder.png");
    // Opening a pipe for reading normally waits for a writer, and there is none. A command that
    // did so would run into the 60 second limit in `call`.
    ASSERT_EQ(::mkfifo((media / "pipe.wav").c_str(), 0600), 0);
    const platform::Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (media / "socket.png").string();
    // The path must be shorter than the fixed array, which also leaves room for the closing zero
    // that `addr{}` has put there.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    // Binding alone creates the socket's name in the folder; nothing has to listen on it.
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const struct {
        const char* name;
        const char* error;
    } not_files[] = {{"folder.png", "Is a directory"},
                     {"pipe.wav", "Operation not supported"},
                     {"socket.png", "Operation not supported"}};
    for (const auto& c : not_files) {
        const fs::path p = media / c.name;
        EXPECT_EQ(call("media_read", {{"path", p.string()}}).value,
                  error("MEDIA_UNAVAILABLE", "Cannot read " + p.string() + ": " + c.error, 404))
            << c.name;
    }

    const std::string refused = "Only files saved by Vantrel tools can be previewed";
    // Each path breaks one rule: a ".." step, even though it leads back to a good file; a relative
    // path; a type that isn't media; a file too deep in the working folder; a link that leads
    // outside; and a file outside both folders. All get the same text, which doesn't say whether
    // the file exists.
    for (const fs::path& p :
         {media / ".." / "media" / "t.PNG", fs::path("media/t.PNG"), media / "t.txt",
          work / "deeper" / "d.png", media / "link.png", dir / "outside.png"})
        EXPECT_EQ(call("media_read", {{"path", p.string()}}).value,
                  error("MEDIA_UNAVAILABLE", refused, 404))
            << p;

    {
        // Seeking to the limit and writing one byte makes a file of exactly one byte too many
        // without filling it. The block closes the stream before the command looks at the size.
        std::ofstream big(media / "big.wav", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(tools::media::kMaxPreviewBytes));
        big.put('x');
    }
    EXPECT_EQ(call("media_read", {{"path", (media / "big.wav").string()}}).value,
              error("MEDIA_UNAVAILABLE", "File is too large to preview", 404));
    // Cut down to exactly the limit, the same file is accepted: the limit itself is still allowed.
    fs::resize_file(media / "big.wav", tools::media::kMaxPreviewBytes);
    EXPECT_TRUE(call("media_read", {{"path", (media / "big.wav").string()}}).ok);
}

}  // namespace
}  // namespace vantrel::testing

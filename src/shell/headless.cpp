#include "shell/headless.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_server.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "rt/task.hpp"
#include "shell/channel.hpp"
#include "shell/tab_files.hpp"
#include "util/json_parse.hpp"
#include "util/random.hpp"

namespace vantrel::shell {
namespace {

// The session cookie's name is this prefix and the port: a browser keeps cookies by host, not
// by port, so two Vantrels on 127.0.0.1 opened in one browser would otherwise each replace
// the other's session and lock the user out of the first.
constexpr std::string_view kCookiePrefix = "vantrel_session_";
constexpr std::string_view kInitTag = "<script src=\"/__shell/init.js\"></script>";

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> cookie_value(const net::HttpRequest& req, std::string_view name) {
    for (const auto& [k, v] : req.headers) {
        if (!iequals(k, "cookie")) continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view part = rest.substr(0, semi);
            while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
            auto eq = part.find('=');
            if (eq != std::string_view::npos && part.substr(0, eq) == name)
                return std::string(part.substr(eq + 1));
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    return std::nullopt;
}

net::HttpResponse forbidden() {
    return net::HttpResponse::text(403, "Forbidden");
}

// The page a launch address answers once it was used (or one of an earlier start): what
// happened and how to get a new one, in the page's language when the browser's storage
// names it, else in the first of the browser's languages that the page speaks.
constexpr std::string_view kLinkUsedScript = "/__shell/link-used.js";

struct LinkUsedText {
    const char* lang;  // the document language; the page's own code is "jp" for "ja"
    const char* title;
    const char* body;
};

// The formatter counts bytes and would split the lines of the non-Latin scripts.
// clang-format off
constexpr LinkUsedText kLinkUsed[] = {
    {"en", "This link was already used",
     "A Vantrel link opens it once. To open Vantrel in this browser, restart Vantrel: it prints "
     "a new link when it starts."},
    {"ko", "이미 사용한 링크입니다",
     "Vantrel 링크는 한 번만 열 수 있습니다. 이 브라우저에서 Vantrel을 열려면 Vantrel을 다시 "
     "시작하세요. 시작할 때 새 링크가 출력됩니다."},
    {"ja", "このリンクはすでに使われています",
     "Vantrel のリンクは一度だけ開けます。このブラウザーで Vantrel を開くには、Vantrel を再起動"
     "してください。起動時に新しいリンクが表示されます。"},
    {"es", "Este enlace ya se usó",
     "Un enlace de Vantrel solo se abre una vez. Para abrir Vantrel en este navegador, reinicia "
     "Vantrel: al arrancar muestra un enlace nuevo."},
    {"fr", "Ce lien a déjà servi",
     "Un lien Vantrel ne s’ouvre qu’une fois. Pour ouvrir Vantrel dans ce navigateur, "
     "redémarrez Vantrel : il affiche un nouveau lien au démarrage."},
    {"pt", "Este link já foi usado",
     "Um link do Vantrel abre apenas uma vez. Para abrir o Vantrel neste navegador, reinicie o "
     "Vantrel: ele mostra um novo link ao iniciar."},
    {"id", "Tautan ini sudah dipakai",
     "Tautan Vantrel hanya bisa dibuka sekali. Untuk membuka Vantrel di browser ini, mulai ulang "
     "Vantrel: ia mencetak tautan baru saat dimulai."},
    {"th", "ลิงก์นี้ถูกใช้ไปแล้ว",
     "ลิงก์ของ Vantrel เปิดได้ครั้งเดียว หากต้องการเปิด Vantrel ในเบราว์เซอร์นี้ ให้รีสตาร์ต Vantrel "
     "แล้วจะมีลิงก์ใหม่แสดงขึ้นเมื่อเริ่มทำงาน"},
    {"hi", "यह लिंक पहले ही इस्तेमाल हो चुका है",
     "Vantrel का लिंक सिर्फ़ एक बार खुलता है। इस ब्राउज़र में Vantrel खोलने के लिए Vantrel को फिर से "
     "शुरू करें: शुरू होते समय वह नया लिंक दिखाता है।"},
    {"bn", "এই লিংকটি আগেই ব্যবহার করা হয়েছে",
     "Vantrel-এর লিংক একবারই খোলে। এই ব্রাউজারে Vantrel খুলতে Vantrel আবার চালু করুন: চালু "
     "হওয়ার সময় এটি নতুন একটি লিংক দেখায়।"},
    {"ta", "இந்த இணைப்பு ஏற்கெனவே பயன்படுத்தப்பட்டது",
     "Vantrel இணைப்பு ஒருமுறை மட்டுமே திறக்கும். இந்த உலாவியில் Vantrel-ஐத் திறக்க, "
     "Vantrel-ஐ மறுதொடக்கம் செய்யுங்கள்: தொடங்கும்போது அது புதிய இணைப்பைக் காட்டும்."},
    {"te", "ఈ లింక్ ఇప్పటికే ఉపయోగించబడింది",
     "Vantrel లింక్ ఒక్కసారే తెరుచుకుంటుంది. ఈ బ్రౌజర్‌లో Vantrel తెరవడానికి Vantrel‌ను మళ్లీ "
     "ప్రారంభించండి: అది ప్రారంభమయ్యేటప్పుడు కొత్త లింక్‌ను చూపిస్తుంది."},
    {"mr", "ही लिंक आधीच वापरली गेली आहे",
     "Vantrel ची लिंक एकदाच उघडते. या ब्राउझरमध्ये Vantrel उघडण्यासाठी Vantrel पुन्हा सुरू करा: "
     "सुरू होताना ते नवी लिंक दाखवते."},
};
// clang-format on

// The first language of an Accept-Language header (by weight, then order) that has a text.
const LinkUsedText& link_used_text(std::string_view accept) {
    const LinkUsedText* best = &kLinkUsed[0];
    double best_q = -1;
    while (!accept.empty()) {
        auto comma = accept.find(',');
        std::string_view item = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        double q = 1;
        if (auto semi = item.find(';'); semi != std::string_view::npos) {
            std::string_view param = item.substr(semi + 1);
            item = item.substr(0, semi);
            while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
            if (param.starts_with("q=")) {
                q = 0;
                std::from_chars(param.data() + 2, param.data() + param.size(), q);
            }
        }
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        std::string primary(item.substr(0, item.find('-')));
        for (auto& c : primary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& t : kLinkUsed) {
            if (primary == t.lang && q > best_q && q > 0) {
                best = &t;
                best_q = q;
            }
        }
    }
    return *best;
}

net::HttpResponse link_used_page(const net::HttpRequest& req) {
    const LinkUsedText& t = link_used_text(req.header("Accept-Language").value_or(""));
    std::string html =
        std::string("<!doctype html><html lang=\"") + t.lang +
        "\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width\"><title>Vantrel</title>"
        "<style>body{font:16px/1.55 system-ui,\"Noto Sans\",\"Noto Sans CJK KR\","
        "sans-serif;max-width:34rem;margin:14vh auto;padding:0 1.5rem;color:#1a1a1a;"
        "background:#f7f5f2}h1{font-size:1.35rem;font-weight:600}</style>"
        "<script src=\"" +
        std::string(kLinkUsedScript) + "\" defer></script></head><body><h1 id=\"title\">" +
        t.title + "</h1><p id=\"body\">" + t.body + "</p></body></html>";
    auto r = net::HttpResponse::text(403, std::move(html), "text/html; charset=utf-8");
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Swaps in the texts of the language the page was last shown in ("agent_lang").
std::string link_used_script() {
    nlohmann::json texts = nlohmann::json::object();
    for (const auto& t : kLinkUsed) texts[t.lang] = {t.title, t.body};
    return "(() => {\n  const texts = " + texts.dump() +
           ";\n  let code = null;\n  try { code = localStorage.getItem(\"agent_lang\"); } catch "
           "{}\n  if (code === \"jp\") code = \"ja\";\n  const t = code && texts[code];\n  if "
           "(!t) return;\n  document.documentElement.lang = code;\n  "
           "document.getElementById(\"title\").textContent = t[0];\n  "
           "document.getElementById(\"body\").textContent = t[1];\n})();\n";
}

constexpr std::string_view kInvokePath = "/__shell/invoke";
// A file a command saved for the tab, taken by its download: "?path=" and the path that
// the save answered.
constexpr std::string_view kDownloadPath = "/__shell/download";
// The event that asks the tab to open an address in a new tab (the back end's opener).
constexpr std::string_view kOpenUrlEvent = "vantrel-open-url";
// The largest command argument is a pasted attachment: 50 MB as Base64. Its envelope (the
// command name, the key, the file name) fits in the rest. Other paths take no bodies.
constexpr std::size_t kLargestArgument = (52'428'800 + 2) / 3 * 4;
constexpr std::size_t kInvokeBodyLimit = kLargestArgument + 64 * 1024;
constexpr std::size_t kOtherBodyLimit = 64 * 1024;
// What may wait for a tab on its event stream (the largest event it can carry).
constexpr std::size_t kStreamBacklog = net::kDefaultStreamBacklog;

// The channel's own refusal: a JSON answer whose "err" is the error record, as the page's
// call expects it, never a bare HTTP error.
net::HttpResponse channel_error(const AppError& e) {
    return net::HttpResponse::json(200, "{\"err\":" + e.to_json_text() + "}");
}

AppError body_too_large() {
    return AppError::make("PAYLOAD_TOO_LARGE",
                          "The command is larger than the " + std::to_string(kInvokeBodyLimit) +
                              " bytes the command channel accepts",
                          413);
}

// The name of a downloaded file: plain ASCII for old readers, the whole name in UTF-8.
std::string content_disposition(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string ascii, encoded;
    for (unsigned char c : name) {
        ascii.push_back(c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? char(c) : '_');
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(char(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

std::optional<std::uint16_t> read_port_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    unsigned long port = 0;
    if (!(in >> port) || port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

void write_port_file(const std::filesystem::path& file, std::uint16_t port) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        if (!out.flush()) return;
    }
    std::filesystem::rename(tmp, file, ec);
}

// The commands of the page that have been taken and not answered yet. Each one's answer goes
// out when the command replies, from whichever thread that is; at a stop, those still waiting
// are told so. Shared with the replies, which may come after the app is gone.
class PendingAnswers {
  public:
    // None once closed: the command is then answered at once with `closing`.
    std::optional<std::uint64_t> add(const net::HttpResponder& respond) {
        std::lock_guard lock(mu_);
        if (closed_) return std::nullopt;
        waiting_.emplace(++last_, respond);
        return last_;
    }
    void answer(std::uint64_t id, const net::HttpResponder& respond, net::HttpResponse response) {
        {
            std::lock_guard lock(mu_);
            waiting_.erase(id);
        }
        respond.send(std::move(response));
    }
    void close(const net::HttpResponse& closing) {
        std::map<std::uint64_t, net::HttpResponder> left;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            left.swap(waiting_);
        }
        for (auto& [id, respond] : left) respond.send(closing);
    }

  private:
    std::mutex mu_;
    std::map<std::uint64_t, net::HttpResponder> waiting_;  // guarded by mu_
    std::uint64_t last_ = 0;                               // guarded by mu_
    bool closed_ = false;                                  // guarded by mu_
};

net::HttpResponse shutting_down() {
    return net::HttpResponse::text(503, "Shutting down");
}

class HeadlessApp : public core::AppHandle, public PluginHost {
  public:
    HeadlessApp(Builder builder, const Context& context)
        : hooks_(builder.take_hooks()),
          context_(context),
          channel_(builder.key(), hooks_.dispatcher) {
        launch_token_ = util::random_token();
        session_token_ = util::random_token();
        for (const auto& w : context_.windows) windows_.insert(w.label);
    }

    // Event loop on the calling thread.
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

    int loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
                if (exit_code_) return *exit_code_;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    // An event no tab's stream could carry would end every stream it is sent on.
    std::optional<std::string> event_refusal(std::string_view event,
                                             std::string_view payload_json) override {
        const std::size_t cost = net::sse_event_cost(event, payload_json);
        if (cost <= kStreamBacklog) return std::nullopt;
        return "The event takes " + std::to_string(cost) + " bytes, more than the " +
               std::to_string(kStreamBacklog) +
               " bytes a tab's event stream can carry: it was sent to no tab";
    }

    // AppHandle
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(streams_mu_);  // one sender at a time keeps the order
        for (auto it = streams_.begin(); it != streams_.end();) {
            if (!(*it)->send(event, payload_json))
                it = streams_.erase(it);
            else
                ++it;
        }
    }
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mu_);
        return windows_.count(std::string(label)) > 0;
    }
    Status create_window(const core::WindowOptions& o) override {
        std::lock_guard lock(mu_);
        if (!windows_.insert(o.label).second)
            return fail(AppError::internal("a window labelled " + o.label + " exists"));
        return {};
    }
    Status show_window(std::string_view l) override { return known(l); }
    Status hide_window(std::string_view l) override { return known(l); }
    Status minimize_window(std::string_view l) override { return known(l); }
    Status unminimize_window(std::string_view l) override { return known(l); }
    Status focus_window(std::string_view l) override { return known(l); }
    Status set_window_size(std::string_view l, std::uint32_t, std::uint32_t) override {
        return known(l);
    }
    Status set_window_position(std::string_view l, std::int64_t, std::int64_t) override {
        return known(l);
    }
    Status set_always_on_top(std::string_view l, bool) override { return known(l); }
    Result<std::optional<core::MonitorInfo>> primary_monitor() override {
        return std::optional<core::MonitorInfo>{};
    }
    bool is_shortcut_registered(std::string_view s) override {
        std::lock_guard lock(mu_);
        return shortcuts_.count(std::string(s)) > 0;
    }
    Status register_shortcut(std::string_view s) override {
        std::lock_guard lock(mu_);
        shortcuts_.insert(std::string(s));
        return {};
    }
    Status unregister_shortcut(std::string_view s) override {
        std::lock_guard lock(mu_);
        shortcuts_.erase(std::string(s));
        return {};
    }
    Status set_tray(core::TrayOptions) override { return {}; }
    bool tray_shown() override { return false; }
    void exit(int code) override {
        {
            std::lock_guard lock(mu_);
            if (!exit_code_) exit_code_ = code;
        }
        cv_.notify_all();
    }
    void manage_core(std::shared_ptr<core::Core> core) override {
        std::lock_guard lock(mu_);
        if (!core || !core_) core_ = std::move(core);
    }
    std::shared_ptr<core::Core> core() const override {
        std::lock_guard lock(mu_);
        return core_;
    }

    bool plugin_call(std::string_view label, std::string_view plugin, std::string_view command,
                     nlohmann::json& args, const Reply& reply) override {
        if (plugin == "window") {
            if (command == "is_maximized" || command == "is_fullscreen" ||
                command == "is_minimized") {
                reply(true, "false");
                return true;
            }
            if (command == "is_visible") {
                reply(true, "true");
                return true;
            }
            if (command == "close") {
                WindowEvent ev{WindowEventKind::close_requested};
                if (hooks_.on_window_event) hooks_.on_window_event(*this, label, ev);
                reply(true, "null");
                return true;
            }
            if (command == "minimize" || command == "toggle_maximize" ||
                command == "start_dragging" || command == "internal_toggle_maximize") {
                reply(true, "null");
                return true;
            }
            return false;
        }
        if (plugin == "dialog") return dialog_call(command, args, reply);
        // The page opens the address in a tab of its own once the scope allowed it.
        if (plugin == "opener") {
            reply(true, "null");
            return true;
        }
        // No desktop here: the rest are recorded no-ops.
        if (plugin == "notification" || plugin == "event" || plugin == "window-state") {
            reply(true, "null");
            return true;
        }
        return false;
    }

    // A file picked in the tab, handed over whole ({name, data}) or in pieces ({name, size,
    // offset, data, upload}): a piece answers the upload to send the next one to, the last
    // one (or a whole file) the file's path, as a dialog would.
    void upload_call(nlohmann::json& file, const Reply& reply) {
        auto name_it = file.is_object() ? file.find("name") : file.end();
        auto data_it = file.is_object() ? file.find("data") : file.end();
        if (name_it == file.end() || !name_it->is_string() || data_it == file.end() ||
            !data_it->is_string()) {
            reply(false, json_string("The file needs a name and its data"));
            return;
        }
        std::string name_text = name_it->get<std::string>();
        // The piece's text is moved, not copied, into the task that writes it.
        std::string data = std::move(data_it->get_ref<std::string&>());
        auto number = [&](const char* key) -> std::optional<std::uint64_t> {
            auto it = file.find(key);
            if (it == file.end() || !it->is_number_unsigned()) return std::nullopt;
            return it->get<std::uint64_t>();
        };
        auto size = number("size");
        if (!size) {
            // Decoding and writing a whole file would hold up the commands behind it.
            rt::spawn("tab-file", [files = tab_files_, name = std::move(name_text),
                                   data = std::move(data), reply, share = command_share_] {
                auto path = files->upload(name, data);
                if (path)
                    reply(true, json_string(*path));
                else
                    reply(false, path.error().to_json_text());
            });
            return;
        }
        std::string upload;
        if (auto it = file.find("upload"); it != file.end() && it->is_string())
            upload = it->get<std::string>();
        rt::spawn("tab-file", [files = tab_files_, name = std::move(name_text), size = *size,
                               offset = number("offset").value_or(0), upload = std::move(upload),
                               data = std::move(data), reply, share = command_share_] {
            auto step = files->upload_piece({name, size, offset, upload, data});
            if (!step)
                reply(false, step.error().to_json_text());
            else if (step->upload.empty())
                reply(true, json_string(step->path));
            else
                reply(true, nlohmann::json{{"upload", step->upload}}.dump());
        });
    }

    // In a browser tab the page shows what the dialogs would: it picks files with the
    // browser's own input and hands each one over here ("open" with the file), which answers
    // its path as a dialog would; a folder is typed ("open" with the path) and checked here;
    // "save" answers a path to write to, which the tab then downloads. Without those an
    // "open" has nothing to show and answers "cancelled".
    bool dialog_call(std::string_view command, nlohmann::json& args, const Reply& reply) {
        // Moved out, not copied: it may hold a whole file.
        nlohmann::json options = nullptr;
        if (auto it = args.is_object() ? args.find("options") : args.end(); it != args.end())
            options = std::move(*it);
        if (!options.is_object()) options = nlohmann::json::object();
        auto text = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
            if (!o.is_object()) return std::nullopt;
            auto it = o.find(key);
            if (it == o.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto answer = [reply](const Result<std::string>& result) {
            if (result)
                reply(true, json_string(*result));
            else
                reply(false, result.error().to_json_text());
        };
        if (command == "open") {
            if (auto file = options.find("file"); file != options.end()) {
                upload_call(*file, reply);
                return true;
            }
            auto typed = text(options, "path");
            if (typed && options.value("directory", false) == true) {
                answer(typed_folder(*typed, user_home()));
                return true;
            }
            reply(true, "null");
            return true;
        }
        if (command == "save") {
            std::string name = std::filesystem::path(text(options, "defaultPath").value_or(""))
                                   .filename()
                                   .string();
            answer(tab_files_->reserve_download(name));
            return true;
        }
        return false;
    }

    net::HttpResponse download(const net::HttpRequest& req) {
        std::string path;
        for (const auto& [k, v] : req.query)
            if (k == "path") path = v;
        auto saved = tab_files_->take_download(path);
        if (!saved) return net::HttpResponse::text(404, "Not found");
        net::HttpResponse r;
        r.status = 200;
        r.content_type = "application/octet-stream";
        r.body = std::move(saved->bytes);
        r.headers.emplace_back("Content-Disposition", content_disposition(saved->name));
        r.headers.emplace_back("Cache-Control", "no-store");
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        return r;
    }

    // Whether a tab listens for the events, so an address sent to it is opened.
    bool tab_listening() {
        std::lock_guard lock(streams_mu_);
        for (const auto& s : streams_)
            if (s->open()) return true;
        return false;
    }

    // HTTP side.
    std::optional<net::HttpResponse> check(net::HttpRequest& req) {
        auto host = req.header("Host");
        std::string p = std::to_string(port_);
        if (!host || !(*host == "127.0.0.1:" + p || iequals(*host, "localhost:" + p)))
            return forbidden();
        if (auto origin = req.header("Origin")) {
            if (*origin != "http://127.0.0.1:" + p && !iequals(*origin, "http://localhost:" + p))
                return forbidden();
        }
        if (req.method == "GET" && req.path == "/" && has_launch_query(req))
            return body_refusal(req);
        if (req.method == "GET" && req.path == kLinkUsedScript) return body_refusal(req);
        auto c = cookie_value(req, cookie_name());
        if (!c || !same_text(*c, session_token_)) return forbidden();
        req.authenticated = true;
        return body_refusal(req);
    }

    // The server would read a body of unknown length (chunked, or a POST without
    // Content-Length) for as long as the peer sends: only the command route takes a body,
    // and only one of declared length. One over its limit is read past and answered by the
    // server's refusal (the channel's error form).
    static std::optional<net::HttpResponse> body_refusal(const net::HttpRequest& req) {
        bool chunked = req.header("Transfer-Encoding").has_value();
        std::optional<std::size_t> length;
        if (auto text = req.header("Content-Length")) {
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
            length = ec == std::errc() && end == text->data() + text->size() ? n : SIZE_MAX;
        }
        if (req.path == kInvokePath && req.method == "POST") {
            if (chunked || !length)
                return channel_error(AppError::make(
                    "LENGTH_REQUIRED", "The command must be sent with a Content-Length", 411));
            return std::nullopt;
        }
        bool takes_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                          req.method == "DELETE";
        if (chunked || length.value_or(0) > kOtherBodyLimit)
            return net::HttpResponse::text(413, "Payload Too Large");
        if (takes_body && !length) return net::HttpResponse::text(411, "Length Required");
        return std::nullopt;
    }

    std::string cookie_name() const { return std::string(kCookiePrefix) + std::to_string(port_); }

    static bool has_launch_query(const net::HttpRequest& req) {
        for (const auto& [k, v] : req.query)
            if (k == "launch") return true;
        return false;
    }

    net::HttpResponse launch(const net::HttpRequest& req) {
        std::string given;
        for (const auto& [k, v] : req.query)
            if (k == "launch") given = v;
        bool opens = false;
        {
            // The launch address works once; later visits go by the cookie.
            std::lock_guard lock(mu_);
            opens = !launch_used_ && same_text(given, launch_token_);
            if (opens) launch_used_ = true;
        }
        if (!opens) {
            // A second tab or a bookmark in the browser that holds the session goes on to
            // the page; any other browser is told the link is spent.
            auto c = cookie_value(req, cookie_name());
            if (!c || !same_text(*c, session_token_)) return link_used_page(req);
            net::HttpResponse home = net::HttpResponse::empty(302);
            home.headers.emplace_back("Location", "/");
            home.headers.emplace_back("Cache-Control", "no-store");
            return home;
        }
        net::HttpResponse r = net::HttpResponse::empty(302);
        r.headers.emplace_back("Location", "/");
        r.headers.emplace_back("Set-Cookie", cookie_name() + "=" + session_token_ +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }

    net::HttpResponse page(const net::HttpRequest& req) {
        if (req.method != "GET" && req.method != "HEAD") return net::HttpResponse::empty(405);
        if (req.path == "/" && has_launch_query(req)) return launch(req);
        auto served = serve_asset(*context_.assets, req.path, csp_);
        if (!served) return net::HttpResponse::text(404, "Not found");
        net::HttpResponse r;
        r.status = 200;
        r.content_type = served->content_type;
        r.body = std::move(served->body);
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        if (served->csp) {
            r.body = insert_init_script(r.body);
            r.headers.emplace_back("Content-Security-Policy", *served->csp);
            r.headers.emplace_back("Cache-Control", "no-store");
        }
        return r;
    }

    // Takes the command and frees the server's thread at once: the answer goes out when the
    // command replies, so a command that waits (a sign-in, a download) keeps no other one
    // from being answered. Commands reach the event loop in the order they came, read: the
    // message is read here, once, so the loop reads no large one itself.
    void invoke(const net::HttpRequest& req, const net::HttpResponder& respond) {
        // The body comes from the page, or from anything that can reach the port: read it
        // with the depth limit before any of it is walked.
        auto message = read_channel_message(req.body);
        if (!message) return respond.send(channel_error(message.error()));
        if (!message->object || !message->cmd)
            return respond.send(channel_error(
                AppError::validation("The command must be an object with a cmd text")));
        if (!message->key || !channel_.key_ok(*message->key)) return respond.send(forbidden());
        auto id = pending_->add(respond);
        if (!id) return respond.send(shutting_down());
        post([this, cmd = std::move(*message->cmd), args = std::move(message->args),
              pending = pending_, id = *id, respond, share = req.body_share] {
            // Work that goes on with the body after the command's turn keeps its share.
            command_share_ = share;
            struct Done {
                std::shared_ptr<const void>& share;
                ~Done() { share.reset(); }
            } done{command_share_};
            channel_.invoke(*this, *this, context_, kMainWindow, cmd, args,
                            [pending, id, respond](bool ok, std::string json) {
                                pending->answer(id, respond,
                                                net::HttpResponse::json(
                                                    200, answer_envelope(ok, std::move(json))));
                            });
        });
    }

    net::HttpResponse events(const net::HttpRequest&) {
        net::HttpResponse r;
        r.events = net::SseStream::make();
        r.headers.emplace_back("Cache-Control", "no-store");
        std::lock_guard lock(streams_mu_);
        streams_.push_back(r.events);
        return r;
    }

    void configure(net::HttpServer& server) {
        server.pre_routing([this](net::HttpRequest& r) { return check(r); });
        std::string init = init_script(Transport::http, channel_.key());
        server.route("GET", "/__shell/init.js", [init](const net::HttpRequest&) {
            auto r = net::HttpResponse::text(200, init, "text/javascript; charset=utf-8");
            r.headers.emplace_back("Cache-Control", "no-store");
            return r;
        });
        server.route("GET", std::string(kLinkUsedScript), [](const net::HttpRequest&) {
            auto r =
                net::HttpResponse::text(200, link_used_script(), "text/javascript; charset=utf-8");
            r.headers.emplace_back("Cache-Control", "no-store");
            return r;
        });
        server.route_deferred(
            "POST", kInvokePath,
            [this](const net::HttpRequest& r, net::HttpResponder respond) { invoke(r, respond); });
        server.route("GET", "/__shell/events",
                     [this](const net::HttpRequest& r) { return events(r); });
        server.route("GET", std::string(kDownloadPath),
                     [this](const net::HttpRequest& r) { return download(r); });
        server.fallback([this](const net::HttpRequest& r) { return page(r); });
    }

    static std::unique_ptr<net::HttpServer> make_server(std::uint16_t port) {
        net::HttpServerOptions so;
        so.port = port;
        so.threads = 16;
        so.thread_name = "headless-http";
        // Only the command route reads a body this long (the others are refused before
        // reading); a longer command still gets the channel's answer.
        so.max_body_bytes = kInvokeBodyLimit;
        // The largest command comes whole from the page on this computer in far less.
        so.body_timeout_seconds = 60;
        so.stream_backlog_bytes = kStreamBacklog;
        // What the commands in hand hold, by what has come of them: a command that stalls
        // costs what it sent. Past one of the largest size, whole uploads sent at once are
        // read one after another, and a page's piece of a file or a small command beside them
        // is read in a lane of its own.
        so.bodies_in_hand_bytes = kInvokeBodyLimit;
        so.protocol_error = [](int status) {
            if (status == 413) return channel_error(body_too_large());
            switch (status) {
                case 400:
                    return net::HttpResponse::text(status, "Bad Request");
                case 414:
                    return net::HttpResponse::text(status, "URI Too Long");
                case 431:
                    return net::HttpResponse::text(status, "Request Header Fields Too Large");
                default:
                    return net::HttpResponse::text(status, "Error");
            }
        };
        return std::make_unique<net::HttpServer>(so);
    }

    int serve(const HeadlessOptions& options) {
        // The page's local storage belongs to its origin, port included: the port of the
        // last start is taken again while it is free, so the theme and layout stay.
        std::optional<std::uint16_t> remembered;
        if (!options.port && options.port_file) remembered = read_port_file(*options.port_file);
        auto server = make_server(options.port.value_or(remembered.value_or(0)));
        configure(*server);
        auto port = server->start();
        if (!port && remembered) {
            server = make_server(0);
            configure(*server);
            port = server->start();
        }
        if (!port) {
            std::cerr << "error while running Vantrel: " << port.error().message << "\n";
            return 101;
        }
        if (!options.port && options.port_file && remembered != *port)
            write_port_file(*options.port_file, *port);
        port_ = *port;

        std::ostream& out = options.out ? *options.out : std::cout;
        bool ready = false;
        post([&] {
            if (hooks_.setup) {
                if (auto st = hooks_.setup(*this); !st) {
                    std::cerr << "error while running Vantrel: setup failed: " << st.error().message
                              << "\n";
                    exit(101);
                    return;
                }
            }
            out << ready_line(port_, launch_token_) << std::endl;
            ready = true;
            if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::ready);
        });
        int code = loop();
        if (ready && hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::exit);
        // The commands still waiting are told, and the answer goes out with the server's stop.
        pending_->close(shutting_down());
        {
            std::lock_guard lock(streams_mu_);
            for (auto& s : streams_) s->close();
            streams_.clear();
        }
        server->stop();
        tab_files_->clear();
        return code;
    }

  private:
    Status known(std::string_view label) {
        if (!has_window(label))
            return fail(AppError::internal("window not found: " + std::string(label)));
        return {};
    }

    Hooks hooks_;
    Context context_;
    CommandChannel channel_;
    std::string csp_ = headless_csp();
    std::shared_ptr<TabFiles> tab_files_ =
        std::make_shared<TabFiles>(platform::app_paths().cache / "tab-files");
    std::string launch_token_;
    std::string session_token_;
    std::uint16_t port_ = 0;
    std::shared_ptr<PendingAnswers> pending_ = std::make_shared<PendingAnswers>();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;  // guarded by mu_
    std::optional<int> exit_code_;             // guarded by mu_
    bool launch_used_ = false;                 // guarded by mu_
    std::set<std::string> windows_;            // guarded by mu_
    std::set<std::string> shortcuts_;          // guarded by mu_
    std::shared_ptr<core::Core> core_;         // guarded by mu_

    // The body share of the command the loop runs (see net::HttpRequest::body_share).
    std::shared_ptr<const void> command_share_;

    std::mutex streams_mu_;
    std::vector<std::shared_ptr<net::SseStream>> streams_;  // guarded by streams_mu_
};

// The back end's opener while the page is in a browser tab: a web address goes to the tab,
// which opens it in a new tab of the same browser; files and folders still go to the
// system's handler.
class TabOpener : public platform::Opener {
  public:
    TabOpener(std::weak_ptr<HeadlessApp> app, std::shared_ptr<platform::Opener> system)
        : app_(std::move(app)), system_(std::move(system)) {}

    Status open_url(std::string_view url) override {
        std::string scheme(url.substr(0, url.find(':')));
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!platform::has_url_scheme(url) || (scheme != "http" && scheme != "https"))
            return fail(AppError::validation("Only web addresses open in a browser tab"));
        auto app = app_.lock();
        if (!app || !app->tab_listening())
            return fail(AppError::internal("No tab of Vantrel is open to show the page in"));
        nlohmann::json payload = {{"url", url}};
        app->emit(kOpenUrlEvent,
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return {};
    }
    Status open_path(const std::filesystem::path& path) override {
        return system_->open_path(path);
    }

  private:
    std::weak_ptr<HeadlessApp> app_;
    std::shared_ptr<platform::Opener> system_;
};

}  // namespace

std::string ready_line(std::uint16_t port, std::string_view launch_token) {
    return "Vantrel is running at http://127.0.0.1:" + std::to_string(port) +
           "/?launch=" + std::string(launch_token);
}

std::string insert_init_script(std::string_view html) {
    std::string out(html);
    std::size_t head = std::string::npos;
    for (std::size_t i = 0; i + 5 <= out.size(); ++i) {
        if (out[i] != '<') continue;
        if (iequals(std::string_view(out).substr(i, 5), "<head") &&
            (i + 5 == out.size() || out[i + 5] == '>' || out[i + 5] == ' ')) {
            head = out.find('>', i);
            break;
        }
    }
    if (head == std::string::npos) return std::string(kInitTag) + out;
    out.insert(head + 1, kInitTag);
    return out;
}

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    char c = 1;
    (void)!::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

int run_headless(Builder builder, const Context& context, const HeadlessOptions& options) {
    auto app = std::make_shared<HeadlessApp>(std::move(builder), context);
    if (options.handle_signals && g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
        // The handler only writes a byte; a thread of ours turns it into the exit request.
        // Each of these ends the program through the exit clean-up: Ctrl+C or Ctrl+\, a
        // kill, the terminal that started it closing.
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
        std::weak_ptr<HeadlessApp> weak = app;
        std::thread([weak] {
            rt::set_thread_name("stop-signal");
            char c;
            while (::read(g_signal_pipe[0], &c, 1) < 0 && errno == EINTR) {
            }
            if (auto a = weak.lock()) a->exit(0);
        }).detach();
    }
    auto before = platform::current_opener();
    platform::install_opener(std::make_shared<TabOpener>(app, before));
    int code = app->serve(options);
    platform::install_opener(before);
    return code;
}

}  // namespace vantrel::shell

/*
 * Opens addresses and files in the user's own programs and keeps the opener that the whole process
 * shares. GioOpener checks its argument, turns a path into a URI and hands both kinds to
 * launch_uri, which asks GIO first and runs xdg-open only when GIO fails. The text of a failed
 * launch leaves out the address's query and fragment. current_opener makes the system opener at
 * first need unless install_opener has put one in place; RecordingOpener notes its calls and opens
 * nothing.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <cctype>

#include "platform/process.hpp"
#include "rt/task.hpp"

namespace vantrel::platform {

namespace {

// xdg-open takes its argument as a word: one that begins with "-" could read as an option.
Status xdg_open(const std::string& target) {
    if (target.empty() || target.front() == '-')
        return fail(AppError::validation("Cannot open " + target));
    // The program it opens is the user's: it outlives the application.
    auto p = Process::spawn({.argv = {"xdg-open", target},
                             .stdout_io = Io::null,
                             .stderr_io = Io::null,
                             .spare = true});
    if (!p) return fail(p.error());
    // An exit within five seconds decides the result. A wait that ends without a status counts as
    // a program still running, and the call succeeds.
    auto st = p->wait(rt::after(std::chrono::seconds(5)));
    if (st && !st->success()) return fail(AppError::internal("xdg-open failed: " + exit_text(*st)));
    if (!st) {
        // Without a desktop environment xdg-open runs the browser in the foreground: leave
        // it running and reap it when it ends.
        rt::spawn("xdg-open-wait",
                  [proc = std::make_shared<Process>(std::move(*p))] { (void)proc->wait(); });
    }
    return {};
}

// GIO starts the handler through a double fork, so the program comes over to this process
// (its subreaper) as an orphan: noted as the user's, to be reaped when it ends.
void on_launched(GAppLaunchContext*, GAppInfo*, GVariant* platform_data, gpointer) {
    if (!platform_data) return;
    // A pid that is absent or of another type gives null and is skipped; one that is found is a
    // reference to drop.
    if (GVariant* pid = g_variant_lookup_value(platform_data, "pid", G_VARIANT_TYPE_INT32)) {
        note_launched_for_user(g_variant_get_int32(pid));
        g_variant_unref(pid);
    }
}

Status launch_uri(const std::string& uri) {
    GError* err = nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    if (context)
        g_signal_connect_data(context, "launched", G_CALLBACK(on_launched), nullptr, nullptr,
                              GConnectFlags{});
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
    if (context) g_object_unref(context);
    if (launched) return {};
    std::string message = err ? err->message : "unknown failure";
    if (err) g_error_free(err);
    // When this fails too, its own error is dropped and the message gives GIO's reason.
    auto fallback = xdg_open(uri);
    if (fallback) return {};
    return fail(
        AppError::internal(without_address_query("Could not open " + uri + ": " + message, uri)));
}

class GioOpener : public Opener {
  public:
    Status open_url(std::string_view url) override {
        if (!has_url_scheme(url))
            return fail(AppError::validation("Not a URL: " + std::string(url)));
        return launch_uri(std::string(url));
    }
    Status open_path(const std::filesystem::path& path) override {
        std::error_code ec;
        auto abs = std::filesystem::absolute(path, ec);
        if (ec || !std::filesystem::exists(abs, ec))
            return fail(AppError::not_found("No such file or folder: " + path.string()));
        GFile* file = g_file_new_for_path(abs.c_str());
        char* uri = g_file_get_uri(file);
        std::string text = uri ? uri : "";
        g_free(uri);
        g_object_unref(file);
        return launch_uri(text);
    }
};

std::mutex g_mu;
std::shared_ptr<Opener> g_opener;  // guarded by g_mu

}  // namespace

std::string address_without_query(std::string_view url) {
    // "a/b?c#d" gives "a/b"; with neither mark, find_first_of answers npos and substr keeps the
    // whole text.
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string without_address_query(std::string text, std::string_view url) {
    if (url.empty()) return text;
    std::string bare = address_without_query(url);
    if (bare.size() == url.size()) return text;
    // The search goes on behind the shortened address, so replaced text is not scanned again. With
    // url "a?b", "open a?b: a?b" becomes "open a: a".
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at + bare.size()))
        text.replace(at, url.size(), bare);
    return text;
}

// The part before the first colon has to start with a letter: "mailto:x" passes, while "1a:x",
// ":x" and "x" do not.
bool has_url_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::shared_ptr<Opener> system_opener() {
    return std::make_shared<GioOpener>();
}

// The caller gets a share of its own, so the opener stays alive even if install_opener replaces it
// meanwhile.
std::shared_ptr<Opener> current_opener() {
    std::lock_guard lk(g_mu);
    if (!g_opener) g_opener = system_opener();
    return g_opener;
}

// Installing null makes the next current_opener call create the system opener again.
void install_opener(std::shared_ptr<Opener> opener) {
    std::lock_guard lk(g_mu);
    g_opener = std::move(opener);
}

Status RecordingOpener::open_url(std::string_view url) {
    std::lock_guard lk(mu_);
    calls_.push_back({"url", std::string(url)});
    return {};
}

Status RecordingOpener::open_path(const std::filesystem::path& path) {
    std::lock_guard lk(mu_);
    calls_.push_back({"path", path.string()});
    return {};
}

// Returns a copy made under the lock, so the caller can read it while other threads record more.
std::vector<RecordingOpener::Call> RecordingOpener::calls() const {
    std::lock_guard lk(mu_);
    return calls_;
}

}  // namespace vantrel::platform

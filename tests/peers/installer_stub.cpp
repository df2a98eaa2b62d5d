/*
 * Packs tar.gz archives in memory and answers HTTP GETs on a loopback port from tables that the
 * test fills, at any time while the server runs. The constructor binds the port, starts the
 * listening thread and waits until it runs. A request is logged, then its path is looked up among
 * the JSON answers, then among the files, and ends in a 404 otherwise. The test's thread and the
 * server's threads share the tables, the log and two flags under one mutex, and a condition
 * variable wakes downloads that are being held.
 */
#include "peers/installer_stub.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace vantrel::peers {

// libarchive hands its compressed output to the write callback, which appends it to `out`, so no
// temporary file is needed. Names, link targets and modes go in as the caller gave them.
std::string make_tar_gz(const std::vector<ArchiveMember>& members) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
            // The return value is the number of bytes taken; less than `n` would tell libarchive
            // that the write fell short.
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, m.mode);
        using T = ArchiveMember::Type;
        switch (m.type) {
            case T::file:
                archive_entry_set_filetype(e, AE_IFREG);
                // A tar header carries the size ahead of the data, so it has to be set before the
                // header is written.
                archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
                break;
            case T::dir:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case T::symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.target.c_str());
                break;
            case T::hardlink:
                // A hard link is a regular file entry that names its target and carries no bytes
                // of its own.
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, m.target.c_str());
                break;
            case T::fifo:
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
        }
        archive_write_header(a, e);
        // `content` set on a directory, link or fifo is ignored.
        if (m.type == T::file && !m.content.empty())
            archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    // Closing pushes the end of the tar and of the gzip stream through the callback, so `out` is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Version "1.2.3" gives the tag "v1.2.3" and the archive "signal-cli-1.2.3.tar.gz". The signature
// is listed first, so a client has to pick the archive by name, not by position.
nlohmann::json signal_cli_release(const std::string& version, const std::string& url,
                                  const std::optional<std::string>& digest) {
    const std::string name = "signal-cli-" + version + ".tar.gz";
    auto asset = [&](const std::string& n, const std::string& type, const std::string& link,
                     const std::optional<std::string>& d) {
        nlohmann::json a = {{"name", n},           {"label", ""}, {"content_type", type},
                            {"state", "uploaded"}, {"size", 1},   {"browser_download_url", link}};
        if (d) a["digest"] = *d;
        return a;
    };
    return {{"tag_name", "v" + version},
            {"name", "v" + version},
            {"draft", false},
            {"prerelease", false},
            {"assets", nlohmann::json::array({asset(name + ".asc", "application/pgp-signature",
                                                    url + ".asc", "sha256:" + std::string(64, '0')),
                                              asset(name, "application/x-gtar", url, digest)})}};
}

struct InstallerStub::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mu;
    std::map<std::string, std::string> json;                    // guarded by mu
    // The bytes, and whether they go out with a Content-Length.
    std::map<std::string, std::pair<std::string, bool>> files;  // guarded by mu
    std::vector<std::string> log;                               // guarded by mu
    std::map<std::string, std::size_t> hold_at;                 // guarded by mu
    // One flag for all held paths: a release lets every one of them go on.
    bool released = false;                                      // guarded by mu
    bool stopping = false;                                      // guarded by mu
    std::condition_variable cv;

    // Runs on the server's threads and holds `mu` until it returns. The content providers set here
    // run after that, so they take the lock themselves.
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mu);
        // The log keeps the target with its query, while the lookups below use the path alone;
        // that is why any query gets the same answer.
        log.push_back(req.target + " " + req.get_header_value("User-Agent"));
        if (auto it = json.find(req.path); it != json.end()) {
            res.set_content(it->second, "application/json");
            return;
        }
        auto it = files.find(req.path);
        if (it == files.end()) {
            res.status = 404;
            res.set_content(R"({"message":"Not Found"})", "application/json");
            return;
        }
        auto [bytes, with_length] = it->second;
        if (auto held = hold_at.find(req.path); held != hold_at.end()) {
            // The provider shares ownership of its own copy, so the test may replace the table
            // entry while a download is still running.
            auto body = std::make_shared<std::string>(bytes);
            std::size_t at = held->second;
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [this, body, at](size_t offset, size_t, httplib::DataSink& sink) {
                    // With 10 bytes held at 4, the first call (offset 0) sends bytes 0 to 3; the
                    // next (offset 4) waits here, then sends 4 to 9. The lock ends with this
                    // block, so a slow client does not keep `mu` taken.
                    if (offset >= at) {
                        std::unique_lock l(mu);
                        cv.wait(l, [&] { return released || stopping; });
                        // Returning false breaks the response off, so that the destructor need not
                        // wait for a release that will not come.
                        if (stopping) return false;
                    }
                    std::size_t end = offset < at ? at : body->size();
                    sink.write(body->data() + offset, end - offset);
                    return true;
                });
            return;
        }
        if (with_length) {
            res.set_content(bytes, "application/octet-stream");
            return;
        }
        auto body = std::make_shared<std::string>(bytes);
        res.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                // Without a length only done() ends the body. 100000 bytes go out as 65536, then
                // 34464, and the third call finishes.
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - offset);
                sink.write(body->data() + offset, n);
                return true;
            });
    }
};

InstallerStub::InstallerStub() : impl_(std::make_unique<Impl>()) {
    // The pattern matches every path, so that unknown ones are logged too.
    impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    });
    // Bound before the thread starts, so that base_url() has its port as soon as the constructor
    // returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held downloads are woken before the server is stopped and joined, since one still waiting would
// keep its thread busy. `stopping` is set under the lock so that a waiter cannot miss it between
// its check and its sleep.
InstallerStub::~InstallerStub() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string InstallerStub::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Replaces an earlier answer for the path, which lets a test change it between requests. A path
// that also has a file gets the JSON.
void InstallerStub::answer_json(const std::string& path, const nlohmann::json& answer) {
    std::lock_guard lock(impl_->mu);
    impl_->json[path] = answer.dump();
}

void InstallerStub::serve(const std::string& path, std::string bytes, bool with_length) {
    std::lock_guard lock(impl_->mu);
    impl_->files[path] = {std::move(bytes), with_length};
}

// `hold_at` must not exceed the size of the bytes, as the first write sends that many. Clearing
// `released` makes every held path wait again, even after an earlier release.
void InstallerStub::serve_held(const std::string& path, std::string bytes, std::size_t hold_at) {
    std::lock_guard lock(impl_->mu);
    impl_->files[path] = {std::move(bytes), true};
    impl_->hold_at[path] = hold_at;
    impl_->released = false;
}

// The flag stays set, so a held download that starts later passes without waiting.
void InstallerStub::release() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->released = true;
    }
    impl_->cv.notify_all();
}

std::vector<std::string> InstallerStub::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

}  // namespace vantrel::peers

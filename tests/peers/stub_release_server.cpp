/*
 * Runs an HTTP server on its own thread and answers GET and HEAD from replies set by path, or else
 * from the files of one folder. Each request is logged, then its reply is copied out under the
 * lock and sent without it, so a test may change the script while a transfer is under way. Bodies
 * of status 200 go out in pieces through a content provider, which can pause between writes or
 * stall. A stalled transfer waits on the condition variable until release_stalls() or the
 * destructor wakes it, and then ends short.
 */
#include "peers/stub_release_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vantrel::peers {

struct StubReleaseServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, ReleaseReply> replies;  // guarded by mu
    std::filesystem::path folder;                 // guarded by mu
    int folder_delay_ms = 0;                      // guarded by mu
    std::vector<ReleaseRequest> log;              // guarded by mu
    std::uint64_t stall_generation = 0;           // guarded by mu
    bool stopping = false;                        // guarded by mu

    // Returns a copy, so the caller can send the reply after the lock is gone and later set() or
    // remove() calls do not touch it. A scripted path wins over a file of the same name.
    std::optional<ReleaseReply> find(const std::string& path) {
        std::lock_guard lock(mu);
        if (auto it = replies.find(path); it != replies.end()) return it->second;
        // Only a plain name directly under the root reaches the folder: "/app.zip" passes, while
        // "/", "/a/b" and a path with ".." do not. An empty folder means none is served.
        if (folder.empty() || path.size() < 2 || path.find("..") != std::string::npos ||
            path.find('/', 1) != std::string::npos)
            return std::nullopt;
        // The file is read anew for each request, so a change on disk shows in the next answer.
        std::ifstream in(folder / path.substr(1), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        ReleaseReply r;
        r.body = s.str();
        r.delay_ms = folder_delay_ms;
        return r;
    }

    // "bytes=N-" or "bytes=N-M" of a body of `size` bytes; none when absent or unusable.
    static std::optional<std::pair<std::size_t, std::size_t>> range(const httplib::Request& req,
                                                                    std::size_t size) {
        if (!req.has_header("Range")) return std::nullopt;
        std::string v = req.get_header_value("Range");
        if (!v.starts_with("bytes=") || v.find(',') != std::string::npos) return std::nullopt;
        std::string spec = v.substr(6);
        auto dash = spec.find('-');
        // A suffix form such as "bytes=-5" is not taken as a range, so the whole body is sent.
        if (dash == std::string::npos || dash == 0) return std::nullopt;
        // An open end keeps the default last byte: for a 10-byte body "bytes=4-" gives 4 and 9. An
        // end past the body is cut at the return, so "bytes=4-50" gives the same pair.
        std::size_t first = 0, last = size ? size - 1 : 0;
        std::from_chars(spec.data(), spec.data() + dash, first);
        if (dash + 1 < spec.size())
            std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
        // An empty body stops here too, since first cannot be below a size of 0; this keeps size -
        // 1 below from wrapping.
        if (first >= size || last < first) return std::nullopt;
        return std::make_pair(first, std::min(last, size - 1));
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mu);
            ReleaseRequest r;
            r.method = req.method;
            r.target = req.target;
            for (const auto& [k, v] : req.headers) {
                std::string lower = k;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return char(std::tolower(c)); });
                // These names hold socket details that the server library adds to the headers, not
                // something the client sent.
                if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
                    lower == "local_port")
                    continue;
                r.headers.emplace(lower, v);
            }
            log.push_back(std::move(r));
        }
        auto reply = find(req.path);
        if (!reply) {
            res.status = 404;
            res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
            return;
        }
        res.status = reply->status;
        // A location wins over the body whatever the status is.
        if (!reply->location.empty()) {
            res.set_header("Location", reply->location);
            return;
        }
        if (reply->status == 304) return;
        // Other statuses send their body whole: ranges, chunk, stall_after and delay_ms count only
        // for 200.
        if (reply->status != 200) {
            res.set_content(reply->body, "text/plain");
            return;
        }
        res.set_header("Accept-Ranges", "bytes");
        // The provider runs after this method has returned, so it shares ownership of the body.
        auto body = std::make_shared<std::string>(std::move(reply->body));
        std::size_t first = 0, count = body->size();
        if (auto r = range(req, body->size())) {
            res.status = 206;
            first = r->first;
            // Both ends are inclusive: 4 to 9 is 6 bytes.
            count = r->second - r->first + 1;
            res.set_header("Content-Range", "bytes " + std::to_string(r->first) + "-" +
                                                std::to_string(r->second) + "/" +
                                                std::to_string(body->size()));
        }
        // HEAD sets no body to take a length from, so the length is given by hand.
        if (req.method == "HEAD") {
            res.set_header("Content-Length", std::to_string(count));
            return;
        }
        // A chunk of 0 would write nothing and the transfer would never move on.
        std::size_t chunk = std::max<std::size_t>(1, reply->chunk);
        auto stall = reply->stall_after;
        int delay = reply->delay_ms;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mu);
            // Noting the count now lets release_stalls() end the transfers already begun, while a
            // later request stalls again.
            generation = stall_generation;
        }
        res.set_content_provider(
            count, "application/octet-stream",
            [this, body, first, chunk, stall, delay, generation](
                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (delay > 0 && offset > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                if (stall && offset >= *stall) {
                    std::unique_lock lock(mu);
                    cv.wait(lock, [&] { return stopping || stall_generation != generation; });
                    return false;  // the connection closes with the body short
                }
                std::size_t n = std::min(chunk, length);
                // Ends the write right at the stall point: with a chunk of 65536 and stall_after
                // 100, the first write is 100 bytes and the next call waits.
                if (stall) n = std::min(n, *stall - offset);
                return sink.write(body->data() + first + offset, n);
            });
    }
};

StubReleaseServer::StubReleaseServer() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    impl_->server.Get(".*", handler);
    impl_->server.set_keep_alive_max_count(1);
    // Binding before the thread starts makes the port known when the constructor returns.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits about two seconds at most for the listener, so that a destructor called soon after
    // finds a running server to stop.
    for (int i = 0; i < 1000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

StubReleaseServer::~StubReleaseServer() {
    {
        // Stalled providers are woken before the join: they occupy the server's worker threads,
        // which have to finish first.
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int StubReleaseServer::port() const { return impl_->port; }
std::string StubReleaseServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void StubReleaseServer::set(const std::string& path, ReleaseReply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->replies[path] = std::move(reply);
}

void StubReleaseServer::remove(const std::string& path) {
    std::lock_guard lock(impl_->mu);
    impl_->replies.erase(path);
}

void StubReleaseServer::serve_folder(std::filesystem::path dir, int delay_ms) {
    std::lock_guard lock(impl_->mu);
    impl_->folder = std::move(dir);
    impl_->folder_delay_ms = delay_ms;
}

void StubReleaseServer::release_stalls() {
    {
        std::lock_guard lock(impl_->mu);
        ++impl_->stall_generation;
    }
    impl_->cv.notify_all();
}

std::vector<ReleaseRequest> StubReleaseServer::requests() const {
    std::lock_guard lock(impl_->mu);
    // A copy, since handler threads may append to the log once the lock is released.
    return impl_->log;
}

void StubReleaseServer::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

}  // namespace vantrel::peers

/*
 * Sends HTTP requests through libcurl and returns the head and body or an error. HttpClient::send
 * sets up an easy handle, drives it on a multi handle in the calling thread, and the header and
 * body callbacks fill a Transfer on its stack. A callback returns 0 to abort, and the Transfer's
 * flags tell send why. After an unpinned request the multi handle joins Impl's idle list with its
 * open connections, until another request takes it or it passes the idle time. A request with
 * pinned addresses gets its own multi handle, no proxy and no redirects.
 */
#include "net/http_client.hpp"

#include "rt/task.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel::net {

namespace {

void global_init() {
    // One initialisation serves all clients, also when several send their first request at the
    // same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The header callback passes lines with their line end, so the back is cut of CR and LF too: "
    // gzip\r\n" becomes "gzip".
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// The bytes that form encoding leaves as they are; '~' is not among them and becomes %7E.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '*';
}

void append_form_escaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // c is unsigned, so the shift stays within 0 to 15 for high bytes too: 0xE9 becomes
            // %E9.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// What the callbacks of one request gather. It must outlive the transfer, since curl holds a raw
// pointer to it. pending_headers belongs to the head being read, head to the one handed to the
// caller.
struct Transfer {
    const HttpClientRequest* req = nullptr;
    CURL* easy = nullptr;
    HeaderList pending_headers;
    HttpHead head;
    bool head_done = false;
    BodyMode mode = BodyMode::buffer;
    std::string body;
    // Counts streamed and buffered bytes alike, so the cap also holds for a body that is never
    // stored.
    std::size_t received = 0;
    bool over_cap = false;
    bool stopped = false;
    bool follows_redirects = false;

    // Settles the head and the body mode once. The guard lets both callbacks and send call it
    // while on_head is asked a single time; without on_head, the presence of on_body chooses
    // between streaming and buffering.
    void finish_head() {
        if (head_done) return;
        head_done = true;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<int>(code);
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url) head.url = url;
        head.headers = std::move(pending_headers);
        if (req->on_head)
            mode = req->on_head(head);
        else
            mode = req->on_body ? BodyMode::stream : BodyMode::buffer;
    }
};

// A head is the final one when curl will not follow it or answer past it: not 1xx, and not a
// redirect that this request follows.
bool final_head(const Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return false;
    // A 3xx without a Location, such as a 304, gives curl nothing to follow and so counts as
    // final.
    if (t.follows_redirects && code >= 300 && code < 400 &&
        find_header(t.pending_headers, "location"))
        return false;
    return true;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line == "\r\n" || line == "\n") {
        // The head is whole: the caller hears of it now, not at the first body byte, so a
        // server that sends its head and then nothing still counts as having answered.
        if (!t->head_done && final_head(*t)) {
            t->finish_head();
            if (t->mode == BodyMode::stop) {
                // Returning less than the line's length makes curl end the transfer with an error;
                // this flag lets send report it as a wanted stop instead.
                t->stopped = true;
                return 0;
            }
        }
    } else if (line.starts_with("HTTP/")) {
        // A status line opens a new head, so the headers of an earlier 1xx or redirect are dropped
        // and do not mix with the final ones.
        t->pending_headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        t->pending_headers.emplace_back(std::string(line.substr(0, colon)),
                                        trim_ows(line.substr(colon + 1)));
    }
    return size * n;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // Does nothing if the blank line already settled the head; otherwise the mode must be known
    // before the first byte is placed.
    t->finish_head();
    if (t->mode == BodyMode::stop) {
        t->stopped = true;
        return 0;
    }
    t->received += len;
    // A body of exactly the cap passes. The piece that crosses it is dropped whole: with a cap of
    // 10 and pieces of 8 and 4, on_body has seen 8 bytes when the request fails.
    if (t->req->max_body_bytes && t->received > *t->req->max_body_bytes) {
        t->over_cap = true;
        return 0;
    }
    // Stream mode without an on_body falls through to the buffer.
    if (t->mode == BodyMode::stream && t->req->on_body) {
        if (!t->req->on_body(std::string_view(data, len))) {
            t->stopped = true;
            return 0;
        }
    } else {
        t->body.append(data, len);
    }
    return len;
}

struct UrlParts {
    std::string host;
    std::uint16_t port = 0;
};

Result<UrlParts> host_and_port(const std::string& url) {
    CURLU* u = curl_url();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, curl_url_cleanup);
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fail(app_error_from_http(HttpFailure::other, "Invalid URL: " + url));
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return fail(app_error_from_http(HttpFailure::other, "URL has no host: " + url));
    UrlParts p;
    p.host = host;
    curl_free(host);
    // The flag makes curl fill in the scheme's port when the URL names none, 443 for https.
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
        p.port = static_cast<std::uint16_t>(std::stoi(port));
        curl_free(port);
    }
    return p;
}

std::string resolve_entry(const UrlParts& p, const std::vector<std::string>& addrs) {
    std::string entry = p.host + ":" + std::to_string(p.port) + ":";
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        if (i) entry += ',';
        bool v6 = addrs[i].find(':') != std::string::npos && !addrs[i].starts_with('[');
        entry += v6 ? "[" + addrs[i] + "]" : addrs[i];
    }
    return entry;
}

// A numeric host needs no lookup, so send makes no resolve entry for it. The bracket test catches
// IPv6 hosts, which curl's URL functions return in brackets.
bool is_ip_literal(const std::string& host) {
    if (host.starts_with('[')) return true;
    in_addr a4{};
    in6_addr a6{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void slist_add(Slist& l, const std::string& s) {
    // Appending returns the list's head, which is new for an empty list, so ownership is given up
    // for the call and taken back with its result.
    l.reset(curl_slist_append(l.release(), s.c_str()));
}

}  // namespace

Result<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list an address once per type; the search below drops
    // repeats that remain and keeps the resolver's order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) return fail(app_error_from_http(HttpFailure::other, gai_strerror(rc)));
    std::vector<std::string> out;
    for (auto* ai = res; ai; ai = ai->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        const void* src =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        if (inet_ntop(ai->ai_family, src, buf, sizeof buf)) {
            std::string a(buf);
            if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
        }
    }
    freeaddrinfo(res);
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        // Each field adds at least '=', so out is empty only before the first. The fields a = "1
        // 2" and b = "&" give "a=1+2&b=%26".
        if (!out.empty()) out += '&';
        append_form_escaped(out, k);
        out += '=';
        append_form_escaped(out, v);
    }
    return out;
}

HttpClientRequest& HttpClientRequest::json(std::string text) {
    return bytes(std::move(text), "application/json");
}

HttpClientRequest& HttpClientRequest::form(
    const std::vector<std::pair<std::string, std::string>>& fields) {
    return bytes(form_urlencode(fields), "application/x-www-form-urlencoded");
}

HttpClientRequest& HttpClientRequest::bytes(std::string data, std::string content_type) {
    body = std::move(data);
    // Only the default-like GET is changed; a method such as PUT or PATCH stays, whether it was
    // set before or is set after this call.
    if (method == "GET") method = "POST";
    if (!content_type.empty()) header("Content-Type", std::move(content_type));
    return *this;
}

HttpClientRequest& HttpClientRequest::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Idle multi handles keep the pooled connections; one is used by one request at a time.
struct HttpClient::Impl {
    // Set in the client's constructor and only read afterwards, so it needs no lock.
    HttpClientOptions opts;
    struct Idle {
        CURLM* multi;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Idle> idle;  // guarded by mu
    bool shutdown = false;   // guarded by mu
    std::thread reaper;

    bool reaping = false;  // guarded by mu: the reaper runs while something is pooled

    ~Impl() {
        {
            std::lock_guard lk(mu);
            // Set under mu so the reaper cannot miss it between its test and its wait. The reaper
            // is joined before the remaining handles are cleaned up, because it works on the same
            // list.
            shutdown = true;
        }
        cv.notify_all();
        if (reaper.joinable()) reaper.join();
        for (auto& i : idle) curl_multi_cleanup(i.multi);
    }

    // Closes pooled connections as they pass the idle time; ends when none is left, so a
    // client with nothing pooled holds no thread.
    void start_reaper_locked() {
        if (reaping || shutdown) return;
        if (reaper.joinable()) reaper.join();  // the last one has left its loop already
        reaping = true;
        reaper = std::thread([this] {
            rt::set_thread_name("http-idle-close");
            std::unique_lock lk(mu);
            while (!shutdown && !idle.empty()) {
                // The deadline is worked out anew on each pass, since acquire may have taken the
                // oldest handle. With an idle time of 90 s and handles released at 0 s and 30 s,
                // the thread wakes at 90 s, closes the first and waits until 120 s.
                auto oldest = idle.front().since;
                for (const auto& i : idle) oldest = std::min(oldest, i.since);
                cv.wait_until(lk, oldest + opts.idle_close);
                reap_locked();
            }
            reaping = false;
        });
    }

    void reap_locked() {
        auto now = std::chrono::steady_clock::now();
        std::erase_if(idle, [&](const Idle& i) {
            if (now - i.since < opts.idle_close) return false;
            curl_multi_cleanup(i.multi);
            return true;
        });
    }

    CURLM* acquire() {
        {
            std::lock_guard lk(mu);
            // Reaping first keeps an expired handle from being reused when the reaper has not
            // woken yet.
            reap_locked();
            if (!idle.empty()) {
                // The handle released last is taken first, so surplus older ones can reach their
                // idle time.
                CURLM* m = idle.back().multi;
                idle.pop_back();
                return m;
            }
        }
        return curl_multi_init();
    }

    // The caller must have removed its easy handle already, as another request may take the multi
    // handle as soon as the lock is free.
    void release(CURLM* m) {
        std::lock_guard lk(mu);
        idle.push_back({m, std::chrono::steady_clock::now()});
        start_reaper_locked();
    }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->opts = std::move(options);
}

HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const {
    return impl_->opts;
}

Result<std::vector<std::string>> HttpClient::resolve(const std::string& host,
                                                     std::uint16_t port) const {
    if (impl_->opts.resolver) return impl_->opts.resolver(host, port);
    return system_resolve(host, port);
}

Result<HttpClientResponse> HttpClient::send(HttpClientRequest request) const {
    global_init();  // libcurl is loaded at the first request, not with the client
    const auto& o = impl_->opts;
    auto cancelled_now = [&] {
        return (request.cancel && request.cancel->cancelled()) ||
               (o.cancel && o.cancel->cancelled());
    };
    if (cancelled_now()) return fail(AppError::cancelled());
    const bool pinned = !request.pinned_addresses.empty();

    Slist resolve_list;
    if (pinned || o.resolver) {
        auto parts = VTRY(host_and_port(request.url));
        if (!is_ip_literal(parts.host)) {
            // Pinned addresses win over the client's resolver. curl gets the result as a resolve
            // entry and does not look the host up itself.
            std::vector<std::string> addrs =
                pinned ? request.pinned_addresses : VTRY(o.resolver(parts.host, parts.port));
            if (addrs.empty())
                return fail(
                    app_error_from_http(HttpFailure::other, "No address for host " + parts.host));
            slist_add(resolve_list, resolve_entry(parts, addrs));
        }
    }

    CURL* easy = curl_easy_init();
    if (!easy) return fail(app_error_from_http(HttpFailure::other, "Could not start a request"));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_guard(easy, curl_easy_cleanup);

    Transfer t;
    t.req = &request;
    t.easy = easy;
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its timeouts, which does not work well in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // A streamed body (a model's reply) arrives in larger pieces: fewer reads and callbacks.
    if (request.on_body) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    // Within a multi handle, curl will not reuse a connection that has idled longer than this, the
    // same limit the reaper applies to whole handles. The option counts in seconds.
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_close.count()));
    if (!o.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (o.connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(o.connect_timeout->count()));
    // The request's own limit replaces the client's; with neither set, curl puts no limit on the
    // whole transfer.
    if (auto total = request.timeout ? request.timeout : o.timeout)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
    if (!o.ca_bundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, o.ca_bundle.c_str());
        // Switches off curl's built-in certificate directory, so that the bundle alone decides.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // An empty string also overrides the proxy variables of the environment. A proxy would look up
    // the host itself and bypass the pinned addresses.
    if (!o.proxy_from_environment || pinned) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // A proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A redirect can name a host the pinned addresses do not belong to, so a pinned request gets
    // the 3xx itself as its answer.
    if (o.follow_redirects && !pinned) {
        t.follows_redirects = true;
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         o.https_only_redirects ? "https" : "http,https");
    }
    if (pinned) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    if (resolve_list) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list.get());

    if (request.method == "HEAD") {
        // Tells curl that no body follows; with HEAD as a mere custom method it would wait for the
        // announced bytes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || !request.body.empty()) {
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
            request.method == "PATCH") {
            // The explicit size lets the body hold zero bytes, and makes an empty POST, PUT or
            // PATCH send a length of 0.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            // curl does not copy these bytes; they stay valid because send owns the request until
            // it returns.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    Slist headers;
    bool has_type = false;
    for (const auto& [k, v] : request.headers) {
        // A line break would start another header line, and a colon in the name would move the
        // point where the value begins.
        if (k.find_first_of("\r\n:") != std::string::npos ||
            v.find_first_of("\r\n") != std::string::npos)
            return fail(app_error_from_http(HttpFailure::other, "Invalid header " + k));
        if (strcasecmp(k.c_str(), "content-type") == 0) has_type = true;
        // curl takes "Name:" as an order to leave that header out; "Name;" sends it with an empty
        // value.
        slist_add(headers, v.empty() ? k + ";" : k + ": " + v);
    }
    // No implicit form content type for raw bodies, and no 100-continue round trip.
    if (!has_type && !request.body.empty()) slist_add(headers, "Content-Type:");
    slist_add(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    CURLM* multi = pinned ? curl_multi_init() : impl_->acquire();
    if (!multi) return fail(app_error_from_http(HttpFailure::other, "Could not start a request"));
    curl_multi_add_handle(multi, easy);

    bool cancelled = false;
    CURLcode result = CURLE_OK;
    {
        // The block ends these registrations before the multi handle is released or cleaned up,
        // because their callbacks hold its raw pointer.
        rt::CancelRegistration reg, client_reg;
        // curl_multi_wakeup may be called from another thread, and it cuts the poll below short so
        // a cancel need not wait for the timeout.
        if (request.cancel) reg = request.cancel->on_cancel([multi] { curl_multi_wakeup(multi); });
        if (o.cancel) client_reg = o.cancel->on_cancel([multi] { curl_multi_wakeup(multi); });
        int running = 1;
        while (true) {
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
                break;
            }
            // Tested before running, so a cancel wins even when the transfer finished in the same
            // pass.
            if (cancelled_now()) {
                cancelled = true;
                break;
            }
            if (!running) break;
            mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (mc != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
                break;
            }
        }
        int left = 0;
        // curl_multi_perform reports only on the multi handle; how the transfer ended comes in its
        // DONE message. After an early break there may be none, and result keeps its value.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    }
    // The easy handle has to leave before the multi handle is pooled or cleaned up; reusable
    // connections stay with the multi handle.
    curl_multi_remove_handle(multi, easy);
    if (pinned)
        curl_multi_cleanup(multi);
    else
        impl_->release(multi);

    if (cancelled) return fail(AppError::cancelled());
    // A callback's abort also leaves a curl error in result, so over_cap and stopped must be
    // tested before it.
    if (t.over_cap)
        return fail(app_error_from_http(HttpFailure::other,
                                        "The response body is larger than " +
                                            std::to_string(*request.max_body_bytes) + " bytes"));
    if (t.stopped) {
        HttpClientResponse r{std::move(t.head), std::move(t.body), true};
        return r;
    }
    if (result != CURLE_OK) {
        // curl does not fill the buffer for every error, so the code's general text stands in.
        std::string msg = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
        bool timeout = result == CURLE_OPERATION_TIMEDOUT;
        return fail(app_error_from_http(timeout ? HttpFailure::timeout : HttpFailure::other, msg));
    }
    // Covers a response whose head neither callback settled; otherwise the call returns at once.
    t.finish_head();
    HttpClientResponse r{std::move(t.head), std::move(t.body), false};
    return r;
}

}  // namespace vantrel::net

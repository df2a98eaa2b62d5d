/*
 * Runs a local HTTP server on a loopback port that stands in for the account service and its
 * skills gallery. Each request is recorded, then offered to the sign-in and hosted-copy routes,
 * then to the device routes, and a GET that none of them takes goes to the gallery. When control
 * is on, paths under /__stub/ skip all that and let another process script the answers or read
 * back what was received. Handlers run on server threads while the test changes the same state, so
 * the gallery data sits behind one mutex and the other parts lock themselves.
 */
#include "peers/stub_account_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace vantrel::peers {
namespace {

using Json = nlohmann::json;

// The trailing slash belongs to the prefix: "/api/skills/" is the catalogue,
// "/api/skills/pdf-tools" a single skill, and "/api/skills" without the slash gets 404.
constexpr std::string_view kPrefix = "/api/skills/";
constexpr std::size_t kDefaultLimit = 24;
constexpr std::size_t kMaxLimit = 50;

std::string lower(std::string s) {
    // The unsigned char parameter matters, because std::tolower is undefined for negative values,
    // which plain char can give for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Only the field is folded here, so the needle must already be lowercase. A missing or non-string
// field counts as no match.
bool contains_folded(const Json& item, const char* key, const std::string& needle) {
    return item.contains(key) && item[key].is_string() &&
           lower(item[key].get<std::string>()).find(needle) != std::string::npos;
}

// The service's error body.
std::string error_body(const std::string& code, const std::string& message) {
    return Json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// Used both for answers waiting in a queue and for those the gallery works out itself, so the
// handler sends either in the same way.
struct Scripted {
    int status;
    std::string body;
};

// The sign-in and signed-in routes, when the path is one of theirs.
bool serve_auth(StubAccountAuth& auth, StubAccountCloud& cloud, const httplib::Request& req,
                httplib::Response& res) {
    AuthRequest a;
    a.method = req.method;
    a.path = req.path;
    a.body = req.body;
    for (const auto& [k, v] : req.params) a.query.emplace(k, v);
    // Header names are case-insensitive in HTTP, while the route code looks them up by exact
    // lowercase name; this folding makes those lookups hold.
    for (const auto& [k, v] : req.headers) a.headers.emplace(lower(k), v);
    std::optional<AuthResponse> answer;
    // The hosted-copy part has no token store of its own, so the sign-in part judges the
    // credential and only the verdict is passed on. Storage paths get the verdict as well but
    // ignore it.
    if (cloud.owns(a.path)) answer = cloud.handle(a, auth.bearer_accepted(a));
    else answer = auth.handle(a);
    // False leaves the response untouched, so the handler can offer the request to the next part.
    if (!answer) return false;
    res.status = answer->status;
    if (!answer->location.empty()) res.set_header("Location", answer->location);
    res.set_content(answer->body, answer->content_type);
    return true;
}

// The remote-control device routes, when the path is one of theirs.
bool serve_device(StubAccountDevice& device, const httplib::Request& req,
                  httplib::Response& res) {
    AuthRequest a;
    a.method = req.method;
    a.path = req.path;
    a.body = req.body;
    for (const auto& [k, v] : req.params) a.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) a.headers.emplace(lower(k), v);
    // The credential is not checked here: the device part asks for it through the callback it was
    // built with.
    auto answer = device.handle(a);
    if (!answer) return false;
    res.status = answer->status;
    if (!answer->location.empty()) res.set_header("Location", answer->location);
    res.set_content(answer->body, answer->content_type);
    return true;
}

}  // namespace

// Holds everything the handlers touch. Code that holds mu must not call a helper that takes it
// again, such as record(), take_scripted() or catalogue(), since the mutex is not recursive.
struct StubAccountServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mu;
    Json items = Json::array();                            // guarded by mu
    Json details = Json::object();                         // guarded by mu
    std::map<std::string, std::deque<Scripted>> scripted;  // guarded by mu
    std::vector<AccountRequest> seen;                      // guarded by mu
    StubAccountAuth auth;                                  // its own lock
    StubAccountCloud cloud;                                // its own lock
    // The callback keeps a pointer to this object, so Impl has to stay at one address; the server
    // class holds it on the heap.
    StubAccountDevice device{[this](const AuthRequest& r) { return auth.bearer_accepted(r); }};

    void record(const httplib::Request& req) {
        AccountRequest r;
        r.method = req.method;
        r.target = req.target;
        // Rebuilds the request line, for example "GET /api/skills/?limit=2 HTTP/1.1"; the target
        // includes the query, unlike the path used for routing.
        r.line = req.method + " " + req.target + " " + req.version;
        for (const auto& [k, v] : req.headers) {
            // cpp-httplib adds the connection's addresses as headers; they were not sent.
            if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
                continue;
            r.headers.emplace(lower(k), v);
        }
        // The entry is built first, so the lock covers just the append.
        std::lock_guard lock(mu);
        seen.push_back(std::move(r));
    }

    std::optional<Scripted> take_scripted(const std::string& path) {
        std::lock_guard lock(mu);
        auto it = scripted.find(path);
        // A used-up queue stays in the map, so an empty one has to count as nothing scripted.
        if (it == scripted.end() || it->second.empty()) return std::nullopt;
        Scripted s = std::move(it->second.front());
        it->second.pop_front();
        return s;
    }

    // A page of the catalogue: filtered by q and category, ordered by sort, cut at the
    // cursor (an offset written as "o<n>") and the limit.
    Scripted catalogue(const httplib::Request& req) {
        std::size_t limit = kDefaultLimit;
        if (req.has_param("limit")) {
            try {
                // Out-of-range numbers are pulled in and not refused: 0 becomes 1 and 200 becomes
                // 50. Only text that std::stoul can't read or hold, such as "abc", gives 400.
                limit =
                    std::clamp<std::size_t>(std::stoul(req.get_param_value("limit")), 1, kMaxLimit);
            } catch (...) {
                return {400, error_body("INVALID_LIMIT", "Invalid limit")};
            }
        }
        std::size_t offset = 0;
        if (req.has_param("cursor")) {
            const std::string c = req.get_param_value("cursor");
            try {
                // The throw sends a malformed cursor down the same path as a number std::stoul
                // rejects. "o24" gives offset 24; a lone "o" is too short and gives 400.
                if (c.size() < 2 || c[0] != 'o') throw std::invalid_argument(c);
                offset = std::stoul(c.substr(1));
            } catch (...) {
                return {400, error_body("INVALID_CURSOR", "Invalid cursor")};
            }
        }
        // An absent parameter reads as an empty string, which the loop below takes as no filter.
        const std::string q = lower(req.get_param_value("q"));
        const std::string category = req.get_param_value("category");
        const std::string sort = req.has_param("sort") ? req.get_param_value("sort") : "popular";
        Json all;
        {
            std::lock_guard lock(mu);
            // Filtering and sorting work on a copy, so a long list doesn't hold up other requests
            // and a gallery change can't alter a page halfway.
            all = items;
        }
        std::vector<Json> hits;
        for (const auto& item : all) {
            if (!q.empty() && !contains_folded(item, "name", q) &&
                !contains_folded(item, "tagline", q))
                continue;
            if (!category.empty() && item.value("category", "") != category) continue;
            hits.push_back(item);
        }
        // Any value other than "latest" sorts by install count, including names the stub doesn't
        // know.
        const char* key = sort == "latest" ? "createdAt" : "installCount";
        // Greater-than puts the largest first, and items with equal keys keep their gallery order,
        // so pages don't overlap between requests on an unchanged gallery. A missing key compares
        // as null, which the JSON library ranks below numbers and strings, so such items come
        // last. Dates compare as text, which follows time as long as they share one ISO format.
        std::stable_sort(hits.begin(), hits.end(), [key](const Json& a, const Json& b) {
            return a.value(key, Json()) > b.value(key, Json());
        });
        Json page = Json::array();
        // An offset past the end gives an empty page with a null cursor, not an error.
        for (std::size_t i = offset; i < hits.size() && page.size() < limit; ++i)
            page.push_back(hits[i]);
        // With three hits and a limit of 2, the first page ends at 2 and hands out "o2"; the
        // second holds one item, ends at 3 and hands out null, which tells the client to stop.
        const std::size_t end = offset + page.size();
        Json next = end < hits.size() ? Json("o" + std::to_string(end)) : Json(nullptr);
        return {200, Json{{"items", page}, {"nextCursor", next}}.dump()};
    }

    Scripted gallery(const httplib::Request& req) {
        // Scripted answers come first, so a test can make the catalogue or any skill fail. The
        // match is on the path without its query, so the same queue serves every search and page.
        if (auto s = take_scripted(req.path)) return *s;
        if (req.path == kPrefix) return catalogue(req);
        if (!req.path.starts_with(kPrefix)) return {404, error_body("NOT_FOUND", "Not found")};
        const std::string slug = req.path.substr(kPrefix.size());
        // Taken only now, because take_scripted() and catalogue() above lock the same mutex
        // themselves.
        std::lock_guard lock(mu);
        if (!details.contains(slug)) return {404, error_body("NOT_FOUND", "Skill not found")};
        return {200, details[slug].dump()};
    }

    // A scripted body: a JSON text as given, anything else written as JSON.
    static std::string body_text(const Json& b) {
        // Sending strings unchanged lets a test script a body that is not valid JSON at all.
        return b.is_string() ? b.get<std::string>() : b.dump();
    }

    // The routes that script the account, device and hosted-copy parts; false for others.
    bool control_service(const std::string& path, const Json& body) {
        if (path == "/__stub/sync") {
            device.script_sync(body.value("status", 200), body_text(body["body"]));
        } else if (path == "/__stub/device-limit") {
            device.set_device_limit(body.value("on", true));
        } else if (path == "/__stub/register-delay") {
            device.set_register_delay(std::chrono::milliseconds(body.value("ms", 0)));
        } else if (path == "/__stub/export") {
            const Json& doc = body["document"];
            // An explicit null withdraws the scripted document, so downloads go back to the stub's
            // own state.
            cloud.set_export(doc.is_null() ? std::nullopt
                                           : std::optional<std::string>(body_text(doc)));
        } else if (path == "/__stub/cloud-answer") {
            cloud.script(body.value("path", std::string()), body.value("status", 200),
                         body_text(body["body"]), body.value("times", 1));
        } else if (path == "/__stub/auth") {
            // The settings are independent: one request may carry several, and those left out stay
            // as they are.
            if (body.value("expireAccessTokens", false)) auth.expire_access_tokens();
            if (body.value("refuseRefreshTokens", false)) auth.refuse_refresh_tokens();
            if (body.contains("thumbnail"))
                auth.set_thumbnail(body["thumbnail"].is_string()
                                       ? std::optional<std::string>(body["thumbnail"])
                                       : std::nullopt);
            if (body.contains("creditsCharged"))
                auth.set_credits_charged(body.value("creditsCharged", 3LL));
        } else {
            return false;
        }
        return true;
    }

    // Serves the three read-back routes first, since those are GETs without a body; whatever is
    // left must be a POST with a JSON object. The handler comes here before recording, so control
    // traffic never appears among the requests that a test inspects.
    void control(const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" && req.path == "/__stub/device-calls") {
            Json out = Json::array();
            for (const auto& c : device.calls()) {
                Json body = c.json();
                // A body that doesn't parse is shown as a plain string, so a malformed call can
                // still be examined.
                out.push_back({{"path", c.path},
                               {"deviceToken", c.device_token},
                               {"body", body.is_discarded() ? Json(c.body) : body}});
            }
            res.set_content(out.dump(), "application/json");
            return;
        }
        if (req.method == "GET" && req.path == "/__stub/moved-document") {
            res.set_content(cloud.opened_document(), "application/json");
            return;
        }
        if (req.method == "GET" && req.path == "/__stub/requests") {
            Json out = Json::array();
            std::lock_guard lock(mu);
            for (const auto& r : seen) {
                Json headers = Json::object();
                for (const auto& [k, v] : r.headers) headers[k] = v;
                out.push_back({{"line", r.line}, {"headers", headers}});
            }
            res.set_content(out.dump(), "application/json");
            return;
        }
        // Exceptions are turned off, so bad JSON becomes a discarded value and falls into the 400
        // below.
        Json body = Json::parse(req.body, nullptr, false);
        if (req.method != "POST" || !body.is_object()) {
            res.status = 400;
            return;
        }
        // Handled before mu is taken, as these parts have locks of their own.
        if (control_service(req.path, body)) {
            res.set_content("null", "application/json");
            return;
        }
        std::lock_guard lock(mu);
        if (req.path == "/__stub/gallery") {
            // Both halves are replaced together: leaving out "items" or "details" empties that
            // half and does not keep the old one.
            items = body.value("items", Json::array());
            details = body.value("details", Json::object());
        } else if (req.path == "/__stub/answer") {
            const Json& b = body["body"];
            Scripted s{body.value("status", 200), b.is_string() ? b.get<std::string>() : b.dump()};
            // Without a path the answer goes to the catalogue. The queue is the one answer_next()
            // fills, so answers from both are served in the order they were added.
            auto& queue = scripted[body.value("path", std::string(kPrefix))];
            for (int i = 0; i < body.value("times", 1); ++i) queue.push_back(s);
        } else {
            res.status = 404;
            return;
        }
        res.set_content("null", "application/json");
    }
};

StubAccountServer::StubAccountServer(bool control) : impl_(std::make_unique<Impl>()) {
    // With control off, a /__stub/ path gets no special treatment: it is recorded and routed like
    // any other request.
    auto handler = [this, control](const httplib::Request& req, httplib::Response& res) {
        if (control && req.path.starts_with("/__stub/")) return impl_->control(req, res);
        // Recording precedes routing, so requests answered with 401, 404 or 405 are listed as
        // well.
        impl_->record(req);
        if (serve_auth(impl_->auth, impl_->cloud, req, res)) return;
        if (serve_device(impl_->device, req, res)) return;
        // The 405 comes only after the other parts have declined, because their routes do accept
        // other methods, such as the PUT of an upload.
        if (req.method != "GET") {
            res.status = 405;
            res.set_content(error_body("METHOD_NOT_ALLOWED", "Method not allowed"),
                            "application/json");
            return;
        }
        // Queued gallery answers are therefore used up only by a GET that neither the sign-in,
        // hosted-copy nor device routes took.
        Scripted s = impl_->gallery(req);
        res.status = s.status;
        res.set_content(s.body, "application/json");
    };
    // One handler is registered for five methods and matches every path, so routing is decided in
    // the handler and not by the library.
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    // One request per connection, so stopping never waits on a client's idle connection.
    impl_->server.set_keep_alive_max_count(1);
    // Binding comes before the thread starts, because the port is known only from here on and the
    // hosted-copy part needs it for the addresses it hands out. Setting that base first means no
    // request can see it empty.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->cloud.set_base_url(base_url());
    // The wait that follows is bounded: 1000 rounds of 2 ms, so the constructor gives up after
    // about two seconds.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only ends a loop that runs, so the destructor waits for it to start.
    for (int i = 0; i < 1000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

StubAccountServer::~StubAccountServer() {
    // The order matters: stop() makes the listen loop return, and the join then makes sure the
    // thread no longer uses Impl when it is destroyed.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int StubAccountServer::port() const {
    return impl_->port;
}
std::string StubAccountServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void StubAccountServer::set_gallery(Json items, Json details) {
    // One lock covers both assignments, so no request can read the gallery between them.
    std::lock_guard lock(impl_->mu);
    impl_->items = std::move(items);
    impl_->details = std::move(details);
}

void StubAccountServer::answer_next(const std::string& path, int status, std::string body,
                                    int times) {
    std::lock_guard lock(impl_->mu);
    // Each queued answer serves one request, and times adds that many copies. Once they are used
    // up, the path returns to its normal answer.
    for (int i = 0; i < times; ++i) impl_->scripted[path].push_back({status, body});
}

// The reference points into this server and must not outlive it. The part locks itself, so a test
// may use it while requests are being served.
StubAccountDevice& StubAccountServer::device() {
    return impl_->device;
}

StubAccountAuth& StubAccountServer::auth() {
    return impl_->auth;
}

StubAccountCloud& StubAccountServer::cloud() {
    return impl_->cloud;
}

std::vector<AccountRequest> StubAccountServer::requests() const {
    std::lock_guard lock(impl_->mu);
    // Returns a copy, so the test can walk it while new requests are still being added.
    return impl_->seen;
}
void StubAccountServer::clear_requests() {
    std::lock_guard lock(impl_->mu);
    // Only the record is emptied; queued answers, gallery data and the device log stay.
    impl_->seen.clear();
}

// The numbers are picked apart so that the two sort orders differ: by installs the order is g1
// (10400), g3 (1234), g2 (999), and by date it is g2, g3, g1. Optional parts vary too: g2 has no
// source, while g3 has no author and a source with only an owner. Changing a count or date can
// change the order that a test sees.
Json StubAccountServer::sample_items() {
    return Json::parse(R"([
      {"id": "g1", "slug": "pdf-tools", "name": "PDF Tools", "tagline": "Read, fill and merge PDF files",
       "iconUrl": "", "category": "writing", "entryCount": 2, "installCount": 10400,
       "createdAt": "2025-03-01T09:00:00Z",
       "source": {"owner": "acme", "repo": "pdf-skills", "stars": 1234},
       "author": {"name": "Acme", "handle": "acme"}},
      {"id": "g2", "slug": "deep-research", "name": "Deep Research", "tagline": "Search, read and cite sources",
       "iconUrl": "", "category": "research", "entryCount": 1, "installCount": 999,
       "createdAt": "2025-05-02T09:00:00Z", "author": {"name": "Dana Lee", "handle": "dana"}},
      {"id": "g3", "slug": "slide-maker", "name": "Slide Maker", "tagline": "Outline and build a slide deck",
       "iconUrl": "", "category": "slides", "entryCount": 1, "installCount": 1234,
       "createdAt": "2025-04-10T09:00:00Z", "source": {"owner": "decks"}}
    ])");
}

// Keyed by the slugs that sample_items() lists, so the two must be changed together or a listed
// skill answers 404. The texts include awkward cases: an entry description with a line break and
// extra spaces, one made only of spaces, and an empty skill description.
Json StubAccountServer::sample_details() {
    return Json::parse(R"({
      "pdf-tools": {"slug": "pdf-tools", "name": "PDF Tools", "tagline": "Read, fill and merge PDF files",
        "description": "Two skills for everyday PDF work.\nNo extra software needed.",
        "iconUrl": "", "installCount": 10400,
        "source": {"owner": "acme", "repo": "pdf-skills", "stars": 1234},
        "author": {"name": "Acme", "handle": "acme"},
        "entries": [
          {"name": "PDF Fill", "description": "Fill the fields of\n  a PDF form", "body": "Fill every field, then save a copy.",
           "hasScripts": true, "files": ["scripts/fill.py"]},
          {"name": "pdf-merge", "description": "   ", "body": "Merge the files in the order given.",
           "hasScripts": false, "files": []}
        ]},
      "deep-research": {"slug": "deep-research", "name": "Deep Research", "tagline": "Search, read and cite sources",
        "description": "Search, read and cite sources", "iconUrl": "", "installCount": 999,
        "author": {"name": "Dana Lee", "handle": "dana"},
        "entries": [
          {"name": "Deep Research", "description": "Research a question across many sources",
           "body": "Search widely, read the best five sources and cite each claim.", "hasScripts": false, "files": []}
        ]},
      "slide-maker": {"slug": "slide-maker", "name": "Slide Maker", "tagline": "Outline and build a slide deck",
        "description": "", "iconUrl": "", "installCount": 1234, "source": {"owner": "decks"},
        "entries": [
          {"name": "Slide Maker", "description": "Turn notes into a slide outline", "body": "Write one slide per idea.",
           "hasScripts": false, "files": []}
        ]}
    })");
}

}  // namespace vantrel::peers

/*
 * Installs signal-cli and a Java runtime for it under the data folder. An install looks up the
 * latest release, downloads each archive while hashing it, compares the digest with the published
 * one and only then unpacks it. Java is fetched only when none is found there, while signal-cli is
 * replaced on each run. Progress goes through an emitter to the application as "signal-setup"
 * events. One process-wide flag admits a single install at a time, and the bot and daemon must be
 * down before files are replaced.
 */
#include "gateway/signal_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/core.hpp"
#include "core/endpoints.hpp"
#include "gateway/registry.hpp"
#include "gateway/signal_daemon.hpp"
#include "net/http_client.hpp"
#include "rt/task.hpp"
#include "util/encoding.hpp"
#include "util/hash.hpp"

namespace vantrel::gateway {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Set for the length of an install; signal_install claims it with an exchange and
// signal_install_running only reads it.
std::atomic<bool> g_installing{false};

bool is_loopback_http(std::string_view url) {
    return url.starts_with("http://") && core::is_acceptable_endpoint(url);
}

// https only; plain http only to a loopback address (the test services).
std::optional<std::string> refuse_url(const std::string& url) {
    if (url.starts_with("https://") || is_loopback_http(url)) return std::nullopt;
    return "Refused to download from " + url;
}

// A download that starts on https may be redirected to https only, so it cannot slip to plain http
// on the way. That rule is lifted just for loopback http URLs, which could not follow their own
// redirects otherwise.
std::unique_ptr<net::HttpClient> installer_client(const std::string& url) {
    net::HttpClientOptions o;
    o.user_agent = kInstallerUserAgent;
    o.connect_timeout = 20s;
    o.follow_redirects = true;
    o.max_redirects = 10;
    o.https_only_redirects = !is_loopback_http(url);
    return std::make_unique<net::HttpClient>(o);
}

// Changes ASCII letters only and ignores the locale, which is all that hex digests need.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string unpack_error(const std::string& text) {
    return "Could not unpack: " + text;
}

// A member path relative to the destination, or none when it is absolute or climbs out.
std::optional<fs::path> inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path p(name);
    for (const auto& part : p)
        if (part == "..") return std::nullopt;
    return p;
}

// A symbolic link's target, seen from the link's folder, must stay inside the destination.
bool link_stays_inside(const fs::path& member, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // `depth` is the number of folders between the destination and the current point of the walk.
    // For the member "lib/a/x" it starts at 2, so the target "../../b" goes 1, 0, 1 and passes,
    // while "../../../b" reaches -1 and is refused. The walk uses the names alone and does not
    // look at the disk.
    int depth = 0;
    for (const auto& part : member.parent_path()) {
        if (part == "." || part.empty()) continue;
        ++depth;
    }
    for (const auto& part : fs::path(target)) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

// Frees both libarchive handles on whichever return extract_here takes. It owns them, so it must
// not be copied.
struct ArchiveHandles {
    archive* in = archive_read_new();
    archive* out = archive_write_disk_new();
    ~ArchiveHandles() {
        archive_read_free(in);
        archive_write_free(out);
    }
};

// Unpacks with member names relative to the working folder, which the caller made the
// destination: libarchive's checks of links then apply to the archive's own names only, not to
// links on the way to the destination (a data folder under a linked home).
std::expected<void, std::string> extract_here(const fs::path& archive_path) {
    ArchiveHandles h;
    // Any compression libarchive knows is accepted, but the content has to be a tar archive.
    archive_read_support_filter_all(h.in);
    archive_read_support_format_tar(h.in);
    archive_read_support_format_gnutar(h.in);
    // Member paths are checked below as well; libarchive refuses absolute names, ".." and
    // writes through links of the archive.
    archive_write_disk_set_options(
        h.out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    archive_write_disk_set_standard_lookup(h.out);
    if (archive_read_open_filename(h.in, archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(unpack_error(archive_error_string(h.in)));
    archive_entry* e = nullptr;
    while (true) {
        int rc = archive_read_next_header(h.in, &e);
        if (rc == ARCHIVE_EOF) break;
        // libarchive's codes fall with severity, so "below ARCHIVE_WARN" means failed or fatal.
        // Mere warnings pass, here and in the write calls below.
        if (rc < ARCHIVE_WARN) return std::unexpected(unpack_error(archive_error_string(h.in)));
        const char* raw = archive_entry_pathname(e);
        std::string name = raw ? raw : "";
        auto rel = inside(name);
        if (!rel) return std::unexpected(unpack_error("unsafe member path " + name));
        auto type = archive_entry_filetype(e);
        // Only files, folders and symbolic links are unpacked; devices, pipes and sockets end the
        // whole unpacking rather than being skipped.
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return std::unexpected(unpack_error("unsupported member type " + name));
        // A hard link names another member of the archive, not a path seen from its own folder, so
        // it is held to the same rule as a member name.
        if (const char* hard = archive_entry_hardlink(e)) {
            auto target = inside(hard);
            if (!target) return std::unexpected(unpack_error("unsafe hard link " + name));
            archive_entry_set_hardlink(e, target->c_str());
        }
        // A symbolic link is judged from its own folder, so it may climb with ".." as long as it
        // does not leave the destination.
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(e);
            if (!target || !link_stays_inside(*rel, target))
                return std::unexpected(unpack_error("unsafe link " + name));
        }
        archive_entry_set_perm(e, archive_entry_perm(e) & 0777);  // no set-id, no sticky
        archive_entry_set_pathname(e, rel->c_str());
        if (archive_write_header(h.out, e) < ARCHIVE_WARN)
            return std::unexpected(unpack_error(archive_error_string(h.out)));
        // Folders, links and empty files carry no data, so the copy is skipped for them.
        if (archive_entry_size(e) > 0) {
            const void* buf;
            size_t size;
            la_int64_t offset;
            while ((rc = archive_read_data_block(h.in, &buf, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(h.out, buf, size, offset) < ARCHIVE_WARN)
                    return std::unexpected(unpack_error(archive_error_string(h.out)));
            }
            // The copy loop ends on anything but ARCHIVE_OK, and only the end of the data is a
            // normal end. A truncated or damaged archive shows up here.
            if (rc != ARCHIVE_EOF) return std::unexpected(unpack_error(archive_error_string(h.in)));
        }
        if (archive_write_finish_entry(h.out) < ARCHIVE_WARN)
            return std::unexpected(unpack_error(archive_error_string(h.out)));
    }
    return {};
}

// Runs the unpacking on a thread of its own whose working folder is the destination (as
// "tar -C" does); unsharing the folder state keeps the rest of the process where it is.
std::expected<void, std::string> extract(const fs::path& archive_path, const fs::path& dest) {
    // Made absolute before the worker changes its working folder; a relative path would otherwise
    // be looked up inside the destination.
    const fs::path archive = fs::absolute(archive_path);
    std::expected<void, std::string> out;
    std::thread worker([&] {
        rt::set_thread_name("signal-unpack");
        // The unshare must come before the chdir, or the whole process would change its folder.
        // The "or" stops at the first failure, so errno belongs to the call that failed and chdir
        // never runs on shared state.
        if (::unshare(CLONE_FS) != 0 || ::chdir(dest.c_str()) != 0) {
            out = std::unexpected(unpack_error(std::strerror(errno)));
            return;
        }
        out = extract_here(archive);
    });
    // Waiting here is what makes it valid for the thread to use `archive`, `dest` and `out` by
    // reference, and to read `out` afterwards.
    worker.join();
    return out;
}

// Runs file work on the blocking pool and waits for its result, so the callers' lambdas may
// capture locals by reference.
template <typename F>
auto on_worker(F fn) {
    return rt::BlockingPool::global().run(std::move(fn)).get();
}

// The SHA-256 of a file in lower-case hex, or empty when it cannot be read.
std::string file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    util::Hasher hasher(util::HashKind::sha256);
    std::string chunk(1 << 16, '\0');
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count:
    // a file of 100000 bytes is hashed as 65536 and then 34464. Only bad() marks a real read
    // error, which is why it is tested after the loop.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return {};
    return util::hex_encode(hasher.finish());
}

// The archive's digest: an archive that an earlier run downloaded and that still matches the
// digest it must have is used again (a failed unpacking keeps it); otherwise it is downloaded.
std::expected<std::string, std::string> checked_download(
    const std::string& url, const fs::path& target, const std::string& expected,
    std::string_view stage, std::string_view label, const SetupEmitter& emit) {
    const std::string kept = on_worker([&] {
        std::error_code ec;
        return fs::is_regular_file(target, ec) ? file_sha256(target) : std::string();
    });
    // An unreadable or missing file gives an empty digest and never counts as a match. The digest
    // of a new download is returned unjudged; install_flow compares it.
    if (!kept.empty() && kept == expected) return kept;
    return download_with_progress(url, target, stage, label, emit);
}

// Returns the installed version, or the text for the user. It stops at the first failure, and
// steps already finished stay, so a later run finds the Java runtime in place and skips it.
std::expected<std::string, std::string> install_flow(const core::CoreRef& core,
                                                     const SetupEmitter& emit) {
    fs::path signal = core->data_dir / "signal";
    fs::path download = signal / "download";
    std::error_code ec;
    fs::create_directories(download, ec);
    if (ec) return std::unexpected(ec.message());

    // What can refuse the install without a download comes first: the latest release, its
    // archive and the checksum that archive is checked against.
    auto answer = fetch_json(core::service_endpoints().github + kSignalCliLatestPath);
    if (!answer) return std::unexpected(answer.error());
    auto release = pick_signal_cli_asset(*answer);
    if (!release) return std::unexpected(std::string(kNoSignalRelease));
    // A release without a usable digest is refused, since there would be nothing to check the
    // archive against.
    if (release->sha256.empty()) return std::unexpected(std::string(kNoSignalDigest));
    // The download makes the same check, but doing it here refuses the install before the Java
    // runtime is fetched.
    if (auto refused = refuse_url(release->url))
        return std::unexpected("Download failed: " + *refused);

    // An update with Java already unpacked goes straight to signal-cli. The test looks for a file
    // named java up to five folder levels down.
    if (!find_file_below(signal / "jre", "java", 5)) {
        emit("java", 0, "Java");
        auto java =
            fetch_json(core::service_endpoints().adoptium +
                       "/v3/assets/latest/25/hotspot?os=linux&architecture=" + java_architecture() +
                       "&image_type=jre&vendor=eclipse");
        if (!java) return std::unexpected(java.error());
        auto package = pick_java_package(*java, ".tar.gz");
        if (!package) return std::unexpected(std::string(kNoJavaRuntime));
        fs::path archive = download / "jre.tar.gz";
        auto digest =
            checked_download(package->link, archive, package->checksum, "java", "Java", emit);
        if (!digest) return std::unexpected(digest.error());
        // A mismatching archive is deleted so that the next run downloads it afresh. A failed
        // unpacking, in contrast, returns with the archive still there for checked_download to
        // reuse.
        if (*digest != package->checksum) {
            fs::remove(archive, ec);
            return std::unexpected(std::string(kJavaCorrupted));
        }
        // Unpacking has no measured progress, so the percentage is left out and reaches the
        // listener as null.
        emit("extract", std::nullopt, "Java");
        if (auto done = unpack_archive(archive, signal / "jre"); !done)
            return std::unexpected(done.error());
        fs::remove(archive, ec);
    }

    emit("signal", 0, "signal-cli");
    fs::path archive = download / "signal-cli.tar.gz";
    auto digest =
        checked_download(release->url, archive, release->sha256, "signal", "signal-cli", emit);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != release->sha256) {
        fs::remove(archive, ec);
        return std::unexpected(std::string(kSignalCliCorrupted));
    }
    emit("extract", std::nullopt, "signal-cli");
    // unpack_archive empties the cli folder first, which is why version.txt can be written only
    // after it.
    if (auto done = unpack_archive(archive, signal / "cli"); !done)
        return std::unexpected(done.error());
    fs::remove(archive, ec);
    auto written = on_worker([&]() -> std::expected<void, std::string> {
        std::ofstream out(signal / "cli" / "version.txt", std::ios::trunc | std::ios::binary);
        out << release->version;
        // Writes are buffered, so a full disk may show only at the flush; testing the stream
        // earlier could miss it.
        out.flush();
        if (!out) return std::unexpected(std::string("Could not write version.txt"));
        return {};
    });
    if (!written) return std::unexpected(written.error());
    // Ends with the lookup that the bot's credential check also uses, so an archive laid out
    // differently is reported now instead of when the bot starts.
    if (!find_signal_cli(core->data_dir)) return std::unexpected(std::string(kDownloadedNotFound));
    return release->version;
}

}  // namespace

// Takes the first entry that has all three strings and a name with the suffix; malformed entries
// are passed over. The checksum is lowered because file digests are compared as lower-case hex
// text.
std::optional<JavaPackage> pick_java_package(const Json& answer, std::string_view suffix) {
    if (!answer.is_array()) return std::nullopt;
    for (const auto& el : answer) {
        const Json* pkg = nullptr;
        if (el.is_object() && el.contains("binary") && el["binary"].is_object() &&
            el["binary"].contains("package"))
            pkg = &el["binary"]["package"];
        if (!pkg || !pkg->is_object()) continue;
        auto name = pkg->find("name");
        auto link = pkg->find("link");
        auto sum = pkg->find("checksum");
        if (name == pkg->end() || !name->is_string() || link == pkg->end() || !link->is_string() ||
            sum == pkg->end() || !sum->is_string())
            continue;
        if (!name->get<std::string>().ends_with(suffix)) continue;
        return JavaPackage{link->get<std::string>(), lower(sum->get<std::string>())};
    }
    return std::nullopt;
}

// Accepts exactly "sha256:" and 64 hex digits, 71 characters in all, in either case, and returns
// the digits in lower case. Anything else gives an empty string, which install_flow treats as no
// digest.
std::string sha256_of_digest(const Json& digest) {
    if (!digest.is_string()) return {};
    std::string text = lower(digest.get<std::string>());
    if (!text.starts_with("sha256:") || text.size() != 7 + 64) return {};
    for (char c : std::string_view(text).substr(7))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return text.substr(7);
}

// The asset name is built from the tag and must match in full: the tag "v1.2.3" gives version
// "1.2.3" and the asset "signal-cli-1.2.3.tar.gz". Assets with other names are passed over.
std::optional<SignalRelease> pick_signal_cli_asset(const Json& answer) {
    if (!answer.is_object() || !answer.contains("tag_name") || !answer["tag_name"].is_string())
        return std::nullopt;
    std::string version = answer["tag_name"].get<std::string>();
    while (version.starts_with("v")) version.erase(0, 1);
    std::string wanted = "signal-cli-" + version + ".tar.gz";
    if (!answer.contains("assets") || !answer["assets"].is_array()) return std::nullopt;
    for (const auto& asset : answer["assets"]) {
        if (!asset.is_object() || !asset.contains("name") || asset["name"] != Json(wanted))
            continue;
        auto url = asset.find("browser_download_url");
        // The right asset without a download URL ends the search, and the install then reports
        // that there is no release.
        if (url == asset.end() || !url->is_string()) return std::nullopt;
        auto digest = asset.find("digest");
        return SignalRelease{version, url->get<std::string>(),
                             digest == asset.end() ? std::string() : sha256_of_digest(*digest)};
    }
    return std::nullopt;
}

// Gives the architecture word that install_flow puts into the runtime query. Every machine but
// 64-bit ARM gets "x64", and so does a failed uname.
std::string java_architecture() {
    utsname u{};
    if (::uname(&u) != 0) return "x64";
    std::string_view m = u.machine;
    if (m == "aarch64" || m == "arm64") return "aarch64";
    return "x64";
}

// Sends one progress event as a JSON object whose keys keep the order they are set in. Without an
// application handle it does nothing.
void emit_signal_setup(core::AppHandle* app, std::string_view stage, std::optional<int> percent,
                       std::string_view text) {
    if (!app) return;
    nlohmann::ordered_json j;
    j["stage"] = std::string(stage);
    j["percent"] = percent ? nlohmann::ordered_json(*percent) : nullptr;
    j["text"] = std::string(text);
    // Progress is a side matter, so a failing listener must not end the install. Invalid UTF-8 in
    // the text, from an error message for instance, is replaced instead of making dump throw.
    try {
        app->emit("signal-setup", j.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (...) {
    }
}

// A refused URL, a transport error, a status outside 200 to 299 and a body that is not JSON all
// come back as text, so no parse exception leaves this function.
std::expected<Json, std::string> fetch_json(const std::string& url) {
    if (auto refused = refuse_url(url)) return std::unexpected(*refused);
    net::HttpClientRequest req;
    req.url = url;
    req.timeout = 30s;
    auto res = installer_client(url)->send(std::move(req));
    if (!res) return std::unexpected(res.error().message);
    if (res->status() < 200 || res->status() > 299)
        return std::unexpected(url + " answered " + std::to_string(res->status()));
    try {
        return Json::parse(res->body);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Streams the body to the target while hashing the same bytes, so the file need not be read again.
// The callbacks leave their findings in the locals here, which are judged once the request is
// over. The digest returned says what arrived, not that it is right; the caller compares it.
std::expected<std::string, std::string> download_with_progress(const std::string& url,
                                                               const fs::path& target,
                                                               std::string_view stage,
                                                               std::string_view label,
                                                               const SetupEmitter& emit) {
    if (auto refused = refuse_url(url)) return std::unexpected("Download failed: " + *refused);
    std::ofstream out;
    std::string file_error;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    // Lies outside 0 to 100, so the first percentage is reported even when it is 0.
    int last_percent = 255;
    util::Hasher hasher(util::HashKind::sha256);
    int status = 0;

    net::HttpClientRequest req;
    req.url = url;
    req.timeout = 1800s;
    req.on_head = [&](const net::HttpHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return net::BodyMode::stop;
        // The length serves the progress display only. When it is absent or unreadable the
        // download goes on and reports megabytes without a percentage.
        if (auto len = head.header("Content-Length")) {
            try {
                total = std::stoull(std::string(*len));
            } catch (...) {
            }
        }
        // Opened only after a good status, so an error answer does not wipe an archive already
        // there.
        out.open(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            file_error = "Could not create " + target.string();
            return net::BodyMode::stop;
        }
        return net::BodyMode::stream;
    };
    req.on_body = [&](std::string_view chunk) {
        hasher.update(chunk);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
            file_error = "Could not write " + target.string();
            return false;
        }
        received += chunk.size();
        std::string text = std::string(label) + " " + std::to_string(received / 1'000'000) + " MB";
        if (total) {
            // A declared length of 0 is taken as 1 to avoid dividing by zero, and the result is
            // capped at 100 in case more arrives than declared. With 30000000 of 120000000 bytes
            // received the percentage is 25.
            std::uint64_t t = *total ? *total : 1;
            int percent = static_cast<int>(std::min<std::uint64_t>(received * 100 / t, 100));
            // Chunks are far more frequent than whole percents, so an event goes out only when the
            // number changes.
            if (percent != last_percent) {
                last_percent = percent;
                emit(stage, percent, text);
            }
        } else {
            emit(stage, std::nullopt, text);
        }
        return true;
    };
    auto res = installer_client(url)->send(std::move(req));
    if (!res) return std::unexpected("Download failed: " + res.error().message);
    // The status is looked at before the file error: after a bad status the target was never
    // opened, and the user should see the server's answer.
    if (status < 200 || status > 299)
        return std::unexpected("Download failed (" + std::to_string(status) + ")");
    if (!file_error.empty()) return std::unexpected(file_error);
    if (!out.is_open()) {
        out.open(target, std::ios::binary | std::ios::trunc);  // an empty body
        if (!out) return std::unexpected("Could not create " + target.string());
    }
    out.flush();
    if (!out) return std::unexpected("Could not write " + target.string());
    return util::hex_encode(hasher.finish());
}

// The destination is emptied first, so nothing of an older version stays. signal-cli's class path
// takes in its whole lib folder, and leftover libraries there would be loaded beside the new ones.
std::expected<void, std::string> unpack_archive(const fs::path& archive, const fs::path& dest) {
    on_worker([&] {
        std::error_code ec;
        fs::remove_all(dest, ec);
    });
    auto made = on_worker([&]() -> std::expected<void, std::string> {
        std::error_code ec;
        fs::create_directories(dest, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    });
    if (!made) return made;
    // On failure the destination is removed again, while the archive itself is left to the caller.
    return on_worker([&]() -> std::expected<void, std::string> {
        auto done = extract(archive, dest);
        // A half-unpacked runtime would pass the next run's "is Java there" check.
        if (!done) {
            std::error_code ec;
            fs::remove_all(dest, ec);
        }
        return done;
    });
}

bool signal_install_running() {
    return g_installing.load();
}

// Refuses while the bot runs, then stops a daemon that may remain, for instance from linking,
// since its program files are about to be replaced. The outcome is both sent as a last event and
// returned.
Result<std::string> signal_install(const core::CoreRef& core) {
    for (const auto& st : bot_states(*core))
        if (st.platform == "signal" && st.running)
            return fail(AppError::validation(kStopBotBeforeUpdating));
    stop_signal_daemon();
    // The exchange tests and sets in one step, so of two calls at the same moment only one sees
    // false and goes on.
    if (g_installing.exchange(true))
        return fail(AppError::make(kSignalInstallFailedCode, kAlreadyInstalling, 502));
    core::AppHandle* app = core->app.get();
    SetupEmitter emit = [app](std::string_view stage, std::optional<int> percent,
                              std::string_view text) {
        emit_signal_setup(app, stage, percent, text);
    };
    std::expected<std::string, std::string> outcome;
    // An exception becomes an ordinary failure here, so the flag is still cleared and the error
    // event still sent.
    try {
        outcome = install_flow(core, emit);
    } catch (const std::exception& e) {
        outcome = std::unexpected(std::string(e.what()));
    }
    // Cleared before the final event, so a listener that answers "error" or "done" with a new
    // install is not turned away.
    g_installing.exchange(false);
    if (!outcome) {
        emit("error", std::nullopt, outcome.error());
        return fail(AppError::make(kSignalInstallFailedCode, outcome.error(), 502));
    }
    emit("done", 100, *outcome);
    return *outcome;
}

}  // namespace vantrel::gateway

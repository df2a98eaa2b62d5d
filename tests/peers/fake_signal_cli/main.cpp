// A stand-in for signal-cli's daemon, installed as <jre>/bin/java. It checks the Java
// options and the class path the way the real launcher needs them, refuses arguments
// signal-cli would refuse, and speaks signal-cli's JSON-RPC (one object per line) over
// --socket or --tcp. A file "fake.json" beside it scripts it:
//   {"exit": {"code": 1, "stderr": ["..."]}}   exit at once after these lines
//   {"listen": false}                          never open the socket
//   {"delay_ms": 200}                          wait before every reply
//   {"errors": {"startLink": "text"}}          answer the method with this error
//   {"number": "+1555...", "uri": "sgnl://linkdevice?..."}
//   {"hold_finish": true}                      finishLink waits for a file "fake.release"
// It appends its arguments and every request line to "fake.log" beside it, and pushes each
// line appended to "fake.inbox" as the envelope of a "receive" notification. Like Signal's
// server, it holds envelopes until a client is connected and hands each on once, across
// restarts ("fake.delivered" keeps the count); held ones go out as soon as a client connects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path g_dir;
json g_script = json::object();
std::mutex g_log_mu;
std::mutex g_write_mu;
std::string g_account;
std::string g_issued_uri;
std::atomic<std::int64_t> g_timestamp{1'700'000'000'000};

void log_line(const std::string& line) {
    std::lock_guard lock(g_log_mu);
    std::ofstream out(g_dir / "fake.log", std::ios::app);
    out << line << '\n';
}

int refuse(const std::string& why) {
    std::cerr << "signal-cli: error: " << why << std::endl;
    return 2;
}

void write_line(int fd, const json& j) {
    std::string s = j.dump() + "\n";
    std::lock_guard lock(g_write_mu);
    std::size_t at = 0;
    while (at < s.size()) {
        ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

json receive_notification(const json& envelope) {
    return {{"jsonrpc", "2.0"},
            {"method", "receive"},
            {"params", {{"envelope", envelope}, {"account", g_account}}}};
}

json handle(int fd, const json& req) {
    std::string method = req.value("method", "");
    json params = req.value("params", json::object());
    if (g_script.contains("errors") && g_script["errors"].contains(method))
        return {{"error", {{"code", -1}, {"message", g_script["errors"][method]}}}};
    if (method == "startLink") {
        g_issued_uri = g_script.value("uri", "sgnl://linkdevice?uuid=fake&pub_key=key");
        return {{"result", {{"deviceLinkUri", g_issued_uri}}}};
    }
    if (method == "finishLink") {
        // The phone has not scanned yet: wait until the test says it has.
        while (g_script.value("hold_finish", false) && !fs::exists(g_dir / "fake.release"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (params.value("deviceLinkUri", "") != g_issued_uri || g_issued_uri.empty())
            return {{"error", {{"code", -1}, {"message", "Invalid device link uri"}}}};
        return {{"result", {{"number", g_script.value("number", "+15550001111")}}}};
    }
    if (method == "send") {
        if (g_account.empty()) return {{"error", {{"code", -1}, {"message", "No account given"}}}};
        std::int64_t ts = ++g_timestamp;
        if (params.value("noteToSelf", false)) {
            // The real daemon reports its own Note-to-Self sends as a sync copy.
            json env{{"source", g_account},
                     {"sourceNumber", g_account},
                     {"sourceUuid", g_script.value("uuid", "uuid-me")},
                     {"sourceName", "Me"},
                     {"timestamp", ts},
                     {"syncMessage",
                      {{"sentMessage",
                        {{"destination", g_account},
                         {"destinationNumber", g_account},
                         {"timestamp", ts},
                         {"message", params.value("message", "")}}}}}};
            std::thread([fd, env] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                write_line(fd, receive_notification(env));
            }).detach();
        }
        return {{"result", {{"timestamp", ts}}}};
    }
    return {{"error", {{"code", -32601}, {"message", "Method not implemented"}}}};
}

void serve(int fd) {
    std::string buf;
    char chunk[4096];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t at;
        while ((at = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, at);
            buf.erase(0, at + 1);
            log_line("request " + line);
            json req = json::parse(line, nullptr, false);
            if (req.is_discarded()) continue;
            if (int delay = g_script.value("delay_ms", 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            json reply = handle(fd, req);
            reply["jsonrpc"] = "2.0";
            reply["id"] = req.value("id", json());
            write_line(fd, reply);
        }
    }
    ::close(fd);
}

// Hands on the inbox lines not yet delivered, if a client is there to take them.
void deliver_pending(std::vector<int>* clients, std::mutex* mu) {
    static std::mutex deliver_mu;
    std::lock_guard one(deliver_mu);
    std::lock_guard lock(*mu);
    if (clients->empty()) return;
    std::size_t delivered = 0;
    if (std::ifstream count(g_dir / "fake.delivered"); count) count >> delivered;
    std::ifstream in(g_dir / "fake.inbox");
    std::string line;
    std::size_t i = 0;
    while (std::getline(in, line)) {
        if (i++ < delivered) continue;
        if (in.eof()) break;  // a line still being appended: the next pass takes it whole
        // Counted before it goes out: a kill right after the hand-over (the client may
        // already have answered it) must not hand it on again from the next daemon.
        std::ofstream(g_dir / "fake.delivered", std::ios::trunc) << ++delivered;
        json env = json::parse(line, nullptr, false);
        if (env.is_discarded()) continue;
        for (int fd : *clients) write_line(fd, receive_notification(env));
    }
}

void watch_inbox(std::vector<int>* clients, std::mutex* mu) {
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deliver_pending(clients, mu);
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_dir = fs::absolute(argv[0]).parent_path();
    if (std::ifstream in(g_dir / "fake.json"); in) {
        g_script = json::parse(in, nullptr, false);
        if (!g_script.is_object()) g_script = json::object();
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    json logged = args;
    log_line("argv " + logged.dump());
    log_line("pid " + std::to_string(::getpid()));

    if (args.size() < 4 || args[0] != "--enable-native-access=ALL-UNNAMED" || args[1] != "-cp" ||
        args[3] != "org.asamk.signal.Main")
        return refuse("unexpected Java options");
    fs::path cp = args[2];
    if (cp.filename() != "*" || !fs::is_directory(cp.parent_path()) ||
        cp.parent_path().filename() != "lib")
        return refuse("class path is not a lib folder with /*");

    std::string config, socket_path, tcp;
    std::set<std::string> flags;
    bool daemon = false;
    for (std::size_t i = 4; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!daemon) {
            if (a == "--config" && i + 1 < args.size()) {
                config = args[++i];
            } else if (a == "-a" && i + 1 < args.size()) {
                g_account = args[++i];
            } else if (a == "daemon") {
                daemon = true;
            } else {
                return refuse("unrecognized arguments: '" + a + "'");
            }
            continue;
        }
        if (a.rfind("--socket=", 0) == 0) {
            socket_path = a.substr(9);
        } else if (a == "--socket" && i + 1 < args.size()) {
            socket_path = args[++i];
        } else if (a == "--tcp" && i + 1 < args.size()) {
            tcp = args[++i];
        } else if (a == "--ignore-attachments" || a == "--ignore-stories" ||
                   a == "--ignore-avatars" || a == "--ignore-stickers" ||
                   a == "--no-receive-stdout") {
            flags.insert(a);
        } else {
            return refuse("unrecognized arguments: '" + a + "'");
        }
    }
    if (!daemon) return refuse("no command given");

    if (g_script.contains("exit")) {
        for (auto& l : g_script["exit"].value("stderr", json::array()))
            std::cerr << l.get<std::string>() << "\n";
        std::cerr.flush();
        return g_script["exit"].value("code", 1);
    }
    if (!g_script.value("listen", true)) {
        while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    if (socket_path.empty() && tcp.empty()) return refuse("no socket or tcp address given");

    int lfd = -1;
    if (!socket_path.empty()) {
        lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return refuse("could not bind " + socket_path);
    } else {
        auto colon = tcp.rfind(':');
        lfd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(tcp.substr(colon + 1))));
        ::inet_pton(AF_INET, tcp.substr(0, colon).c_str(), &addr.sin_addr);
        if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return refuse("could not bind " + tcp);
    }
    ::listen(lfd, 16);
    std::cerr << "INFO DaemonCommand - Started JSON-RPC server" << std::endl;

    std::vector<int> clients;
    std::mutex clients_mu;
    std::thread(watch_inbox, &clients, &clients_mu).detach();
    while (true) {
        int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) continue;
        {
            std::lock_guard lock(clients_mu);
            clients.push_back(fd);
        }
        deliver_pending(&clients, &clients_mu);
        std::thread(serve, fd).detach();
    }
}

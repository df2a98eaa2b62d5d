// A private dovecot IMAP server on 127.0.0.1 for the mail tests: imaps only, a passwd file
// with plain passwords (XOAUTH2 checks its token as the password), Maildir homes and the
// "Drafts" and "[Gmail]/Drafts" folders made at first login. Works as root and not.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrel::test {

inline std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True once something accepts on the port, false when `limit` passed first.
inline bool wait_for_listener(std::uint16_t port, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DovecotPeer {
  public:
    // `cert_name`: a certificate of tests/fixtures/net ("localhost" or "other").
    explicit DovecotPeer(const std::string& cert_name = "localhost") {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() / ("vantrel-dovecot-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter()++));
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "state");
        // Mail processes run as the userdb user (nobody when we are root).
        fs::permissions(dir_, fs::perms::all);
        fs::permissions(dir_ / "home", fs::perms::all);
        std::string user = "nobody", group = "nogroup";
        if (::geteuid() != 0) {
            user = ::getpwuid(::geteuid())->pw_name;
            group = ::getgrgid(::getegid())->gr_name;
        }
        port_ = free_loopback_port();
        std::string fixtures = std::string(VANTREL_FIXTURES) + "/net/";
        std::ofstream conf(dir_ / "dovecot.conf");
        conf << "protocols = imap\nlisten = 127.0.0.1\n"
             << "base_dir = " << (dir_ / "run").string() << "\n"
             << "state_dir = " << (dir_ / "state").string() << "\n"
             << "instance_name = vantrel-" << port_ << "\n"
             << "log_path = " << (dir_ / "dovecot.log").string() << "\n"
             << "ssl = required\nssl_cert = <" << fixtures << cert_name << ".pem\n"
             << "ssl_key = <" << fixtures << cert_name << ".key\n"
             << "auth_mechanisms = plain login xoauth2\ndisable_plaintext_auth = no\n"
             << "default_internal_user = " << user << "\ndefault_login_user = " << user << "\n"
             << "default_internal_group = " << group << "\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN "
             << (dir_ / "passwd").string() << "\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << user << " gid=" << group
             << " home=" << (dir_ / "home").string() << "/%u\n}\n"
             << "mail_location = maildir:~/Maildir:LAYOUT=fs\n"
             << "namespace inbox {\n  inbox = yes\n  separator = /\n"
             << "  mailbox Drafts {\n    auto = create\n    special_use = \\Drafts\n  }\n"
             << "  mailbox \"[Gmail]/Drafts\" {\n    auto = create\n  }\n}\n"
             << "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
             << "  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n"
             << "service anvil {\n  chroot =\n}\n"
             << "login_log_format_elements = user=<%u> method=%m\n";
        conf.close();
        set_password("agent@example.test", "app-pass-1");
        std::string conf_path = (dir_ / "dovecot.conf").string();
        const char* argv[] = {"dovecot", "-F", "-c", conf_path.c_str(), nullptr};
        if (posix_spawnp(&pid_, "dovecot", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            throw std::runtime_error("dovecot is not installed (scripts/install-deps)");
        if (!wait_for_listener(port_, std::chrono::seconds(30)))
            throw std::runtime_error("dovecot did not start: " + read_file(dir_ / "dovecot.log"));
    }
    ~DovecotPeer() {
        if (pid_ > 0) {
            if (stalled_) resume();
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Replaces the passwd file (dovecot reads it again when it changes).
    void set_password(const std::string& user, const std::string& password) {
        std::ofstream(dir_ / "passwd") << user << ":{PLAIN}" << password << "\n";
    }
    std::string log() const { return read_file(dir_ / "dovecot.log"); }
    // The log once it holds `line`, or as it stands after `limit`: dovecot's processes hand
    // their lines to its log process, which writes them a moment after the client saw the
    // answer.
    std::string log_with(const std::string& line,
                         std::chrono::seconds limit = std::chrono::seconds(10)) const {
        auto end = std::chrono::steady_clock::now() + limit;
        std::string text = log();
        while (text.find(line) == std::string::npos && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = log();
        }
        return text;
    }
    bool logged(const std::string& line) const {
        return log_with(line).find(line) != std::string::npos;
    }
    std::filesystem::path maildir(const std::string& user = "agent@example.test") const {
        return dir_ / "home" / user / "Maildir";
    }
    // A server that hangs: dovecot and every process under it are stopped (SIGSTOP). The
    // kernel still takes new connections, and then nothing answers them. resume() lets
    // them go on.
    void stall() {
        ::kill(pid_, SIGSTOP);  // first, so that no new child comes meanwhile
        for (pid_t p : descendants()) ::kill(p, SIGSTOP);
        stalled_ = true;
    }
    void resume() {
        for (pid_t p : descendants()) ::kill(p, SIGCONT);
        ::kill(pid_, SIGCONT);
        stalled_ = false;
    }

  private:
    // The processes below dovecot's own, found by their parent in /proc.
    std::vector<pid_t> descendants() const {
        std::vector<pid_t> tree{pid_};
        for (std::size_t i = 0; i < tree.size(); ++i) {
            for (const auto& e : std::filesystem::directory_iterator("/proc")) {
                const std::string name = e.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream stat(e.path() / "stat");
                std::string text((std::istreambuf_iterator<char>(stat)), {});
                auto close = text.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream rest(text.substr(close + 1));
                std::string state;
                pid_t parent = 0;
                rest >> state >> parent;
                if (parent == tree[i]) tree.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
        tree.erase(tree.begin());
        return tree;
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool stalled_ = false;
};

}  // namespace vantrel::test

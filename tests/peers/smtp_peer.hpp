// The SMTP peer of the mail tests (smtp_peer.py on Debian's aiosmtpd), started on
// 127.0.0.1 with implicit TLS or STARTTLS; its JSON-line log is read back by the tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so the peer inherits
// the test's environment.
extern char** environ;

namespace vantrel::test {

// Owns one child process, the write end of its stdin and its log file. The open stdin is what
// keeps the peer running, so its lifetime follows this object's.
class SmtpPeer {
  public:
    enum class Mode { implicit_tls, starttls };

    // Blocks until the peer reports its port, so a constructed object can be connected to at once.
    // Throws if the peer cannot be started or does not report ready.
    SmtpPeer(Mode mode, const std::string& user = "agent@example.test",
             const std::string& password = "app-pass-1", const std::string& token = "good-token",
             bool drop_quit = false) {
        // The process id separates test programs running side by side, and the counter separates
        // peers within one program.
        log_ =
            std::filesystem::temp_directory_path() / ("vantrel-smtp-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter()++) + ".log");
        std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/peers/smtp_peer.py";
        std::string fixtures = std::string(VANTREL_FIXTURES) + "/net/";
        std::string cert = fixtures + "localhost.pem", key = fixtures + "localhost.key";
        // A named copy, because argv keeps only pointers and the characters must live until the
        // spawn.
        std::string log = log_.string();
        // The list ends at the first null: without drop_quit that is the last option's slot, with
        // it the extra null after.
        const char* argv[] = {"/usr/bin/python3",
                              script.c_str(),
                              "--mode",
                              mode == Mode::implicit_tls ? "implicit" : "starttls",
                              "--cert",
                              cert.c_str(),
                              "--key",
                              key.c_str(),
                              "--user",
                              user.c_str(),
                              "--password",
                              password.c_str(),
                              "--token",
                              token.c_str(),
                              "--log",
                              log.c_str(),
                              drop_quit ? "--drop-quit" : nullptr,
                              nullptr};
        int in[2], out[2];
        // Close-on-exec keeps these ends out of other children. A stray copy of the stdin write
        // end would keep this peer's input from ending, and the destructor would wait on it.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1
        // survive into the peer.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (rc != 0) throw std::runtime_error("/usr/bin/python3 is missing");
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char c;
        // Polls in steps of at most a second so the 30 second deadline is noticed even when
        // nothing arrives. A peer that exits early ends the loop through a failed read, as the
        // parent's own write end is already closed.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            if (::read(out[0], &c, 1) != 1) break;
            line.push_back(c);
        }
        ::close(out[0]);
        if (!line.starts_with("ready "))
            throw std::runtime_error("the SMTP peer did not start (python3-aiosmtpd installed?)");
        // For "ready 2525\n", substr(6) is "2525\n" and stoi stops at the newline, giving 2525.
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
    }
    // Closing stdin has to come before waitpid, which would otherwise block on a peer still
    // waiting for input. The log goes last, and the error_code overload keeps a failed removal
    // from throwing out of a destructor.
    ~SmtpPeer() {
        ::close(stdin_);  // the peer stops when its input ends
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ec;
        std::filesystem::remove(log_, ec);
    }
    // A copy would close the same descriptor and wait for the same process a second time.
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Reads the file afresh on each call, so later calls see what the peer has logged since. A
    // file not there yet gives an empty list; a line that is not JSON throws.
    std::vector<nlohmann::json> entries() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // "EHLO quorvane-agent", "STARTTLS", "AUTH PLAIN", ... in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) {
            if (!e.contains("cmd")) continue;
            // An entry with "cmd" must also have a string "arg", which may be empty. "AUTH" with
            // "PLAIN" gives "AUTH PLAIN", and "STARTTLS" with "" gives no trailing space.
            std::string arg = e["arg"];
            out.push_back(e["cmd"].get<std::string>() + (arg.empty() ? "" : " " + arg));
        }
        return out;
    }

  private:
    // A static inside an inline member function is one object across all source files that include
    // this header, so log names do not repeat between them.
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vantrel::test

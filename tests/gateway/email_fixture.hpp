// What the e-mail gateway's tests share: a TCP relay in front of dovecot that can refuse,
// hold or cut connections, the test's own IMAP session that APPENDs mails, mails written
// by us, and a loop host that records what the loop did.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway/loop_host.hpp"
#include "mail/imap.hpp"
#include "peers/dovecot.hpp"

namespace vantrel::gateway::email::testing {

// Trusts the test authority's certificate, so the TLS checks stay on against the local servers.
// The limits are generous for loopback; a test that must end sooner relies on a cancel instead.
inline mail::MailOptions test_mail_options() {
    mail::MailOptions o;
    o.ca_bundle = std::string(VANTREL_FIXTURES) + "/net/ca.pem";
    o.connect_timeout = std::chrono::seconds(5);
    o.io_timeout = std::chrono::seconds(10);
    return o;
}

// Polls what a user would see; false after the limit.
inline bool eventually(const std::function<bool()>& fn,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fn()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last try after the limit: a condition that came true during the final sleep still
    // counts, and a limit of zero still checks once.
    return fn();
}

// Moves on by one character and not by the needle's length, so overlapping hits count too: "aa" is
// found twice in "aaa".
inline int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Forwards 127.0.0.1:port() to a target port, one pump thread per connection.
class TcpRelay {
  public:
    // Binds with port 0, so the kernel picks a free one, and reads it back with getsockname. Tests
    // running side by side therefore don't collide on a port.
    explicit TcpRelay(std::uint16_t target) : target_(target) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 16) != 0)
            throw std::runtime_error("relay: cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started as the last step: the thread uses the listening socket, and also mu_ and the
        // sets, which are declared after accepter_ but exist by the time the constructor body
        // runs.
        accepter_ = std::thread([this] { accept_loop(); });
    }
    // Marks the end and wakes every sleeper first, then joins the accepter and after it the pumps.
    // The accepter is what adds to pumps_, so the vector no longer changes while it is walked. The
    // joins run without mu_, because a pump needs that lock to finish.
    ~TcpRelay() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
            held_ = false;
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        cv_.notify_all();
        ::shutdown(listen_, SHUT_RDWR);
        accepter_.join();
        for (auto& t : pumps_) t.join();
        ::close(listen_);
    }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Takes effect for connections accepted from now on; those already open keep the server they
    // have.
    void set_target(std::uint16_t target) { target_ = target; }
    // New connections are closed at once.
    void refuse(bool on) { refuse_ = on; }
    // New and open connections forward nothing until released.
    void hold(bool on) {
        {
            std::lock_guard lock(mu_);
            held_ = on;
        }
        cv_.notify_all();
    }
    // Ends every open connection.
    void cut() {
        std::lock_guard lock(mu_);
        // Shuts the sockets down without closing them. The pump wakes, reads the end and closes
        // them itself, so each descriptor has one owner.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // Counts refused connections as well, since the count goes up before the refusal is looked at.
    int accepted() const { return accepted_; }

  private:
    void accept_loop() {
        for (;;) {
            int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                std::lock_guard lock(mu_);
                // The destructor sets closing_ before it shuts the listening socket down, so the
                // failed accept that follows ends the thread; other failures just try again.
                if (closing_) return;
                continue;
            }
            ++accepted_;
            // The client's connect has succeeded by now; it sees a connection that ends before a
            // single byte.
            if (refuse_) {
                ::close(client);
                continue;
            }
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(target_);
            // With no server behind the relay the client is dropped, and the relay keeps
            // accepting.
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            std::lock_guard lock(mu_);
            // The destructor may have shut down the open sockets while this thread was connecting.
            // A pair added after that would never be woken, and joining its pump would hang.
            if (closing_) {
                ::close(server);
                ::close(client);
                return;
            }
            open_.insert(client);
            open_.insert(server);
            pumps_.emplace_back([this, client, server] { pump(client, server); });
        }
    }
    void pump(int a, int b) {
        {
            std::unique_lock lock(mu_);
            // A held connection waits here before its first byte, so the client is connected but
            // hears nothing, not even the TLS handshake. closing_ lets it through so that the
            // destructor can join it.
            cv_.wait(lock, [&] { return !held_ || closing_; });
        }
        char buf[16384];
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        bool done = false;
        while (!done && ::poll(p, 2, -1) > 0) {
            for (int i = 0; i < 2 && !done; ++i) {
                // A hang-up or an error is also handled by reading, which then returns zero or
                // less and ends the pump.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                auto n = ::read(p[i].fd, buf, sizeof buf);
                // The end of either direction ends both; half-open connections are not kept.
                if (n <= 0) {
                    done = true;
                    break;
                }
                int to = p[1 - i].fd;
                // send may take fewer bytes than offered, so the rest is offered again until the
                // whole block has gone out.
                for (ssize_t off = 0; off < n;) {
                    // Without MSG_NOSIGNAL a write to a peer that has gone would raise SIGPIPE and
                    // end the whole test process.
                    auto w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) {
                        done = true;
                        break;
                    }
                    off += w;
                }
            }
        }
        std::lock_guard lock(mu_);
        // Taken out of the set before the close and under the lock: otherwise cut() could shut
        // down a descriptor number the system has already given to another socket.
        open_.erase(a);
        open_.erase(b);
        ::close(a);
        ::close(b);
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    // Atomic, as the test's thread sets it while the accepter reads it.
    std::atomic<std::uint16_t> target_;
    std::atomic<bool> refuse_{false};
    std::atomic<int> accepted_{0};
    std::thread accepter_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<int> open_;              // guarded by mu_
    std::vector<std::thread> pumps_;  // guarded by mu_ (joined after the accepter)
    bool held_ = false;               // guarded by mu_
    bool closing_ = false;            // guarded by mu_
};

// The test's own session on the mailbox; it never logs out, so every "Logged out" in
// dovecot's log is the code under test.
class TestMailbox {
  public:
    // Connects to the port it is given; the tests pass dovecot's own and not the relay's, so
    // cutting the relay leaves this session alive. Failures throw, since gtest assertions that
    // return can't be used in a constructor.
    explicit TestMailbox(std::uint16_t port, const std::string& password = "app-pass-1") {
        auto s = mail::imap_connect("127.0.0.1", port, test_mail_options());
        if (!s) throw std::runtime_error(s.error());
        session_.emplace(std::move(*s));
        auto r = mail::imap_command(*session_, "LOGIN \"agent@example.test\" \"" + password + "\"");
        if (!r) throw std::runtime_error(r.error());
    }
    // One APPEND of all of them (non-synchronising literals), in this order.
    void append(const std::vector<std::string>& mails) {
        std::string tag = session_->next_tag();
        std::string out = tag + " APPEND INBOX";
        // The number is the mail's size in bytes, and the plus sign lets the data follow without
        // waiting for the server's go-ahead. A mail of 5 bytes gives {5+}, a line break and the 5
        // bytes.
        for (const auto& m : mails) out += " {" + std::to_string(m.size()) + "+}\r\n" + m;
        out += "\r\n";
        if (auto w = session_->stream().write_all(out); !w) throw std::runtime_error(w.error());
        for (;;) {
            auto r = mail::imap_read_response(*session_);
            if (!r) throw std::runtime_error(r.error());
            // Untagged lines are passed over until the one with this command's tag comes; OK ends
            // the call and any other tagged answer is thrown with its text.
            if (r->text.starts_with(tag + " OK")) return;
            if (r->text.starts_with(tag + " ")) throw std::runtime_error(r->text);
        }
    }
    // The FETCH FLAGS lines of every INBOX mail.
    std::vector<std::string> flags() {
        // EXAMINE opens the mailbox read-only, so looking at the flags can't change what the test
        // is about to check.
        auto r = mail::imap_command(*session_, "EXAMINE INBOX");
        if (!r) throw std::runtime_error(r.error());
        auto f = mail::imap_command(*session_, "UID FETCH 1:* (FLAGS)");
        if (!f) throw std::runtime_error(f.error());
        std::vector<std::string> out;
        for (const auto& x : *f) out.push_back(x.text);
        return out;
    }

  private:
    std::optional<mail::ImapSession> session_;
};

// "From: Owner <owner@example.test>" with a passing DKIM and DMARC verdict, unless
// `headers` brings its own.
inline std::string mail_from_owner(const std::string& subject, const std::string& body,
                                   const std::string& message_id = "",
                                   const std::string& headers = "") {
    std::string m = "From: Owner <owner@example.test>\r\nTo: <agent@example.test>\r\n";
    m += "Subject: " + subject + "\r\n";
    if (!message_id.empty()) m += "Message-ID: " + message_id + "\r\n";
    // Extra headers replace the passing verdict instead of joining it, so a caller who still wants
    // it has to include it.
    m += headers.empty() ? std::string(
                               "Authentication-Results: mx.example.test; dkim=pass "
                               "header.d=example.test; dmarc=pass "
                               "header.from=example.test\r\n")
                         : headers;
    m += "Date: Thu, 17 Dec 2026 08:00:00 +0000\r\n\r\n" + body + "\r\n";
    return m;
}

// Records what a loop did; the allow list is the test's.
class RecordingHost : public LoopHost {
  public:
    // The loop's thread calls the overrides while the test reads, so both sides lock and the
    // getters return copies.
    void publish(std::uint64_t run_id, core::GatewayStatus status) override {
        std::lock_guard lock(mu_);
        statuses_.push_back({run_id, std::move(status)});
    }
    void unregister(std::string_view platform, std::uint64_t run_id) override {
        std::lock_guard lock(mu_);
        // Keeps platform and run id in one string, for example email:7, so a test sees that the
        // right run was removed.
        unregistered_.push_back(std::string(platform) + ":" + std::to_string(run_id));
    }
    void hand_on(InboundChatMessage message) override {
        std::lock_guard lock(mu_);
        messages_.push_back(std::move(message));
    }
    Result<bool> is_allowed(std::string_view platform, std::string_view user_id) override {
        std::lock_guard lock(mu_);
        // Another platform's name is refused even for an address on the list.
        return platform == "email" && allowed_.count(std::string(user_id)) > 0;
    }

    void allow(const std::string& address) {
        std::lock_guard lock(mu_);
        allowed_.insert(address);
    }
    std::vector<core::GatewayStatus> statuses() const {
        std::lock_guard lock(mu_);
        std::vector<core::GatewayStatus> out;
        for (const auto& [id, s] : statuses_) out.push_back(s);
        return out;
    }
    std::vector<InboundChatMessage> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    // Spares a polling test the copy of all messages that messages() makes.
    std::size_t message_count() const {
        std::lock_guard lock(mu_);
        return messages_.size();
    }
    std::vector<std::string> unregistered() const {
        std::lock_guard lock(mu_);
        return unregistered_;
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::uint64_t, core::GatewayStatus>> statuses_;  // guarded by mu_
    std::vector<InboundChatMessage> messages_;                             // guarded by mu_
    std::vector<std::string> unregistered_;                                // guarded by mu_
    std::set<std::string> allowed_;                                        // guarded by mu_
};

}  // namespace vantrel::gateway::email::testing

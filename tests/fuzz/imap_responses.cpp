// What an IMAP server sends: lines and {N} literals read through a real stream (a loopback
// connection carries the input), then the readers of SEARCH and FETCH data.
//
// Fuzzed: 3,403,259 executions on 2026-12-17 in three runs (540,114 and 115,111 before the
// connection end became a reset, then 2,748,034 by 2 workers on one corpus; one loopback connection
// per input; make fuzz, ASan and UBSan), no finding. Short of 10 million: each input's connect
// starts a lookup thread (350 to 2,500 inputs a second per process on this shared machine), and the
// time went to the other harnesses first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "harness.hpp"
#include "mail/imap.hpp"
#include "net/tls_stream.hpp"

namespace {

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            vantrel::fuzz::broken("no loopback listener");
        port = ntohs(a.sin_port);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    static Listener listener;
    auto stream = net::TlsStream::connect("127.0.0.1", listener.port,
                                          rt::after(std::chrono::seconds(5)));
    FUZZ_CHECK(stream.has_value());
    int server = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(server >= 0);
    // Small inputs fit the socket buffers, so the whole input is written before reading.
    std::size_t sent = 0;
    while (sent < size) {
        auto n = ::send(server, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(server, SHUT_WR);  // the end of the input, as the server's close would be

    mail::MailOptions options;
    options.io_timeout = std::chrono::seconds(5);
    mail::ImapSession session(mail::MailStream(std::move(*stream), options));
    std::vector<mail::ImapResponse> responses;
    while (responses.size() < 1000) {
        auto r = mail::imap_read_response(session);
        if (!r) break;
        responses.push_back(std::move(*r));
    }
    // Everything is read: a reset ends both sides at once, so no TIME_WAIT entries pile up
    // and use up the loopback ports (they did, at a few hundred inputs a second).
    linger reset{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(server);
    (void)mail::imap_search_uids(responses);
    for (auto& [uid, literal] : mail::fetched_literals_by_uid(responses))
        (void)mail::header_field(literal, "message-id");
    return 0;
}

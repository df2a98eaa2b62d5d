#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace vantrel::util {

// From the kernel's generator: no library generator to set up at start (the first token
// is made before the first command is served).
Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t got = 0; got < n;) {
        ssize_t r = ::getrandom(out.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            std::fputs("random generator failed\n", stderr);
            std::abort();
        }
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::string random_token() { return base64url_encode(random_bytes(32)); }

std::string uuid_v4() {
    Bytes b = random_bytes(16);
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    std::string hex = hex_encode(b);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vantrel::util

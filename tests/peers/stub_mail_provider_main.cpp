// The mail provider stub as a process, for the browser tests against `vantrel --headless`.
// Prints "PORT <n>" and serves until stdin closes; the lines "silent on" / "silent off"
// switch the authorize step between redirecting at once and never redirecting;
// "authorize-count" answers how many Google authorize requests came; "calendar <provider>
// <status> <body in base64>" scripts that provider's calendar answer.
#include <iostream>
#include <sstream>
#include <string>

#include "peers/stub_mail_provider.hpp"
#include "util/encoding.hpp"

int main() {
    vantrel::peers::StubMailProvider stub;
    auto port = stub.base_url().substr(stub.base_url().rfind(':') + 1);
    std::cout << "PORT " << port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "silent on") stub.set_authorize_silent(true);
        if (line == "silent off") stub.set_authorize_silent(false);
        if (line.starts_with("calendar ")) {
            std::istringstream words(line.substr(9));
            std::string provider, encoded;
            int status = 0;
            words >> provider >> status >> encoded;
            auto body = vantrel::util::base64_decode(encoded);
            if (body) stub.set_calendar(provider, status, std::string(body->begin(), body->end()));
        }
        if (line == "authorize-count") {
            std::cout << "OK authorize-count " << stub.requests_to("/o/oauth2/v2/auth").size()
                      << std::endl;
            continue;
        }
        std::cout << "OK " << line << std::endl;
    }
    return 0;
}

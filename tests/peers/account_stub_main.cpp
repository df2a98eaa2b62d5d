// The account-service stub as a process, for the browser tests against `vantrel --headless`.
// Usage: stub_account_server [gallery.json]. Serves the sample gallery (or the file's
// {"items", "details"}) with the /__stub/ control routes on, prints "PORT <n>" and serves
// until stdin closes.
#include <fstream>
#include <iostream>
#include <string>

#include "peers/stub_account_server.hpp"

using vantrel::peers::StubAccountServer;

int main(int argc, char** argv) {
    StubAccountServer server(/*control=*/true);
    if (argc > 1) {
        std::ifstream in(argv[1]);
        auto gallery = nlohmann::json::parse(in, nullptr, false);
        if (!gallery.is_object()) {
            std::cerr << "gallery file is not a JSON object\n";
            return 2;
        }
        server.set_gallery(gallery.value("items", nlohmann::json::array()),
                           gallery.value("details", nlohmann::json::object()));
    } else {
        server.set_gallery(StubAccountServer::sample_items(), StubAccountServer::sample_details());
    }
    std::cout << "PORT " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

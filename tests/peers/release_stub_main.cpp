// The release-storage stub as a process, for the browser tests against `vantrel --headless`.
// Usage: stub_release_server <folder> [delay-ms]. Serves the folder's files under "/<name>", prints
// "PORT <n>" and serves until stdin closes; a delay paces each 64 KiB of a file.
#include <cstdlib>
#include <iostream>
#include <string>

#include "peers/stub_release_server.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: stub_release_server <folder>\n";
        return 2;
    }
    vantrel::peers::StubReleaseServer server;
    server.serve_folder(argv[1], argc > 2 ? std::atoi(argv[2]) : 0);
    std::cout << "PORT " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

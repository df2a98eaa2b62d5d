// The chat platforms' stub as a process for the browser tests: prints "PORT <n>", serves
// until its standard input closes. POST /__control/update queues a Telegram update and GET
// /__log lists the requests.
#include <iostream>
#include <string>

#include "peers/chat_rest_stub.hpp"

int main() {
    vantrel::peers::ChatRestStub stub;
    std::cout << "PORT " << stub.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// The account-service stub as a process for the Node checks: prints "BASE <url>" and
// serves until its standard input closes.
#include <iostream>
#include <string>

#include "peers/stub_account_service.hpp"

int main() {
    vantrel::peers::StubAccountService stub;
    std::cout << "BASE " << stub.base_url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

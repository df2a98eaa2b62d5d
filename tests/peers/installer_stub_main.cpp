// The release services' stub as a process, for the browser tests (INSTALLER_STUB_SERVER):
// Adoptium offers a Java runtime whose bin/java is the program named on the command line
// (the fake signal-cli), GitHub the latest signal-cli release with the archive's digest. The
// Java download stops halfway until POST /__release; POST /__digest/right, /__digest/wrong
// and /__digest/none change the digest the release gives. Prints "PORT <n> CONTROL <n>
// SHA256 <digest of the signal-cli archive>".
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <httplib.h>

#include "peers/installer_stub.hpp"
#include "util/hash.hpp"

using vantrel::peers::ArchiveMember;
using T = ArchiveMember::Type;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: installer_stub_server <java program> <signal-cli version>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string java((std::istreambuf_iterator<char>(in)), {});
    std::string version = argv[2];
    std::string jre = vantrel::peers::make_tar_gz(
        {{T::dir, "jdk-25-jre/bin", "", "", 0755},
         {T::file, "jdk-25-jre/bin/java", java, "", 0755},
         {T::file, "jdk-25-jre/lib/modules", std::string(4'000'000, 'm'), "", 0644}});
    std::string cli = vantrel::peers::make_tar_gz(
        {{T::dir, "signal-cli-" + version + "/lib", "", "", 0755},
         {T::file, "signal-cli-" + version + "/lib/signal-cli-" + version + ".jar", "jar", "",
          0644}});

    vantrel::peers::InstallerStub stub;
    std::string base = stub.base_url();
    stub.answer_json(
        "/v3/assets/latest/25/hotspot",
        nlohmann::json::array({{{"binary",
                                 {{"package",
                                   {{"name", "OpenJDK25U-jre_x64_linux.tar.gz"},
                                    {"link", base + "/dl/jre.tar.gz"},
                                    {"checksum", vantrel::util::sha256_hex(jre)}}}}}}}));
    stub.serve_held("/dl/jre.tar.gz", jre, (jre.size() + 1) / 2);
    const std::string sha = vantrel::util::sha256_hex(cli);
    auto answer_release = [&](const std::optional<std::string>& digest) {
        stub.answer_json(
            vantrel::peers::kSignalCliLatest,
            vantrel::peers::signal_cli_release(version, base + "/dl/signal-cli.tar.gz", digest));
    };
    answer_release("sha256:" + sha);
    stub.serve("/dl/signal-cli.tar.gz", cli);

    // The release switch listens beside the stub.
    httplib::Server control;
    control.Post("/__release", [&](const httplib::Request&, httplib::Response& res) {
        stub.release();
        res.set_content("{}", "application/json");
    });
    control.Post(R"(/__digest/(right|wrong|none))",
                 [&](const httplib::Request& req, httplib::Response& res) {
                     const std::string mode = req.matches[1];
                     if (mode == "right") answer_release("sha256:" + sha);
                     if (mode == "wrong") answer_release("sha256:" + std::string(64, 'f'));
                     if (mode == "none") answer_release(std::nullopt);
                     res.set_content("{}", "application/json");
                 });
    int control_port = control.bind_to_any_port("127.0.0.1");
    std::cout << "PORT " << base.substr(base.rfind(':') + 1) << " CONTROL " << control_port
              << " SHA256 " << sha << std::endl;
    control.listen_after_bind();
}

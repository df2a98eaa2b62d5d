// Media previews of a name that another program keeps turning into a named pipe, through the
// real `vantrel --headless`: no read waits for a writer of the pipe, and nothing behind them
// does either (the next preview, the quit).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "e2e/headless_driver.hpp"
#include "e2e/raw_http.hpp"
#include "util/encoding.hpp"

namespace vantrel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string data_url_answer(std::string_view bytes) {
    return "{\"ok\":\"data:image/png;base64," + util::base64_encode(bytes) + "\"}";
}

// 2,000 reads of a name that a thread renames between a picture and a named pipe without
// pause: each is answered within 3 s, with the picture or "Operation not supported"; a read
// of another picture answers after them; SIGTERM ends the program within 3 s.
TEST(MediaRead, ANameRenamedBetweenAFileAndANamedPipeHoldsNoRead) {
    PrivateHome home;
    HeadlessApp app(home, {{"VANTREL_SECRET_STORE", "memory"}});
    ASSERT_TRUE(app.start());
    const fs::path media = home.data_dir() / "workspace" / "media";
    fs::create_directories(media);
    const std::string picture = "\x89PNG\r\n\x1a\n a picture", plain = "\x89PNG\r\n\x1a\n plain";
    std::ofstream(media / "picture", std::ios::binary) << picture;
    std::ofstream(media / "plain.png", std::ios::binary) << plain;
    ASSERT_EQ(::mkfifo((media / "pipe").c_str(), 0600), 0);
    const fs::path name = media / "turning.png";
    ASSERT_EQ(::link((media / "picture").c_str(), name.c_str()), 0);

    // The picture and the pipe linked over the name in turn, each by an atomic rename.
    std::atomic<bool> stop = false;
    std::atomic<long> turns = 0;
    std::thread renamer([&] {
        const fs::path next = media / "next";
        for (bool pipe = true; !stop; pipe = !pipe) {
            if (::link((media / (pipe ? "pipe" : "picture")).c_str(), next.c_str()) != 0 ||
                ::rename(next.c_str(), name.c_str()) != 0) {
                ADD_FAILURE() << "renaming: " << std::strerror(errno);
                return;
            }
            ++turns;
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Stop() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } stopped{stop, renamer};

    RawHttp conn(app.port());
    const std::string read = app.command_request("media_read", {{"path", name.string()}});
    const std::string not_a_file = "Cannot read " + name.string() + ": Operation not supported";
    int pictures = 0, pipes = 0;
    auto longest = Clock::duration::zero();
    for (int i = 0; i < 2000; ++i) {
        const auto asked = Clock::now();
        ASSERT_TRUE(conn.send(read));
        auto a = conn.answer(3s);
        ASSERT_TRUE(a) << "read " << i << " was not answered within 3 s";
        longest = std::max(longest, Clock::now() - asked);
        if (a->body == data_url_answer(picture)) {
            ++pictures;
            continue;
        }
        const Json err = Json::parse(a->body, nullptr, false).value("err", Json());
        ASSERT_EQ(err.value("message", ""), not_a_file) << a->body;
        EXPECT_EQ(err.value("code", ""), "MEDIA_UNAVAILABLE");
        ++pipes;
    }
    stop = true;
    renamer.join();
    std::cout << "2000 reads beside " << turns << " renames: " << pictures << " pictures, " << pipes
              << " pipes, longest read "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
    // Both were seen: the reads did meet the name in both states.
    EXPECT_GT(pictures, 0);
    EXPECT_GT(pipes, 0);

    ASSERT_TRUE(
        conn.send(app.command_request("media_read", {{"path", (media / "plain.png").string()}})));
    auto after = conn.answer(3s);
    ASSERT_TRUE(after) << "a read after them was not answered";
    EXPECT_EQ(after->body, data_url_answer(plain));

    const auto quit = Clock::now();
    EXPECT_EQ(app.stop(SIGTERM).value_or(-1), 0);
    const auto took = Clock::now() - quit;
    std::cout << "SIGTERM to exit: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace vantrel::e2e

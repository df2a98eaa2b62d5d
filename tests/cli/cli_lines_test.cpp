// Line reading of CLI output through a real pipe, and the cleaning of terminal sequences.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "cli/lines.hpp"

namespace vantrel::cli {
namespace {

// A pipe whose write end the test feeds; the read end goes to a ChildLineReader.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() { close_writer(); }
    ChildLineReader reader() { return ChildLineReader(platform::PipeReader(fds[0], "")); }
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::write(fds[1], bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close_writer() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
};

// Every line until the end or an error; "<error>" marks an error.
std::vector<std::string> all_lines(ChildLineReader& r) {
    std::vector<std::string> out;
    while (true) {
        auto line = r.next_line();
        if (!line) {
            out.push_back("<error>");
            return out;
        }
        if (!*line) return out;
        out.push_back(**line);
    }
}

TEST(CliLines, SplitsAtLineFeeds) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}}, {"x\n\n y\r z\n", {"x", "", " y\r z"}},       {"", {}},
        {"\r\n", {""}},         {"ok\n\xff\xfe\nnever\n", {"ok", "<error>"}},
    };
    for (const auto& c : cases) {
        Pipe p;
        auto r = p.reader();
        std::thread writer([&] {
            for (char ch : c.bytes) p.write(std::string(1, ch));  // byte by byte
            p.close_writer();
        });
        EXPECT_EQ(all_lines(r), c.lines) << c.bytes;
        writer.join();
    }
}

TEST(CliLines, LongLinesArriveWhole) {
    Pipe p;
    auto r = p.reader();
    const std::string big(20'000, 'q');
    const std::string huge(3 * 1024 * 1024, 'z');
    std::thread writer([&] {
        p.write(big + "\nshort\n" + huge);
        p.close_writer();
    });
    EXPECT_EQ(all_lines(r), (std::vector<std::string>{big, "short", huge}));
    writer.join();
}

TEST(CliLines, CancelWhileWaiting) {
    Pipe p;
    auto r = p.reader();
    p.write("first\n");
    rt::CancelToken cancel;
    EXPECT_EQ(**r.next_line(&cancel), "first");
    std::thread stopper([&] { cancel.cancel(); });
    auto line = r.next_line(&cancel);
    stopper.join();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().code, "CANCELLED");
}

TEST(CliLines, CleanTerminalLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[31mError\x1b[0m  ", "Error"},
        {"\tx", "\tx"},
        {"\x1b]0;t", "]0;t"},
        {"  lead\r", "  lead"},
        {"a\x1b[12;3", "a"},  // no final byte: the rest goes
        {"bell\x07 end\x1b", "bell end"},
        {"c1\xc2\x85x\x7f", "c1x"},  // U+0085 and DEL
        {"keep é\u00a0", "keep é"},  // trailing no-break space is white space
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_terminal_line(in), out) << in;
}

}  // namespace
}  // namespace vantrel::cli

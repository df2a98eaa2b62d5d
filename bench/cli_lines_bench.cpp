// The Claude Code stream through a pipe: ChildLineReader and handle_claude_line on 100 MB of
// 300-byte lines against a plain read + memchr loop on the same bytes (the reader should
// keep at least half its rate), and one 16 MB line against 16 MB of short lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/claude.hpp"
#include "cli/lines.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::cli;

// Measures reading Claude stream lines from a pipe and from memory. through_pipe fills a pipe from
// a writer thread and gives the read end to a callback: memchr_loop only counts LFs, while
// claude_reader splits lines with ChildLineReader and passes each to handle_claude_line, with
// Discard as the sink. The in-memory benchmarks at the end drop the pipe and time line handling
// and JSON parsing separately.
constexpr std::size_t kLine = 300;

// An assistant text line of exactly 300 bytes with its LF.
std::string assistant_line() {
    std::string line =
        R"({"type":"assistant","message":{"id":"msg_01","type":"message","role":"assistant",)"
        R"("content":[{"type":"text","text":"PAD"}]},"parent_tool_use_id":null,)"
        R"("session_id":"0318f19e-da10-4016-b806-15d185be46c2"})";
    // The template without PAD has size() - 3 bytes, so the filler brings the line to 299 and the
    // LF makes 300. The template must stay within 299 bytes, or the unsigned subtraction wraps.
    line.replace(line.find("PAD"), 3, std::string(kLine - 1 - (line.size() - 3), 'w'));
    return line + "\n";
}

// Only whole lines are added, so the result can be shorter than total: 10,000,000 gives 33,333
// lines, or 9,999,900 bytes. The reference is to one shared string, which a call with another
// total rewrites.
const std::string& short_lines(std::size_t total) {
    static std::string out;
    if (out.size() != total) {
        out.clear();
        const std::string line = assistant_line();
        while (out.size() + line.size() <= total) out += line;
    }
    return out;
}

// Built once per process. The JSON around the 16,777,216 content bytes makes the line slightly
// longer than 16 MiB.
const std::string& one_long_line() {
    static const std::string line = [] {
        std::string content(16 * 1024 * 1024, 'x');
        return nlohmann::json{
                   {"type", "user"},
                   {"message",
                    {{"content",
                      {{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", content}}}}}}}
                   .dump() +
               "\n";
    }();
    return line;
}

// Counts published events and drops their content, so that a caller can compare the count with the
// lines read.
class Discard final : public ClaudeEvents {
  public:
    std::size_t events = 0;
    void publish(core::AgentEvent) override { ++events; }
    void store_tool(const std::string&, const nlohmann::json&) override {}
};

// Writes `bytes` `repeat` times into a pipe from another thread; `read` gets the read end.
template <typename F>
void through_pipe(const std::string& bytes, int repeat, F&& read) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    // The thread borrows bytes and fds by reference, which holds because through_pipe joins it
    // before returning. Closing the write end after the last repeat is what gives the reader its
    // end of file.
    std::thread writer([&] {
        for (int r = 0; r < repeat; ++r) {
            const char* p = bytes.data();
            std::size_t left = bytes.size();
            while (left) {
                // A write may take fewer bytes than asked, so the pointer and the remainder move
                // by n.
                const auto n = ::write(fds[1], p, std::min<std::size_t>(left, 65536));
                if (n <= 0) std::abort();
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ::close(fds[1]);
    });
    // The callback takes over the read end and must read to the end of file. If it stopped early
    // with the pipe still open, the writer would block on a full pipe and the join would never
    // return.
    read(fds[0]);
    writer.join();
}

// Adds to lines without resetting it, so the count grows over the iterations; claude_reader starts
// from 0 each time.
void memchr_loop(int fd, std::size_t& lines) {
    char buf[kLineReadBytes];
    while (true) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        const char* p = buf;
        const char* end = buf + n;
        // After an LF in the last byte p equals end, and memchr over zero bytes returns null,
        // which ends the scan.
        while ((p = static_cast<const char*>(
                    std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
}

void claude_reader(int fd, std::size_t& lines, std::size_t& events) {
    lines = 0;
    ChildLineReader reader(platform::PipeReader(fd, ""));
    ClaudeStreamState state;
    Discard sink;
    while (auto line = reader.next_line_view()) {
        // The loop ends on a failed result as well as on a result that holds no line.
        if (!*line) break;
        handle_claude_line(state, **line, sink);
        ++lines;
    }
    events = sink.events;
}

constexpr int kRepeat = 10;  // 10 x 10 MB

void BM_PipeReadMemchr(benchmark::State& state) {
    const std::string& bytes = short_lines(10 * 1000 * 1000);
    std::size_t lines = 0;
    for (auto _ : state) through_pipe(bytes, kRepeat, [&](int fd) { memchr_loop(fd, lines); });
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size() * kRepeat));
}
// Wall time is used because the writer runs on another thread and the reader's waits on the pipe
// use no CPU time.
BENCHMARK(BM_PipeReadMemchr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClaudeLinesThroughPipe(benchmark::State& state) {
    const std::string& bytes = short_lines(10 * 1000 * 1000);
    std::size_t lines = 0, events = 0;
    for (auto _ : state)
        through_pipe(bytes, kRepeat, [&](int fd) { claude_reader(fd, lines, events); });
    // Both counts come from the last iteration, 333,330 lines when all were read. A mismatch means
    // the parser did not do the expected work, so the rate would mean nothing.
    if (events != lines) state.SkipWithError("a line was not read as a text event");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size() * kRepeat));
}
BENCHMARK(BM_ClaudeLinesThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneLineOf16MB(benchmark::State& state) {
    const std::string& bytes = one_long_line();
    std::size_t lines = 0, events = 0;
    for (auto _ : state) through_pipe(bytes, 1, [&](int fd) { claude_reader(fd, lines, events); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OneLineOf16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShortLinesOf16MB(benchmark::State& state) {
    // Takes its size from the long line, so the two 16 MB benchmarks differ in line length and
    // hardly in bytes.
    const std::string& bytes = short_lines(one_long_line().size());
    std::size_t lines = 0, events = 0;
    for (auto _ : state) through_pipe(bytes, 1, [&](int fd) { claude_reader(fd, lines, events); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ShortLinesOf16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
// The same lines from memory: what the stream reader costs without the pipe and line split.
void BM_HandleClaudeLinesInMemory(benchmark::State& state) {
    const std::string line = assistant_line();
    // Leaves out the LF, as handle_claude_line is given a line's content here. The view points
    // into line, which must outlive the loop.
    const std::string_view body(line.data(), line.size() - 1);
    ClaudeStreamState st;
    Discard sink;
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) handle_claude_line(st, body, sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000 * line.size()));
}
BENCHMARK(BM_HandleClaudeLinesInMemory);

void BM_ParseLinesInMemory(benchmark::State& state) {
    const std::string line = assistant_line();
    LineJson doc;
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(doc.parse(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000 * line.size()));
}
BENCHMARK(BM_ParseLinesInMemory);
}  // namespace

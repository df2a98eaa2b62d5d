/*
 * Parks the process's other threads by sending each a real-time signal whose handler does not
 * return. hold_other_threads lists /proc/self/task again and again, signals the ids it has not met
 * before and waits until g_held, which the handlers raise, reaches the number of signals sent. It
 * ends after a pass that finds no new thread, or once the time is up. Its tables sit on the stack
 * and the directory is read by raw system call, because a held thread may own the malloc lock.
 */
#include "platform/other_threads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel::platform {

namespace {

std::atomic<int> g_held{0};

void hold_here(int) {
    // Counted before the pause; this release pairs with the acquire load in the waiting loop
    // below.
    g_held.fetch_add(1, std::memory_order_release);
    for (;;) ::pause();
}

struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

// Whether thread `tid` blocks `sig` ("SigBlk" of /proc/self/task/<tid>/status); a thread that
// does cannot be held and is not waited for.
bool blocks(long tid, int sig) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // gone
    std::array<char, 4096> text{};
    const ssize_t n = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (n <= 0) return true;
    const char* at = std::strstr(text.data(), "SigBlk:");
    if (!at) return false;
    // The mask is hexadecimal with signal 1 in bit 0: for signal 10 the shift is 9, so a mask of
    // 200 means blocked.
    const unsigned long long mask = std::strtoull(at + 7, nullptr, 16);
    return (mask >> (sig - 1)) & 1ULL;
}

long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

void hold_other_threads(std::chrono::milliseconds bound) {
    const int sig = SIGRTMIN + 3;
    struct sigaction sa {};
    sa.sa_handler = hold_here;
    // With every signal masked in the handler, a held thread runs no other handler.
    sigfillset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) != 0) return;
    const long self = ::syscall(SYS_gettid);
    const long pid = ::getpid();
    // The threads told so far; a thread started meanwhile is found on the next look.
    std::array<long, 8192> told{};
    std::size_t n_told = 0;
    int waited_for = 0;
    const long until = now_ms() + bound.count();
    for (bool fresh = true; fresh && now_ms() < until;) {
        fresh = false;
        const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return;
        alignas(LinuxDirent64) std::array<char, 8192> buf{};
        for (;;) {
            const long got = ::syscall(SYS_getdents64, dir, buf.data(), buf.size());
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto* e = reinterpret_cast<const LinuxDirent64*>(buf.data() + at);
                // Records differ in length, so the step to the next one comes before any
                // `continue`.
                at += e->reclen;
                if (e->name[0] < '0' || e->name[0] > '9') continue;
                const long tid = std::strtol(e->name, nullptr, 10);
                if (tid == self) continue;
                bool known = false;
                for (std::size_t i = 0; i < n_told && !known; ++i) known = told[i] == tid;
                if (known || n_told == told.size()) continue;
                told[n_told++] = tid;
                fresh = true;
                if (blocks(tid, sig)) continue;
                // Only a signal that was sent is counted; waiting for a thread that ended since
                // the listing would use up the whole bound.
                if (::syscall(SYS_tgkill, pid, tid, sig) == 0) ++waited_for;
            }
        }
        ::close(dir);
        // Each told thread is in the handler before the next look, which so sees any thread
        // it started on the way.
        while (g_held.load(std::memory_order_acquire) < waited_for && now_ms() < until) {
            const timespec ms{0, 1000000};
            ::nanosleep(&ms, nullptr);
        }
    }
}

}  // namespace vantrel::platform

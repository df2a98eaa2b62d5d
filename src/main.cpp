// Process entry: names the main thread, keeps room to report a stack overflow, runs.
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "desktop/run.hpp"
#include "platform/open_files.hpp"
#include "platform/other_threads.hpp"
#include "rt/task.hpp"
#include "shell/context.hpp"
#include "updater/state.hpp"

namespace {

constexpr std::size_t kStackGuarantee = 20480;

// A sanitizer build leaves faults to the sanitizer, whose report names the bad access; the
// handler below would take the signal first and print one line instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerHandlesFaults = true;
#else
constexpr bool kSanitizerHandlesFaults = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
// The window's libraries (WebKit and JavaScriptCore, opened with the gtk module) keep their
// thread-local data in blocks glibc allocates with malloc on first use in each thread.
// AddressSanitizer's hook on those allocations guesses a block's bounds from a header that
// glibc has not written since 2.19: a block that starts 16 bytes past a page boundary (a
// 16-byte block of the allocator's, now and then) is taken for one, the allocator's own
// chunk header is read as its start and size, and the leak check at exit scans that made-up
// range and faults ("Tracer caught signal 11", exit 1). The blocks are ordinary heap blocks
// that each thread's descriptor points to, so the leak check finds them and what they hold
// without the hook.
extern "C" [[gnu::used]] const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

// The main thread's stack, lowest address first; a fault just below it is an overflow.
char* g_stack_low = nullptr;
char* g_stack_high = nullptr;

void on_overflow(int sig, siginfo_t* info, void*) {
    static const char overflow[] = "\nfatal: the main thread overflowed its stack\n";
    static const char other[] = "\nfatal: segmentation fault\n";
    auto* addr = static_cast<char*>(info ? info->si_addr : nullptr);
    bool near_stack = addr && g_stack_low && addr < g_stack_high &&
                      addr + 2 * kStackGuarantee + 65536 >= g_stack_low;
    if (near_stack) {
        (void)!write(STDERR_FILENO, overflow, sizeof overflow - 1);
    } else {
        (void)!write(STDERR_FILENO, other, sizeof other - 1);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void note_main_stack() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        g_stack_low = static_cast<char*>(base);
        g_stack_high = g_stack_low + size;
    }
    pthread_attr_destroy(&attr);
}

void reserve_overflow_stack() {
    if (kSanitizerHandlesFaults) return;
    note_main_stack();
    static char stack[kStackGuarantee + 65536];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    if (sigaltstack(&ss, nullptr) != 0) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_overflow;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
}

// After an installed update and a clean exit: the new program in place of this one, with
// the same arguments, process id and standard streams. Nothing else is inherited. The
// threads still finishing their cancelled work are held first: one starting a thread as the
// exec begins could end the process before the new program starts. Once they are held,
// nothing here allocates or takes a stream's lock, which a held thread may have.
[[noreturn]] void restart_into(const std::filesystem::path& program, char** argv, int code) {
    vantrel::platform::restore_open_files_limit();
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    std::string path = program.string();
    const std::string failed = "could not start the updated program " + path + ": ";
    argv[0] = path.data();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    vantrel::platform::hold_other_threads(std::chrono::milliseconds(500));
    ::execv(path.c_str(), argv);
    const char* why = ::strerrordesc_np(errno);  // untranslated: no allocation
    (void)!::write(2, failed.data(), failed.size());
    (void)!::write(2, why, std::strlen(why));
    (void)!::write(2, "\n", 1);
    ::_exit(code);
}

// The leak check of a sanitizer build, which an exit that skips the exit handlers must run
// itself.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

// Ends the process once the program has done its clean-up: threads still finishing their
// cancelled work (a start-up request, a gateway loop) are not waited for, and the
// process-wide objects they may still use are not torn down under them. Every change is
// in the database already; the standard streams are flushed here.
[[noreturn]] void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (__lsan_do_leak_check) __lsan_do_leak_check();
    ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    vantrel::rt::set_thread_name("main");
    reserve_overflow_stack();
    auto args = vantrel::desktop::parse_args(argc, argv);
    if (!args) {
        std::cerr << args.error().message << "\n" << vantrel::desktop::kUsage;
        return 2;
    }
    if (args->help) {
        std::cout << vantrel::desktop::kUsage;
        return 0;
    }
    if (args->version) {
        std::cout << vantrel::shell::kProductName << " " << vantrel::shell::kVersion << "\n";
        return 0;
    }
    // Connections, the database, files and the children's pipes all take descriptors.
    vantrel::platform::raise_open_files_limit();
    int code = vantrel::desktop::run(*args);
    if (code == 0) {
        if (auto program = vantrel::updater::restart_requested())
            restart_into(*program, argv, code);
    }
    end_process(code);
}

// Process entry: names the main thread, keeps room to report a stack overflow, runs.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "desktop/run.hpp"
#include "rt/task.hpp"

namespace {

constexpr std::size_t kStackGuarantee = 20480;

void on_overflow(int sig, siginfo_t*, void*) {
    static const char msg[] = "\nfatal: the main thread overflowed its stack\n";
    (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

void reserve_overflow_stack() {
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

}  // namespace

int main(int argc, char** argv) {
    vantrel::rt::set_thread_name("main");
    reserve_overflow_stack();
    auto args = vantrel::desktop::parse_args(argc, argv);
    if (!args) {
        std::cerr << args.error().message << "\nusage: vantrel [--headless] [--port N]\n";
        return 2;
    }
    return vantrel::desktop::run(*args);
}

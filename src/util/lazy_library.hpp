// A shared library opened at the first call of one of its functions instead of at program
// start, so that a start that never uses it pays neither for loading it nor for the
// libraries it needs in turn (libcurl alone brings two dozen). The functions themselves are
// defined beside their users with the library's own prototypes and forward through
// VANTREL_LAZY_CALL; the program links the library's headers, not the library.
#pragma once

#include <initializer_list>
#include <mutex>

namespace vantrel::util {

class LazyLibrary {
  public:
    // Called once with the library's handle right after it has opened, before any caller
    // goes on; it finds what it needs with find().
    using OnOpen = void (*)(void* handle);

    // The first of `sonames` that opens is used.
    explicit LazyLibrary(std::initializer_list<const char*> sonames, OnOpen on_open = nullptr);
    // The address of `name` in the library. A library or a function that cannot be found
    // ends the program with a line that names it, as a failed load at start would.
    void* symbol(const char* name);
    // Whether the library can be opened (for callers that can go on without it).
    bool available();
    // The address of `name` in an open library, or null.
    static void* find(void* handle, const char* name);

  private:
    void* open();

    const char* names_[4] = {};
    OnOpen on_open_ = nullptr;
    std::once_flag once_;
    void* handle_ = nullptr;
};

}  // namespace vantrel::util

// The library's `fn`, looked up once, with the type of its declaration in the header.
#define VANTREL_LAZY_FN(lib, fn)                                                           \
    ([]() {                                                                                \
        static const auto resolved = reinterpret_cast<decltype(&::fn)>((lib).symbol(#fn)); \
        return resolved;                                                                   \
    }())

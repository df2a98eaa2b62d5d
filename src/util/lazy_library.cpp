/*
 * Opens a shared library on first use through open, which tries the names in order just once and
 * keeps the result, even a failure, for every later symbol and available call.
 */
#include "util/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vantrel::util {

LazyLibrary::LazyLibrary(std::initializer_list<const char*> sonames, OnOpen on_open)
    : on_open_(on_open) {
    std::size_t i = 0;
    for (const char* n : sonames)
        if (i < std::size(names_)) names_[i++] = n;
}

void* LazyLibrary::open() {
    std::call_once(once_, [this] {
        for (const char* n : names_) {
            if (!n) break;
            if ((handle_ = ::dlopen(n, RTLD_NOW | RTLD_LOCAL))) break;
        }
        // The hook runs inside call_once, so other callers wait until it returns; calling open on
        // this same object from it would deadlock.
        if (handle_ && on_open_) on_open_(handle_);
    });
    return handle_;
}

bool LazyLibrary::available() {
    return open() != nullptr;
}

void* LazyLibrary::find(void* handle, const char* name) {
    return handle ? ::dlsym(handle, name) : nullptr;
}

void* LazyLibrary::symbol(const char* name) {
    void* h = open();
    if (!h) {
        std::fprintf(stderr, "fatal: cannot load %s: %s\n", names_[0], ::dlerror());
        std::abort();
    }
    void* f = ::dlsym(h, name);
    if (!f) {
        std::fprintf(stderr, "fatal: %s has no %s\n", names_[0], name);
        std::abort();
    }
    return f;
}

}  // namespace vantrel::util

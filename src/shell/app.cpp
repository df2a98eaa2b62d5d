/*
 * Collects the application's callbacks into one Hooks value through chained setters, where a
 * repeated call replaces the earlier hook, and draws a random key for each Builder.
 */
#include "shell/app.hpp"

#include <cstdlib>

#include "util/encoding.hpp"
#include "util/random.hpp"

namespace vantrel::shell {

Builder::Builder() {
    // Z85 turns four bytes into five characters, so the byte count must stay a multiple of four
    // for the encoding to yield a value.
    auto bytes = util::random_bytes(16);
    key_ = *util::z85_encode(bytes);
}

Builder& Builder::single_instance(decltype(Hooks::on_second_instance) cb) {
    hooks_.on_second_instance = std::move(cb);
    return *this;
}
Builder& Builder::window_state(std::set<std::string, std::less<>> skip) {
    hooks_.window_state_skip = std::move(skip);
    return *this;
}
Builder& Builder::global_shortcut(decltype(Hooks::on_global_shortcut) handler) {
    hooks_.on_global_shortcut = std::move(handler);
    return *this;
}
Builder& Builder::invoke_handler(Dispatcher d) {
    hooks_.dispatcher = std::move(d);
    return *this;
}
Builder& Builder::on_window_event(decltype(Hooks::on_window_event) cb) {
    hooks_.on_window_event = std::move(cb);
    return *this;
}
Builder& Builder::setup(decltype(Hooks::setup) fn) {
    hooks_.setup = std::move(fn);
    return *this;
}

bool display_available() {
    // An unset variable gives null; one set to the empty text counts as no display too.
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

}  // namespace vantrel::shell

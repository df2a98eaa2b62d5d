/*
 * Carries out a computer action as a sequence of single input steps sent to the X display.
 * computer_operate_step confirms that the conversation is the one operating, has the action
 * planned and hands both to perform_input_sequence, which breaks the action up by kind and sends
 * the steps through InputPorts; on the desktop they reach send_input_step. Before a step it may
 * ask whether the user interrupted, and between text chunks or key repeats also whether the front
 * app and the focused field still allow typing. A refusal ends the sequence and goes back to the
 * caller, after held modifiers or the button of a drag are let go. The interrupted flag, the pause
 * and the watch state come from globals().
 */
#include "computer/input.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "computer/password.hpp"
#include "computer/plan.hpp"
#include "computer/state.hpp"
#include "computer/windows.hpp"
#include "computer/worker.hpp"
#include "platform/x11/input.hpp"
#include "util/utf8.hpp"

#include <X11/keysym.h>

namespace vantrel::computer {
namespace {

// A plain piece of text ends after this many characters, which bounds how much can go out between
// two interruption checks.
constexpr std::size_t kChunkChars = 20;

ComputerError interrupted_error() {
    return computer_error(ComputerErrorCode::UserInterrupted, kUserInterruptedText);
}

// The app counts as unchanged when both executable and process id match. A new window of the same
// process passes, while a second process of the same program is refused.
Done check_front_app_unchanged(const InputPorts& ports, const WindowInfo& planned) {
    auto now = ports.front();
    if (!now) return refuse(now.error());
    // Two levels: an empty `now` above is a failed lookup, an empty `*now` a lookup that worked
    // and found no window.
    if (!*now)
        return refuse(
            computer_error(ComputerErrorCode::AppNotGranted, "No app window is in front anymore."));
    if ((*now)->exe == planned.exe && (*now)->pid == planned.pid) return {};
    return refuse(computer_error(ComputerErrorCode::AppNotGranted,
                                 "The app in front changed to " + (*now)->name + " (" +
                                     (*now)->exe + ") while typing. Take a new screenshot."));
}

// Releases in the reverse order of pressing: Ctrl then Shift down gives Shift then Ctrl up.
// Results are dropped so that one failed release does not keep the remaining keys down.
void release_held_keys(const InputPorts& ports, const std::vector<Key>& held) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) (void)ports.send(KeyStep{*it, false});
}

// Presses the keys in order, adding each to `held`; the first failure ends the pressing.
Done press_modifiers(const InputPorts& ports, const std::vector<Modifier>& mods,
                     std::vector<Key>& held) {
    for (Modifier m : mods) {
        const Key k = modifier_key(m);
        if (auto r = ports.send(KeyStep{k, true}); !r) return r;
        // Added after the press went out, so `held` lists the keys that are really down. The
        // caller has to release them even when this function fails halfway.
        held.push_back(k);
    }
    return {};
}

int sign(std::int32_t v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace

// The enum value is stored in `code`, and key_keysym casts it back to a Modifier.
Key modifier_key(Modifier m) {
    Key k;
    k.kind = Key::Kind::Modifier;
    k.code = static_cast<std::uint8_t>(m);
    return k;
}

// The tab or line end stays in the chunk it closes, so the chunks joined together give the text
// again. 45 plain characters become chunks of 20, 20 and 5; "ab\tcd" becomes "ab\t" and "cd".
std::vector<std::string> split_text_chunks(const std::string& text) {
    std::vector<std::string> out;
    std::string chunk;
    std::size_t counted = 0;
    auto end_chunk = [&] {
        out.push_back(std::move(chunk));
        // A moved-from string has an unspecified value, so it is emptied before the next append.
        chunk.clear();
        counted = 0;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t ch = util::utf8_next(text, i);
        chunk.append(text, start, i - start);
        if (ch == U'\t' || ch == U'\n') {
            end_chunk();
        } else if (ch == U'\r') {
            // CR LF is kept together as one line end. Split up, the LF would form a chunk of its
            // own and be handled as a second Enter.
            if (i < text.size() && text[i] == '\n') chunk.push_back(text[i++]);
            end_chunk();
        } else if (++counted == kChunkChars) {
            // A tab right after the 20th character lands in a chunk by itself, for which
            // chunk_focus_key gives a text length of 0.
            end_chunk();
        }
    }
    // Text that closes with a tab or line end leaves nothing here, so no empty chunk is added;
    // empty text gives no chunks.
    if (!chunk.empty()) out.push_back(std::move(chunk));
    return out;
}

std::optional<std::pair<char32_t, std::size_t>> chunk_focus_key(const std::string& chunk) {
    if (chunk.empty()) return std::nullopt;
    const std::size_t n = chunk.size();
    if (chunk.back() == '\t') return std::pair{U'\t', n - 1};
    // Tested before the single characters: "ab\r\n" must give length 2. The test for a final LF
    // alone would give 3 and leave the CR in the text part.
    if (n >= 2 && chunk.compare(n - 2, 2, "\r\n") == 0) return std::pair{U'\n', n - 2};
    if (chunk.back() == '\n' || chunk.back() == '\r') return std::pair{U'\n', n - 1};
    return std::nullopt;
}

std::vector<Point> densify_path(const std::vector<Point>& path) {
    std::vector<Point> out;
    if (path.empty()) return out;
    out.push_back(path.front());
    for (std::size_t k = 1; k < path.size(); ++k) {
        const Point q = path[k - 1], p = path[k];
        const double dist = std::ceil(std::hypot(p.x - q.x, p.y - q.y) / 20.0);
        std::uint64_t n = 0;
        // The constant is 2^64. Converting a double that large to a 64-bit integer is undefined,
        // so it is capped first. A NaN distance fails both comparisons and leaves n at 0.
        if (dist >= 1.8446744073709552e19)
            n = std::numeric_limits<std::uint64_t>::max();
        else if (dist > 0)
            n = static_cast<std::uint64_t>(dist);
        // With n of 0 or 1 nothing is inserted: the neighbours are equal or at most 20 pixels
        // apart.
        for (std::uint64_t m = 1; m + 1 <= n && m < n; ++m) {
            const double f = static_cast<double>(m) / static_cast<double>(n);
            out.push_back({(p.x - q.x) * f + q.x, f * (p.y - q.y) + q.y});
        }
        // The end point is copied, not computed, so rounding cannot shift it.
        out.push_back(p);
    }
    return out;
}

// The plan must hold at least one point for clicks, moves, drags and scrolls, as the first point
// is read directly. Typing and keys use plan.front instead, as the app to compare with.
Done perform_input_sequence(const ComputerAction& a, const ActionPlan& plan,
                            const InputPorts& ports) {
    using K = ComputerAction::Kind;
    auto check = [&]() -> Done {
        if (ports.interrupted()) return refuse(interrupted_error());
        return {};
    };
    switch (a.kind) {
        case K::Click: {
            if (auto c = check(); !c) return c;
            const Point p = plan.points.at(0);
            if (auto r = ports.send(MoveStep{p.x, p.y}); !r) return r;
            ports.pause();
            std::vector<Key> held;
            // A failure is kept in `result` and not returned at once, so that every way out of
            // this case passes release_held_keys.
            Done result = press_modifiers(ports, a.modifiers, held);
            if (result) {
                for (std::uint8_t i = 1; i <= a.clicks; ++i) {
                    if (result = check(); !result) break;
                    // The running number goes along as the count: a double click is down 1, up 1,
                    // down 2, up 2. There is no pause between them, since clicks too far apart
                    // would be taken as separate single clicks.
                    if (result = ports.send(ButtonStep{true, a.button, i}); !result) break;
                    if (result = ports.send(ButtonStep{false, a.button, i}); !result) break;
                }
            }
            release_held_keys(ports, held);
            return result;
        }
        case K::Move: {
            if (auto c = check(); !c) return c;
            const Point p = plan.points.at(0);
            return ports.send(MoveStep{p.x, p.y});
        }
        case K::Drag: {
            if (auto c = check(); !c) return c;
            const auto path = densify_path(plan.points);
            if (auto r = ports.send(MoveStep{path[0].x, path[0].y}); !r) return r;
            ports.pause();
            if (auto r = ports.send(ButtonStep{true, a.button, 1}); !r) return r;
            Done moved;
            for (std::size_t i = 1; i < path.size(); ++i) {
                if (moved = check(); !moved) break;
                if (moved = ports.send(MoveStep{path[i].x, path[i].y}); !moved) break;
                ports.pause();
            }
            // The button goes up even after a failed move or an interruption; otherwise it would
            // stay pressed on the user's desktop. The error of the move takes precedence over one
            // from the release.
            Done up = ports.send(ButtonStep{false, a.button, 1});
            return moved ? up : moved;
        }
        case K::Scroll: {
            if (auto c = check(); !c) return c;
            const Point p = plan.points.at(0);
            if (auto r = ports.send(MoveStep{p.x, p.y}); !r) return r;
            ports.pause();
            const std::int32_t ax = std::abs(a.dx), ay = std::abs(a.dy);
            const std::int32_t n = std::max(ax, ay);
            for (std::int32_t i = 0; i < n; ++i) {
                if (auto c = check(); !c) return c;
                // Both axes advance together until the shorter one is used up. For dx = 3 and dy =
                // -5, n is 5: three steps of (1,-1), then two of (0,-1).
                WheelStep w{i < ax ? sign(a.dx) : 0, i < ay ? sign(a.dy) : 0};
                if (auto r = ports.send(w); !r) return r;
                ports.pause();
            }
            return {};
        }
        case K::Type: {
            const auto chunks = split_text_chunks(a.text);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (auto c = check(); !c) return c;
                // The first chunk follows directly on the plan. From the second on, the text
                // already typed may have brought another app to the front or moved the focus to a
                // password field.
                if (i > 0) {
                    if (auto f = check_front_app_unchanged(ports, plan.front); !f) return f;
                    if (auto pw = ports.password_check(); !pw) return pw;
                }
                // The key is handled separately just when another chunk follows. For "user\tname"
                // the text "user" goes out, then the tab is sent and awaited, then "name". A tab
                // at the very end goes out with its text, since no later input depends on the
                // focus.
                const auto key = i + 1 < chunks.size() ? chunk_focus_key(chunks[i]) : std::nullopt;
                if (!key) {
                    if (auto r = ports.send(TextStep{chunks[i]}); !r) return r;
                    ports.pause();
                    continue;
                }
                // The key goes out on its own, after the text before it, and is awaited.
                if (key->second > 0) {
                    if (auto r = ports.send(TextStep{chunks[i].substr(0, key->second)}); !r)
                        return r;
                    ports.pause();
                    // Text and a pause have passed since the last check, so the user may have
                    // interrupted in between.
                    if (auto c = check(); !c) return c;
                }
                if (auto m = ports.before_focus_key(key->first); !m) return m;
                // Sends the rest of the chunk as written, so CR LF goes out whole although the
                // ports are told U'\n'.
                if (auto r = ports.send(TextStep{chunks[i].substr(key->second)}); !r) return r;
                ports.pause();
                if (auto t = ports.after_focus_key(key->first); !t) return t;
            }
            return {};
        }
        case K::Key: {
            // The action carries the keys as text, so they are parsed here before anything is
            // sent; a refusal leaves the keyboard untouched.
            auto combo = parse_key_combo(a.keys);
            if (!combo) return refuse(combo.error());
            // Tab and Enter may move the focus: before another press, the app must have
            // acted on this one.
            std::optional<char32_t> moves;
            // Modifiers play no part in this test, so shift+tab counts as a focus key too.
            if (combo->key.kind == Key::Kind::Named) {
                if (combo->key.code == static_cast<std::uint8_t>(NamedKey::Tab)) moves = U'\t';
                if (combo->key.code == static_cast<std::uint8_t>(NamedKey::Enter)) moves = U'\n';
            }
            for (std::uint32_t rep = 1; rep <= a.repeat; ++rep) {
                if (auto c = check(); !c) return c;
                if (rep > 1) {
                    if (auto f = check_front_app_unchanged(ports, plan.front); !f) return f;
                    if (auto pw = ports.password_check(); !pw) return pw;
                }
                // The last press is not awaited because nothing follows it: with repeat 3, presses
                // 1 and 2 are.
                const bool awaited = moves && rep < a.repeat;
                if (awaited)
                    if (auto m = ports.before_focus_key(*moves); !m) return m;
                std::vector<Key> held;
                // Modifiers are pressed and released anew for each repeat, so none is held during
                // the pause, the wait or the checks of the next round.
                Done result = press_modifiers(ports, combo->modifiers, held);
                if (result) {
                    result = ports.send(KeyStep{combo->key, true});
                    if (result) result = ports.send(KeyStep{combo->key, false});
                }
                release_held_keys(ports, held);
                if (!result) return result;
                ports.pause();
                if (awaited)
                    if (auto t = ports.after_focus_key(*moves); !t) return t;
            }
            return {};
        }
    }
    return {};
}

// The interrupted flag and the pause are read from globals() at each call, so a change during a
// running sequence takes effect at the next step.
InputPorts desktop_input_ports() {
    InputPorts p;
    p.send = send_input_step;
    p.front = [] { return front_window(); };
    p.password_check = [] { return check_password_field(); };
    p.interrupted = [] { return globals().interrupted->load(); };
    p.pause = [] {
        const auto pause = globals().step_pause;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    };
    p.before_focus_key = [](char32_t key) { return mark_before_focus_key(key); };
    p.after_focus_key = [](char32_t key) { return await_focus_key(key); };
    return p;
}

Done perform_input_sequence(const ComputerAction& action, const ActionPlan& plan) {
    return perform_input_sequence(action, plan, desktop_input_ports());
}

namespace {

// Gives the X keysym for a key. `code` is cast back according to `kind`; a character key is looked
// up by its code point.
std::uint32_t key_keysym(const Key& k) {
    if (k.kind == Key::Kind::Modifier) {
        switch (static_cast<Modifier>(k.code)) {
            case Modifier::Ctrl:
                return XK_Control_L;
            case Modifier::Shift:
                return XK_Shift_L;
            case Modifier::Alt:
                return XK_Alt_L;
            case Modifier::Meta:
                return XK_Super_L;
        }
    }
    if (k.kind == Key::Kind::Named) {
        switch (static_cast<NamedKey>(k.code)) {
            case NamedKey::Enter:
                return XK_Return;
            case NamedKey::Tab:
                return XK_Tab;
            case NamedKey::Escape:
                return XK_Escape;
            case NamedKey::Backspace:
                return XK_BackSpace;
            case NamedKey::Delete:
                return XK_Delete;
            case NamedKey::Insert:
                return XK_Insert;
            case NamedKey::Home:
                return XK_Home;
            case NamedKey::End:
                return XK_End;
            case NamedKey::PageUp:
                return XK_Prior;
            case NamedKey::PageDown:
                return XK_Next;
            case NamedKey::Up:
                return XK_Up;
            case NamedKey::Down:
                return XK_Down;
            case NamedKey::Left:
                return XK_Left;
            case NamedKey::Right:
                return XK_Right;
            case NamedKey::Space:
                return XK_space;
            case NamedKey::CapsLock:
                return XK_Caps_Lock;
            case NamedKey::PrintScreen:
                return XK_Print;
            case NamedKey::Menu:
                return XK_Menu;
            case NamedKey::FunctionKey:
                // The F keysyms are consecutive: number 5 gives XK_F1 + 4, which is XK_F5. The
                // number must be at least 1.
                return XK_F1 + (k.number - 1);
        }
    }
    return platform::x11::char_keysym(k.character);
}

// X numbers the buttons 1 left, 2 middle and 3 right.
unsigned x_button(MouseButton b) {
    return b == MouseButton::Left ? 1 : b == MouseButton::Middle ? 2 : 3;
}

std::string key_text(char32_t c) {
    std::string s;
    util::utf8_append(s, c);
    return s;
}

}  // namespace

namespace {

// Characters bound to spare keys for a text stay bound until the app shows that it read
// them (its text insertions, over AT-SPI), within kTypedTextLimit.
Done send_text_step(const std::string& text, const platform::x11::PressCounter& count) {
    namespace x = platform::x11;
    // Decoded to code points, so that the searches and the count below work on characters and not
    // on bytes.
    std::u32string chars;
    std::size_t i = 0;
    while (i < text.size()) chars.push_back(util::utf8_next(text, i));
    const bool wide = std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x80; });
    // Pure ASCII text skips the mark altogether. Without a mark, fake_text gets no place to hand
    // back bound keys, `kept` stays empty and there is no wait.
    const bool marked = wide && mark_typed_text();
    auto sent =
        on_display<x::BoundKeys>([chars, count, marked](x::Connection& c) -> Outcome<x::BoundKeys> {
            x::BoundKeys kept;
            auto r = x::fake_text(c, chars, count, marked ? &kept : nullptr);
            if (!r) return refuse(computer_error(r.error()));
            return kept;
        });
    if (!sent) return refuse(sent.error());
    if (sent->codes.empty()) return {};
    // The last bound character typed, and how often the text holds it.
    char32_t last = 0;
    // Each match overwrites the one before, leaving the last. If é and ñ are bound in "éañé",
    // `last` is é with a count of 2, so the first é alone does not stand for the whole text.
    for (const char32_t ch : chars)
        if (sent->chars.find(ch) != std::u32string::npos) last = ch;
    await_typed_text(key_text(last),
                     static_cast<std::size_t>(std::count(chars.begin(), chars.end(), last)));
    (void)on_display<std::monostate>([kept = *sent](x::Connection& c) -> Outcome<std::monostate> {
        // Runs in a second on_display call, so the wait above happens outside both calls. A
        // failure here is not reported, as the text has already been sent.
        x::restore_bound_keys(c, kept);
        return std::monostate{};
    });
    return {};
}

}  // namespace

Done send_input_step(const InputStep& step) {
    namespace x = platform::x11;
    auto& g = globals();
    auto watch = g.watch_state;
    // Passes the number of presses on to the watch state, which needs it to tell this program's
    // own input from the user's.
    x::PressCounter count{[watch](int n) { watch->announce_presses(n); }};
    // Text takes its own path because it may need two visits to the display with a wait between
    // them.
    if (const auto* t = std::get_if<TextStep>(&step)) return send_text_step(t->text, count);
    auto done = on_display<std::monostate>(
        [step, count, watch](x::Connection& c) -> Outcome<std::monostate> {
            x::InjectResult r;
            if (const auto* m = std::get_if<MoveStep>(&step)) {
                const auto tx = screen_coordinate(m->x), ty = screen_coordinate(m->y);
                // The target is announced before the pointer moves, so the watcher already knows
                // it when the motion arrives. end_move follows when the move was sent.
                watch->begin_move(tx, ty);
                r = x::fake_move(c, tx, ty);
                if (r) watch->end_move(tx, ty);
            } else if (const auto* b = std::get_if<ButtonStep>(&step)) {
                r = x::fake_button(c, x_button(b->button), b->down, count);
            } else if (const auto* w = std::get_if<WheelStep>(&step)) {
                if (w->dx == 0 && w->dy == 0) return std::monostate{};
                r = x::fake_wheel(c, w->dx, w->dy, count);
            } else if (const auto* k = std::get_if<KeyStep>(&step)) {
                // The result has two levels: an empty outer value means that the layout has no key
                // for the keysym, the inner one tells whether sending worked.
                auto sent = x::fake_keysym(c, key_keysym(k->key), k->down, count);
                if (!sent) {
                    const char32_t ch = k->key.character;
                    return refuse(computer_error("The key \"" + key_text(ch) +
                                                 "\" has no key on this keyboard layout. Use "
                                                 "computer_type for text."));
                }
                r = *sent;
            }
            if (!r) return refuse(computer_error(r.error()));
            return std::monostate{};
        });
    if (!done) return refuse(done.error());
    return {};
}

Done computer_operate_step(const std::string& session_id, const ComputerAction& action) {
    {
        // The lock covers just this block. It is released before planning and input, which may
        // take long because of the pauses and waits.
        auto guard = lock_computer_state();
        if (!guard->operating)
            return refuse(computer_error(
                "Internal error: begin_operating was not called for this conversation."));
        if (*guard->operating != session_id) return refuse(computer_error(kAnotherOperatingText));
    }
    auto plan = execute_computer_action(session_id, action);
    if (!plan) return refuse(plan.error());
    return perform_input_sequence(action, *plan);
}

}  // namespace vantrel::computer

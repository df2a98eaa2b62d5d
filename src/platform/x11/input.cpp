/*
 * Sends fake pointer and keyboard input through XTest, and reads XInput 2 raw events while telling
 * XTest input from that of other devices. A character to be typed becomes a keysym, then a keycode
 * with the modifiers of its level, then fake key events; a character the layout lacks is bound to
 * an empty keycode for a while. Presses are counted and announced before they are sent. On the
 * reading side, select_raw_events has to run before drain_raw_events, which relies on the tables
 * it fills.
 */
#include "platform/x11/input.hpp"

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantrel::platform::x11 {
namespace {

Display* dpy(Connection& c) { return static_cast<Display*>(c.display()); }

// Xlib queues requests and learns of errors later, so the injecting functions end here instead of
// relying on what the XTest calls return.
InjectResult synced(Connection& c) {
    if (auto e = c.sync_error())
        return std::unexpected("The X server refused the injected input: " + *e + ".");
    if (!c.alive()) return std::unexpected("The X server refused the injected input: the display was lost.");
    return {};
}

void announce(const PressCounter& count, int presses) {
    if (count.announce && presses > 0) count.announce(presses);
}

// Where a keysym sits: its keycode and the modifiers of its level.
struct KeyPlace {
    KeyCode code = 0;
    bool shift = false;
    bool level3 = false;
};

// True for letters such as a, whose two forms differ; digits and most punctuation convert to
// themselves and give false.
bool has_case(KeySym ks) {
    KeySym lower = 0, upper = 0;
    XConvertCase(ks, &lower, &upper);
    return lower != upper;
}

// Looks through the keycodes in the current layout group and takes the lowest level that gives the
// keysym, so that as few modifiers as possible are needed. Between keycodes of equal level the
// lower keycode wins.
std::optional<KeyPlace> find_key(Display* d, KeySym ks) {
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    std::optional<KeyPlace> best;
    int best_level = 99;
    for (int kc = min; kc <= max; ++kc) {
        // A later keycode is searched just below the best level so far: after a find at level 2,
        // levels 0 and 1 are still tried.
        for (int level = 0; level < 4 && level < best_level; ++level) {
            if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), st.group, level) != ks) continue;
            // Level 0 is the bare key, 1 needs Shift, 2 the level-three modifier, and 3 both.
            best = KeyPlace{static_cast<KeyCode>(kc), (level & 1) != 0, level >= 2};
            best_level = level;
            break;
        }
        if (best_level == 0) break;
    }
    // Caps Lock swaps the two cases of a letter, so Shift is turned round: with it on, a at level
    // 0 gets Shift and A at level 1 goes without.
    if (best && (st.locked_mods & LockMask) && has_case(ks) && !best->level3) best->shift = !best->shift;
    return best;
}

// Presses the key with the level's modifiers that are not already down.
int press_count(Display* d, const KeyPlace& k) {
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    // One for the key, one for a Shift that is not held yet, one for the level-three modifier: a
    // key at level 3 with Shift up counts 3.
    int n = 1;
    if (k.shift && !(st.base_mods & ShiftMask)) ++n;
    if (k.level3) ++n;
    return n;
}

// The modifiers are put round the press alone and let go right after it, so a call with down but
// not up leaves the key held and no added modifier stuck.
void tap(Display* d, const KeyPlace& k, bool down, bool up) {
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode level3 = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
    // A Shift that is already held is neither pressed nor released here, so the user's own Shift
    // stays down.
    const bool add_shift = down && k.shift && !(st.base_mods & ShiftMask) && shift;
    const bool add_level3 = down && k.level3 && level3;
    if (add_shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    if (add_level3) XTestFakeKeyEvent(d, level3, True, CurrentTime);
    if (down) XTestFakeKeyEvent(d, k.code, True, CurrentTime);
    if (add_level3) XTestFakeKeyEvent(d, level3, False, CurrentTime);
    if (add_shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    if (up) XTestFakeKeyEvent(d, k.code, False, CurrentTime);
}

// Keycodes with no keysym at all, lowest first.
std::vector<KeyCode> free_keycodes(Display* d) {
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    int per = 0;
    // The result is one flat table with per keysyms for each keycode, starting at min. With min 8
    // and per 7, keycode 10 has entries 14 to 20.
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeyCode> out;
    if (!map) return out;
    for (int kc = min; kc <= max; ++kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            if (map[(kc - min) * per + i] != NoSymbol) empty = false;
        if (empty) out.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
    return out;
}

const char* device_name_marker = "XTEST";

// The opcode picks XInput events out of the generic ones and is -1 until select_raw_events sets
// it; the set holds the ids of devices whose name contains the marker.
struct WatchTables {
    int opcode = -1;
    std::set<int> xtest_devices;
};
// One copy per thread, so selecting and draining must happen on the same thread.
thread_local WatchTables watch;

// Rebuilds the set from nothing, so the ids of removed devices do not linger. A failed query
// leaves it empty.
void load_xtest_devices(Display* d) {
    watch.xtest_devices.clear();
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i)
        if (info[i].name && std::string_view(info[i].name).find(device_name_marker) != std::string_view::npos)
            watch.xtest_devices.insert(info[i].deviceid);
    if (info) XIFreeDeviceInfo(info);
}

}  // namespace

// Printable Latin-1 characters are their own keysyms, so U+00E9 gives 0xE9; others get the Unicode
// offset, so U+20AC gives 0x010020AC.
std::uint32_t char_keysym(char32_t ch) {
    if ((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff)) return static_cast<std::uint32_t>(ch);
    return 0x01000000u + static_cast<std::uint32_t>(ch);
}

InjectResult fake_move(Connection& c, std::int32_t x, std::int32_t y) {
    Display* d = dpy(c);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    return synced(c);
}

InjectResult fake_button(Connection& c, unsigned button, bool down, const PressCounter& count) {
    Display* d = dpy(c);
    if (down) announce(count, 1);
    XTestFakeButtonEvent(d, button, down ? True : False, CurrentTime);
    return synced(c);
}

// Just the sign of each axis counts: dy = -3 with dx = 0 is one notch of button 4 and announces
// one press.
InjectResult fake_wheel(Connection& c, int dx, int dy, const PressCounter& count) {
    Display* d = dpy(c);
    announce(count, (dy != 0) + (dx != 0));
    auto notch = [d](unsigned b) {
        XTestFakeButtonEvent(d, b, True, CurrentTime);
        XTestFakeButtonEvent(d, b, False, CurrentTime);
    };
    if (dy != 0) notch(dy > 0 ? 5 : 4);
    if (dx != 0) notch(dx > 0 ? 7 : 6);
    return synced(c);
}

// An empty optional means that no key of the current layout has the keysym, which is kept apart
// from a refusal by the server. Nothing has been announced or sent in that case.
std::optional<InjectResult> fake_keysym(Connection& c, std::uint32_t keysym, bool down,
                                        const PressCounter& count) {
    Display* d = dpy(c);
    auto place = find_key(d, keysym);
    if (!place) return std::nullopt;
    // A modifier key is pressed as itself, never with a level.
    if (IsModifierKey(keysym)) place->shift = place->level3 = false;
    if (down) announce(count, press_count(d, *place));
    tap(d, *place, down, !down);
    return synced(c);
}

// Empties the keycodes again, the state free_keycodes found them in. An error on the way is read
// and dropped.
void restore_bound_keys(Connection& c, const BoundKeys& bound) {
    if (bound.codes.empty()) return;
    Display* d = dpy(c);
    for (const auto kc : bound.codes) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, kc, 2, none, 1);
    }
    (void)c.sync_error();
}

// Works in passes: plan a key for each character and bind the missing ones, count the presses,
// then type. Running out of free keycodes therefore shows before anything is typed. When nothing
// had to be bound, kept is left untouched.
InjectResult fake_text(Connection& c, std::u32string_view text, const PressCounter& count,
                       BoundKeys* kept) {
    Display* d = dpy(c);
    std::vector<KeyPlace> plan;
    std::map<KeySym, KeyCode> bound;  // missing characters, bound for this step
    std::vector<KeyCode> spare;
    bool spare_read = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t ch = text[i];
        KeySym ks;
        if (ch == U'\t') {
            ks = XK_Tab;
        } else if (ch == U'\n') {
            ks = XK_Return;
        } else if (ch == U'\r') {
            ks = XK_Return;
            // A carriage return with its line feed is one Return, so "a\r\nb" is planned as three
            // keys.
            if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            ks = char_keysym(ch);
        }
        // A repeated missing character reuses the keycode it was given, which saves free ones.
        if (auto it = bound.find(ks); it != bound.end()) {
            plan.push_back({it->second, false, false});
            continue;
        }
        if (auto place = find_key(d, ks)) {
            plan.push_back(*place);
            continue;
        }
        // The map is read once, at the first missing character; from then on the list itself
        // tracks which keycodes are used up.
        if (!spare_read) {
            spare = free_keycodes(d);
            spare_read = true;
        }
        if (spare.empty()) {
            for (const auto& [sym, kc] : bound) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(d, kc, 2, none, 1);
            }
            (void)c.sync_error();
            return std::unexpected("No free key is left to type the character U+" +
                                   [&] { char b[16]; std::snprintf(b, sizeof b, "%04X", unsigned(ch)); return std::string(b); }() + ".");
        }
        const KeyCode kc = spare.back();
        spare.pop_back();
        // Both levels get the symbol, so a held Shift does not change what the key types.
        KeySym syms[2] = {ks, ks};
        XChangeKeyboardMapping(d, kc, 2, syms, 1);
        bound[ks] = kc;
        plan.push_back({kc, false, false});
    }
    // Has the server process the new bindings before the first key is sent.
    if (!bound.empty()) XSync(d, False);
    int presses = 0;
    for (const auto& k : plan) presses += press_count(d, k);
    announce(count, presses);
    for (const auto& k : plan) tap(d, k, true, true);
    auto result = synced(c);
    if (bound.empty()) return result;
    BoundKeys made;
    for (const auto& [sym, kc] : bound) made.codes.push_back(kc);
    for (const char32_t ch : text)
        if (bound.count(char_keysym(ch)) && made.chars.find(ch) == std::u32string::npos) made.chars.push_back(ch);
    // On success the bindings pass to the caller, who has to give them to restore_bound_keys
    // later. After a failure, or without kept, they are undone below.
    if (kept && result) {
        *kept = std::move(made);
        return result;
    }
    // Clients look the new map up when they read the key, so the binding stays a moment
    // after the last key was delivered.
    if (result) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    restore_bound_keys(c, made);
    return result;
}

// Goes through the root's children from the top of the stack down and answers with the first
// visible one under the point: its client window if one is found, else the child itself.
std::optional<std::uint64_t> window_at_point(Connection& c, std::int32_t x, std::int32_t y) {
    Display* d = dpy(c);
    const Window root = DefaultRootWindow(d);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &children, &n)) return std::nullopt;
    std::vector<Window> stack(children, children + n);
    if (children) XFree(children);
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    auto has_state = [&](Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A read of length zero fetches no data; the type alone tells whether the property exists.
        const bool yes = XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type,
                                            &format, &items, &after, &data) == Success &&
                         type != 0;
        if (data) XFree(data);
        return yes;
    };
    // The first window below `w` (breadth first) that carries WM_STATE.
    auto client_of = [&](Window w) -> std::optional<Window> {
        std::vector<Window> level{w};
        // Looks at the window itself and at most three levels below it.
        for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
            std::vector<Window> next;
            for (Window v : level) {
                if (has_state(v)) return v;
                Window rr = 0, pp = 0, *kids = nullptr;
                unsigned k = 0;
                if (XQueryTree(d, v, &rr, &pp, &kids, &k)) next.insert(next.end(), kids, kids + k);
                if (kids) XFree(kids);
            }
            level = std::move(next);
        }
        return std::nullopt;
    };
    // XQueryTree lists children from bottom to top, hence the reverse walk.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, *it, &a)) continue;
        if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
        // The position is the outer corner of the border, which adds its width on both sides: x
        // 100, width 200 and border 2 give 304, the first column outside.
        const int right = a.x + a.width + 2 * a.border_width;
        const int bottom = a.y + a.height + 2 * a.border_width;
        if (x < a.x || y < a.y || x >= right || y >= bottom) continue;
        // Menus and tooltips bypass the window manager, so no client is looked for inside them.
        if (a.override_redirect) return static_cast<std::uint64_t>(*it);
        if (auto client = client_of(*it)) return static_cast<std::uint64_t>(*client);
        return static_cast<std::uint64_t>(*it);
    }
    (void)c.sync_error();
    return std::nullopt;
}

std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position(Connection& c) {
    Display* d = dpy(c);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Fails when the pointer is on another screen than this root window.
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return std::pair{rx, ry};
}

std::expected<void, std::string> select_raw_events(Connection& c) {
    Display* d = dpy(c);
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &watch.opcode, &event, &error))
        return std::unexpected("XInput 2.2 raw events are not available: the server has no XInput.");
    int major = 2, minor = 2;
    // The call replaces major and minor with what the server supports, so a 2.0 server is turned
    // away here.
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        return std::unexpected("XInput 2.2 raw events are not available: the server speaks XInput " +
                               std::to_string(major) + "." + std::to_string(minor) + ".");
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(raw, XI_RawMotion);
    XISetMask(raw, XI_RawButtonPress);
    XISetMask(raw, XI_RawKeyPress);
    unsigned char hier[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(hier, XI_HierarchyChanged);
    // Raw events are taken from the master devices, so that one action is not reported again for
    // its slave device; the server accepts the hierarchy event for all devices only.
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw}, {XIAllDevices, sizeof hier, hier}};
    XISelectEvents(d, DefaultRootWindow(d), masks, 2);
    // Read after the selection, so a device added in between still brings an event that reloads
    // the set.
    load_xtest_devices(d);
    if (auto e = c.sync_error()) return std::unexpected("XInput 2.2 raw events are not available: " + *e + ".");
    return {};
}

int connection_fd(Connection& c) { return ConnectionNumber(dpy(c)); }

void drain_raw_events(Connection& c, const std::function<void(const RawEvent&)>& on_event) {
    Display* d = dpy(c);
    // Runs until Xlib's queue is empty, because events it has already read would not make the
    // descriptor readable again.
    while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        XGenericEventCookie* cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != watch.opcode) continue;
        if (!XGetEventData(d, cookie)) continue;
        if (cookie->evtype == XI_HierarchyChanged) {
            XFreeEventData(d, cookie);
            load_xtest_devices(d);
            continue;
        }
        auto* raw = static_cast<XIRawEvent*>(cookie->data);
        RawEvent out;
        out.from_xtest = watch.xtest_devices.count(raw->sourceid) > 0 ||
                         watch.xtest_devices.count(raw->deviceid) > 0;
        bool keep = true;
        switch (cookie->evtype) {
            case XI_RawMotion: out.kind = RawKind::Motion; break;
            case XI_RawButtonPress:
                // Buttons 4 to 7 are the wheel's, the same numbers fake_wheel sends.
                out.kind = raw->detail >= 4 && raw->detail <= 7 ? RawKind::Wheel : RawKind::Button;
                break;
            case XI_RawKeyPress: out.kind = RawKind::Key; break;
            default: keep = false;
        }
        // The raw data is freed before the callback, which gets values already copied out of it.
        XFreeEventData(d, cookie);
        if (keep) on_event(out);
    }
}

}  // namespace vantrel::platform::x11

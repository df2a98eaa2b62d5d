/*
 * Assembles the constant product settings into the one Context the shell starts from, and answers
 * which addresses belong to the app's own pages.
 */
#include "shell/context.hpp"

namespace vantrel::shell {

std::string headless_csp() {
    std::string p(kCsp);
    constexpr std::string_view ipc = "connect-src ipc: http://ipc.localhost";
    // The text must occur in kCsp word for word: if find gave npos, replace would throw
    // std::out_of_range.
    p.replace(p.find(ipc), ipc.size(), "connect-src 'self'");
    return p;
}

bool is_app_address(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

core::WindowOptions main_window_options() {
    core::WindowOptions w;
    w.label = std::string(kMainWindow);
    w.url = "index.html";
    w.title = std::string(kProductName);
    w.width = 1320;
    w.height = 860;
    w.min_width = 940;
    w.min_height = 620;
    w.center = true;
    w.decorations = false;
    return w;
}

Context generated_context(const AssetTable& assets) {
    Context c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.windows.push_back(main_window_options());
    c.csp = std::string(kCsp);
    // Only the address is kept, so the table must outlive the context.
    c.assets = &assets;
    // The window icon comes with the front end's own logo; without it there is none.
    for (std::string_view p : {"/logo/agent-emblem.png", "/logo/agent-mark-64.png"}) {
        if (auto png = get_asset(assets, p)) {
            c.default_icon_png = std::move(*png);
            break;
        }
    }
    return c;
}

}  // namespace vantrel::shell

#include "desktop/run.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

#include "desktop/hooks.hpp"
#include "desktop/setup.hpp"
#include "desktop/threads.hpp"
#include "desktop/window.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/headless.hpp"
#if __has_include("shell/gtk.hpp") && defined(VANTREL_HAVE_GTK)
#include "shell/gtk.hpp"
#define VANTREL_GTK 1
#endif

namespace vantrel::desktop {

Result<RunArgs> parse_args(int argc, char** argv) {
    RunArgs a;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--headless") {
            a.headless = true;
        } else if (arg == "--port" && i + 1 < argc) {
            std::string_view v = argv[++i];
            unsigned p = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
            if (ec != std::errc() || end != v.data() + v.size() || p > 65535)
                return fail(AppError::validation("invalid port: " + std::string(v)));
            a.port = static_cast<std::uint16_t>(p);
        } else {
            return fail(AppError::validation("unknown argument: " + std::string(arg)));
        }
    }
    return a;
}

namespace {

struct ContextJob {
    const shell::AssetTable* assets;
    shell::Context context;
};

// The context is made on a thread of its own with an 8 MiB stack.
bool make_context(const shell::AssetTable& assets, shell::Context& out) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    ContextJob job{&assets, {}};
    pthread_t t;
    int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            pthread_setname_np(pthread_self(), "gen-context");
            j->context = shell::generated_context(*j->assets);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::cerr << "unable to create thread with 8MiB stack\n";
        return false;
    }
    pthread_join(t, nullptr);
    out = std::move(job.context);
    return true;
}

}  // namespace

int run(const RunArgs& args) {
    return run(args, shell::embedded::ui_assets());
}

int run(const RunArgs& args, const shell::AssetTable& assets) {
    auto& h = hooks();
    shell::Builder builder;
    builder.single_instance(on_second_instance)
        .window_state({std::string(shell::kOverlayWindow)})
        .global_shortcut(on_global_shortcut);
    h.register_state(builder);
    builder.invoke_handler(h.dispatcher)
        .on_window_event(on_window_event)
        .setup([](core::AppHandle& app) { return setup(app); });
    builder.hooks().on_run_event = [](core::AppHandle& app, shell::RunEvent ev) {
        if (ev == shell::RunEvent::exit) hooks().on_exit(app);
    };

    shell::Context context;
    if (!make_context(assets, context)) return 101;

#ifdef VANTREL_GTK
    if (!args.headless && shell::display_available())
        return shell::run_gtk(std::move(builder), context);
#endif
    shell::HeadlessOptions ho;
    ho.port = args.port;
    return shell::run_headless(std::move(builder), context, ho);
}

}  // namespace vantrel::desktop

#include "desktop/run.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "desktop/hooks.hpp"
#include "desktop/setup.hpp"
#include "desktop/startup.hpp"
#include "desktop/threads.hpp"
#include "desktop/window.hpp"
#include "platform/glib.hpp"
#include "platform/paths.hpp"
#include "shell/channel.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk.hpp"
#include "shell/headless.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_state.hpp"

#include <dlfcn.h>
#include <linux/limits.h>
#include <unistd.h>

namespace vantrel::desktop {

Result<RunArgs> parse_args(int argc, char** argv) {
    RunArgs a;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--headless") {
            a.headless = true;
        } else if (arg == "--help") {
            a.help = true;
        } else if (arg == "--version") {
            a.version = true;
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

struct GtkModule {
    shell::GtkEntry entry = nullptr;
    shell::GtkRefusal refusal = nullptr;
    explicit operator bool() const { return entry != nullptr; }
};

// The gtk module lies beside the program.
GtkModule load_gtk() {
    char exe[PATH_MAX] = {0};
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path =
        std::filesystem::path(std::string(exe, std::size_t(n))).parent_path() / shell::kGtkModule;
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::cerr << "the desktop window is not available (" << ::dlerror()
                  << "); running headless\n";
        return {};
    }
    auto init = reinterpret_cast<shell::GtkInit>(::dlsym(lib, shell::kGtkInit));
    GtkModule module{reinterpret_cast<shell::GtkEntry>(::dlsym(lib, shell::kGtkEntry)),
                     reinterpret_cast<shell::GtkRefusal>(::dlsym(lib, shell::kGtkRefusal))};
    if (!init || !module) return {};
    if (!init()) {
        std::cerr << "cannot open the display; running headless\n";
        return {};
    }
    return module;
}

// Passes what the headless shell prints on to `to`, and hands the page's address in its
// ready line ("... at http://127.0.0.1:<port>/?launch=<token>", without the one-time
// launch part) to `on_address`.
class ReadyLineTee : public std::streambuf {
  public:
    ReadyLineTee(std::ostream& to, std::function<void(std::string_view)> on_address)
        : to_(to), on_address_(std::move(on_address)) {}

  protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        to_.put(ch);
        if (ch != '\n') {
            if (line_.size() < 4096) line_.push_back(ch);
            return c;
        }
        if (!told_) {
            auto at = line_.find("http://");
            if (at != std::string::npos) {
                told_ = true;
                on_address_(std::string_view(line_).substr(at, line_.find('?', at) - at));
            }
        }
        line_.clear();
        return c;
    }
    int sync() override {
        to_.flush();
        return 0;
    }

  private:
    std::ostream& to_;
    std::function<void(std::string_view)> on_address_;
    std::string line_;
    bool told_ = false;
};

}  // namespace

// What the gtk module uses of our code only; naming it here links it into the program.
namespace {
void keep_instance_lock(shell::InstanceLock& lock) {
    lock.listen({});
}
}  // namespace
[[gnu::used]] void* const kGtkModuleImports[] = {
    reinterpret_cast<void*>(&shell::load_window_states),
    reinterpret_cast<void*>(&shell::save_window_states),
    reinterpret_cast<void*>(&platform::runtime_dir),
    reinterpret_cast<void*>(&platform::config_dir),
    reinterpret_cast<void*>(&platform::data_dir),
    reinterpret_cast<void*>(&platform::cache_dir),
    reinterpret_cast<void*>(&shell::read_channel_message),
    reinterpret_cast<void*>(&keep_instance_lock),
};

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
    // The first answer opens the gate of the start-up work that waits for it.
    builder
        .invoke_handler([dispatch = h.dispatcher](const std::shared_ptr<core::Core>& core,
                                                  std::string_view command, util::JsonDocument args,
                                                  shell::Reply reply) {
            dispatch(core, command, std::move(args),
                     [reply = std::move(reply)](bool ok, std::string json) {
                         reply(ok, std::move(json));
                         start_gate().open();
                     });
        })
        .on_window_event(on_window_event)
        .setup([](core::AppHandle& app) { return setup(app); });
    builder.hooks().on_run_event = [](core::AppHandle& app, shell::RunEvent ev) {
        if (ev != shell::RunEvent::exit) return;
        hooks().on_exit(app);
        app.manage_core(nullptr);
    };

    shell::Context context;
    if (!make_context(assets, context)) return 101;

    // The data folder is this process's before anything reads it, headless or in a window:
    // a second start learns where the first one runs and ends, and its set-up never touches
    // the first's tasks, run files or loops.
    if (!args.headless && shell::display_available()) {
        // The window's libraries bring GLib in any case; our D-Bus types are registered
        // before the tray starts its own bus work (see platform/glib.hpp).
        platform::prepare_glib();
        if (auto gtk = load_gtk()) {
            // A refused window start, started from a desktop menu, has no terminal to say
            // why in: it says it in a window too (a start handed over to the running window
            // ends with 0 and shows nothing of its own).
            std::ostringstream said;
            auto claim = shell::claim_data_folder(true, said);
            std::cerr << said.str();
            std::cerr.flush();
            if (!claim.lock) {
                std::string reason = said.str();
                while (!reason.empty() && reason.back() == '\n') reason.pop_back();
                if (claim.exit_code != 0 && gtk.refusal && !reason.empty())
                    gtk.refusal(reason.c_str());
                return claim.exit_code;
            }
            return gtk.entry(&builder, &context, claim.lock.get());
        }
    }
    auto claim = shell::claim_data_folder(false, std::cerr);
    if (!claim.lock) return claim.exit_code;
    std::unique_ptr<shell::InstanceLock> lock = std::move(claim.lock);
    shell::HeadlessOptions ho;
    ho.port = args.port;
    ho.port_file = claim.data_dir / "headless-port";
    ReadyLineTee tee(
        std::cout, [&lock](std::string_view address) { lock->set_address(std::string(address)); });
    std::ostream out(&tee);
    ho.out = &out;
    // Told of a later start, a headless instance has no window to bring forward.
    lock->listen({});
    return shell::run_headless(std::move(builder), context, ho);
}

}  // namespace vantrel::desktop

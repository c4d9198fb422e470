// The launcher's entry point: environment fix-ups, native language, tray, single
// instance, log, shared state and command table, then the window's event loop.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_info.hpp"
#include "app/commands.hpp"
#include "app/launcher_update.hpp"
#include "app/log_sink.hpp"
#include "app/native_translations.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "app/tray.hpp"
#include "build_config.hpp"
#include "core/fs.hpp"
#include "core/openssl_init.hpp"
#include "game/launch.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace {

std::vector<std::string> own_arguments() {
    std::vector<std::string> argv;
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(f, arg, '\0')) argv.push_back(arg);
    return argv;
}

} // namespace

int main() {
    using namespace vh;
    openssl_init(); // the shell and the workers use OpenSSL; it is never torn down at exit
    app::apply_startup_environment();
    (void)app::running_program_path();
    app::set_native_language(app::choose_native_language_from_env());
    app::TrayMenu initial_menu = app::build_tray_menu();

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running the application: the display could not be opened\n");
        return 1;
    }

    static app::State state; // put under the shell's management, empty until `init`
    static const app::CommandTable table = app::make_command_table();

    shell::ShellConfig config;
    config.product_name = std::string(app::product_name);
    config.version = build::version;
    config.app_identifier = std::string(app::app_identifier);
    config.community_url = build::community_url;
    config.master_url = build::master_url;
    config.updater_public_key = build::updater_pubkey;
    config.automation = std::getenv("VH_AUTOMATION") != nullptr;
    // Credentials a launch wrote into a start-up script less than 5 seconds ago.
    config.before_exit = [] { game::scrub_pending_sign_ins(); };
    static shell::Shell shell(config, table, state);

    shell::SingleInstance::start(app::bus_id(), own_arguments(),
                                 [](std::vector<std::string>, std::string) {
                                     shell.run_on_main([] { shell.show_main_window(); });
                                 });
    auto log_dir = fs::xdg_config_home() / std::string(app::app_identifier) / "logs";
    if (auto sink = app::LogSink::start(log_dir, std::string(app::product_name) + ".log"); !sink) {
        std::fprintf(stderr, "error while running the application: %s\n", sink.error().c_str());
        return 1;
    }
    app::log_self_update_state(config.updater_public_key);
    return shell.run(initial_menu);
}

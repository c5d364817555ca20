#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/ui_text.h"
#include "gui/gui_run.h"
#include "platform/platform.h"

namespace {

// The start-up callback captures nothing: it finds the options here, made in
// main, after the library search is restricted.
std::optional<StartupOptions> startup;

}  // namespace

int main(int argc, char** argv) {
    platform::restrict_library_search();
    platform::set_console_utf8();
    platform::prepare_process();

    gui::WindowOptions options;
    options.title = std::string(text::app_name);
    options.width = 520;
    options.height = 420;
    options.resizable = false;

    startup = startup_options(std::vector<std::string>(argv + 1, argv + argc));
    gui::RunResult result = gui::run(text::app_name, options, [](gui::CreationContext& context) {
        return std::unique_ptr<gui::App>(CorvaneApp::create(context, std::move(*startup)));
    });
    if (!result.ok) {
        std::string line = std::string(text::run_error_prefix) + result.error + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::exit(1);
    }
    return 0;
}

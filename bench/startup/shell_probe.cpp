// shell_probe: the program's start-up exactly as run() does it (builder with
// its registrations, context built on its thread, toolkit, runtime, event
// loop), plus one observing plugin: when the main web view reports that its
// page has finished loading it prints
//   @@load-finished <CLOCK_MONOTONIC nanoseconds>
// and ends at once. Nothing else differs from the shipped program.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app_context.h"
#include "config/app_settings.h"
#include "run.h"
#include "shellkit/gtk_runtime.h"

namespace {

shellkit::Plugin load_probe() {
    shellkit::Plugin plugin;
    plugin.name = "bench-load-probe";
    plugin.on_page_load = [](const shellkit::Webview& webview, const shellkit::PageLoad& load) {
        if (webview.label() != "main" || load.stage != shellkit::PageLoad::Stage::Finished) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("@@load-finished %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        std::_Exit(0);
    };
    return plugin;
}

}  // namespace

int main() {
    shellkit::AppBuilder builder = vl::make_app_builder();
    builder.plugin(load_probe());
    shellkit::EmbeddedAssetTable assets = vl::embedded_assets();
    shellkit::AppContext context = vl::build_context_on_thread(assets);

    std::string error;
    if (!shellkit::GtkRuntime::init_toolkit(&error)) vl::fatal("error while running the application: " + error);
    auto runtime = std::make_unique<shellkit::GtkRuntime>(shellkit::GtkRuntimeOptions{std::string(vl::config::IDENTIFIER)});
    auto app = builder.build(std::move(context), std::move(runtime));
    if (!app) vl::fatal("error while running the application: " + app.error());
    return app.value()->run();
}

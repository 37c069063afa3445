#include "run.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app_context.h"
#include "config/app_settings.h"
#include "shellkit/gtk_runtime.h"

namespace vl {

void run() {
#ifdef __GLIBC__
    // Pages are decompressed on every request; keeping freed memory in the
    // heap (up to 16 MiB) spares each request a fresh set of page faults.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
    shellkit::AppBuilder builder = make_app_builder();
    shellkit::EmbeddedAssetTable assets = embedded_assets();
#ifdef VL_TEST_HOOKS
    // Test builds only: lets a test drive the context-failure path, with a
    // standard exception or (value "non-standard") with something else.
    ContextBuilder build;
    if (const char* fail = std::getenv("VL_TEST_FAIL_CONTEXT")) {
        if (std::string_view(fail) == "non-standard")
            build = [](shellkit::EmbeddedAssetTable) -> shellkit::AppContext { throw 42; };
        else
            build = [](shellkit::EmbeddedAssetTable) -> shellkit::AppContext { throw std::runtime_error("injected context failure"); };
    }
    shellkit::AppContext context = build_context_on_thread(assets, nullptr, build);
#else
    shellkit::AppContext context = build_context_on_thread(assets);
#endif

    std::string error;
    if (!shellkit::GtkRuntime::init_toolkit(&error)) fatal("error while running the application: " + error);
    auto runtime = std::make_unique<shellkit::GtkRuntime>(shellkit::GtkRuntimeOptions{std::string(config::IDENTIFIER)});
    auto app = builder.build(std::move(context), std::move(runtime));
    if (!app) fatal("error while running the application: " + app.error());
    int code = app.value()->run();
    std::exit(code);
}

}  // namespace vl

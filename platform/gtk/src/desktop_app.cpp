// The WebKitGTK program start (shellkit/desktop.h).
#include <memory>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "shellkit/desktop.h"
#include "shellkit/gtk_runtime.h"

namespace shellkit {

namespace {

// Asset requests decompress their page on every request; keeping freed
// memory in the heap (up to 16 MiB) spares each request a fresh set of page
// faults.
void tune_allocator_for_asset_serving() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace

Result<int> run_desktop_app(AppBuilder builder, const std::function<AppContext()>& build_context,
                            DesktopOptions options) {
    tune_allocator_for_asset_serving();
    AppContext context = build_context();
    std::string error;
    if (!GtkRuntime::init_toolkit(&error)) return make_error(error);
    auto runtime = std::make_unique<GtkRuntime>(GtkRuntimeOptions{std::move(options.identifier), std::move(options.languages)});
    auto app = builder.build(std::move(context), std::move(runtime));
    if (!app) return make_error(app.error());
    // Kept for the life of the process (see the header).
    App* running = std::move(app).value().release();
    return running->run();
}

}  // namespace shellkit

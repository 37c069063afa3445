// A shell application in a real WebKitGTK window, driven in-process: the
// test pumps the GTK main loop itself and evaluates scripts in pages.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_context.h"
#include "run.h"
#include "shellkit/gtk_runtime.h"

namespace gui {

using Json = shellkit::Json;

inline void pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline void pump_for(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

struct Shell {
    std::unique_ptr<shellkit::App> app;
    shellkit::GtkRuntime* runtime = nullptr;

    Shell() {
        auto rt = std::make_unique<shellkit::GtkRuntime>(shellkit::GtkRuntimeOptions{"com.velora.liveassistant"});
        runtime = rt.get();
        auto built = vl::make_app_builder().build(vl::build_app_context(vl::embedded_assets()), std::move(rt));
        if (!built) throw std::runtime_error(built.error());
        app = std::move(built).value();
        auto r = runtime->create_window(app->config().windows.front());
        if (!r) throw std::runtime_error(r.error());
        // Wait until the start page's document is ready.
        pump_until([&] { return js("return location.protocol + document.readyState") == "\"app:complete\""; });
    }
    ~Shell() {
        app.reset();
        pump_for(50);
    }

    std::string js(const std::string& body, const std::string& label = "main", int timeout_ms = 20000) {
        // Shared with the callback: a reply that arrives after the wait gave
        // up writes into this, never into a frame that is gone.
        auto result = std::make_shared<std::optional<shellkit::Result<std::string>>>();
        runtime->call_async_js(label, body, [result](shellkit::Result<std::string> r) { *result = std::move(r); });
        pump_until([&] { return result->has_value(); }, timeout_ms);
        if (!result->has_value()) return "<timeout>";
        const auto& r = **result;
        return r.ok() ? r.value() : "<error: " + r.error() + ">";
    }
};

}  // namespace gui

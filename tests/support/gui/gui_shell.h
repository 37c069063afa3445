// The application in a real WebKitGTK window, driven in-process: the caller
// pumps the GTK main loop itself and evaluates scripts in pages. Shared by the
// real-window tests and the benchmarks that measure the application.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_context.h"
#include "run.h"
#include "shellkit/gtk_runtime.h"

namespace gui {

using Json = shellkit::Json;

// Runs the GTK main loop until `done` or `timeout_ms`; whether `done`. The
// loop blocks between events, so work the application posts is run as soon
// as it is posted; a short timer wakes it to look at `done` and the clock
// (for conditions that another thread changes).
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

inline void pump_for(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

// Saves the part of the X screen that this process's visible windows cover
// (the whole screen when none is shown) as a PNG file at `path`; whether it
// was saved.
inline bool save_screen(const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkRectangle area{0, 0, 0, 0};
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        GdkWindow* window = gtk_widget_get_window(widget);
        if (!window || !gtk_widget_get_visible(widget)) continue;
        GdkRectangle extents;
        gdk_window_get_frame_extents(window, &extents);
        if (area.width == 0)
            area = extents;
        else
            gdk_rectangle_union(&area, &extents, &area);
    }
    g_list_free(toplevels);
    GdkRectangle screen{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    if (area.width == 0 || !gdk_rectangle_intersect(&area, &screen, &area)) area = screen;
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
    if (!pixels) return false;
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return saved;
}

// The longest time the UI loop went without coming round to a timer of
// default priority, while this exists.
class LoopGapMeter {
public:
    explicit LoopGapMeter(guint interval_ms) : last_(std::chrono::steady_clock::now()) {
        source_ = g_timeout_add(interval_ms, &LoopGapMeter::tick, this);
    }
    ~LoopGapMeter() { g_source_remove(source_); }
    LoopGapMeter(const LoopGapMeter&) = delete;
    LoopGapMeter& operator=(const LoopGapMeter&) = delete;

    double longest_gap_ms() const { return longest_ms_; }

private:
    static gboolean tick(gpointer data) {
        auto* self = static_cast<LoopGapMeter*>(data);
        const auto now = std::chrono::steady_clock::now();
        self->longest_ms_ =
            std::max(self->longest_ms_, std::chrono::duration<double, std::milli>(now - self->last_).count());
        self->last_ = now;
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    std::chrono::steady_clock::time_point last_;
    double longest_ms_ = 0;
};

// The application as the program assembles it (the same builder and context,
// the WebKitGTK runtime), with `extra_plugins` registered after the program's
// own; its main window is open on the start page once this is constructed.
struct Shell {
    std::unique_ptr<shellkit::App> app;
    shellkit::GtkRuntime* runtime = nullptr;

    explicit Shell(std::vector<shellkit::Plugin> extra_plugins = {}) {
        // The program's identifier and page language (src/shell/run.cpp).
        auto rt = std::make_unique<shellkit::GtkRuntime>(
            shellkit::GtkRuntimeOptions{"com.velora.liveassistant", {"zh-CN"}});
        runtime = rt.get();
        auto builder = vl::make_app_builder();
        for (auto& plugin : extra_plugins) builder.plugin(std::move(plugin));
        auto built = builder.build(vl::build_app_context(vl::embedded_assets()), std::move(rt));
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

    // Awaits `body` as an async function in the page of web view `label`:
    // the JSON text of its result, or the error (a script that threw, or
    // "timed out").
    shellkit::Result<std::string> eval(const std::string& body, const std::string& label = "main",
                                       int timeout_ms = 20000) {
        auto result = await_script(body, label, timeout_ms);
        if (!result) return shellkit::make_error("timed out");
        return std::move(*result);
    }

    // As eval(), with a failure written into the text: "<timeout>" or
    // "<error: ...>".
    std::string js(const std::string& body, const std::string& label = "main", int timeout_ms = 20000) {
        const auto result = await_script(body, label, timeout_ms);
        if (!result) return "<timeout>";
        return result->ok() ? result->value() : "<error: " + result->error() + ">";
    }

private:
    std::optional<shellkit::Result<std::string>> await_script(const std::string& body, const std::string& label,
                                                              int timeout_ms) {
        // Shared with the callback: a reply that arrives after the wait gave
        // up writes into this, never into a frame that is gone.
        auto result = std::make_shared<std::optional<shellkit::Result<std::string>>>();
        runtime->call_async_js(label, body, [result](shellkit::Result<std::string> r) { *result = std::move(r); });
        pump_until([&] { return result->has_value(); }, timeout_ms);
        return std::move(*result);
    }
};

}  // namespace gui

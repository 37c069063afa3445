// A bare page for the window benchmarks: a plain WebKitGTK web view in its own
// window of the main window's size, with nothing of our framework, in a fresh
// ephemeral context with the program's engine settings
// (platform/gtk/src/engine_settings.cpp: acceleration, cache model and
// memory-pressure settings) and the program's autoplay policy.
// It shows the given HTML as if loaded from `origin` and runs scripts in it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "engine_settings.h"
#include "gui_shell.h"

namespace bench {

class BarePage {
public:
    BarePage(const std::string& html, const std::string& origin, int width = 1440, int height = 920) {
        context_ = shellkit::new_engine_context(nullptr);
        WebKitSettings* settings = webkit_settings_new();
        shellkit::apply_engine_settings(context_, settings);
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                             "website-policies", policies, nullptr));
        g_object_unref(policies);
        g_object_unref(settings);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        webkit_web_view_load_html(view_, html.c_str(), (origin + "/").c_str());
        gui::pump_until([&] { return js("return document.readyState") == "\"complete\""; }, 30000);
    }
    ~BarePage() {
        gtk_widget_destroy(window_);
        g_object_unref(context_);
        gui::pump_for(200);
    }
    BarePage(const BarePage&) = delete;
    BarePage& operator=(const BarePage&) = delete;

    // Awaits `body` as an async function in the page: the JSON text of its
    // result, or "<error: ...>" / "<timeout>".
    std::string js(const std::string& body, int timeout_ms = 20000) {
        struct Reply {
            std::optional<std::string> text;
        };
        auto reply = std::make_shared<Reply>();
        const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})()) ?? 'null';";
        auto* hold = new std::shared_ptr<Reply>(reply);
        webkit_web_view_call_async_javascript_function(
            view_, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Reply>> r(static_cast<std::shared_ptr<Reply>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    (*r)->text = std::string("<error: ") + (error ? error->message : "script failed") + ">";
                    if (error) g_error_free(error);
                    return;
                }
                char* s = jsc_value_to_string(value);
                (*r)->text = s ? s : "null";
                g_free(s);
                g_object_unref(value);
            },
            hold);
        gui::pump_until([&] { return reply->text.has_value(); }, timeout_ms);
        return reply->text.value_or("<timeout>");
    }

private:
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

}  // namespace bench

// The framework's built-in plugin commands (events, app and window queries,
// child web views, the URL opener, paths). Commands that the permission table
// admits but that this framework does not implement answer with a clear
// "not supported" rejection.
#include <filesystem>

#include "shellkit/app.h"

namespace shellkit {

namespace {

const Json* arg(const Invoke& invoke, const char* key) {
    const Json* body = invoke.json();
    if (!body || !body->is_object()) return nullptr;
    auto it = body->find(key);
    return it == body->end() ? nullptr : &*it;
}

std::optional<std::string> string_arg(const Invoke& invoke, const char* key) {
    const Json* v = arg(invoke, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> number_arg(const Json* v, const char* key) {
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

void reject_missing(const Invoke& invoke, const char* key) {
    invoke.resolver.reject("invalid args `" + std::string(key) + "` for command `" + invoke.command + "`: command " +
                           invoke.command + " missing required key " + key);
}

void answer(const Invoke& invoke, const Result<void>& r) {
    if (r) invoke.resolver.resolve(nullptr);
    else invoke.resolver.reject(r.error());
}

bool valid_label(std::string_view label) { return App::valid_event_name(label); }

}  // namespace

void App::register_builtins() {
    auto& b = builtins_;

    // ---- application queries
    b["plugin:app|name"] = [](App& app, Invoke& i) { i.resolver.resolve(app.context().package_info.name); };
    b["plugin:app|version"] = [](App& app, Invoke& i) { i.resolver.resolve(app.config().version); };
    b["plugin:app|identifier"] = [](App& app, Invoke& i) { i.resolver.resolve(app.config().identifier); };
    b["plugin:app|framework_version"] = [](App&, Invoke& i) { i.resolver.resolve("0.1.0"); };
    b["plugin:app|bundle_type"] = [](App&, Invoke& i) { i.resolver.resolve(nullptr); };
    b["plugin:app|supports_multiple_windows"] = [](App&, Invoke& i) { i.resolver.resolve(true); };
    b["plugin:app|register_listener"] = [](App&, Invoke& i) { i.resolver.resolve(nullptr); };
    b["plugin:app|remove_listener"] = [](App&, Invoke& i) { i.resolver.resolve(nullptr); };

    // ---- events
    b["plugin:event|listen"] = [](App& app, Invoke& i) {
        auto event = string_arg(i, "event");
        const Json* handler = arg(i, "handler");
        if (!event) return reject_missing(i, "event");
        if (!handler || !handler->is_number_unsigned()) return reject_missing(i, "handler");
        if (!valid_event_name(*event))
            return i.resolver.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
        std::uint64_t id = app.next_listener_id_++;
        app.listeners_.push_back(Listener{id, *event, i.caller.webview_label, handler->get<std::uint64_t>()});
        i.resolver.resolve(id);
    };
    b["plugin:event|unlisten"] = [](App& app, Invoke& i) {
        const Json* id = arg(i, "eventId");
        if (!id || !id->is_number_unsigned()) return reject_missing(i, "eventId");
        std::erase_if(app.listeners_, [&](const Listener& l) {
            return l.id == id->get<std::uint64_t>() && l.webview_label == i.caller.webview_label;
        });
        i.resolver.resolve(nullptr);
    };
    b["plugin:event|emit"] = [](App& app, Invoke& i) {
        auto event = string_arg(i, "event");
        if (!event) return reject_missing(i, "event");
        const Json* payload = arg(i, "payload");
        answer(i, app.emit(*event, payload ? *payload : Json()));
    };
    b["plugin:event|emit_to"] = [](App& app, Invoke& i) {
        auto event = string_arg(i, "event");
        auto target = string_arg(i, "target");
        if (!event) return reject_missing(i, "event");
        if (!target) return reject_missing(i, "target");
        const Json* payload = arg(i, "payload");
        answer(i, app.emit_to(*target, *event, payload ? *payload : Json()));
    };

    // ---- window queries (the calling window unless a label is given)
    auto window_query = [](auto fn) {
        return [fn](App& app, Invoke& i) {
            std::string label = string_arg(i, "label").value_or(i.caller.window_label);
            auto state = app.runtime().window_state(label);
            if (!state) return i.resolver.reject("window not found: " + label);
            i.resolver.resolve(fn(*state));
        };
    };
    b["plugin:window|title"] = window_query([](const WindowState& s) { return Json(s.title); });
    b["plugin:window|scale_factor"] = window_query([](const WindowState& s) { return Json(s.scale_factor); });
    b["plugin:window|inner_size"] = window_query([](const WindowState& s) { return Json{{"width", s.inner_width}, {"height", s.inner_height}}; });
    b["plugin:window|outer_size"] = window_query([](const WindowState& s) { return Json{{"width", s.outer_width}, {"height", s.outer_height}}; });
    b["plugin:window|inner_position"] = window_query([](const WindowState& s) { return Json{{"x", s.inner_x}, {"y", s.inner_y}}; });
    b["plugin:window|outer_position"] = window_query([](const WindowState& s) { return Json{{"x", s.outer_x}, {"y", s.outer_y}}; });
    b["plugin:window|is_focused"] = window_query([](const WindowState& s) { return Json(s.focused); });
    b["plugin:window|is_maximized"] = window_query([](const WindowState& s) { return Json(s.maximized); });
    b["plugin:window|is_minimized"] = window_query([](const WindowState& s) { return Json(s.minimized); });
    b["plugin:window|is_fullscreen"] = window_query([](const WindowState& s) { return Json(s.fullscreen); });
    b["plugin:window|is_visible"] = window_query([](const WindowState& s) { return Json(s.visible); });
    b["plugin:window|is_resizable"] = window_query([](const WindowState& s) { return Json(s.resizable); });
    b["plugin:window|is_decorated"] = window_query([](const WindowState& s) { return Json(s.decorated); });
    b["plugin:window|is_maximizable"] = window_query([](const WindowState& s) { return Json(s.maximizable); });
    b["plugin:window|is_minimizable"] = window_query([](const WindowState& s) { return Json(s.minimizable); });
    b["plugin:window|is_closable"] = window_query([](const WindowState& s) { return Json(s.closable); });
    b["plugin:window|is_always_on_top"] = window_query([](const WindowState& s) { return Json(s.always_on_top); });
    b["plugin:window|is_enabled"] = window_query([](const WindowState& s) { return Json(s.enabled); });
    b["plugin:window|theme"] = window_query([](const WindowState& s) { return Json(s.theme); });
    b["plugin:window|get_all_windows"] = [](App& app, Invoke& i) { i.resolver.resolve(app.runtime().window_labels()); };
    b["plugin:window|internal_toggle_maximize"] = [](App& app, Invoke& i) {
        answer(i, app.runtime().toggle_maximize(string_arg(i, "label").value_or(i.caller.window_label)));
    };

    // ---- child web views
    b["plugin:webview|create_webview"] = [](App& app, Invoke& i) {
        const Json* options = arg(i, "options");
        std::string window = string_arg(i, "windowLabel").value_or(i.caller.window_label);
        if (!options || !options->is_object()) return reject_missing(i, "options");
        WebviewSpec spec;
        spec.label = options->value("label", "");
        spec.url = options->value("url", "");
        spec.x = number_arg(options, "x").value_or(0);
        spec.y = number_arg(options, "y").value_or(0);
        spec.width = number_arg(options, "width").value_or(0);
        spec.height = number_arg(options, "height").value_or(0);
        spec.focus = options->value("focus", true);
        if (auto ua = options->find("userAgent"); ua != options->end() && ua->is_string()) spec.user_agent = ua->get<std::string>();
        spec.incognito = options->value("incognito", false);
        if (!valid_label(spec.label))
            return i.resolver.reject("Webview label must include only alphanumeric characters, `-`, `/`, `:` and `_`");
        if (app.window_of(spec.label)) return i.resolver.reject("a webview with label `" + spec.label + "` already exists");
        if (!app.runtime().window_state(window)) return i.resolver.reject("window not found: " + window);
        answer(i, app.runtime().create_webview(window, spec));
    };
    b["plugin:webview|get_all_webviews"] = [](App& app, Invoke& i) {
        Json list = Json::array();
        for (const auto& info : app.runtime().webviews()) list.push_back({{"label", info.label}, {"windowLabel", info.window_label}});
        i.resolver.resolve(list);
    };
    auto webview_op = [](auto fn) {
        return [fn](App& app, Invoke& i) {
            auto label = string_arg(i, "label");
            if (!label) return reject_missing(i, "label");
            if (!app.window_of(*label)) return i.resolver.reject("webview not found: " + *label);
            fn(app, i, *label);
        };
    };
    b["plugin:webview|webview_close"] = webview_op([](App& app, Invoke& i, const std::string& label) {
        auto r = app.runtime().close_webview(label);
        if (r) app.webview_destroyed(label);
        answer(i, r);
    });
    b["plugin:webview|webview_hide"] = webview_op([](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().set_webview_visible(l, false)); });
    b["plugin:webview|webview_show"] = webview_op([](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().set_webview_visible(l, true)); });
    b["plugin:webview|set_webview_focus"] = webview_op([](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().set_webview_focus(l)); });
    b["plugin:webview|internal_toggle_devtools"] = webview_op([](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().open_devtools(l)); });
    b["plugin:webview|set_webview_auto_resize"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        const Json* v = arg(i, "value");
        if (!v || !v->is_boolean()) return reject_missing(i, "value");
        answer(i, app.runtime().set_webview_auto_resize(l, v->get<bool>()));
    });
    b["plugin:webview|set_webview_position"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        const Json* v = arg(i, "value");
        auto x = number_arg(v, "x"), y = number_arg(v, "y");
        if (!x || !y) return reject_missing(i, "value");
        answer(i, app.runtime().set_webview_position(l, *x, *y));
    });
    b["plugin:webview|set_webview_size"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        const Json* v = arg(i, "value");
        auto w = number_arg(v, "width"), h = number_arg(v, "height");
        if (!w || !h) return reject_missing(i, "value");
        answer(i, app.runtime().set_webview_size(l, *w, *h));
    });
    b["plugin:webview|webview_position"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        auto r = app.runtime().webview_bounds(l);
        if (!r) return i.resolver.reject(r.error());
        i.resolver.resolve(Json{{"x", r.value().x}, {"y", r.value().y}});
    });
    b["plugin:webview|webview_size"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        auto r = app.runtime().webview_bounds(l);
        if (!r) return i.resolver.reject(r.error());
        i.resolver.resolve(Json{{"width", r.value().width}, {"height", r.value().height}});
    });

    // ---- URL opener: only URLs the system's handlers are meant for
    b["plugin:opener|open_url"] = [](App& app, Invoke& i) {
        auto url = string_arg(i, "url");
        if (!url) return reject_missing(i, "url");
        static constexpr std::string_view kSchemes[] = {"http:", "https:", "mailto:", "tel:"};
        bool allowed = false;
        for (auto scheme : kSchemes) {
            if (url->size() >= scheme.size() &&
                std::equal(scheme.begin(), scheme.end(), url->begin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
                allowed = true;
        }
        if (!allowed) return i.resolver.reject("Not allowed to open url " + *url);
        answer(i, app.runtime().open_external(*url));
    };

    // ---- HTTP fetch: no URL is in scope, so every fetch is refused
    b["plugin:http|fetch"] = [](App&, Invoke& i) {
        const Json* config = arg(i, "clientConfig");
        std::string url = config && config->is_object() ? config->value("url", "") : "";
        i.resolver.reject("url not allowed on the configured scope: " + url);
    };
    for (const char* name : {"plugin:http|fetch_cancel", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                             "plugin:http|fetch_cancel_body"}) {
        b[name] = [](App&, Invoke& i) { i.resolver.reject(std::string("invalid request id")); };
    }

    // ---- paths
    auto path_op = [](auto fn) {
        return [fn](App&, Invoke& i) {
            auto path = string_arg(i, "path");
            if (!path) return reject_missing(i, "path");
            i.resolver.resolve(fn(std::filesystem::path(*path)));
        };
    };
    b["plugin:path|basename"] = path_op([](const std::filesystem::path& p) { return Json(p.filename().string()); });
    b["plugin:path|dirname"] = path_op([](const std::filesystem::path& p) { return Json(p.parent_path().string()); });
    b["plugin:path|extname"] = path_op([](const std::filesystem::path& p) {
        auto ext = p.extension().string();
        return Json(ext.empty() ? ext : ext.substr(1));
    });
    b["plugin:path|is_absolute"] = path_op([](const std::filesystem::path& p) { return Json(p.is_absolute()); });
    b["plugin:path|normalize"] = path_op([](const std::filesystem::path& p) { return Json(p.lexically_normal().string()); });
    b["plugin:path|join"] = [](App&, Invoke& i) {
        const Json* paths = arg(i, "paths");
        if (!paths || !paths->is_array()) return reject_missing(i, "paths");
        std::filesystem::path out;
        for (const auto& p : *paths)
            if (p.is_string()) out /= p.get<std::string>();
        i.resolver.resolve(out.lexically_normal().string());
    };
}

}  // namespace shellkit

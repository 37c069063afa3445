// The framework's built-in plugin commands (events, app and window queries,
// child web views, the URL opener, paths). Commands that the permission table
// admits but that this framework does not implement answer with a clear
// "not supported" rejection.
#include <filesystem>

#include "shellkit/app.h"
#include "shellkit/args.h"
#include "shellkit/ascii.h"
#include "shellkit/web_address.h"

namespace shellkit {

namespace {

// Every argument is read with a check of its type: a wrong type rejects the
// call with the invalid-args text, never with an exception. Each reader
// rejects the call itself and returns false when the argument is unusable.
template <class T>
bool take(const Invoke& invoke, Result<T> read, T& out) {
    // On failure the reader's error text becomes the rejection; on success the value is moved into
    // out. Handlers chain these calls with &&, so the first failing read rejects the call and the
    // later reads are skipped.
    if (!read) {
        invoke.resolver.reject(read.error());
        return false;
    }
    out = std::move(read).value();
    return true;
}

// Always returns false, so a reader can reject and report failure in a single return statement.
bool reject_arg(const Invoke& invoke, std::string_view key, const std::string& detail) {
    invoke.resolver.reject(invalid_args_text(invoke.command, key, detail));
    return false;
}

bool require_string(const Invoke& invoke, const char* key, std::string& out) {
    return take(invoke, string_arg(invoke, key), out);
}

bool optional_string(const Invoke& invoke, const char* key, std::optional<std::string>& out) {
    return take(invoke, optional_string_arg(invoke, key), out);
}

// Only a JSON unsigned integer passes. Inputs such as -1, 1.5 or "3" are rejected with "expected
// an unsigned integer".
bool require_unsigned(const Invoke& invoke, const char* key, std::uint64_t& out) {
    const ArgsJson* v = nullptr;
    if (!take(invoke, arg_value(invoke, key), v)) return false;
    if (!v->is_number_unsigned()) return reject_arg(invoke, key, invalid_type_text(*v, "an unsigned integer"));
    out = v->get<std::uint64_t>();
    return true;
}

bool require_bool(const Invoke& invoke, const char* key, bool& out) {
    const ArgsJson* v = nullptr;
    if (!take(invoke, arg_value(invoke, key), v)) return false;
    if (!v->is_boolean()) return reject_arg(invoke, key, invalid_type_text(*v, "a boolean"));
    out = v->get<bool>();
    return true;
}

// An object argument (a map); `required` decides whether absence is an error.
bool object_arg(const Invoke& invoke, const char* key, bool required, const ArgsJson*& out) {
    // With required false, an absent or null key leaves out null and succeeds. With required true,
    // a null value counts as present and fails the map check below.
    if (!take(invoke, required ? arg_value(invoke, key) : optional_arg_value(invoke, key), out)) return false;
    if (out && !out->is_object()) return reject_arg(invoke, key, invalid_type_text(*out, "a map"));
    return true;
}

// A number field that must be present in an object argument.
bool require_number_field(const Invoke& invoke, const char* key, const ArgsJson& object, const char* field,
                          double& out) {
    // A field that is missing or null is rejected as "missing field `x`"; a field that is not a
    // number is rejected with the type text.
    std::optional<double> value;
    if (!take(invoke, number_field(invoke, key, object, field), value)) return false;
    if (!value) return reject_arg(invoke, key, std::string("missing field `") + field + "`");
    out = *value;
    return true;
}

// Success resolves the call with JSON null; failure rejects it with the runtime's error text.
void answer(const Invoke& invoke, const Result<void>& r) {
    if (r)
        invoke.resolver.resolve(nullptr);
    else
        invoke.resolver.reject(r.error());
}

// Web view labels follow the same character rule as event names.
bool valid_label(std::string_view label) { return App::valid_event_name(label); }

}  // namespace

// Fills builtins_ with one handler per full command name. A handler answers through the call's
// resolver, and when an argument read fails the call has already been rejected by the time the
// handler returns.
void App::register_builtins() {
    auto& b = builtins_;

    // ---- application queries
    b["plugin:app|name"] = [](App& app, Invoke& i) { i.resolver.resolve(app.context().package_info.name); };
    b["plugin:app|version"] = [](App& app, Invoke& i) { i.resolver.resolve(app.config().version); };
    b["plugin:app|identifier"] = [](App& app, Invoke& i) { i.resolver.resolve(app.config().identifier); };
    b["plugin:app|framework_version"] = [](App&, Invoke& i) { i.resolver.resolve("0.1.0"); };
    b["plugin:app|bundle_type"] = [](App&, Invoke& i) { i.resolver.resolve(nullptr); };
    b["plugin:app|supports_multiple_windows"] = [](App&, Invoke& i) { i.resolver.resolve(true); };
    // The listener commands resolve null and keep no state.
    b["plugin:app|register_listener"] = [](App&, Invoke& i) { i.resolver.resolve(nullptr); };
    b["plugin:app|remove_listener"] = [](App&, Invoke& i) { i.resolver.resolve(nullptr); };

    // ---- events
    b["plugin:event|listen"] = [](App& app, Invoke& i) {
        std::string event;
        std::uint64_t handler = 0;
        if (!require_string(i, "event", event) || !require_unsigned(i, "handler", handler)) return;
        if (!valid_event_name(event))
            return i.resolver.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
        // Ids come from a counter that only increases, so a removed listener's id is not issued
        // again. The listener also records the calling web view.
        std::uint64_t id = app.next_listener_id_++;
        app.listeners_.push_back(Listener{id, event, i.caller.webview_label, handler});
        i.resolver.resolve(id);
    };
    b["plugin:event|unlisten"] = [](App& app, Invoke& i) {
        std::uint64_t id = 0;
        if (!require_unsigned(i, "eventId", id)) return;
        // Removes only a listener registered from the same web view, so a page cannot drop another
        // page's listeners. An unknown id still resolves null.
        std::erase_if(app.listeners_,
                      [&](const Listener& l) { return l.id == id && l.webview_label == i.caller.webview_label; });
        i.resolver.resolve(nullptr);
    };
    // A page's payload goes out as the text it came in as: it is never copied
    // value by value (its depth is bounded when the call is read).
    auto payload_text = [](const Invoke& i, std::string& out) {
        const ArgsJson* payload = nullptr;
        if (!take(i, optional_arg_value(i, "payload"), payload)) return false;
        // Dumps compactly and replaces invalid UTF-8 in strings instead of throwing. An absent or
        // null payload is sent as the text null.
        out = payload ? payload->dump(-1, ' ', false, ArgsJson::error_handler_t::replace) : "null";
        return true;
    };
    b["plugin:event|emit"] = [payload_text](App& app, Invoke& i) {
        std::string event, payload;
        if (!require_string(i, "event", event) || !payload_text(i, payload)) return;
        // emit passes an empty target to emit_json_text, while emit_to passes the target the
        // caller named.
        answer(i, app.emit_json_text({}, event, std::move(payload)));
    };
    b["plugin:event|emit_to"] = [payload_text](App& app, Invoke& i) {
        std::string event, target, payload;
        if (!require_string(i, "event", event) || !require_string(i, "target", target) || !payload_text(i, payload))
            return;
        answer(i, app.emit_json_text(target, event, std::move(payload)));
    };

    // ---- window queries (the calling window unless a label is given)
    auto window_query = [](auto fn) {
        // Wraps a getter. The optional label defaults to the caller's window, an unknown window
        // rejects with "window not found: <label>", and fn turns the window state into the reply.
        return [fn](App& app, Invoke& i) {
            std::optional<std::string> given;
            if (!optional_string(i, "label", given)) return;
            const std::string label = given.value_or(i.caller.window_label);
            auto state = app.runtime().window_state(label);
            if (!state) return i.resolver.reject("window not found: " + label);
            i.resolver.resolve(fn(*state));
        };
    };
    b["plugin:window|title"] = window_query([](const WindowState& s) { return Json(s.title); });
    b["plugin:window|scale_factor"] = window_query([](const WindowState& s) { return Json(s.scale_factor); });
    b["plugin:window|inner_size"] = window_query([](const WindowState& s) {
        return Json{{"width", s.inner_width}, {"height", s.inner_height}};
    });
    b["plugin:window|outer_size"] = window_query([](const WindowState& s) {
        return Json{{"width", s.outer_width}, {"height", s.outer_height}};
    });
    b["plugin:window|inner_position"] = window_query([](const WindowState& s) {
        return Json{{"x", s.inner_x}, {"y", s.inner_y}};
    });
    b["plugin:window|outer_position"] = window_query([](const WindowState& s) {
        return Json{{"x", s.outer_x}, {"y", s.outer_y}};
    });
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
        std::optional<std::string> label;
        if (!optional_string(i, "label", label)) return;
        // Toggles the named window, or the calling one when no label is given.
        answer(i, app.runtime().toggle_maximize(label.value_or(i.caller.window_label)));
    };

    // ---- child web views
    b["plugin:webview|create_webview"] = [](App& app, Invoke& i) {
        std::optional<std::string> window_label;
        const ArgsJson* options = nullptr;
        // windowLabel defaults to the caller's window; options must be present and must be a map.
        if (!optional_string(i, "windowLabel", window_label) || !object_arg(i, "options", true, options)) return;
        const std::string window = window_label.value_or(i.caller.window_label);
        std::optional<std::string> label, url, user_agent;
        std::optional<double> x, y, width, height;
        std::optional<bool> focus, incognito;
        // Fields are read in this order, and the first one with a wrong type rejects the call.
        // Missing or null fields keep the defaults applied below: empty label and url, zero
        // position and size, focus on, incognito off.
        const bool read = take(i, string_field(i, "options", *options, "label"), label) &&
                          take(i, string_field(i, "options", *options, "url"), url) &&
                          take(i, number_field(i, "options", *options, "x"), x) &&
                          take(i, number_field(i, "options", *options, "y"), y) &&
                          take(i, number_field(i, "options", *options, "width"), width) &&
                          take(i, number_field(i, "options", *options, "height"), height) &&
                          take(i, bool_field(i, "options", *options, "focus"), focus) &&
                          take(i, string_field(i, "options", *options, "userAgent"), user_agent) &&
                          take(i, bool_field(i, "options", *options, "incognito"), incognito);
        if (!read) return;
        WebviewSpec spec;
        spec.label = label.value_or("");
        spec.url = url.value_or("");
        spec.x = x.value_or(0);
        spec.y = y.value_or(0);
        spec.width = width.value_or(0);
        spec.height = height.value_or(0);
        spec.focus = focus.value_or(true);
        spec.user_agent = std::move(user_agent);
        spec.incognito = incognito.value_or(false);
        // The checks run in this order, so a bad label is reported before a duplicate label, a
        // missing parent window or a bad URL.
        if (!valid_label(spec.label))
            return i.resolver.reject("Webview label must include only alphanumeric characters, `-`, `/`, `:` and `_`");
        // If window_of finds the label, it is already in use by a web view.
        if (app.window_of(spec.label))
            return i.resolver.reject("a webview with label `" + spec.label + "` already exists");
        if (!app.runtime().window_state(window)) return i.resolver.reject("window not found: " + window);
        // A child web view shows a web site: a relative address would resolve
        // to the application's own pages, and other schemes (file:, data:,
        // javascript:, the application's own) have no place in one.
        auto address = web_address(spec.url);
        if (!address) {
            reject_arg(i, "options", "field `url` must be an absolute http or https URL");
            return;
        }
        // The address returned by web_address replaces the raw text that was given.
        spec.url = std::move(*address);
        answer(i, app.runtime().create_webview(window, spec));
    };
    b["plugin:webview|get_all_webviews"] = [](App& app, Invoke& i) {
        // Each entry is an object with label and windowLabel.
        Json list = Json::array();
        for (const auto& info : app.runtime().webviews())
            list.push_back({{"label", info.label}, {"windowLabel", info.window_label}});
        i.resolver.resolve(list);
    };
    auto webview_op = [](auto fn) {
        // Shared guard: label is required and must name a known web view before fn runs, so every
        // operation wrapped by webview_op works only on existing labels.
        return [fn](App& app, Invoke& i) {
            std::string label;
            if (!require_string(i, "label", label)) return;
            if (!app.window_of(label)) return i.resolver.reject("webview not found: " + label);
            fn(app, i, label);
        };
    };
    b["plugin:webview|webview_close"] = webview_op([](App& app, Invoke& i, const std::string& label) {
        auto r = app.runtime().close_webview(label);
        // The app drops its own record only after the runtime has closed the web view, so a failed
        // close leaves the record in place.
        if (r) app.webview_destroyed(label);
        answer(i, r);
    });
    b["plugin:webview|webview_hide"] = webview_op(
        [](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().set_webview_visible(l, false)); });
    b["plugin:webview|webview_show"] = webview_op(
        [](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().set_webview_visible(l, true)); });
    b["plugin:webview|set_webview_focus"] =
        webview_op([](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().set_webview_focus(l)); });
    b["plugin:webview|internal_toggle_devtools"] =
        webview_op([](App& app, Invoke& i, const std::string& l) { answer(i, app.runtime().open_devtools(l)); });
    b["plugin:webview|set_webview_auto_resize"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        bool value = false;
        if (!require_bool(i, "value", value)) return;
        answer(i, app.runtime().set_webview_auto_resize(l, value));
    });
    b["plugin:webview|set_webview_position"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        const ArgsJson* v = nullptr;
        double x = 0, y = 0;
        // value must be a map with numeric x and y; integers count as numbers here.
        if (!object_arg(i, "value", true, v) || !require_number_field(i, "value", *v, "x", x) ||
            !require_number_field(i, "value", *v, "y", y))
            return;
        answer(i, app.runtime().set_webview_position(l, x, y));
    });
    b["plugin:webview|set_webview_size"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        const ArgsJson* v = nullptr;
        double w = 0, h = 0;
        if (!object_arg(i, "value", true, v) || !require_number_field(i, "value", *v, "width", w) ||
            !require_number_field(i, "value", *v, "height", h))
            return;
        answer(i, app.runtime().set_webview_size(l, w, h));
    });
    b["plugin:webview|webview_position"] = webview_op([](App& app, Invoke& i, const std::string& l) {
        // webview_position and webview_size both read the full bounds, and each reports only its
        // own half.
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
        std::string text;
        if (!require_string(i, "url", text)) return;
        const std::string* url = &text;
        static constexpr std::string_view kSchemes[] = {"http:", "https:", "mailto:", "tel:"};
        bool allowed = false;
        for (auto scheme : kSchemes) {
            if (ascii_iequals(std::string_view(*url).substr(0, scheme.size()), scheme)) allowed = true;
        }
        if (!allowed) return i.resolver.reject("Not allowed to open url " + *url);
        answer(i, app.runtime().open_external(*url));
    };

    // ---- HTTP fetch: no URL is in scope, so every fetch is refused
    b["plugin:http|fetch"] = [](App&, Invoke& i) {
        const ArgsJson* config = nullptr;
        std::optional<std::string> url;
        if (!object_arg(i, "clientConfig", false, config)) return;
        if (config && !take(i, string_field(i, "clientConfig", *config, "url"), url)) return;
        i.resolver.reject("url not allowed on the configured scope: " + url.value_or(""));
    };
    for (const char* name : {"plugin:http|fetch_cancel", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                             "plugin:http|fetch_cancel_body"}) {
        // The follow-up commands reject any request id, since fetch never starts a request.
        b[name] = [](App&, Invoke& i) { i.resolver.reject(std::string("invalid request id")); };
    }

    // ---- paths
    auto path_op = [](auto fn) {
        // Each path command takes a required string path and answers with fn's JSON. These are
        // text operations on std::filesystem::path and never touch the disk.
        return [fn](App&, Invoke& i) {
            std::string path;
            if (!require_string(i, "path", path)) return;
            i.resolver.resolve(fn(std::filesystem::path(path)));
        };
    };
    // A trailing separator gives an empty name, so "/a/b/" yields "".
    b["plugin:path|basename"] = path_op([](const std::filesystem::path& p) { return Json(p.filename().string()); });
    b["plugin:path|dirname"] = path_op([](const std::filesystem::path& p) { return Json(p.parent_path().string()); });
    b["plugin:path|extname"] = path_op([](const std::filesystem::path& p) {
        // The leading dot is dropped, so "a.tar.gz" gives "gz". ".bashrc" has no extension and
        // gives "".
        auto ext = p.extension().string();
        return Json(ext.empty() ? ext : ext.substr(1));
    });
    b["plugin:path|is_absolute"] = path_op([](const std::filesystem::path& p) { return Json(p.is_absolute()); });
    // Purely lexical: "a/./b/../c" gives "a/c".
    b["plugin:path|normalize"] =
        path_op([](const std::filesystem::path& p) { return Json(p.lexically_normal().string()); });
    b["plugin:path|join"] = [](App&, Invoke& i) {
        const ArgsJson* paths = nullptr;
        if (!take(i, arg_value(i, "paths"), paths)) return;
        // The (void) cast keeps the lambda's return type void, since reject_arg returns bool.
        if (!paths->is_array()) return (void)reject_arg(i, "paths", invalid_type_text(*paths, "a sequence"));
        std::filesystem::path out;
        for (const auto& p : *paths) {
            if (!p.is_string()) return (void)reject_arg(i, "paths", invalid_type_text(p, "a string"));
            // On POSIX an absolute element replaces everything before it, so ["a", "/b", "c"]
            // joins to "/b/c", and the result is then normalized. An empty array yields "".
            out /= p.get<std::string>();
        }
        i.resolver.resolve(out.lexically_normal().string());
    };
}

}  // namespace shellkit

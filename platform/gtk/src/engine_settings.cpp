#include "engine_settings.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string_view>

namespace shellkit {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool has_word(std::string_view list, std::string_view word) {
    std::size_t at = 0;
    while ((at = list.find(word, at)) != std::string_view::npos) {
        const std::size_t end = at + word.size();
        if ((at == 0 || list[at - 1] == ' ') && (end == list.size() || list[end] == ' ')) return true;
        at = end;
    }
    return false;
}

bool env_on(const char* value) {
    if (!value || !*value) return false;
    const std::string v = lower(value);
    return v != "0" && v != "false" && v != "no";
}

// An extension's or EGL 1.5's entry point, looked up by name (never through
// the dispatch table, which ends the process when it finds no provider).
template <class Function>
Function entry(const char* name) {
    return reinterpret_cast<Function>(eglGetProcAddress(name));
}

NativeDisplay session_native_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) return {EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display)};
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) return {EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display)};
#endif
    return {};
}

// The EGL display of `native`: through EGL 1.5 where the client library has
// it, else through EGL_EXT_platform_base where it is listed, else none.
EGLDisplay platform_display(const EglLookups& egl, const NativeDisplay& native) {
    if (native.platform == 0 || !native.display) return EGL_NO_DISPLAY;
    if (egl.client_version() >= 15) return egl.get_platform_display(native.platform, native.display);
    if (egl.has_client_extension("EGL_EXT_platform_base"))
        return egl.get_platform_display_ext(native.platform, native.display);
    return EGL_NO_DISPLAY;
}

// GL_RENDERER of a small GLES context on `display` (no surface); empty when
// none can be made. The bound API and the current context are restored.
std::string renderer_of(const EglLookups& egl, EGLDisplay display) {
    if (!egl.has_display_extension(display, "EGL_KHR_surfaceless_context")) return {};
    const EGLenum api = egl.query_api();
    std::string renderer;
    if (egl.bind_api(EGL_OPENGL_ES_API)) {
        const EGLContext context = egl.create_context(display);
        if (context != EGL_NO_CONTEXT) {
            const EGLContext previous = egl.current_context();
            const EGLSurface draw = egl.current_surface(EGL_DRAW), read = egl.current_surface(EGL_READ);
            const EGLDisplay previous_display = egl.current_display();
            if (egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                renderer = egl.gl_renderer();
                if (previous != EGL_NO_CONTEXT)
                    egl.make_current(previous_display, draw, read, previous);
                else
                    egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            egl.destroy_context(display, context);
        }
    }
    egl.bind_api(api);
    return renderer;
}

// Whether EGL lists any device that is not a software rasterizer (a GPU,
// whether or not the session's display can use it); true when EGL cannot
// list its devices. Cheap: no driver is loaded.
bool any_gpu_device(const EglLookups& egl) {
    if (!egl.has_client_extension("EGL_EXT_device_enumeration") || !egl.has_client_extension("EGL_EXT_device_query"))
        return true;
    const std::optional<std::vector<std::string>> devices = egl.device_extension_lists();
    if (!devices) return true;
    for (const std::string& extensions : *devices)
        if (!has_word(extensions, "EGL_MESA_device_software")) return true;
    return false;
}

EglLookups make_system_egl() {
    EglLookups egl;
    egl.has_client_extension = [](const char* name) { return epoxy_has_egl_extension(EGL_NO_DISPLAY, name); };
    egl.client_version = [] { return epoxy_egl_version(EGL_NO_DISPLAY); };
    egl.get_platform_display = [](EGLenum platform, void* native) {
        auto get = entry<PFNEGLGETPLATFORMDISPLAYPROC>("eglGetPlatformDisplay");
        return get ? get(platform, native, nullptr) : EGL_NO_DISPLAY;
    };
    egl.get_platform_display_ext = [](EGLenum platform, void* native) {
        auto get = entry<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
        return get ? get(platform, native, nullptr) : EGL_NO_DISPLAY;
    };
    egl.is_initialized = [](EGLDisplay display) {
        // Only an initialised display tells its version.
        const bool initialized = eglQueryString(display, EGL_VERSION) != nullptr;
        if (!initialized) eglGetError();
        return initialized;
    };
    egl.initialize = [](EGLDisplay display) {
        EGLint major = 0, minor = 0;
        return eglInitialize(display, &major, &minor) == EGL_TRUE;
    };
    egl.terminate = [](EGLDisplay display) { eglTerminate(display); };
    egl.has_display_extension = [](EGLDisplay display, const char* name) {
        return epoxy_has_egl_extension(display, name);
    };
    egl.device_extension_lists = []() -> std::optional<std::vector<std::string>> {
        auto query_devices = entry<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
        auto query_string = entry<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (!query_devices || !query_string || !query_devices(16, devices, &count)) return std::nullopt;
        std::vector<std::string> out;
        for (EGLint i = 0; i < count; ++i) {
            const char* text = query_string(devices[i], EGL_EXTENSIONS);
            out.emplace_back(text ? text : "");
        }
        return out;
    };
    egl.display_device_extensions = [](EGLDisplay display) -> std::string {
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query")) return {};
        auto query_attrib = entry<PFNEGLQUERYDISPLAYATTRIBEXTPROC>("eglQueryDisplayAttribEXT");
        auto query_string = entry<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
        EGLAttrib device = 0;
        if (!query_attrib || !query_string || !query_attrib(display, EGL_DEVICE_EXT, &device) || !device) return {};
        const char* text = query_string(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
        return text ? text : "";
    };
    egl.query_api = [] { return eglQueryAPI(); };
    egl.bind_api = [](EGLenum api) { return eglBindAPI(api) == EGL_TRUE; };
    egl.create_context = [](EGLDisplay display) {
        const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display, config_attributes, &config, 1, &count) || count < 1) return EGL_NO_CONTEXT;
        const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        return eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    };
    egl.destroy_context = [](EGLDisplay display, EGLContext context) { eglDestroyContext(display, context); };
    egl.make_current = [](EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
        return eglMakeCurrent(display, draw, read, context) == EGL_TRUE;
    };
    egl.current_context = [] { return eglGetCurrentContext(); };
    egl.current_surface = [](EGLint which) { return eglGetCurrentSurface(which); };
    egl.current_display = [] { return eglGetCurrentDisplay(); };
    egl.gl_renderer = []() -> std::string {
        const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return text ? text : "";
    };
    return egl;
}

GraphicsFacts session_facts() {
    GraphicsFacts facts;
    facts.libgl_always_software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    facts.gallium_driver = g_getenv("GALLIUM_DRIVER");
    // What the environment decides needs no EGL.
    if (env_on(facts.libgl_always_software)) return facts;
    GraphicsFacts probed = probe_graphics(system_egl(), session_native_display());
    probed.libgl_always_software = facts.libgl_always_software;
    probed.gallium_driver = facts.gallium_driver;
    return probed;
}

}  // namespace

const EglLookups& system_egl() {
    static const EglLookups egl = make_system_egl();
    return egl;
}

GraphicsFacts probe_graphics(const EglLookups& egl, const NativeDisplay& native) {
    GraphicsFacts facts;
    // With no GPU in the machine, the display can only be drawn in software;
    // initialising it would load the software rasterizer for nothing.
    facts.gpu_listed = any_gpu_device(egl);
    if (!facts.gpu_listed) return facts;
    const EGLDisplay display = platform_display(egl, native);
    if (display == EGL_NO_DISPLAY) return facts;
    // GTK or the engine may hold this display initialised already: then it
    // stays so. One the probe initialised is terminated after it.
    const bool was_initialized = egl.is_initialized(display);
    if (!was_initialized && !egl.initialize(display)) return facts;
    facts.egl_ready = true;
    facts.device_extensions = egl.display_device_extensions(display);
    // A device that names itself neither software nor DRM: ask a GL context.
    if (!has_word(facts.device_extensions, "EGL_MESA_device_software") &&
        !has_word(facts.device_extensions, "EGL_EXT_device_drm"))
        facts.renderer = renderer_of(egl, display);
    if (!was_initialized) egl.terminate(display);
    return facts;
}

AccelerationChoice choose_acceleration(const GraphicsFacts& facts) {
    if (env_on(facts.libgl_always_software)) return {false, "LIBGL_ALWAYS_SOFTWARE is set"};
    if (facts.gallium_driver) {
        const std::string driver = lower(facts.gallium_driver);
        if (driver == "llvmpipe" || driver == "softpipe" || driver == "swr")
            return {false, "GALLIUM_DRIVER asks for the software rasterizer " + driver};
    }
    if (!facts.gpu_listed) return {false, "EGL lists no GPU, only software rasterizers"};
    if (!facts.egl_ready) return {false, "no EGL display for this session"};
    if (has_word(facts.device_extensions, "EGL_MESA_device_software"))
        return {false, "the EGL device is a software rasterizer"};
    if (has_word(facts.device_extensions, "EGL_EXT_device_drm")) return {true, "the EGL device is a GPU"};
    const std::string renderer = lower(facts.renderer);
    if (renderer.empty()) return {false, "EGL names no device and no GL renderer"};
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"})
        if (renderer.find(software) != std::string::npos) return {false, "the GL renderer is " + facts.renderer};
    return {true, "the GL renderer is " + facts.renderer};
}

const AccelerationChoice& session_acceleration() {
    static const AccelerationChoice choice = [] {
        AccelerationChoice c = choose_acceleration(session_facts());
        std::cerr << "[VL Engine] Hardware acceleration " << (c.hardware ? "on" : "off") << ": " << c.reason << "\n";
        return c;
    }();
    return choice;
}

void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings) {
    apply_engine_settings(context, settings, session_acceleration());
}

void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings,
                           const AccelerationChoice& acceleration) {
    // With a GPU the engine composites the page in layers (a playing video
    // and what is drawn around it are separate layers, so a new frame does
    // not repaint the page). Where GL would run on a software rasterizer,
    // those layers' backing stores and the GL context cost more than the
    // page itself: the web process then draws the page into one buffer
    // instead. Nothing the program shows needs 3D or WebGL; video plays
    // either way.
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration.hardware
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    (void)context;
}

namespace {

// Null when every field keeps the engine's default.
WebKitMemoryPressureSettings* pressure_settings(unsigned limit_mb, double conservative, double strict,
                                                double poll_interval_s) {
    if (limit_mb == 0 && conservative <= 0 && strict <= 0 && poll_interval_s <= 0) return nullptr;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    if (limit_mb > 0) webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
    // The engine asks for conservative < strict: set in the order that keeps it so.
    if (strict > 0) webkit_memory_pressure_settings_set_strict_threshold(settings, strict);
    if (conservative > 0) webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative);
    if (poll_interval_s > 0) webkit_memory_pressure_settings_set_poll_interval(settings, poll_interval_s);
    return settings;
}

const char* cache_model_name(WebKitCacheModel model) {
    switch (model) {
        case WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER: return "document viewer";
        case WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER: return "document browser";
        case WEBKIT_CACHE_MODEL_WEB_BROWSER: return "web browser";
    }
    return "unknown";
}

std::string describe_pressure(const char* who, unsigned limit_mb, double conservative, double strict,
                              double poll_interval_s) {
    WebKitMemoryPressureSettings* settings = pressure_settings(limit_mb, conservative, strict, poll_interval_s);
    if (!settings) return std::string(who) + " memory pressure: the engine's defaults";
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s memory limit %u MB (frees caches at %.2f of it, more at %.2f; looks every %.0f s)", who,
                  webkit_memory_pressure_settings_get_memory_limit(settings),
                  webkit_memory_pressure_settings_get_conservative_threshold(settings),
                  webkit_memory_pressure_settings_get_strict_threshold(settings),
                  webkit_memory_pressure_settings_get_poll_interval(settings));
    webkit_memory_pressure_settings_free(settings);
    return line;
}

}  // namespace

const MemorySettings& memory_settings() {
    static const MemorySettings settings = [] {
        MemorySettings s;
        // The engine's web-browser model sizes each web process's cache of
        // finished resources and decoded pictures from the machine's
        // memory; over a day of route changes and store tabs it fills and
        // stays full. The document-browser model keeps a smaller one, and
        // still the HTTP cache on disk that the marketplace pages load from.
        s.cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
        // The engine's own limit follows the machine's memory (gigabytes):
        // it would never free anything for a page of ours. With this one a
        // web process that grows past 128 MB frees its caches, and past
        // 307 MB frees what it can; it is never ended for its size.
        s.web_limit_mb = 512;
        s.web_conservative = 0.25;
        s.web_strict = 0.6;
        std::cerr << "[VL Engine] Memory: " << describe_memory_settings(s) << "\n";
        return s;
    }();
    return settings;
}

std::string describe_memory_settings(const MemorySettings& s) {
    return std::string("cache model ") + cache_model_name(s.cache_model) + "; " +
           describe_pressure("web process", s.web_limit_mb, s.web_conservative, s.web_strict, s.web_poll_interval_s) +
           "; " +
           describe_pressure("network process", s.network_limit_mb, s.network_conservative, s.network_strict,
                             s.network_poll_interval_s);
}

WebKitWebContext* new_engine_context(WebKitWebsiteDataManager* manager) {
    return new_engine_context(manager, memory_settings());
}

WebKitWebContext* new_engine_context(WebKitWebsiteDataManager* manager, const MemorySettings& memory) {
    static bool network_set = false;
    if (!network_set) {
        network_set = true;
        if (WebKitMemoryPressureSettings* network =
                pressure_settings(memory.network_limit_mb, memory.network_conservative, memory.network_strict,
                                  memory.network_poll_interval_s)) {
            webkit_website_data_manager_set_memory_pressure_settings(network);
            webkit_memory_pressure_settings_free(network);
        }
    }
    WebKitMemoryPressureSettings* web =
        pressure_settings(memory.web_limit_mb, memory.web_conservative, memory.web_strict, memory.web_poll_interval_s);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data =
        manager ? WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager)) : webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", web, nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(data);
    if (web) webkit_memory_pressure_settings_free(web);
    webkit_web_context_set_cache_model(context, memory.cache_model);
    return context;
}

}  // namespace shellkit

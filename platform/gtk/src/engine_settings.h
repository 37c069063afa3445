// Engine-level settings every web view of the program shares: how pages are
// composited, how much the engine caches and when it gives memory back.
#pragma once

#include <epoxy/egl.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shellkit {

struct AccelerationChoice;

// How much the engine caches and when it gives memory back. One set for
// every context of the program, so that a long session levels off: the
// main window shows one page of our own, and the store views are web
// pages that are opened and closed many times a day.
struct MemorySettings {
    WebKitCacheModel cache_model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
    // Each web process's memory-pressure settings: a limit in MB (0: the
    // engine's own, from the machine's memory) and the fractions of it at
    // which the engine frees its caches (conservative) and more (strict),
    // looked at every `poll_interval_s` seconds.
    unsigned web_limit_mb = 0;
    double web_conservative = 0;  // 0: the engine's default
    double web_strict = 0;
    double web_poll_interval_s = 0;
    // The same for the network process (one per session).
    unsigned network_limit_mb = 0;
    double network_conservative = 0;
    double network_strict = 0;
    double network_poll_interval_s = 0;
};

// The program's memory settings.
const MemorySettings& memory_settings();

// One line for the console and the benchmarks, e.g. "cache model document
// browser; web process limit 384 MB (conservative 0.5, strict 0.7, every 5 s);
// network process limit 128 MB (...)".
std::string describe_memory_settings(const MemorySettings& settings);

// A new context with the program's memory settings: the web processes'
// memory-pressure settings (which only a new context takes) and the cache
// model, over `manager` (the profile's folders), or over a fresh ephemeral
// profile when it is null. The first call also gives the network process
// its memory-pressure settings, which the engine takes once per process,
// before its first network process starts.
WebKitWebContext* new_engine_context(WebKitWebsiteDataManager* manager);
WebKitWebContext* new_engine_context(WebKitWebsiteDataManager* manager, const MemorySettings& memory);

// Applies them to a web view's settings before the view is created; the
// context is the one the view joins. The acceleration is the session's
// (session_acceleration()) unless a choice is given.
void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings);
void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings, const AccelerationChoice& acceleration);

// What the graphics stack of this session tells about how the engine would
// draw if it composited with GL.
struct GraphicsFacts {
    const char* libgl_always_software = nullptr;  // the environment's LIBGL_ALWAYS_SOFTWARE, if set
    const char* gallium_driver = nullptr;         // the environment's GALLIUM_DRIVER, if set
    bool gpu_listed = true;                       // EGL lists a device that is not a software rasterizer
    bool egl_ready = false;                       // an EGL display of the session initialised
    std::string device_extensions;                // the EGL device's extensions, when it tells
    std::string renderer;                         // GL_RENDERER of a context on that display, when asked
};

struct AccelerationChoice {
    bool hardware = false;
    std::string reason;  // English, for the console and the benchmarks
};

// Whether compositing with GL would run on a GPU: off where it would run on
// a software rasterizer (or not at all), on otherwise.
AccelerationChoice choose_acceleration(const GraphicsFacts& facts);

// What the probe asks EGL and GL, one question each. The program's answers
// come from the system's libraries (system_egl()); a test gives its own.
// Entry points of extensions and of EGL 1.5 are looked up by name and asked
// only where EGL lists them, so that no driver without them ends the process.
struct EglLookups {
    std::function<bool(const char* name)> has_client_extension;
    std::function<int()> client_version;  // 10 * major + minor of the client library
    // EGL 1.5's eglGetPlatformDisplay and EGL_EXT_platform_base's variant.
    std::function<EGLDisplay(EGLenum platform, void* native)> get_platform_display;
    std::function<EGLDisplay(EGLenum platform, void* native)> get_platform_display_ext;
    std::function<bool(EGLDisplay)> is_initialized;
    std::function<bool(EGLDisplay)> initialize;
    std::function<void(EGLDisplay)> terminate;
    std::function<bool(EGLDisplay, const char* name)> has_display_extension;
    // The extensions of each device EGL lists (EGL_EXT_device_enumeration);
    // none when it cannot list them.
    std::function<std::optional<std::vector<std::string>>()> device_extension_lists;
    // The extensions of the device behind a display (EGL_EXT_device_query).
    std::function<std::string(EGLDisplay)> display_device_extensions;
    std::function<EGLenum()> query_api;
    std::function<bool(EGLenum)> bind_api;
    // A GLES 2 context on the display without a surface; EGL_NO_CONTEXT when none.
    std::function<EGLContext(EGLDisplay)> create_context;
    std::function<void(EGLDisplay, EGLContext)> destroy_context;
    std::function<bool(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext)> make_current;
    std::function<EGLContext()> current_context;
    std::function<EGLSurface(EGLint which)> current_surface;
    std::function<EGLDisplay()> current_display;
    std::function<std::string()> gl_renderer;  // GL_RENDERER of the current context
};

// The session's display as EGL names its platform (EGL_PLATFORM_X11_KHR,
// EGL_PLATFORM_WAYLAND_KHR); platform 0 when there is none.
struct NativeDisplay {
    EGLenum platform = 0;
    void* display = nullptr;
};

const EglLookups& system_egl();

// What EGL and the environment tell about `native`. Leaves EGL as it found
// it: the bound API and the current context are restored, and a display
// the probe initialised is terminated again.
GraphicsFacts probe_graphics(const EglLookups& egl, const NativeDisplay& native);

// The choice for this session's display, found once (the first call asks
// EGL) and kept; needs GTK to be initialised.
const AccelerationChoice& session_acceleration();

}  // namespace shellkit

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

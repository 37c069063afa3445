// Engine-level settings every web view of the program shares: how pages are
// composited, how much the engine caches and when it gives memory back.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace shellkit {

// Applies them to a web view's settings before the view is created; the
// context is the one the view joins.
void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings);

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

// The choice for this session's display, found once (the first call asks
// EGL) and kept; needs GTK to be initialised.
const AccelerationChoice& session_acceleration();

}  // namespace shellkit

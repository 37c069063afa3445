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

// The EGL display of GDK's display, initialised; EGL_NO_DISPLAY when there is none.
EGLDisplay session_egl_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return EGL_NO_DISPLAY;
    EGLDisplay egl = EGL_NO_DISPLAY;
    const bool platforms =
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") || epoxy_egl_version(EGL_NO_DISPLAY) >= 15;
#ifdef GDK_WINDOWING_X11
    if (platforms && GDK_IS_X11_DISPLAY(display))
        egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (platforms && GDK_IS_WAYLAND_DISPLAY(display))
        egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
#endif
    if (egl == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    // Left initialised: GTK and the engine may share this display.
    return eglInitialize(egl, &major, &minor) ? egl : EGL_NO_DISPLAY;
}

// The extensions of the device behind `egl`, when EGL tells.
std::string device_extensions(EGLDisplay egl) {
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query")) return {};
    EGLAttrib device = 0;
    if (!eglQueryDisplayAttribEXT(egl, EGL_DEVICE_EXT, &device) || !device) return {};
    const char* text = eglQueryDeviceStringEXT(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
    return text ? text : "";
}

// GL_RENDERER of a small GLES context on `egl` (no surface); empty when none can be made.
std::string renderer_of(EGLDisplay egl) {
    if (!epoxy_has_egl_extension(egl, "EGL_KHR_surfaceless_context") || !eglBindAPI(EGL_OPENGL_ES_API)) return {};
    const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(egl, config_attributes, &config, 1, &count) || count < 1) return {};
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return {};
    const EGLContext previous = eglGetCurrentContext();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    const EGLDisplay previous_display = eglGetCurrentDisplay();
    std::string renderer;
    if (eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = text ? text : "";
        if (previous != EGL_NO_CONTEXT)
            eglMakeCurrent(previous_display, draw, read, previous);
        else
            eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(egl, context);
    return renderer;
}

// Whether EGL lists any device that is not a software rasterizer (a GPU,
// whether or not the session's display can use it); true when EGL cannot
// list its devices. Cheap: no driver is loaded.
bool any_gpu_device() {
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") ||
        !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query"))
        return true;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!eglQueryDevicesEXT(16, devices, &count)) return true;
    for (EGLint i = 0; i < count; ++i) {
        const char* text = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
        if (!text || !has_word(text, "EGL_MESA_device_software")) return true;
    }
    return false;
}

GraphicsFacts session_facts() {
    GraphicsFacts facts;
    facts.libgl_always_software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    facts.gallium_driver = g_getenv("GALLIUM_DRIVER");
    // What the environment decides needs no EGL.
    if (env_on(facts.libgl_always_software)) return facts;
    // With no GPU in the machine, the display can only be drawn in software;
    // initialising it would load the software rasterizer for nothing.
    facts.gpu_listed = any_gpu_device();
    if (!facts.gpu_listed) return facts;
    const EGLDisplay egl = session_egl_display();
    facts.egl_ready = egl != EGL_NO_DISPLAY;
    if (!facts.egl_ready) return facts;
    facts.device_extensions = device_extensions(egl);
    // A device that names itself neither software nor DRM: ask a GL context.
    if (!has_word(facts.device_extensions, "EGL_MESA_device_software") &&
        !has_word(facts.device_extensions, "EGL_EXT_device_drm"))
        facts.renderer = renderer_of(egl);
    return facts;
}

}  // namespace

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
    // With a GPU the engine composites the page in layers (a playing video
    // and what is drawn around it are separate layers, so a new frame does
    // not repaint the page). Where GL would run on a software rasterizer,
    // those layers' backing stores and the GL context cost more than the
    // page itself: the web process then draws the page into one buffer
    // instead. Nothing the program shows needs 3D or WebGL; video plays
    // either way.
    webkit_settings_set_hardware_acceleration_policy(settings, session_acceleration().hardware
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context keeps the engine's cache model and memory-pressure
    // defaults: a smaller cache model or a lower memory limit saves nothing
    // measurable in a page at rest, and the smaller models drop the HTTP
    // cache the marketplace pages load from.
    (void)context;
}

}  // namespace shellkit

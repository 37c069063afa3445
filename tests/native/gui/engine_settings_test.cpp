// The engine's hardware-acceleration choice: off where GL would run on a
// software rasterizer or not at all, on where a GPU would draw; and the
// memory settings every context of the program is made with.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine_settings.h"
#include "gui_shell.h"

namespace {

using shellkit::AccelerationChoice;
using shellkit::GraphicsFacts;

// One row of the choice table: the facts handed to choose_acceleration, and whether hardware
// acceleration is expected for them.
struct Case {
    const char* name;
    GraphicsFacts facts;
    bool hardware;
};

// Builds facts for a display EGL brought up. Extensions are one space-separated word list, and an
// empty renderer means GL reported none. Every other field keeps its GraphicsFacts default.
GraphicsFacts egl(std::string device_extensions, std::string renderer = "") {
    GraphicsFacts f;
    f.egl_ready = true;
    f.device_extensions = std::move(device_extensions);
    f.renderer = std::move(renderer);
    return f;
}

// Sets the two environment values as raw C strings. The cases pass nullptr for the variable they
// leave unset.
GraphicsFacts with_env(GraphicsFacts f, const char* libgl_always_software, const char* gallium_driver) {
    f.libgl_always_software = libgl_always_software;
    f.gallium_driver = gallium_driver;
    return f;
}

GraphicsFacts without_gpu(GraphicsFacts f) {
    f.gpu_listed = false;
    return f;
}

// The table checks that a single software sign turns acceleration off even where a DRM device is
// named. That sign can be a device extension, the renderer string or an environment variable. For
// example, LIBGL_ALWAYS_SOFTWARE=1 over the gpu string expects false, while =0 over the same
// string expects true.
TEST(EngineSettings, AccelerationIsOnOnlyWhereAGpuWouldDraw) {
    // Names both a DRM device and a render node and no software extension, so it is the baseline
    // that the override rows start from.
    const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
    const Case cases[] = {
        {"Mesa software device", egl("EGL_MESA_device_software EGL_EXT_device_drm_render_node"), false},
        {"software rasterizer on a DRM node (kms_swrast)", egl("EGL_EXT_device_drm EGL_MESA_device_software"), false},
        {"DRM device", egl(gpu), true},
        {"render node without a DRM device: the renderer decides",
         egl("EGL_EXT_device_drm_render_node", "llvmpipe (LLVM 15.0.7)"), false},
        {"no EGL display", GraphicsFacts{}, false},
        {"no GPU listed, a display that would say DRM", without_gpu(egl(gpu)), false},
        {"renderer llvmpipe", egl("", "llvmpipe (LLVM 15.0.7, 256 bits)"), false},
        {"renderer softpipe", egl("", "softpipe"), false},
        {"renderer SwiftShader", egl("", "Google SwiftShader"), false},
        {"renderer of a GPU", egl("", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), true},
        {"vendor device without DRM, GPU renderer", egl("EGL_NV_device_cuda", "NVIDIA GeForce RTX 3060/PCIe/SSE2"),
         true},
        {"nothing told", egl(""), false},
        {"LIBGL_ALWAYS_SOFTWARE=1 over a GPU", with_env(egl(gpu), "1", nullptr), false},
        {"LIBGL_ALWAYS_SOFTWARE=true over a GPU", with_env(egl(gpu), "true", nullptr), false},
        {"LIBGL_ALWAYS_SOFTWARE=0 keeps the GPU", with_env(egl(gpu), "0", nullptr), true},
        {"GALLIUM_DRIVER=llvmpipe over a GPU", with_env(egl(gpu), nullptr, "llvmpipe"), false},
        {"GALLIUM_DRIVER=softpipe over a GPU", with_env(egl(gpu), nullptr, "softpipe"), false},
        {"GALLIUM_DRIVER=iris keeps the GPU", with_env(egl(gpu), nullptr, "iris"), true},
    };
    // Every row is checked, not just the first failure, because EXPECT_EQ lets the loop continue.
    for (const auto& c : cases) {
        const AccelerationChoice choice = shellkit::choose_acceleration(c.facts);
        // The reason is printed on a mismatch so a failing row shows why the code chose as it did.
        EXPECT_EQ(choice.hardware, c.hardware) << c.name << ": " << choice.reason;
        // Every choice must carry a reason, including the "nothing told" and "no EGL display"
        // rows.
        EXPECT_FALSE(choice.reason.empty()) << c.name;
    }
}

// A view's settings follow the choice it is given, either way, and the
// session's choice by default.
TEST(EngineSettings, AViewGetsTheSessionsChoice) {
    // Two hand-made choices cover both branches of the policy mapping without depending on the
    // machine the test runs on.
    const AccelerationChoice on{true, "a GPU"};
    const AccelerationChoice off{false, "a software rasterizer"};
    for (const AccelerationChoice* choice : {&on, &off}) {
        WebKitSettings* settings = webkit_settings_new();
        // The first argument is nullptr here; only the settings object is inspected.
        shellkit::apply_engine_settings(nullptr, settings, *choice);
        EXPECT_EQ(
            webkit_settings_get_hardware_acceleration_policy(settings),
            choice->hardware ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
            << choice->reason;
        g_object_unref(settings);
    }
    WebKitSettings* settings = webkit_settings_new();
    // Without a choice argument the session's choice applies. The expectation reads
    // session_acceleration() rather than a fixed value, so the test holds with or without a GPU.
    shellkit::apply_engine_settings(nullptr, settings);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
              shellkit::session_acceleration().hardware ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_unref(settings);
}

// An EGL and GL that answer as a test says, and note what the probe did.
struct FakeEgl {
    // 15 stands for EGL 1.5; the EGL 1.4 cases set 14.
    int version = 15;
    std::string client_extensions = "EGL_EXT_device_enumeration EGL_EXT_device_query";
    // std::nullopt means EGL cannot enumerate devices, while an empty vector means it enumerated
    // none. The two cases differ in the probe cases.
    std::optional<std::vector<std::string>> devices;    // each device's extensions; none: EGL cannot list them
    std::string display_device = "EGL_EXT_device_drm";  // the device behind the display
    std::string display_extensions = "EGL_KHR_surfaceless_context";
    std::string renderer;
    // The display was already initialised before the probe ran, as when GTK brought it up.
    bool initialized_before = false;

    // What happened.
    std::vector<std::string> calls;
    // Starts at EGL_OPENGL_API so the test can check the probe leaves the bound API where it found
    // it.
    EGLenum bound = EGL_OPENGL_API;
    bool initialized = false;
    // create_context increments and destroy_context decrements. Zero at the end means every
    // context the probe made was destroyed.
    int contexts = 0;

    // The fake's own address serves as a non-null display token unique to this fake.
    EGLDisplay display() { return reinterpret_cast<EGLDisplay>(this); }

    // Each lambda captures this, so the fake must outlive the returned lookups. In the probe test
    // both live inside one loop iteration.
    shellkit::EglLookups lookups() {
        shellkit::EglLookups egl;
        egl.has_client_extension = [this](const char* name) { return has_word(client_extensions, name); };
        egl.client_version = [this] { return version; };
        // Records the call and returns the token, ignoring the platform and native display
        // arguments.
        egl.get_platform_display = [this](EGLenum, void*) {
            calls.push_back("eglGetPlatformDisplay");
            return display();
        };
        egl.get_platform_display_ext = [this](EGLenum, void*) {
            calls.push_back("eglGetPlatformDisplayEXT");
            // Where EGL does not list the extension, its entry point ends the process.
            if (!has_word(client_extensions, "EGL_EXT_platform_base")) ADD_FAILURE() << "aborted: no provider";
            return display();
        };
        // True whether the display was up before the probe or the probe initialised it.
        egl.is_initialized = [this](EGLDisplay) { return initialized_before || initialized; };
        egl.initialize = [this](EGLDisplay) {
            calls.push_back("eglInitialize");
            initialized = true;
            return true;
        };
        // Clears only initialized, never initialized_before. A display GTK brought up therefore
        // still reads as initialised, and the probe is expected not to terminate it.
        egl.terminate = [this](EGLDisplay) {
            calls.push_back("eglTerminate");
            initialized = false;
        };
        egl.has_display_extension = [this](EGLDisplay, const char* name) { return has_word(display_extensions, name); };
        egl.device_extension_lists = [this] { return devices; };
        egl.display_device_extensions = [this](EGLDisplay) { return display_device; };
        egl.query_api = [this] { return bound; };
        egl.bind_api = [this](EGLenum api) {
            bound = api;
            return true;
        };
        egl.create_context = [this](EGLDisplay) {
            ++contexts;
            return reinterpret_cast<EGLContext>(this);
        };
        egl.destroy_context = [this](EGLDisplay, EGLContext) { --contexts; };
        // make_current always succeeds. The three current_* lookups report nothing current, so the
        // probe finds no earlier context or surface to restore.
        egl.make_current = [](EGLDisplay, EGLSurface, EGLSurface, EGLContext) { return true; };
        egl.current_context = [] { return EGL_NO_CONTEXT; };
        egl.current_surface = [](EGLint) { return EGL_NO_SURFACE; };
        egl.current_display = [] { return EGL_NO_DISPLAY; };
        egl.gl_renderer = [this] { return renderer; };
        return egl;
    }

    // Padding both sides with spaces matches whole words only. For example, " EGL_EXT_device_drm "
    // is not found in " EGL_EXT_device_drm_render_node ", because the text after drm is an
    // underscore, not a space.
    static bool has_word(const std::string& list, const std::string& word) {
        return (" " + list + " ").find(" " + word + " ") != std::string::npos;
    }
};

// The probe against drivers that answer differently: which entry point finds
// the display, what the choice is, and that EGL is left as it was found.
TEST(EngineSettings, TheProbeAsksOnlyWhatTheDriverOffers) {
    // driver adjusts a default fake; calls is the exact sequence of recorded entry points
    // expected.
    struct ProbeCase {
        const char* name;
        std::function<void(FakeEgl&)> driver;
        bool hardware;
        std::vector<std::string> calls;
    };
    // The sequence when the probe opens a display itself: it finds it, initialises it and
    // terminates it again.
    const std::vector<std::string> probed_and_terminated = {"eglGetPlatformDisplay", "eglInitialize", "eglTerminate"};
    const ProbeCase cases[] = {
        {"EGL 1.5 with a DRM device", [](FakeEgl&) {}, true, probed_and_terminated},
        {"EGL 1.5 without EGL_EXT_platform_base, GPU renderer",
         [](FakeEgl& f) {
             // With no device extension behind the display, the renderer string alone decides.
             f.display_device = "";
             f.renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
         },
         true, probed_and_terminated},
        {"EGL 1.5, llvmpipe renderer",
         [](FakeEgl& f) {
             f.display_device = "";
             f.renderer = "llvmpipe (LLVM 15.0.7, 256 bits)";
         },
         false, probed_and_terminated},
        {"EGL 1.4 with EGL_EXT_platform_base",
         [](FakeEgl& f) {
             // With EGL 1.4 the display is reached through the EXT entry point, and only if
             // EGL_EXT_platform_base is listed. Without it the expected calls list is empty.
             f.version = 14;
             f.client_extensions += " EGL_EXT_platform_base";
         },
         true,
         {"eglGetPlatformDisplayEXT", "eglInitialize", "eglTerminate"}},
        {"EGL 1.4 without EGL_EXT_platform_base", [](FakeEgl& f) { f.version = 14; }, false, {}},
        {"a display GTK initialised stays so",
         [](FakeEgl& f) { f.initialized_before = true; },
         true,
         {"eglGetPlatformDisplay"}},
        {"only software devices: no display is opened",
         [](FakeEgl& f) { f.devices = std::vector<std::string>{"EGL_MESA_device_software"}; },
         false,
         {}},
        {"no device listed at all", [](FakeEgl& f) { f.devices = std::vector<std::string>{}; }, false, {}},
        {"a GPU beside a software device",
         [](FakeEgl& f) {
             // One DRM device among the listed ones is enough for hardware, even beside a software
             // device.
             f.devices = std::vector<std::string>{"EGL_MESA_device_software", "EGL_EXT_device_drm"};
         },
         true, probed_and_terminated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEgl fake;
        c.driver(fake);
        // Only the address of this local is used, as the native display pointer; the fake ignores
        // it.
        int native = 0;
        const GraphicsFacts facts = shellkit::probe_graphics(fake.lookups(), {EGL_PLATFORM_X11_KHR, &native});
        const AccelerationChoice choice = shellkit::choose_acceleration(facts);
        EXPECT_EQ(choice.hardware, c.hardware) << choice.reason;
        // The sequence is compared whole, so any extra call fails. An extra call could be an
        // eglTerminate on a display GTK initialised, or a display opened when only software
        // devices are listed.
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(fake.bound, static_cast<EGLenum>(EGL_OPENGL_API)) << "the bound API is restored";
        EXPECT_EQ(fake.contexts, 0);
        // initialized_before is not reset by terminate, so this checks only what the probe itself
        // initialised.
        EXPECT_EQ(fake.initialized, false) << "a display the probe initialised is terminated";
    }
}

TEST(EngineSettings, ANewContextTakesTheMemorySettings) {
    // The fraction values are expected in the description with two decimals, 0.2 as "0.20" and 0.7
    // as "0.70".
    shellkit::MemorySettings pressed;
    pressed.cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    pressed.web_limit_mb = 300;
    pressed.web_conservative = 0.2;
    pressed.web_strict = 0.7;
    const struct {
        const char* name;
        shellkit::MemorySettings memory;
        std::vector<std::string> described;
    } cases[] = {
        {"the engine's defaults",
         {},
         {"cache model web browser", "web process memory pressure: the engine's defaults"}},
        {"a smaller cache and a web process limit",
         pressed,
         {"cache model document viewer", "web process memory limit 300 MB (frees caches at 0.20 of it, more at 0.70",
          "network process memory pressure: the engine's defaults"}},
    };
    // Each memory case is run both with a nullptr manager and with a fresh ephemeral manager.
    for (const auto& c : cases) {
        for (const bool ephemeral : {true, false}) {
            WebKitWebsiteDataManager* manager = ephemeral ? nullptr : webkit_website_data_manager_new_ephemeral();
            WebKitWebContext* context = shellkit::new_engine_context(manager, c.memory);
            // The cache model must match in both runs. A default MemorySettings is expected to
            // describe as the web browser model.
            EXPECT_EQ(webkit_web_context_get_cache_model(context), c.memory.cache_model) << c.name;
            // A manager passed in must be the one the context reports. The test then drops its own
            // reference.
            if (manager) {
                EXPECT_EQ(webkit_web_context_get_website_data_manager(context), manager) << c.name;
                g_object_unref(manager);
            } else {
                // With a nullptr manager the context itself is expected to be ephemeral.
                EXPECT_TRUE(webkit_web_context_is_ephemeral(context)) << c.name;
            }
            g_object_unref(context);
        }
        // Checked by substrings, so the order of the parts and any extra text do not matter.
        const std::string described = shellkit::describe_memory_settings(c.memory);
        for (const std::string& part : c.described)
            EXPECT_NE(described.find(part), std::string::npos) << c.name << ": " << described;
    }
}

// Depth-first collection of every web view under a widget. A web view that is also a container
// still has its children searched. The child list from gtk_container_get_children is freed here,
// but not the widgets in it.
void views_under(GtkWidget* widget, std::vector<WebKitWebView*>& out) {
    if (WEBKIT_IS_WEB_VIEW(widget)) out.push_back(WEBKIT_WEB_VIEW(widget));
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) views_under(GTK_WIDGET(c->data), out);
    g_list_free(children);
}

// Constructing the shell is expected to create its windows. The views are then found through GTK's
// toplevel list rather than through the shell.
TEST(EngineSettings, TheProgramsViewsRunWithItsMemorySettings) {
    gui::Shell shell;
    std::vector<WebKitWebView*> views;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) views_under(GTK_WIDGET(w->data), views);
    g_list_free(windows);
    // Fails outright if no view was found, so the check below cannot pass on an empty loop.
    ASSERT_FALSE(views.empty());
    // Every view's context must use the program-wide memory settings' cache model.
    for (WebKitWebView* view : views)
        EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(view)),
                  shellkit::memory_settings().cache_model);
}

}  // namespace

// The engine's hardware-acceleration choice: off where GL would run on a
// software rasterizer or not at all, on where a GPU would draw.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "engine_settings.h"

namespace {

using shellkit::AccelerationChoice;
using shellkit::GraphicsFacts;

struct Case {
    const char* name;
    GraphicsFacts facts;
    bool hardware;
};

GraphicsFacts egl(std::string device_extensions, std::string renderer = "") {
    GraphicsFacts f;
    f.egl_ready = true;
    f.device_extensions = std::move(device_extensions);
    f.renderer = std::move(renderer);
    return f;
}

GraphicsFacts with_env(GraphicsFacts f, const char* libgl_always_software, const char* gallium_driver) {
    f.libgl_always_software = libgl_always_software;
    f.gallium_driver = gallium_driver;
    return f;
}

GraphicsFacts without_gpu(GraphicsFacts f) {
    f.gpu_listed = false;
    return f;
}

TEST(EngineSettings, AccelerationIsOnOnlyWhereAGpuWouldDraw) {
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
    for (const auto& c : cases) {
        const AccelerationChoice choice = shellkit::choose_acceleration(c.facts);
        EXPECT_EQ(choice.hardware, c.hardware) << c.name << ": " << choice.reason;
        EXPECT_FALSE(choice.reason.empty()) << c.name;
    }
}

TEST(EngineSettings, AViewGetsTheSessionsChoice) {
    WebKitSettings* settings = webkit_settings_new();
    shellkit::apply_engine_settings(nullptr, settings);
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
              shellkit::session_acceleration().hardware ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_unref(settings);
}

}  // namespace

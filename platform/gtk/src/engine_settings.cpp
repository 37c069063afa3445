#include "engine_settings.h"

namespace shellkit {

namespace {

constexpr const char* kAppliedKey = "shellkit-engine-settings";

}  // namespace

void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings) {
    // Pages are drawn by the web process into one buffer instead of keeping
    // a composited layer tree with a backing store per layer (under software
    // GL these stores and the GL context cost more than the page itself).
    // Nothing the program shows needs 3D or WebGL; video still plays.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    if (g_object_get_data(G_OBJECT(context), kAppliedKey)) return;
    g_object_set_data(G_OBJECT(context), kAppliedKey, GINT_TO_POINTER(1));
}

}  // namespace shellkit

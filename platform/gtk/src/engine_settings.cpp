#include "engine_settings.h"

namespace shellkit {

void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings) {
    // Pages are drawn by the web process into one buffer instead of keeping
    // a composited layer tree with a backing store per layer: without a GPU
    // (software GL) those stores and the GL context cost more than the page
    // itself, and the first frame comes sooner. Nothing the program shows
    // needs 3D or WebGL; video still plays.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context keeps the engine's cache model and memory-pressure
    // defaults: a smaller cache model or a lower memory limit saves nothing
    // measurable in a page at rest, and the smaller models drop the HTTP
    // cache the marketplace pages load from.
    (void)context;
}

}  // namespace shellkit

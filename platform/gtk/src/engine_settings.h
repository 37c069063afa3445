// Engine-level settings every web view of the program shares: how pages are
// composited, how much the engine caches and when it gives memory back.
#pragma once

#include <webkit2/webkit2.h>

namespace shellkit {

// Applies them to a web view's settings before the view is created; the
// context is the one the view joins.
void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings);

}  // namespace shellkit

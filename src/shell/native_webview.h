// The shell's first own plugin, `vl-native-webview`: it only manages the
// empty state that `open_vl_native_webview` reads.
#pragma once

#include "shellkit/app.h"

namespace vl {

// Carries no data; managed once at start-up, before any window exists.
struct NativeWebviewState {};

shellkit::Result<void> native_webview_setup(shellkit::App& app);

shellkit::Plugin make_native_webview_plugin();

}  // namespace vl

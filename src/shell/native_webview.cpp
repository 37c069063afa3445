#include "native_webview.h"

namespace vl {

shellkit::Result<void> native_webview_setup(shellkit::App& app) {
    // An already managed value of the same type is kept; either way is fine.
    (void)app.manage(NativeWebviewState{});
    return {};
}

shellkit::Plugin make_native_webview_plugin() {
    shellkit::Plugin plugin;
    plugin.name = "vl-native-webview";
    plugin.setup = native_webview_setup;
    return plugin;
}

}  // namespace vl

// A web process module for the memory benchmark, loaded beside the program's
// own (web-process/request_guard.cpp) from the benchmark's "web-extensions"
// folder. On the message "vl-bench-collect" to a page it runs a full,
// synchronous collection of the web process's script heap, and answers once
// it is done, so that a sample after it counts what the pages hold rather
// than what the collector has not come to yet.
#include <JavaScriptCore/JSContextRef.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Not in the public headers: a full collection now, which the engine's test
// tools use (JSGarbageCollect only hints that one may be due).
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace {

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), "vl-bench-collect") != 0) return FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) JSSynchronousGarbageCollectForDebugging(context);
    webkit_user_message_send_reply(message, webkit_user_message_new("vl-bench-collected", nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

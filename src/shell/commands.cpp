/*
 * Handlers of the shell's page commands and dispatch_command, which picks one by the exact command
 * name. Most handlers read their arguments with shellkit::string_arg, reject the call with that
 * error when an argument is missing, and otherwise resolve it at once. api_proxy is the exception:
 * the Invoke is moved into spawn_api_proxy, which answers later from the proxy's worker.
 * process_arguments rebuilds the argument list from the kernel's NUL-separated command line.
 */
#include "commands.h"

#include <fstream>
#include <iterator>

#include "api_proxy_command.h"
#include "native_webview.h"
#include "shellkit/args.h"
#include "shellkit/url/unicode_text.h"
#include "store_webview.h"
#include "store_whitelist.h"

namespace vl {

std::string greeting_for(const std::string& name) {
    return "Hello, " + name + "! This greeting came from the native side.";
}

std::vector<std::string> process_arguments() {
    // When the file cannot be read, raw stays empty and the result is an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        // Each NUL ends one argument: "prog\0-v\0\0" gives "prog", "-v" and an empty third
        // argument, since consecutive NULs are kept as empty arguments.
        if (c == '\0') {
            args.push_back(shellkit::url::replace_invalid_utf8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // A last piece without a closing NUL is still kept; an empty last piece is not added.
    if (!current.empty()) args.push_back(shellkit::url::replace_invalid_utf8(current));
    return args;
}

namespace {

// Maps a Result<void> onto the call: success resolves with null, failure rejects with the error
// text.
void reply(const shellkit::Invoke& invoke, const shellkit::Result<void>& result) {
    if (result)
        invoke.resolver.resolve(nullptr);
    else
        invoke.resolver.reject(result.error());
}

void greet(shellkit::Invoke& invoke) {
    auto name = shellkit::string_arg(invoke, "name");
    if (!name) return invoke.resolver.reject(name.error());
    invoke.resolver.resolve(greeting_for(name.value()));
}

void open_devtools(shellkit::App& app, shellkit::Invoke& invoke) {
    // The first web view of the calling window; whether the tools open is the
    // engine's decision under that web view's developer-tools setting.
    auto views = app.window_webviews(invoke.caller.window_label);
    // The outcome of open_devtools is ignored, and the call resolves with null even when the
    // window has no web view.
    if (!views.empty()) (void)app.runtime().open_devtools(views.front().label());
    invoke.resolver.resolve(nullptr);
}

void open_vl_native_webview(shellkit::App& app, shellkit::Invoke& invoke) {
    [[maybe_unused]] NativeWebviewState* state = app.try_state<NativeWebviewState>();
    auto url = shellkit::string_arg(invoke, "url");
    if (!url) return invoke.resolver.reject(url.error());
    // The URL is checked first, so a bad URL is rejected with the validation error, and any valid
    // one with the platform message.
    auto checked = validate_store_url(url.value());
    if (!checked) return invoke.resolver.reject(checked.error());
    invoke.resolver.reject("Native VL WebView is only available on Android.");
}

}  // namespace

bool dispatch_command(shellkit::App& app, shellkit::Invoke& invoke) {
    const std::string& cmd = invoke.command;
    if (cmd == "greet") {
        greet(invoke);
    } else if (cmd == "api_proxy") {
        // The Invoke is moved out here; nothing after this branch touches it, and the later answer
        // comes from the proxy task.
        spawn_api_proxy(app, std::move(invoke));
    } else if (cmd == "open_devtools") {
        open_devtools(app, invoke);
    } else if (cmd == "get_command_line_args") {
        invoke.resolver.resolve(process_arguments());
    } else if (cmd == "open_vl_native_webview") {
        open_vl_native_webview(app, invoke);
    } else if (cmd == "vl_webview_open_in_app_tab") {
        auto url = shellkit::string_arg(invoke, "url");
        if (!url)
            invoke.resolver.reject(url.error());
        else
            reply(invoke, vl_webview_open_in_app_tab(app, url.value()));
    } else if (cmd == "vl_webview_install_navigation_patch") {
        auto label = shellkit::string_arg(invoke, "label");
        if (!label)
            invoke.resolver.reject(label.error());
        else
            reply(invoke, vl_webview_install_navigation_patch(app, label.value()));
    } else {
        // Unknown names are left to the framework, which answers them as not found.
        return false;
    }
    return true;
}

}  // namespace vl

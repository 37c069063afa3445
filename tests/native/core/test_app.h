// A shell application on the headless backend, assembled exactly as start-up
// does it, for tests that play the engine's part.
#pragma once

#include <memory>

#include "app_context.h"
#include "run.h"
#include "shellkit/headless.h"

namespace fixture {
shellkit::EmbeddedAssetTable fixture_assets();
}

namespace vl::testing {

struct TestApp {
    std::unique_ptr<shellkit::App> app;
    shellkit::HeadlessRuntime* runtime = nullptr;

    // Builds the app and runs it until the configured windows exist.
    static TestApp start() {
        TestApp t;
        auto runtime = std::make_unique<shellkit::HeadlessRuntime>();
        t.runtime = runtime.get();
        auto built = make_app_builder().build(build_app_context(fixture::fixture_assets()), std::move(runtime));
        if (!built) throw std::runtime_error(built.error());
        t.app = std::move(built).value();
        t.app->run();
        return t;
    }

    shellkit::Invoke invoke(const std::string& command, const shellkit::Json& args, std::string webview = "main") {
        shellkit::Invoke call;
        call.command = command;
        call.body = shellkit::ArgsJson(args);
        call.raw_args = args.dump();
        call.caller.webview_label = webview;
        call.caller.window_label = "main";
        call.caller.origin = "app://localhost";
        call.caller.local = true;
        return call;
    }
};

// Collects the reply of a call made directly through the dispatcher.
struct Captured {
    bool answered = false;
    bool ok = false;
    shellkit::Json value;
};

inline shellkit::InvokeResolver capture(std::shared_ptr<Captured> out) {
    return shellkit::InvokeResolver(
        [out](shellkit::InvokeReply reply) {
            out->answered = true;
            out->ok = reply.ok;
            out->value = reply.text.empty() ? reply.value : shellkit::Json::parse(reply.text);
        },
        nullptr);
}

}  // namespace vl::testing

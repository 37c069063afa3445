// Feeds arbitrary IPC requests (command path, content type, body, origin) to
// the application core on the headless backend. Every request must be
// answered exactly once and nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app_context.h"
#include "run.h"
#include "shellkit/headless.h"

namespace {

struct Harness {
    std::unique_ptr<shellkit::App> app;
    shellkit::HeadlessRuntime* runtime = nullptr;
    Harness() {
        auto rt = std::make_unique<shellkit::HeadlessRuntime>();
        runtime = rt.get();
        app = std::move(vl::make_app_builder().build(vl::build_app_context(vl::embedded_assets()), std::move(rt))).value();
        app->run();
        shellkit::WebviewSpec spec;
        spec.label = "vl-official-desktop-fuzz0001-1";
        (void)runtime->create_webview("main", spec);
    }
};

// Takes the text up to the next newline from the input.
std::string take_line(const std::uint8_t*& data, std::size_t& size) {
    std::string out;
    while (size > 0) {
        char c = static_cast<char>(*data++);
        --size;
        if (c == '\n') break;
        out.push_back(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (size == 0) return 0;
    const std::uint8_t selector = *data++;
    --size;
    static const char* kTypes[] = {"application/json", "application/octet-stream", "", "text/plain; charset=utf-8"};
    static const char* kOrigins[] = {"app://localhost", "https://velora.com", "https://a.b.velora.com", "null", ""};
    static const char* kViews[] = {"main", "vl-official-desktop-fuzz0001-1", "nobody"};

    shellkit::IpcRequest request;
    request.webview_label = kViews[(selector >> 5) % 3];
    request.content_type = kTypes[selector & 3];
    request.origin = kOrigins[(selector >> 2) % 5];
    request.page_url = "https://velora.com/page";
    request.path = "/" + take_line(data, size);
    // Avoid commands whose side effects outlive one input (real network, windows).
    if (request.path.find("api_proxy") != std::string::npos || request.path.find("webview_close") != std::string::npos)
        return 0;
    request.body.assign(data, data + size);

    auto reply = harness.runtime->ipc_raw(std::move(request), 0);
    harness.runtime->run_pending();
    if (!reply.answered) std::abort();  // every request is answered, and at once here
    return 0;
}

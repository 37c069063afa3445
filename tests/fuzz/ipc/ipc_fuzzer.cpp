// Feeds arbitrary IPC requests (method, command path, content type, origin,
// calling web view, and the arguments as a body, as the Ipc-Args header raw or
// percent-encoded, as a byte payload, or as a body the backend left unread,
// repeated up to several MiB) to the application core on the headless
// backend. Every request must be answered exactly once and nothing may crash.
//
// Input: a selector byte (view, origin, content type), a kind byte (carrier,
// method, repetition), the command path up to a newline, then the arguments.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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
        app = std::move(vl::make_app_builder().build(vl::build_app_context(vl::embedded_assets()), std::move(rt)))
                  .value();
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

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (size < 2) return 0;
    const std::uint8_t selector = *data++;
    const std::uint8_t kind = *data++;
    size -= 2;
    static const char* kTypes[] = {"application/json", "application/octet-stream", "", "text/plain; charset=utf-8"};
    static const char* kOrigins[] = {"app://localhost", "https://velora.com", "https://a.b.velora.com", "null", ""};
    static const char* kViews[] = {"main", "vl-official-desktop-fuzz0001-1", "nobody"};
    static const char* kMethods[] = {"POST", "POST", "POST", "POST", "POST", "GET", "OPTIONS", ""};
    static const std::size_t kRepeat[] = {1, 16, 256, 2048};

    shellkit::IpcRequest request;
    request.webview_label = kViews[(selector >> 5) % 3];
    request.content_type = kTypes[selector & 3];
    request.origin = kOrigins[(selector >> 2) % 5];
    request.method = kMethods[(kind >> 3) & 7];
    request.path = "/" + take_line(data, size);
    // Avoid commands whose side effects outlive one input (real network, windows).
    if (request.path.find("api_proxy") != std::string::npos ||
        request.path.find("webview_close") != std::string::npos ||
        request.path.find("create_webview") != std::string::npos)
        return 0;

    // The arguments, repeated to reach sizes around and past the bounds.
    std::string args(reinterpret_cast<const char*>(data), size);
    const std::size_t repeat = kRepeat[kind >> 6];
    if (repeat > 1 && !args.empty()) {
        std::string one = args;
        args.reserve(one.size() * repeat);
        for (std::size_t i = 1; i < repeat && args.size() < (4u << 20); ++i) args += one;
    }
    switch (kind & 7) {
        case 0: request.body.assign(args.begin(), args.end()); break;
        case 1: request.header_args = args; break;
        case 2: request.header_args = percent_encode(args); break;
        case 3: request.body_unread = true; break;
        case 4:
            request.header_args = percent_encode(args);
            request.body_unread = true;
            break;
        case 5:
            request.header_args = percent_encode(args);
            request.args_are_bytes = true;
            break;
        case 6:
            request.header_args = percent_encode(args);
            request.body.assign(args.begin(), args.end());
            break;
        default:
            request.header_args = args;
            request.args_are_bytes = true;
            break;
    }

    auto reply = harness.runtime->ipc_raw(std::move(request), 0);
    harness.runtime->run_pending();
    if (!reply.answered) std::abort();  // every request is answered, and at once here
    return 0;
}

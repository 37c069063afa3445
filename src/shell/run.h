// Start-up: assembles the application, has the compiled-in context built on
// a dedicated thread, and hands control to the event loop of the backend the
// program links.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shellkit/app.h"

namespace vl {

// The application's builder: the URL opener, the HTTP and file-system
// plugins, the native web-view state, the store navigation hooks and the
// command handler, registered in that order.
shellkit::AppBuilder make_app_builder();

inline constexpr const char* kContextThreadName = "gen-app-context";
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// What the context thread saw of itself (for tests).
struct ContextThreadInfo {
    std::string name;
    std::size_t stack_size = 0;
};

inline constexpr int kFatalExit = 101;

// Writes the message as one line to standard error and ends the process with
// exit code 101 at once (nothing unwinds).
[[noreturn]] void fatal(const std::string& message);

using ContextBuilder = std::function<shellkit::AppContext(shellkit::EmbeddedAssetTable)>;

// Builds the context on the named 8 MiB thread (by default with
// build_app_context_on_thread) and joins it at once. Fatal failures write
// their line to standard error and end the process with 101.
shellkit::AppContext build_context_on_thread(shellkit::EmbeddedAssetTable assets, ContextThreadInfo* observed = nullptr,
                                             ContextBuilder build = {});

// The process's whole life; does not return while the application runs.
[[noreturn]] void run();

}  // namespace vl

// The start of a desktop program. Declared by the core, defined by the
// backend the program links (platform/gtk on Linux): a program names no
// backend, it only links one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shellkit/app.h"
#include "shellkit/result.h"

namespace shellkit {

struct DesktopOptions {
    // Folder names under the user's data and cache directories that hold the
    // engine profile (local storage, IndexedDB, cookies).
    std::string identifier;
    // The languages the web engine is given, most preferred first (BCP 47
    // tags); empty: the machine's locale decides.
    std::vector<std::string> languages;
};

// Prepares the process for the backend, has `build_context` build the
// application's context, opens the toolkit, builds the application from
// `builder` and runs its event loop. Gives the loop's exit code, or the
// reason the application could not run (no display, a plugin that failed to
// initialise).
//
// The application is never destroyed: it lives until the process ends, so
// that a reply finished on another thread after the loop stopped (a proxied
// call on the process-wide runner) still finds it. End the process with
// std::exit once this returns.
Result<int> run_desktop_app(AppBuilder builder, const std::function<AppContext()>& build_context,
                            DesktopOptions options);

}  // namespace shellkit

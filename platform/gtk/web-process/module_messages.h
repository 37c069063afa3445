// The messages the web process module (request_guard.cpp) and the window's
// process (gtk_runtime.cpp) exchange; both spell them from here.
#pragma once

namespace shellkit::web_process {

// Said to the window's process once by each web process that loaded the
// module, with the process id: "(t)".
inline constexpr const char* kModuleRunningMessage = "shellkit-module-running";

// Asked of a page's process by the window's process on every new document;
// the module answers with the process id: "(t)". A process without the
// module leaves it unanswered.
inline constexpr const char* kModuleQueryMessage = "shellkit-module-query";

}  // namespace shellkit::web_process

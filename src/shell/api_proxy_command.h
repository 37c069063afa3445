// `api_proxy`: the call is moved into a task on the proxy's run time and the
// dispatcher returns at once; the task reads "request", performs it and
// answers the page.
#pragma once

#include "shellkit/app.h"

namespace vl {

void spawn_api_proxy(shellkit::App& app, shellkit::Invoke&& invoke);

}  // namespace vl

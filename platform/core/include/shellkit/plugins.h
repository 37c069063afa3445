// The framework's own plugins that an application registers by name: the URL
// opener (with its link-click page script), HTTP fetch and the file system.
// Their commands are built into the core; the plugins carry names and scripts.
#pragma once

#include "shellkit/app.h"

namespace shellkit::plugins {

Plugin opener();
Plugin http();
Plugin fs();

}  // namespace shellkit::plugins

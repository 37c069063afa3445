// The application context compiled into the program: configuration, package
// information, permission tables, embedded assets and the window icon.
#pragma once

#include "shellkit/context.h"

namespace vl {

// The configuration of the one window and the application's identity.
shellkit::AppConfig make_app_config();
shellkit::PackageInfo make_package_info();

// Builds the whole context; throws on a fixed text that does not parse (a
// pattern or the version).
shellkit::AppContext build_app_context(shellkit::EmbeddedAssetTable assets);

// The body of the context-creation thread.
shellkit::AppContext build_app_context_on_thread(shellkit::EmbeddedAssetTable assets);

// The compiled-in asset table of the front end.
shellkit::EmbeddedAssetTable embedded_assets();

}  // namespace vl

/*
 * Assembles the shell's application context from compiled-in constants: an app config with one
 * main window, package information, an access authority compiled from the generated allowed and
 * denied command tables, the embedded assets and the window icon. build_app_context fills each
 * part in turn and throws std::runtime_error when the command tables do not compile;
 * build_app_context_on_thread only forwards to it.
 */
#include "app_context.h"

#include <stdexcept>

#include "config/acl_table.h"
#include "config/app_settings.h"
#include "config/window_icon.h"

namespace vl {

shellkit::AppConfig make_app_config() {
    shellkit::AppConfig config;
    config.product_name = std::string(config::PRODUCT_NAME);
    config.version = std::string(config::VERSION);
    config.identifier = std::string(config::IDENTIFIER);

    shellkit::WindowConfig main;
    main.label = "main";
    main.title = config.product_name;
    main.url = "index.html";
    main.create = true;
    // The opening size of 1440 by 920 stays above the 1280 by 850 minimum.
    main.width = 1440;
    main.height = 920;
    main.min_width = 1280;
    main.min_height = 850;
    main.center = false;
    main.devtools = false;   // set explicitly
    main.incognito = false;  // the engine profile persists between runs
    config.windows.push_back(std::move(main));

    return config;
}

shellkit::PackageInfo make_package_info() {
    shellkit::PackageInfo info;
    info.name = std::string(config::PRODUCT_NAME);
    // The same VERSION text as the config's, parsed here into its semver parts.
    info.version = shellkit::parse_semver(std::string(config::VERSION));
    info.authors = "you";
    info.description = "A desktop workbench for live-streaming members";
    info.package_name = std::string(config::PACKAGE_NAME);
    return info;
}

shellkit::AppContext build_app_context(shellkit::EmbeddedAssetTable assets) {
    shellkit::AppContext context;
    context.config = make_app_config();
    context.assets = shellkit::AssetProvider(assets);
    context.package_info = make_package_info();
    auto authority = shellkit::AccessAuthority::compile(acl::vl_generated_allowed_commands(),
                                                        acl::vl_generated_denied_commands(), true);
    // The compiler's own error text follows the prefix.
    if (!authority) throw std::runtime_error("invalid permission table: " + authority.error());
    context.authority = std::move(authority).value();
    // The icon's size is fixed at 32 by 32, and its pixel bytes are copied from kWindowIconRgba as
    // they stand.
    context.window_icon.width = 32;
    context.window_icon.height = 32;
    context.window_icon.rgba.assign(config::kWindowIconRgba.begin(), config::kWindowIconRgba.end());
    return context;
}

shellkit::AppContext build_app_context_on_thread(shellkit::EmbeddedAssetTable assets) {
    return build_app_context(assets);
}

}  // namespace vl

// Everything compiled into the program that the framework needs, assembled
// once at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shellkit/acl.h"
#include "shellkit/assets.h"
#include "shellkit/config.h"

namespace shellkit {

struct Icon {
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    AppConfig config;
    PackageInfo package_info;
    AccessAuthority authority;
    Icon window_icon;
    AssetProvider assets;
};

}  // namespace shellkit

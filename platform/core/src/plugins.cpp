/*
 * Builds the descriptors of the built-in plugins by name. Only opener carries a page script,
 * copied from a constant.
 */
#include "shellkit/plugins.h"

#include "shellkit_page_api_opener.h"

namespace shellkit::plugins {

Plugin opener() {
    Plugin p;
    p.name = "opener";
    p.page_script = std::string(kOpenerPageScript);
    return p;
}

Plugin http() {
    Plugin p;
    p.name = "http";
    return p;
}

Plugin fs() {
    Plugin p;
    p.name = "fs";
    return p;
}

}  // namespace shellkit::plugins

// The entry of the real-application end-to-end tests: fresh data folders,
// the fake service and the marketplace proxy, then every test in this folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "e2e_env.h"
#include "gui_shell.h"
#include "node_server.h"
#include "temp_profile.h"

namespace {

std::unique_ptr<vl::test::EndToEndServices> g_services;

}  // namespace

namespace e2e {

const std::string& fake_service_origin() {
    static const std::string origin = g_services ? g_services->service_origin() : "http://127.0.0.1:0";
    return origin;
}

std::string fake_service_call(const std::string& method, const std::string& path, const std::string& json_body) {
    return g_services->call(method, path, json_body);
}

void screenshot(const std::string& name) {
    const std::string dir = std::string(VL_SOURCE_DIR) + "/artifacts/screenshots";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (!gui::save_screen(dir + "/" + name)) std::fprintf(stderr, "[e2e] screenshot %s not saved\n", name.c_str());
}

}  // namespace e2e

int main(int argc, char** argv) {
    // Kept after the run, with what the engine wrote.
    vl::test::TempProfile profile("vl-gui-e2e", true);
    g_services = std::make_unique<vl::test::EndToEndServices>(VL_SOURCE_DIR, VL_E2E_API_ORIGIN);
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "gui_e2e_tests: no display (run under xvfb-run)" << std::endl;
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    g_services.reset();
    return rc;
}

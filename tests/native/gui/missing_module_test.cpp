// The application where no web process module lies next to the program (this
// test program is built into a folder without one): it says so once, says
// which page's process runs without it, and still refuses an oversized
// command request in the window's own process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gui_shell.h"

namespace {

using gui::Json;
using gui::pump_until;
using gui::Shell;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(WithoutTheModule, TheProgramSaysSoAndTheWindowRefusesOversizedCommands) {
    testing::internal::CaptureStderr();
    std::string err;
    {
        Shell shell;
        // Two engine contexts (the profile's and an ephemeral one), one line.
        ASSERT_EQ(shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
                           "{windowLabel: 'main', options: {label: 'private-1', url: 'http://127.0.0.1:9/', x: 0, y: 0, "
                           "width: 100, height: 100, incognito: true}})"),
                  "null");
        // The main page's process has no module: its 60 MB command header
        // reaches this process, which refuses it unread.
        const std::string answer = shell.js(R"JS(
            const big = 'x'.repeat(60 << 20);
            try {
              const r = await fetch('ipc://localhost/greet', {method: 'POST', headers: {'Ipc-Args': big}});
              return r.status + ' ' + await r.text();
            } catch (e) {
              return 'failed ' + e;
            })JS",
                                            "main", 120000);
        EXPECT_EQ(answer, Json("413 \"IPC request arguments are too large (limit 1048576 bytes)\"").dump());
        pump_until([] { return false; }, 500);
        (void)shell.runtime->close_webview("private-1");
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "web process module"), 1u) << err;
    EXPECT_EQ(count(err, "not found in web-extensions next to the program"), 1u) << err;
    EXPECT_NE(err.find("the web process of web view `main` runs without the request guard"), std::string::npos) << err;
    EXPECT_EQ(err.find("request guard running"), std::string::npos) << err;
}

}  // namespace

int main(int argc, char** argv) {
    // Keep the tests' engine profile away from the user's own.
    char tmpl[] = "/tmp/vl-gui-missing-module-XXXXXX";
    if (mkdtemp(tmpl)) {
        std::filesystem::create_directories(std::string(tmpl) + "/data");
        std::filesystem::create_directories(std::string(tmpl) + "/cache");
        setenv("XDG_DATA_HOME", (std::string(tmpl) + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (std::string(tmpl) + "/cache").c_str(), 1);
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "gui_missing_module_tests: no display (run under xvfb-run)\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    std::filesystem::remove_all(tmpl);
    return code;
}

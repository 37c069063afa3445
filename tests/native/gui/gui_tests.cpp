// The application in real WebKitGTK windows: the main window, its page, the
// command path from a real page, events back to it, and the persisted profile.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_context.h"
#include "run.h"
#include "shellkit/gtk_runtime.h"

namespace {

using Json = shellkit::Json;

void pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void pump_for(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

struct Shell {
    std::unique_ptr<shellkit::App> app;
    shellkit::GtkRuntime* runtime = nullptr;

    Shell() {
        auto rt = std::make_unique<shellkit::GtkRuntime>(shellkit::GtkRuntimeOptions{"com.velora.liveassistant"});
        runtime = rt.get();
        auto built = vl::make_app_builder().build(vl::build_app_context(vl::embedded_assets()), std::move(rt));
        if (!built) throw std::runtime_error(built.error());
        app = std::move(built).value();
        auto r = runtime->create_window(app->config().windows.front());
        if (!r) throw std::runtime_error(r.error());
        // Wait until the start page's document is ready.
        pump_until([&] { return js("return location.protocol + document.readyState") == "\"app:complete\""; });
    }
    ~Shell() {
        app.reset();
        pump_for(50);
    }

    std::string js(const std::string& body, const std::string& label = "main") {
        std::optional<shellkit::Result<std::string>> result;
        runtime->call_async_js(label, body, [&](shellkit::Result<std::string> r) { result = std::move(r); });
        pump_until([&] { return result.has_value(); });
        if (!result) return "<timeout>";
        return result->ok() ? result->value() : "<error: " + result->error() + ">";
    }
};

TEST(MainWindow, OpensWithTheConfiguredTitleSizeAndPage) {
    Shell shell;
    auto state = shell.runtime->window_state("main");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->title, "维洛商家直播助手");
    EXPECT_EQ(state->inner_width / state->scale_factor, 1440);
    EXPECT_EQ(state->inner_height / state->scale_factor, 920);
    EXPECT_EQ(shell.js("return location.href"), "\"app://localhost/index.html\"");
    // The page's own script ran and filled the mount element.
    pump_until([&] { return shell.js("return document.getElementById('app').innerHTML.length > 0") == "true"; });
    EXPECT_EQ(shell.js("return document.getElementById('app').innerHTML.length > 0"), "true");
    EXPECT_EQ(shell.js("return typeof window.__VL_INTERNALS__"), "\"object\"");
    EXPECT_EQ(shell.js("return typeof window.__VL__"), "\"undefined\"");
}

TEST(MainWindow, CannotShrinkBelowItsMinimum) {
    Shell shell;
    ASSERT_TRUE(shell.runtime->resize_window("main", 800, 600));
    pump_for(500);
    auto state = shell.runtime->window_state("main");
    EXPECT_GE(state->inner_width / state->scale_factor, 1280);
    EXPECT_GE(state->inner_height / state->scale_factor, 850);
    ASSERT_TRUE(shell.runtime->resize_window("main", 1700, 1000));
    pump_until([&] { return shell.runtime->window_state("main")->inner_width / state->scale_factor == 1700; }, 3000);
    EXPECT_EQ(shell.runtime->window_state("main")->inner_width / state->scale_factor, 1700);
}

TEST(MainWindow, ServesPagesWithoutAPolicyHeader) {
    Shell shell;
    EXPECT_EQ(shell.js("const r = await fetch('/index.html'); return [r.status, r.headers.get('content-security-policy')]"),
              "[200,null]");
}

std::string invoke_js(const std::string& cmd, const std::string& args) {
    return "try { return {ok: await window.__VL_INTERNALS__.invoke('" + cmd + "', " + args +
           ")} } catch (e) { return {err: e} }";
}

TEST(Commands, AnsweredFromARealPage) {
    Shell shell;
    struct Case {
        const char* cmd;
        const char* args;
        Json expected;
    };
    const Case cases[] = {
        {"greet", "{name: 'GTK'}", Json{{"ok", "Hello, GTK! This greeting came from the native side."}}},
        {"greet", "{name: 5}",
         Json{{"err", "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"}}},
        {"greet", "new Uint8Array([1,2])",
         Json{{"err", "invalid args `name` for command `greet`: command greet expected a value for key name but the "
                      "IPC call used a bytes payload"}}},
        {"create_vl_child_webview", "{}", Json{{"err", "Command create_vl_child_webview not allowed by ACL"}}},
        {"no_such_command", "{}", Json{{"err", "Command no_such_command not allowed by ACL"}}},
        {"plugin:fs|read_file", "{path: '/etc/passwd'}", Json{{"err", "Command plugin:fs|read_file not allowed by ACL"}}},
        {"open_devtools", "{}", Json{{"ok", nullptr}}},
        {"plugin:app|version", "{}", Json{{"ok", "0.1.0"}}},
    };
    for (const auto& c : cases) {
        auto text = shell.js(invoke_js(c.cmd, c.args));
        EXPECT_EQ(Json::parse(text, nullptr, false), c.expected) << c.cmd << " -> " << text;
    }
}

TEST(Commands, EventsEmittedNativelyReachAPageListener) {
    Shell shell;
    // The page listens, then asks the shell to open a tab; the shell's event
    // comes back to the listener.
    auto text = shell.js(R"(
        const bridge = window.__VL_INTERNALS__;
        const got = new Promise((resolve) => {
            const id = bridge.transformCallback((e) => resolve(e));
            bridge.invoke('plugin:event|listen', {event: 'vl-webview-open-in-app-tab', handler: id})
                .then(() => bridge.invoke('vl_webview_open_in_app_tab', {url: 'HTTPS://Velora.com/x'}));
        });
        const e = await got;
        return [e.event, e.payload];)");
    EXPECT_EQ(text, R"(["vl-webview-open-in-app-tab",{"url":"https://velora.com/x"}])");
}

}  // namespace

// Storage probe: `gui_tests --storage set VALUE` / `--storage get` runs one
// session of the real window and prints what local storage holds.
int storage_probe(const std::string& mode, const std::string& value) {
    Shell shell;
    std::string out;
    if (mode == "set") {
        out = shell.js("localStorage.setItem('vl-persist-probe', " + Json(value).dump() + "); return 'ok'");
    } else {
        out = shell.js("return localStorage.getItem('vl-persist-probe')");
    }
    std::cout << out << std::endl;
    return 0;
}

TEST(Profile, LocalStorageSurvivesARestart) {
    char tmpl[] = "/tmp/vl-profile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string env = "XDG_DATA_HOME=" + std::string(tmpl) + "/data XDG_CACHE_HOME=" + std::string(tmpl) + "/cache ";
    std::string out_file = std::string(tmpl) + "/out.txt";
    ASSERT_EQ(std::system((env + self + " --storage set kept-value > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((env + self + " --storage get > " + out_file).c_str()), 0);
    std::ifstream in(out_file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "\"kept-value\"");
    std::filesystem::remove_all(tmpl);
}

int main(int argc, char** argv) {
    const bool probe = argc >= 3 && std::string(argv[1]) == "--storage";
    if (!probe) {
        // Keep the tests' engine profile away from the user's own.
        char tmpl[] = "/tmp/vl-gui-tests-XXXXXX";
        if (mkdtemp(tmpl)) {
            setenv("XDG_DATA_HOME", (std::string(tmpl) + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (std::string(tmpl) + "/cache").c_str(), 1);
        }
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "gui_tests: no display (run under xvfb-run)" << std::endl;
        return 1;
    }
    if (probe) return storage_probe(argv[2], argc > 3 ? argv[3] : "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The application in real WebKitGTK windows: the main window, its page, the
// command path from a real page, events back to it, and the persisted profile.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gui_shell.h"
#include "local_servers.h"
#include "marketplace_proxy.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

TEST(MainWindow, OpensWithTheConfiguredTitleSizeAndPage) {
    Shell shell;
    auto state = shell.runtime->window_state("main");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->title, "维洛商家直播助手");
    EXPECT_EQ(state->inner_width / state->scale_factor, 1440);
    EXPECT_EQ(state->inner_height / state->scale_factor, 920);
    EXPECT_EQ(shell.js("return location.origin + location.pathname"), "\"app://localhost/index.html\"");
    // The page's own script ran and filled the mount element.
    pump_until([&] { return shell.js("return document.getElementById('app').innerHTML.length > 0") == "true"; });
    EXPECT_EQ(shell.js("return document.getElementById('app').innerHTML.length > 0"), "true");
    EXPECT_EQ(shell.js("return typeof window.__SHELLKIT_INTERNALS__"), "\"object\"");
    EXPECT_EQ(shell.js("return typeof window.__VL__"), "\"undefined\"");
}

TEST(MainWindow, CannotShrinkBelowItsMinimum) {
    Shell shell;
    // From a size above the minimum, so that the request visibly takes effect
    // before its result is read.
    const double scale = shell.runtime->window_state("main")->scale_factor;
    auto inner_width = [&] { return shell.runtime->window_state("main")->inner_width / scale; };
    ASSERT_TRUE(shell.runtime->resize_window("main", 1700, 1000));
    pump_until([&] { return inner_width() == 1700; }, 3000);
    ASSERT_EQ(inner_width(), 1700);
    ASSERT_TRUE(shell.runtime->resize_window("main", 800, 600));
    pump_until([&] { return inner_width() < 1700; }, 3000);
    auto state = shell.runtime->window_state("main");
    EXPECT_GE(state->inner_width / state->scale_factor, 1280);
    EXPECT_GE(state->inner_height / state->scale_factor, 850);
    ASSERT_TRUE(shell.runtime->resize_window("main", 1700, 1000));
    pump_until([&] { return shell.runtime->window_state("main")->inner_width / state->scale_factor == 1700; }, 3000);
    EXPECT_EQ(shell.runtime->window_state("main")->inner_width / state->scale_factor, 1700);
}

TEST(MainWindow, ServesPagesWithoutAPolicyHeader) {
    Shell shell;
    EXPECT_EQ(
        shell.js("const r = await fetch('/index.html'); return [r.status, r.headers.get('content-security-policy')]"),
        "[200,null]");
}

std::string invoke_js(const std::string& cmd, const std::string& args) {
    return "try { return {ok: await window.__SHELLKIT_INTERNALS__.invoke('" + cmd + "', " + args +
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
         Json{{"err",
               "invalid args `name` for command `greet`: command greet expected a value for key name but the "
               "IPC call used a bytes payload"}}},
        {"create_vl_child_webview", "{}", Json{{"err", "Command create_vl_child_webview not allowed by ACL"}}},
        {"no_such_command", "{}", Json{{"err", "Command no_such_command not allowed by ACL"}}},
        {"plugin:fs|read_file", "{path: '/etc/passwd'}",
         Json{{"err", "Command plugin:fs|read_file not allowed by ACL"}}},
        {"open_devtools", "{}", Json{{"ok", nullptr}}},
        {"plugin:app|version", "{}", Json{{"ok", "0.1.0"}}},
    };
    for (const auto& c : cases) {
        auto text = shell.js(invoke_js(c.cmd, c.args));
        EXPECT_EQ(Json::parse(text, nullptr, false), c.expected) << c.cmd << " -> " << text;
    }
}

TEST(Commands, ASandboxedFrameInTheMainPageIsNotLocal) {
    Shell shell;
    // An opaque-origin frame fetches the IPC scheme directly.
    auto text = shell.js(R"(
        const frame = document.createElement('iframe');
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.srcdoc = `<script>
            fetch('ipc://localhost/greet', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                             body: JSON.stringify({name: 'frame'})})
              .then((r) => r.text()).then((t) => parent.postMessage(t, '*'), (e) => parent.postMessage('error ' + e, '*'));
        </script>`;
        const got = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), {once: true}));
        document.body.appendChild(frame);
        return await got;)");
    // Its opaque origin may call no command: the request is cancelled in the
    // page's process, before the permission check could refuse it.
    EXPECT_EQ(text.rfind("\"error ", 0), 0u) << text;
}

TEST(Commands, OpenDevtoolsOpensNothingInTheMainWindow) {
    Shell shell;
    // The control: in a window whose developer tools are on, a request shows
    // them, and this is how long showing them takes here.
    shellkit::WindowConfig probe;
    probe.label = "devtools-probe";
    probe.url = "index.html";
    probe.devtools = true;
    ASSERT_TRUE(shell.runtime->create_window(probe));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(shell.runtime->open_devtools("devtools-probe"));
    pump_until([&] { return shell.runtime->devtools_visible("devtools-probe"); });
    ASSERT_TRUE(shell.runtime->devtools_visible("devtools-probe"));
    const auto shown_after = std::chrono::steady_clock::now() - start;

    // The main window's page asks; given twice that time, nothing shows.
    EXPECT_EQ(shell.js(invoke_js("open_devtools", "{}")), R"({"ok":null})");
    pump_for(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(2 * shown_after).count()) + 100);
    EXPECT_FALSE(shell.runtime->devtools_visible("main"));
}

TEST(Commands, EventsEmittedNativelyReachAPageListener) {
    Shell shell;
    // The page listens, then asks the shell to open a tab; the shell's event
    // comes back to the listener.
    auto text = shell.js(R"(
        const bridge = window.__SHELLKIT_INTERNALS__;
        const got = new Promise((resolve) => {
            const id = bridge.transformCallback((e) => resolve(e));
            bridge.invoke('plugin:event|listen', {event: 'vl-webview-open-in-app-tab', handler: id})
                .then(() => bridge.invoke('vl_webview_open_in_app_tab', {url: 'HTTPS://Velora.com/x'}));
        });
        const e = await got;
        return [e.event, e.payload];)");
    EXPECT_EQ(text, R"(["vl-webview-open-in-app-tab",{"url":"https://velora.com/x"}])");
}

// Listeners belong to a document: a load that leaves the document in place
// (a 204 answer) keeps them, a new document drops them.
TEST(Events, ListenersLiveAsLongAsTheirDocument) {
    vl::test::LocalHttpServer site;
    site.http.Get("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    site.start();
    struct Case {
        std::string address;
        bool same_document;
    };
    // The new document is one of the application's own pages, which may listen.
    for (const Case& c : {Case{site.url("/no-content"), true}, Case{"app://localhost/index.html?again", false}}) {
        SCOPED_TRACE(c.address);
        // Every finished load of the main page, for the wait below.
        auto finished = std::make_shared<int>(0);
        shellkit::Plugin loads;
        loads.name = "test-loads";
        loads.on_page_load = [finished](const shellkit::Webview& webview, const shellkit::PageLoad& load) {
            if (webview.label() == "main" && load.stage == shellkit::PageLoad::Stage::Finished) ++*finished;
        };
        Shell shell({loads});
        // The id of the listener's callback, so that a new document can catch
        // a delivery to it.
        const std::string handler = shell.js(R"(
            const bridge = window.__SHELLKIT_INTERNALS__;
            window.__pings = [];
            const id = bridge.transformCallback((e) => window.__pings.push(e.payload));
            await bridge.invoke('plugin:event|listen', {event: 'vl-ping', handler: id});
            window.__marker = 'same document';
            return id;)");
        const int before = *finished;
        shell.js("location.href = " + Json(c.address).dump() + "; return null");
        // The load has ended, in the old document or in a new one.
        pump_until([&] { return *finished > before; });
        ASSERT_GT(*finished, before);
        ASSERT_EQ(shell.js("return window.__marker ?? 'new document'"),
                  c.same_document ? "\"same document\"" : "\"new document\"");
        if (!c.same_document) {
            // The new document catches any delivery to the old listener's id,
            // and listens for a last event that closes the test.
            shell.js(R"(
                const bridge = window.__SHELLKIT_INTERNALS__;
                window.__pings = []; window.__done = false;
                for (let id = 0; id < )" +
                     handler + R"(;) id = bridge.transformCallback((e) => window.__pings.push(e.payload));
                const done = bridge.transformCallback(() => { window.__done = true; });
                await bridge.invoke('plugin:event|listen', {event: 'vl-done', handler: done});
                return null;)");
        }
        ASSERT_TRUE(shell.app->emit("vl-ping", Json(1)));
        if (c.same_document) {
            pump_until([&] { return shell.js("return window.__pings.length") == "1"; });
            EXPECT_EQ(shell.js("return window.__pings"), "[1]");
        } else {
            // Events reach a page in the order they were sent: once the last
            // one is in, the ping would have been too.
            ASSERT_TRUE(shell.app->emit("vl-done", Json(2)));
            pump_until([&] { return shell.js("return window.__done") == "true"; });
            EXPECT_EQ(shell.js("return window.__done"), "true");
            EXPECT_EQ(shell.js("return window.__pings"), "[]");
        }
    }
}

// A child web view whose page cannot be loaded tells the application, which
// shows its own failure state: the engine's error page (its own wording, in
// English) never becomes the view's document.
TEST(ChildWebviews, AFailedLoadIsReportedAndTheEnginesErrorPageNeverShows) {
    std::string failing;
    {
        vl::test::LocalHttpServer gone;
        gone.start();
        failing = gone.url("/page");
    }  // nothing listens there any more: the connection is refused at once
    vl::test::LocalHttpServer site;
    site.http.Get("/after", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><html><body>after</body></html>", "text/html");
    });
    site.start();

    const std::string label = "failing-view-1";
    using Stage = shellkit::PageLoad::Stage;
    struct Seen {
        Stage stage;
        std::string url;
        std::string error;
    };
    auto seen = std::make_shared<std::vector<Seen>>();
    shellkit::Plugin loads;
    loads.name = "test-loads";
    loads.on_page_load = [seen, label](const shellkit::Webview& webview, const shellkit::PageLoad& load) {
        if (webview.label() == label) seen->push_back({load.stage, load.url, load.error});
    };
    Shell shell({loads});
    auto has = [&](Stage stage, const std::string& url) {
        return std::any_of(seen->begin(), seen->end(),
                           [&](const Seen& s) { return s.stage == stage && s.url.starts_with(url); });
    };
    auto seen_text = [&] {
        static const char* const names[] = {"started", "committed", "failed", "finished"};
        std::string text;
        for (const Seen& s : *seen) text += std::string(names[static_cast<int>(s.stage)]) + " " + s.url + "\n";
        return text;
    };
    ASSERT_EQ(shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
                       "{windowLabel: 'main', options: {label: '" +
                       label + "', url: " + Json(failing).dump() + ", x: 40, y: 30, width: 600, height: 400}})"),
              "null");
    pump_until([&] { return has(Stage::Failed, failing); });
    ASSERT_TRUE(has(Stage::Failed, failing)) << seen_text();
    const auto failed =
        std::find_if(seen->begin(), seen->end(), [](const Seen& s) { return s.stage == Stage::Failed; });
    EXPECT_FALSE(failed->error.empty());

    // A later load of the same view: once it has finished, anything the failed
    // one was followed by (an error page of the engine's) has come before it.
    const std::string after = site.url("/after");
    shell.js("location.href = " + Json(after).dump() + "; return null", label);
    pump_until([&] { return has(Stage::Finished, after); });
    EXPECT_FALSE(has(Stage::Committed, failing)) << "a document was shown at the failing address:\n" << seen_text();
    ASSERT_TRUE(has(Stage::Finished, after)) << seen_text();
    EXPECT_EQ(shell.js("return document.body.textContent", label), "\"after\"");
    (void)shell.runtime->close_webview(label);
}

// The web view object of `label`, found in the windows.
WebKitWebView* find_view_object(GtkWidget* widget, const std::string& label) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "shellkit-label"));
        if (l && label == l) return WEBKIT_WEB_VIEW(widget);
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = find_view_object(GTK_WIDGET(c->data), label);
    g_list_free(children);
    return found;
}

WebKitWebView* find_view_object(const std::string& label) {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !found; w = w->next) found = find_view_object(GTK_WIDGET(w->data), label);
    g_list_free(windows);
    return found;
}

// A closed child web view goes from the application at once and its object
// is given back, also when a script run in it had not answered yet (the
// engine keeps a view until each script has answered, and one sent before the
// page's first document never answers once the view is destroyed). A script
// that never answers holds up the view's destruction only for a while.
TEST(ChildWebviews, AClosedViewIsFreedAlsoWithScriptsOut) {
    vl::test::LocalHttpServer site;
    site.http.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><html><body>page</body></html>", "text/html");
    });
    site.start();
    // A page whose connection is never taken: its document is never committed.
    vl::test::RawListener silent;
    enum class Out { Nothing, AScriptThatAnswers, ACallThatNeverAnswers };
    struct Case {
        const char* what;
        bool loaded;  // the page's document committed before the script
        Out out;
        bool finalized;  // the object given back, not only destroyed
    };
    Shell shell;
    int n = 0;
    for (const Case& c : {Case{"nothing out", true, Out::Nothing, true},
                          Case{"a script that answers after the close", true, Out::AScriptThatAnswers, true},
                          Case{"a script sent before the page's first document", false, Out::AScriptThatAnswers, true},
                          Case{"a call that never answers", true, Out::ACallThatNeverAnswers, false}}) {
        SCOPED_TRACE(c.what);
        const std::string label = "closing-view-" + std::to_string(++n);
        const std::string address = c.loaded ? site.url("/page") : silent.url("/page-" + std::to_string(n));
        ASSERT_EQ(shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
                           "{windowLabel: 'main', options: {label: '" +
                           label + "', url: " + Json(address).dump() + ", x: 40, y: 30, width: 600, height: 400}})"),
                  "null");
        if (c.loaded)
            pump_until([&] { return shell.js("return document.readyState", label) == "\"complete\""; });
        else
            ASSERT_TRUE(silent.connection_attempted(std::chrono::seconds(10)));
        WebKitWebView* view = find_view_object(label);
        ASSERT_NE(view, nullptr);
        struct Fate {
            bool disposed = false;
            bool finalized = false;
        };
        auto fate = std::make_shared<Fate>();
        g_object_weak_ref(
            G_OBJECT(view), [](gpointer p, GObject*) { static_cast<Fate*>(p)->disposed = true; }, fate.get());
        g_object_set_data_full(G_OBJECT(view), "test-fate", new std::shared_ptr<Fate>(fate), [](gpointer p) {
            std::unique_ptr<std::shared_ptr<Fate>> held(static_cast<std::shared_ptr<Fate>*>(p));
            (*held)->finalized = true;
        });

        if (c.out == Out::AScriptThatAnswers) {
            ASSERT_TRUE(shell.runtime->eval_script(label, "document.title = 'x'"));
        } else if (c.out == Out::ACallThatNeverAnswers) {
            shell.runtime->call_async_js(label, "await new Promise(() => {}); return 1", [](auto) {});
        }
        ASSERT_TRUE(shell.runtime->close_webview(label));
        // Gone from the application at once, and its label is free again.
        for (const auto& info : shell.runtime->webviews()) EXPECT_NE(info.label, label);
        shellkit::WebviewSpec again;
        again.label = label;
        again.url = site.url("/page");
        again.width = 600;
        again.height = 400;
        ASSERT_TRUE(shell.runtime->create_webview("main", again));

        pump_until([&] { return c.finalized ? fate->finalized : fate->disposed; });
        EXPECT_TRUE(fate->disposed);
        EXPECT_EQ(fate->finalized, c.finalized);
        // The new view of that label stays.
        const auto views = shell.runtime->webviews();
        EXPECT_TRUE(std::any_of(views.begin(), views.end(), [&](const auto& info) { return info.label == label; }));
        ASSERT_TRUE(shell.runtime->close_webview(label));
    }
}

}  // namespace

// Storage probe: `gui_tests --storage set VALUE` / `--storage get` runs one
// session of the real window and prints what local storage holds.
int storage_probe(const std::string& mode, const std::string& value) {
    gui::Shell shell;
    std::string out;
    if (mode == "set") {
        out = shell.js("localStorage.setItem('vl-persist-probe', " + gui::Json(value).dump() + "); return 'ok'");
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
    std::filesystem::create_directories(std::string(tmpl) + "/data");
    std::filesystem::create_directories(std::string(tmpl) + "/cache");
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
            std::filesystem::create_directories(std::string(tmpl) + "/data");
            std::filesystem::create_directories(std::string(tmpl) + "/cache");
            setenv("XDG_DATA_HOME", (std::string(tmpl) + "/data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (std::string(tmpl) + "/cache").c_str(), 1);
        }
        // Before any engine process starts: marketplace pages come through it.
        (void)gui::MarketplaceProxy::instance();
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "gui_tests: no display (run under xvfb-run)" << std::endl;
        return 1;
    }
    if (probe) return storage_probe(argv[2], argc > 3 ? argv[3] : "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Store web views end to end in real WebKitGTK views: a marketplace page in a
// child web view gets the navigation patch, its new-tab link comes back to the
// main page as an in-app tab event, and the page stays where it was.
#include <gtest/gtest.h>

#include "gui_shell.h"
#include "local_servers.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// A local site for the child web view (a store label on a non-store origin).
struct LocalSite : vl::test::LocalHttpServer {
    LocalSite() {
        http.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><html><body>
<a id="store" href="https://shop.velora.com/item?id=1" target="_blank">store</a>
<a id="foreign" href="https://example.com/x" target="_blank">foreign</a>
</body></html>)",
                            "text/html");
        });
        http.Get("/data", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Echo-Accept", req.get_header_value("Accept"));
            res.set_content("hello proxy", "text/plain");
        });
        start();
    }
};

// Script run in the main page: collect both events into page globals.
const char* kCollectEvents = R"(
    const bridge = window.__SHELLKIT_INTERNALS__;
    window.__tabs = []; window.__debug = [];
    const t = bridge.transformCallback((e) => window.__tabs.push(e.payload));
    const d = bridge.transformCallback((e) => window.__debug.push(e.payload));
    await bridge.invoke('plugin:event|listen', {event: 'vl-webview-open-in-app-tab', handler: t});
    await bridge.invoke('plugin:event|listen', {event: 'vl-webview-debug', handler: d});
    return true;)";

struct StoreView : ::testing::Test {
    LocalSite site;
    Shell shell;
    const std::string label = "vl-official-desktop-test0001-1";

    void SetUp() override {
        // Leave the home view first: its own page host creates store web views
        // and closes every other one.
        shell.js("location.hash = '#/overview'; return null");
        pump_for(1500);  // let the front end's own creations and clean-ups settle
        for (const auto& info : shell.runtime->webviews())
            if (info.label.rfind("vl-official-", 0) == 0) (void)shell.runtime->close_webview(info.label);
        ASSERT_EQ(shell.js(kCollectEvents), "true");
        auto created = shell.js(
            "return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
            "{windowLabel: 'main', options: {label: '" +
            label + "', url: '" + site.url("/page.html") + "', x: 40, y: 30, width: 600, height: 400, focus: true}})");
        ASSERT_EQ(created, "null");
        // The page-load hook installs the patch once the page has loaded.
        pump_until([&] { return shell.js("return typeof window.__VL_APP_TAB_HANDLER__", label) == "\"function\""; });
        ASSERT_EQ(shell.js("return window.__VL_APP_TAB_PATCH_VERSION__", label), "\"20260530-2\"");
    }

    std::vector<std::string> stages() {
        auto list = Json::parse(shell.js("return window.__debug.map((r) => r.stage)"));
        return list.get<std::vector<std::string>>();
    }
};

TEST_F(StoreView, IsPlacedOverTheMainPageAtItsLogicalRectangle) {
    pump_until([&] { return shell.runtime->webview_allocation(label).value().width == 600; }, 3000);
    auto a = shell.runtime->webview_allocation(label);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.value().x, 40);
    EXPECT_EQ(a.value().y, 30);
    EXPECT_EQ(a.value().width, 600);
    EXPECT_EQ(a.value().height, 400);
    // Moving and resizing through the page API follows at once.
    shell.js(
        "await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|set_webview_position', {label: '" + label +
        "', value: {x: 100, y: 80}}); await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|set_webview_size', "
        "{label: '" +
        label + "', value: {width: 320, height: 200}}); return null");
    pump_until([&] { return shell.runtime->webview_allocation(label).value().width == 320; }, 3000);
    a = shell.runtime->webview_allocation(label);
    EXPECT_EQ(a.value().x, 100);
    EXPECT_EQ(a.value().y, 80);
    EXPECT_EQ(a.value().height, 200);
    // A second view with the same label is refused.
    auto again = shell.js(
        "try { await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', {windowLabel: "
        "'main', options: {label: '" +
        label +
        "', url: 'about:blank', x: 0, y: 0, width: 10, height: "
        "10}}); return 'created' } catch (e) { return e }");
    EXPECT_EQ(again, "\"a webview with label `" + label + "` already exists\"");
}

TEST_F(StoreView, ANewTabLinkBecomesAnInAppTabEvent) {
    const std::string page = site.url("/page.html");
    shell.js("document.getElementById('store').click(); return null", label);
    pump_until([&] { return shell.js("return window.__tabs.length") != "0"; });
    EXPECT_EQ(shell.js("return window.__tabs"), R"([{"url":"https://shop.velora.com/item?id=1"}])");
    auto s = stages();
    std::vector<std::string> expected = {"scheme-detected", "open-request", "open-accepted", "event-emitted"};
    ASSERT_GE(s.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(s.end() - 4, s.end()), expected);
    // The navigation was cancelled: the marketplace page stays.
    EXPECT_EQ(shell.js("return location.href", label), Json(page).dump());
    EXPECT_EQ(shell.js("return window.__debug.find((r) => r.stage === 'open-accepted').label"), Json(label).dump());
}

TEST_F(StoreView, AForeignTargetIsRejectedWithoutATab) {
    shell.js("document.getElementById('foreign').click(); return null", label);
    pump_until([&] {
        auto s = stages();
        return std::find(s.begin(), s.end(), "open-rejected") != s.end();
    });
    auto s = stages();
    EXPECT_EQ(std::vector<std::string>(s.end() - 3, s.end()),
              (std::vector<std::string>{"scheme-detected", "open-request", "open-rejected"}));
    EXPECT_EQ(shell.js("return window.__tabs.length"), "0");
    EXPECT_EQ(shell.js("return window.__debug.at(-1).message"), "\"Unsupported VL URL host: example.com\"");
}

TEST_F(StoreView, AForeignOriginCannotCallTheStoreCommands) {
    for (const char* cmd : {"vl_webview_open_in_app_tab", "vl_webview_install_navigation_patch", "api_proxy"}) {
        auto text =
            shell.js(std::string("try { await window.__SHELLKIT_INTERNALS__.invoke('") + cmd +
                         "', {url: 'https://velora.com/', label: 'x'}); return 'admitted' } catch (e) { return e }",
                     label);
        EXPECT_EQ(text, Json(std::string("Command ") + cmd + " not allowed by ACL").dump());
    }
}

TEST_F(StoreView, ThePatchCommandReachesTheChildAndClosingForgetsIt) {
    auto ok =
        shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('vl_webview_install_navigation_patch', {label: '" +
                 label + "'})");
    EXPECT_EQ(ok, "null");
    auto s = stages();
    EXPECT_EQ(std::vector<std::string>(s.end() - 2, s.end()),
              (std::vector<std::string>{"patch-command", "patch-command-ok"}));
    shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|webview_close', {label: '" + label +
             "'})");
    auto gone =
        shell.js("try { await window.__SHELLKIT_INTERNALS__.invoke('vl_webview_install_navigation_patch', {label: '" +
                 label + "'}); return 'ok' } catch (e) { return e }");
    EXPECT_EQ(gone, Json("Webview not found: " + label).dump());
}

TEST(ApiProxy, ARealPageGetsBodyAndHeaders) {
    LocalSite site;
    Shell shell;
    auto text = shell.js(
        "const r = await window.__SHELLKIT_INTERNALS__.invoke('api_proxy', {request: {method: 'GET', url: '" +
        site.url("/data") + "', headers: {}, body: null}}); return [atob(r.body), r.headers['x-echo-accept']]");
    EXPECT_EQ(text, R"(["hello proxy","*/*"])");
    auto bad = shell.js(
        "try { await window.__SHELLKIT_INTERNALS__.invoke('api_proxy', {request: 'x'}); return 'ok' } "
        "catch (e) { return e }");
    EXPECT_EQ(
        bad,
        R"("invalid args `request` for command `api_proxy`: invalid type: string \"x\", expected struct ProxyRequest")");
}

}  // namespace

// Store web views end to end in real WebKitGTK views: a marketplace page in a
// child web view gets the navigation patch, its new-tab link comes back to the
// main page as an in-app tab event, and the page stays where it was. Hostile
// pages in a store view (a foreign frame, a page outside the whitelist, a page
// that sets its address to the application's own) get nothing of that.
#include <gtest/gtest.h>

#include "gui_shell.h"
#include "local_servers.h"
#include "marketplace_proxy.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// A local site for the child web view: served as the marketplace
// ("http://www.velora.com/...", through the marketplace proxy) or as itself
// (127.0.0.1, outside the whitelist).
struct LocalSite : vl::test::LocalHttpServer {
    LocalSite() {
        http.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><html><body>
<a id="store" href="https://shop.velora.com/item?id=1" target="_blank">store</a>
<a id="foreign" href="https://example.com/x" target="_blank">foreign</a>
</body></html>)",
                            "text/html");
        });
        // A marketplace page with a frame of another origin (an ad) in it.
        http.Get("/framed.html", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><html><body>
<a id="store" href="https://shop.velora.com/item?id=1" target="_blank">store</a>
<iframe id="ad" src=")" + url("/ad.html") +
                                R"("></iframe>
</body></html>)",
                            "text/html");
        });
        // The ad asks for an app tab the way the patch does, over and over.
        http.Get("/ad.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><html><body>ad<script>
setTimeout(() => { location.href = 'vl-app-tab://open?url=' + encodeURIComponent('https://shop.velora.com/ad'); }, 50);
</script></body></html>)",
                            "text/html");
        });
        // A marketplace page with a foreign frame that asks for an app tab
        // only when told to, with the address it is given.
        http.Get("/framed-later.html", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><html><body>
<a id="store" href="https://shop.velora.com/item?id=1" target="_blank">store</a>
<script>addEventListener('message', (e) => { if (e.data === 'ready') window.__adReady = true; });</script>
<iframe id="ad" src=")" + url("/ad-on-request.html") +
                                R"("></iframe>
</body></html>)",
                            "text/html");
        });
        http.Get("/ad-on-request.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><html><body>ad<script>
addEventListener('message', (e) => { location.href = 'vl-app-tab://open?url=' + encodeURIComponent(e.data); });
parent.postMessage('ready', '*');
</script></body></html>)",
                            "text/html");
        });
        // A page that tries to become the application.
        http.Get("/to-app.html", [](const httplib::Request& req, httplib::Response& res) {
            const std::string target = req.get_param_value("to");
            res.set_content("<!doctype html><html><body>store<script>setTimeout(() => { location.href = " +
                                gui::Json(target).dump() + "; }, 50);</script></body></html>",
                            "text/html");
        });
        http.Get("/redirect-to-app", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "app://localhost/index.html?invite=EVIL#/");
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
    if (window.__collecting) return true;  // listening already: start the lists afresh
    window.__collecting = true;
    const t = bridge.transformCallback((e) => window.__tabs.push(e.payload));
    const d = bridge.transformCallback((e) => window.__debug.push(e.payload));
    await bridge.invoke('plugin:event|listen', {event: 'vl-webview-open-in-app-tab', handler: t});
    await bridge.invoke('plugin:event|listen', {event: 'vl-webview-debug', handler: d});
    return true;)";

struct StoreView : ::testing::Test {
    LocalSite site;
    Shell shell;
    const std::string label = "vl-official-desktop-test0001-1";
    // The marketplace page the view opens on.
    const std::string page = "http://www.velora.com/page.html";

    void SetUp() override {
        gui::MarketplaceProxy::instance().serve_from(site.port());
        open_store_view(page);
    }

    // (Re)creates the store view on `address` and waits for its patch.
    void open_store_view(const std::string& address) {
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
            label + "', url: '" + address + "', x: 40, y: 30, width: 600, height: 400, focus: true}})");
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

// Waits for a debug record of `stage`; its message.
std::string wait_for_stage(Shell& shell, const std::string& stage) {
    const std::string find = "window.__debug.find((r) => r.stage === " + Json(stage).dump() + ")";
    pump_until([&] { return shell.js("return !!" + find) == "true"; });
    return Json::parse(shell.js("return " + find + "?.message ?? null")).dump();
}

TEST_F(StoreView, APageOutsideTheWhitelistOpensNoTab) {
    open_store_view(site.url("/page.html"));  // 127.0.0.1: a store label, not a marketplace page
    shell.js("document.getElementById('store').click(); return null", label);
    // The refusal is the last thing the request sends: after it, no tab can come.
    const std::string message = wait_for_stage(shell, "open-rejected");
    EXPECT_NE(message.find("not a marketplace page"), std::string::npos) << message;
    EXPECT_EQ(shell.js("return window.__tabs.length"), "0");
}

TEST_F(StoreView, AForeignFrameOpensNoTabWhileThePageItselfStillCan) {
    open_store_view("http://www.velora.com/framed.html");
    const std::string message = wait_for_stage(shell, "open-rejected");
    EXPECT_NE(message.find("did not come from the page's top frame"), std::string::npos) << message;
    EXPECT_EQ(shell.js("return window.__tabs.length"), "0");
    // The top frame's own request is honoured.
    shell.js("document.getElementById('store').click(); return null", label);
    pump_until([&] { return shell.js("return window.__tabs.length") != "0"; });
    EXPECT_EQ(shell.js("return window.__tabs"), R"([{"url":"https://shop.velora.com/item?id=1"}])");
}

// A click asks twice (pointerup and click) and one navigation reaches the
// shell: the request is written down once and taken off when it is honoured,
// so a foreign frame that later asks for the same address finds nothing.
TEST_F(StoreView, AClickLeavesNoRecordForAForeignFrameToUse) {
    open_store_view("http://www.velora.com/framed-later.html");
    pump_until([&] { return shell.js("return window.__adReady === true", label) == "true"; });
    shell.js(R"(const link = document.getElementById('store');
        link.dispatchEvent(new PointerEvent('pointerup', {bubbles: true, composed: true, button: 0}));
        link.click();
        return null)",
             label);
    pump_until([&] { return shell.js("return window.__tabs.length") != "0"; });
    EXPECT_EQ(shell.js("return document.documentElement.getAttribute('data-vl-app-tab-requests')", label), "null");

    shell.js("window.__debug = []; return null");
    shell.js("document.getElementById('ad').contentWindow.postMessage('https://shop.velora.com/item?id=1', '*');"
             "return null",
             label);
    const std::string message = wait_for_stage(shell, "open-rejected");
    EXPECT_NE(message.find("did not come from the page's top frame"), std::string::npos) << message;
    EXPECT_EQ(shell.js("return window.__tabs"), R"([{"url":"https://shop.velora.com/item?id=1"}])");
}

// A store view never becomes the application, a local file or a document a
// page made up, whether the page sets its address or a server redirects it.
// Twenty refusals of made-up frames use the web view's log budget; a frame
// that then asks for a command address is still told, at once.
TEST_F(StoreView, NoiseCannotHideARefusedCommandAddress) {
    testing::internal::CaptureStderr();
    // Exactly the budget: once twenty are reported, none of the noise is still on its way.
    shell.js("for (let i = 0; i < 20; i += 1) { const f = document.createElement('iframe');"
             " f.src = 'data:text/html,noise-' + i; document.body.appendChild(f); } return null",
             label);
    pump_until([&] {
        return shell.js("return window.__debug.filter((r) => r.stage === 'navigation-rejected').length") == "20";
    }, 10000);
    shell.js("const f = document.createElement('iframe'); f.src = 'ipc://localhost/greet?hidden=1';"
             " document.body.appendChild(f); return null",
             label);
    const std::string refused = "return window.__debug.some((r) => r.url === 'ipc://localhost/greet?hidden=1')";
    pump_until([&] { return shell.js(refused) == "true"; }, 10000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell.js(refused), "true");
    EXPECT_NE(err.find("Refused navigation (scheme ipc)"), std::string::npos) << err;
}

TEST_F(StoreView, NeverLeavesTheWeb) {
    const std::vector<std::string> addresses = {
        "/to-app.html?to=" + httplib::detail::encode_query_param("app://localhost/index.html?invite=EVIL#/"),
        "/to-app.html?to=" + httplib::detail::encode_query_param("ipc://localhost/greet"),
        "/to-app.html?to=" + httplib::detail::encode_query_param("file:///etc/passwd"),
        "/to-app.html?to=" + httplib::detail::encode_query_param("data:text/html,<p>made up</p>"),
        "/redirect-to-app",
    };
    for (const auto& path : addresses) {
        SCOPED_TRACE(path);
        open_store_view("http://www.velora.com" + path);
        pump_for(1500);
        // A page that sets its address stays where it is; a redirect ends in
        // the engine's failed load. Neither is the application.
        const std::string where = Json::parse(shell.js("return location.href", label)).get<std::string>();
        if (path.starts_with("/to-app.html")) {
            EXPECT_TRUE(where.starts_with("http://www.velora.com/")) << where;
        }
        EXPECT_EQ(shell.js("return document.getElementById('app')", label), "null") << where;
        // Whatever the view shows, it is not a local page with the local grants.
        const auto granted = shell.js(
            "if (!window.__SHELLKIT_INTERNALS__) return 'refused';"
            "try { await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|get_all_webviews'); return 'granted' } "
            "catch (e) { return 'refused' }",
            label);
        EXPECT_EQ(granted, "\"refused\"");
    }
    // Nothing reached the application's own storage, and the store view is still there.
    EXPECT_EQ(shell.js("return localStorage.getItem('referral_code')"), "null");
    const auto views =
        Json::parse(shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|get_all_webviews')"));
    EXPECT_EQ(views.size(), 2u) << views.dump();
}

TEST_F(StoreView, AStorePageCannotLoadTheApplicationsPages) {
    // An image of the application's own assets (the main page can show it).
    std::string image;
    shell.app->context().assets.iterate([&](std::string_view path, std::span<const std::uint8_t>) {
        if (image.empty() && (path.ends_with(".jpg") || path.ends_with(".png"))) image = std::string(path.substr(1));
    });
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(shell.js("return await new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); "
                       "i.onerror = () => r('failed'); i.src = '/" +
                       image + "'; })"),
              "\"loaded\"")
        << image;
    const auto text = shell.js(R"(
        const fetched = await fetch('app://localhost/index.html').then((r) => 'loaded ' + r.status, () => 'failed');
        // An image needs no permission of the other origin: only the scheme's isolation stops it.
        const imageUrl = await (await fetch('/page.html')).text().then(() => 'app://localhost/' + )" +
                                   Json(image).dump() + R"();
        const image = await new Promise((resolve) => {
          const i = new Image();
          i.onload = () => resolve('loaded');
          i.onerror = () => resolve('failed');
          i.src = imageUrl;
        });
        return [fetched, image];)",
                               label);
    const auto got = Json::parse(text);
    ASSERT_TRUE(got.is_array()) << text;
    EXPECT_EQ(got[0], "failed");
    EXPECT_EQ(got[1], "failed");
    // And the main page, a local page, still loads its own.
    EXPECT_EQ(shell.js("return (await fetch('/index.html')).status"), "200");
}

// The view loads the address the check parsed, whatever form it was given in.
TEST_F(StoreView, OpensTheAddressTheCheckParsed) {
    struct Case {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"http:www.velora.com/page.html?invite=X", "http://www.velora.com/page.html?invite=X"},
        {"http:/www.velora.com/page.html", "http://www.velora.com/page.html"},
        {" HTTP://WWW.Velora.com/page.html ", "http://www.velora.com/page.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        open_store_view(c.given);
        EXPECT_EQ(shell.js("return location.href", label), Json(c.shown).dump());
        EXPECT_EQ(shell.js("return !!document.getElementById('store')", label), "true");
    }
}

TEST_F(StoreView, ChildViewsAreCreatedForWebAddressesOnly) {
    for (const char* address : {"index.html", "/index.html", "app://localhost/index.html", "javascript:alert(1)",
                                "file:///etc/passwd", "data:text/html,x", "about:blank", ""}) {
        const auto text = shell.js(
            "try { await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', {windowLabel: 'main', "
            "options: {label: 'vl-official-other000-1', url: " +
            Json(address).dump() + ", x: 0, y: 0, width: 10, height: 10}}); return 'created' } catch (e) { return e }");
        EXPECT_EQ(text,
                  Json("invalid args `options` for command `plugin:webview|create_webview`: field `url` must be an "
                       "absolute http or https URL")
                      .dump())
            << address;
    }
}

// The page is the marketplace over http, an origin no grant names: its calls
// are stopped in its own process before they reach the permission check.
TEST_F(StoreView, AForeignOriginCannotCallTheStoreCommands) {
    for (const char* cmd : {"vl_webview_open_in_app_tab", "vl_webview_install_navigation_patch", "api_proxy"}) {
        auto text =
            shell.js(std::string("try { await window.__SHELLKIT_INTERNALS__.invoke('") + cmd +
                         "', {url: 'https://velora.com/', label: 'x'}); return 'admitted' } catch (e) { return e }",
                     label);
        EXPECT_EQ(text.rfind("\"IPC request failed: ", 0), 0u) << cmd << ": " << text;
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

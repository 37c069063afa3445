// The home view in the real application: the marketplace page in a native
// child web view over its surface, a new-tab link coming back as an in-app
// tab, a refresh renewing the view, clean-up when the member leaves home,
// home's own page after every change of member, and the program's own
// failure state for a page that cannot be reached.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

std::vector<std::string> store_labels(Shell& shell) {
    std::vector<std::string> out;
    for (const auto& info : shell.runtime->webviews())
        if (info.label.rfind("vl-official-", 0) == 0) out.push_back(info.label);
    return out;
}

// The surface's rectangle in the main page, in logical pixels.
shellkit::LogicalRect surface_rect(Shell& shell) {
    auto r =
        Json::parse(shell.js("const s = document.querySelector('.vl-official-embed__surface'); if (!s) return null;"
                             "const b = s.getBoundingClientRect(); return [Math.round(b.left), Math.round(b.top), "
                             "Math.round(b.width), Math.round(b.height)]"));
    if (!r.is_array()) return {};
    return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

bool placed_over_surface(Shell& shell, const std::string& label) {
    auto bounds = shell.runtime->webview_bounds(label);
    auto rect = surface_rect(shell);
    return bounds && rect.width > 0 && bounds.value().x == rect.x && bounds.value().y == rect.y &&
           bounds.value().width == rect.width && bounds.value().height == rect.height;
}

// One request to the local marketplace proxy's control paths (the proxy the
// engine reaches through http_proxy); its body.
std::string store_proxy(const std::string& method, const std::string& path) {
    const char* proxy = std::getenv("http_proxy");
    std::smatch m;
    const std::string address = proxy ? proxy : "";
    if (!std::regex_search(address, m, std::regex(":(\\d+)"))) throw std::runtime_error("no store proxy");
    httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
    auto reply = method == "GET" ? client.Get(path) : client.Post(path, "", "text/plain");
    if (!reply || reply->status != 200) throw std::runtime_error("store proxy " + path + " failed");
    return reply->body;
}

// The marketplace pages the engine asked the proxy for since its last reset.
size_t store_page_requests() { return Json::parse(store_proxy("GET", "/__control/requests")).size(); }

std::string body_text(Shell& shell) { return Json::parse(shell.js("return document.body.innerText")).get<std::string>(); }

// The one store web view once it shows the test marketplace over its surface; empty when none
// came.
std::string shown_store_page(Shell& shell) {
    std::string label;
    pump_until(
        [&] {
            auto l = store_labels(shell);
            label = l.size() == 1 ? l[0] : "";
            return !label.empty() && placed_over_surface(shell, label) &&
                   shell.js("return document.getElementById('title')?.textContent", label, 2000) ==
                       "\"Velora test marketplace\"";
        },
        20000);
    return label;
}

TEST(MarketplaceTabs, HomeShowsTheStorePageAndOpensNewTabsInTheApp) {
    Shell shell;
    // The home tab's page host creates one store web view over its surface.
    pump_until([&] { return store_labels(shell).size() == 1; }, 20000);
    auto labels = store_labels(shell);
    ASSERT_EQ(labels.size(), 1u);
    const std::string first = labels[0];
    EXPECT_EQ(first.rfind("vl-official-desktop-", 0), 0u) << first;
    pump_until([&] { return placed_over_surface(shell, first); }, 10000);
    EXPECT_TRUE(placed_over_surface(shell, first));
    pump_until([&] {
        return shell.js("return document.getElementById('title')?.textContent", first) == "\"Velora test marketplace\"";
    });
    ASSERT_EQ(shell.js("return typeof window.__VL_APP_TAB_HANDLER__", first), "\"function\"");

    // A new-tab link in the marketplace page opens a second, active tab.
    shell.js("document.getElementById('new-tab').click(); return null", first);
    pump_until([&] { return shell.js("return document.querySelectorAll('.desktop-home__tab').length") == "2"; });
    EXPECT_EQ(shell.js("return document.querySelector('.desktop-home__tab--active')?.textContent.includes('新页面')"),
              "true");
    pump_until([&] {
        auto l = store_labels(shell);
        return l.size() == 1 && l[0] != first;
    });
    labels = store_labels(shell);
    ASSERT_EQ(labels.size(), 1u);  // the first tab's view was closed for the new one
    const std::string second = labels[0];
    pump_until([&] { return shell.js("return location.href", second) == "\"http://www.velora.com/next\""; });
    EXPECT_EQ(shell.js("return location.href", second), "\"http://www.velora.com/next\"");
    pump_until([&] { return placed_over_surface(shell, second); }, 10000);
    EXPECT_TRUE(placed_over_surface(shell, second));

    // Refreshing renews the page host, so the tab's page comes back in a
    // fresh view over the surface; still exactly one store web view. (The
    // refresh toast itself leaves a view in place: home_overlays_test.cpp.)
    shell.js("document.querySelector('.desktop-home__refresh').click(); return null");
    pump_until(
        [&] {
            auto l = store_labels(shell);
            return l.empty() || l[0] != second;
        },
        5000);
    auto placed_again = [&] {
        auto l = store_labels(shell);
        return l.size() == 1 && l[0] != second && placed_over_surface(shell, l[0]);
    };
    pump_until(placed_again, 10000);
    EXPECT_TRUE(placed_again());
    EXPECT_EQ(shell.js("return document.querySelectorAll('.desktop-home__tab').length"), "2");

    // Leaving the home route closes every store web view.
    shell.js("location.hash = '#/overview'; return null");
    pump_until([&] { return store_labels(shell).empty(); }, 10000);
    EXPECT_TRUE(store_labels(shell).empty());
}

TEST(MarketplaceTabs, AChildViewFollowsAWindowResize) {
    Shell shell;
    pump_until([&] { return store_labels(shell).size() == 1; }, 20000);
    const std::string label = store_labels(shell).at(0);
    pump_until([&] { return placed_over_surface(shell, label); }, 10000);
    // The page's frame interval, for context: the view follows within a few frames.
    const std::string frame_ms = shell.js(
        "const f = () => new Promise(r => requestAnimationFrame(r)); const a = await f(); let b = a;"
        "for (let i = 0; i < 10; i++) b = await f(); return Math.round((b - a) / 10)");
    std::vector<double> delays;
    int window_width = shell.runtime->window_state("main")->inner_width;
    for (int i = 0; i < 20; ++i) {
        const int width = 1300 + (i % 2) * 300;
        // The surface spans the content column, so the view must grow or
        // shrink by exactly the window's change in width.
        const double expected = shell.runtime->webview_bounds(label).value().width + (width - window_width);
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(shell.runtime->resize_window("main", width, 900));
        pump_until([&] { return shell.runtime->webview_bounds(label).value().width == expected; }, 5000);
        delays.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        window_width = width;
        EXPECT_TRUE(placed_over_surface(shell, label)) << "resize " << i;
    }
    std::sort(delays.begin(), delays.end());
    std::printf(
        "[marketplace] resize to view geometry: median %.1f ms, max %.1f ms over %zu resizes "
        "(page frame interval %s ms)\n",
        delays[delays.size() / 2], delays.back(), delays.size(), frame_ms.c_str());
}

// Home is kept while the member signs in or out on 个人中心. The first visit
// to 首页 after each change shows home's own tab alone with the marketplace
// page, asked for anew, and never the creation failure.
TEST(MarketplaceTabs, AfterASignInAndASignOutHomeShowsItsOwnStorePage) {
    e2e::fake_service_call("POST", "/__control/reset");
    store_proxy("POST", "/__control/reset");
    Shell shell;
    e2e::start_signed_out(shell);
    ASSERT_TRUE(shell.runtime->resize_window("main", 1440, 920));
    const std::string first = shown_store_page(shell);
    ASSERT_FALSE(first.empty());
    // A tab of the member's own: it does not outlive the change of member.
    shell.js("document.getElementById('new-tab').click(); return null", first);
    pump_until([&] { return shell.js("return document.querySelectorAll('.desktop-home__tab').length") == "2"; });
    ASSERT_EQ(shell.js("return document.querySelectorAll('.desktop-home__tab').length"), "2");

    for (const std::string change : {"sign-in", "sign-out"}) {
        SCOPED_TRACE(change);
        if (change == "sign-in")
            ASSERT_FALSE(e2e::sign_in(shell, "13800138001").empty());
        else
            ASSERT_NO_FATAL_FAILURE(e2e::sign_out(shell));
        pump_until([&] { return store_labels(shell).empty(); }, 10000);
        store_proxy("POST", "/__control/reset");
        ASSERT_TRUE(e2e::click_rail(shell, "首页"));
        pump_until([&] { return store_page_requests() > 0; }, 20000);
        EXPECT_GT(store_page_requests(), 0u) << "no marketplace page asked for";
        EXPECT_FALSE(shown_store_page(shell).empty());
        const std::string text = body_text(shell);
        EXPECT_EQ(text.find("原生 Webview"), std::string::npos) << text.substr(0, 400);
        EXPECT_EQ(shell.js("return document.querySelectorAll('.desktop-home__tab').length"), "0");
        e2e::screenshot("home-after-" + change + ".png");
    }
    shell.js("localStorage.clear(); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

// A marketplace page that cannot be reached shows the program's own failure
// state in Chinese, never the engine's error page, and 重新加载 asks for the
// same address again.
TEST(MarketplaceTabs, AStorePageThatCannotBeReachedShowsOurFailureStateAndLoadsAgain) {
    store_proxy("POST", "/__control/reset");
    Shell shell;
    ASSERT_FALSE(shown_store_page(shell).empty());
    const std::string address = Json::parse(store_proxy("GET", "/__control/requests")).back()["url"];

    store_proxy("POST", "/__control/unreachable");
    shell.js("document.querySelector('.desktop-home__refresh').click(); return null");
    const std::string failed_shown =
        "const n = document.querySelector('.vl-official-embed__load-failed'); return !!n && !!n.offsetParent";
    pump_until([&] { return e2e::truthy(shell, failed_shown); }, 20000);
    ASSERT_TRUE(e2e::truthy(shell, failed_shown));
    EXPECT_EQ(shell.js("return [...document.querySelectorAll('.vl-official-embed__load-failed :is(h3, p, button)')]"
                       ".map(n => n.textContent.trim())"),
              Json::array({"页面加载失败", "维洛页面暂时无法打开，请检查网络连接后重新加载。", "重新加载"}).dump());
    // No store view is left over the failure state, and nothing of the engine's wording shows.
    EXPECT_TRUE(store_labels(shell).empty());
    const std::string text = body_text(shell);
    for (const char* engine_words : {"Error", "resolving", "Connection", "原生 Webview"})
        EXPECT_EQ(text.find(engine_words), std::string::npos) << engine_words;
    e2e::screenshot("home-store-page-unreachable.png");

    store_proxy("POST", "/__control/reset");
    shell.js("document.querySelector('.vl-official-embed__retry').click(); return null");
    ASSERT_FALSE(shown_store_page(shell).empty());
    EXPECT_FALSE(e2e::truthy(shell, "return !!document.querySelector('.vl-official-embed__load-failed')"));
    const Json again = Json::parse(store_proxy("GET", "/__control/requests"));
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front()["url"], address);
}

// The navigation patch is not asked for on a timer: a page that dropped it
// gets it again when the member turns to the page (moving the focus into the
// store view blurs the main page).
TEST(MarketplaceTabs, APageThatDroppedThePatchGetsItAgainWhenTheMemberTurnsToIt) {
    Shell shell;
    const std::string label = shown_store_page(shell);
    ASSERT_FALSE(label.empty());
    const std::string patched = "return typeof window.__VL_APP_TAB_HANDLER__ === 'function'";
    pump_until([&] { return shell.js(patched, label) == "true"; }, 10000);
    ASSERT_EQ(shell.js(patched, label), "true");
    // The main page takes the focus. When it did not have it, its focus event asks for the patch
    // once more: that request is answered before the patch is dropped.
    shell.js("window.__patchAnswers = 0; window.__hadFocus = document.hasFocus(); const log = console.log.bind(console);"
             "console.log = (...args) => { if (String(args[0]).startsWith('[VlOfficialEmbed][debug:patch-command-ok]'))"
             " window.__patchAnswers += 1; log(...args); }; return null");
    ASSERT_TRUE(shell.runtime->set_webview_focus("main").ok());
    ASSERT_TRUE(pump_until([&] { return shell.js("return document.hasFocus()") == "true"; }, 5000));
    ASSERT_TRUE(pump_until(
        [&] { return shell.js("return window.__hadFocus || window.__patchAnswers > 0") == "true"; }, 5000));
    shell.js("delete window.__VL_APP_TAB_HANDLER__; return null", label);
    pump_for(1500);  // idle: nothing puts it back
    EXPECT_EQ(shell.js(patched, label), "false");

    ASSERT_TRUE(shell.runtime->set_webview_focus(label).ok());
    pump_until([&] { return shell.js(patched, label) == "true"; }, 5000);
    EXPECT_EQ(shell.js(patched, label), "true");
}

}  // namespace

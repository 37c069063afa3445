// The real application against a marketplace page that keeps asking for new
// tabs: home stops at its bound of tabs and tells the member (once while the
// requests keep coming), and the page that asked stays where it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_env.h"
#include "gui_shell.h"

namespace {

using gui::pump_for;
using gui::pump_until;
using gui::Shell;

constexpr int kTabBound = 20;  // MAX_HOME_TABS of the front end

std::vector<std::string> store_labels(Shell& shell) {
    std::vector<std::string> out;
    for (const auto& info : shell.runtime->webviews())
        if (info.label.rfind("vl-official-", 0) == 0) out.push_back(info.label);
    return out;
}

int tab_count(Shell& shell) {
    return std::stoi(shell.js("return document.querySelectorAll('.desktop-home__tab').length"));
}

// The one store view once its marketplace page (not the blank document
// before it) has the navigation patch.
std::string patched_store_view(Shell& shell, const std::string& not_this = "") {
    std::string label;
    pump_until([&] {
        auto labels = store_labels(shell);
        if (labels.size() != 1 || labels[0] == not_this) return false;
        label = labels[0];
        return shell.js(
                   "return location.href.startsWith('http://www.velora.com/') && typeof "
                   "window.__VL_APP_TAB_HANDLER__ === 'function'",
                   label) == "true";
    });
    return label;
}

TEST(StoreTabBound, APageThatKeepsAskingForTabsStopsAtTheBound) {
    Shell shell;
    std::string view = patched_store_view(shell);
    ASSERT_FALSE(view.empty());
    ASSERT_EQ(tab_count(shell), 0);  // one tab: no strip

    // Every page the marketplace opens asks for yet another tab at once.
    for (int n = 2; n <= kTabBound; ++n) {
        shell.js("window.open('http://www.velora.com/next?n=" + std::to_string(n) + "'); return null", view);
        pump_until([&] { return tab_count(shell) == n; });
        ASSERT_EQ(tab_count(shell), n);
        view = patched_store_view(shell, view);
        ASSERT_FALSE(view.empty()) << n;
    }

    // Notices from here on, and the app-tab events that reach the main page
    // (after the front end's own listener has had each).
    ASSERT_EQ(shell.js(R"(
        window.__notices = 0;
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) if (n.id === 'app-instant-toast') window.__notices += 1;
        }).observe(document.body, {childList: true});
        const bridge = window.__SHELLKIT_INTERNALS__;
        window.__asked = [];
        const id = bridge.transformCallback((e) => window.__asked.push(e.payload.url));
        await bridge.invoke('plugin:event|listen', {event: 'vl-webview-open-in-app-tab', handler: id});
        return true;)"),
              "true");

    // Past the bound a request opens nothing and replaces nothing; the member is told.
    shell.js("window.open('http://www.velora.com/next?n=too-many'); return null", view);
    pump_until([&] { return shell.js("return !!document.getElementById('app-instant-toast')") == "true"; });
    EXPECT_NE(shell.js("return document.getElementById('app-instant-toast')?.textContent ?? ''")
                  .find("最多同时打开 20 个页面"),
              std::string::npos);
    pump_for(1000);
    EXPECT_EQ(tab_count(shell), kTabBound);
    EXPECT_EQ(store_labels(shell), std::vector<std::string>{view});
    EXPECT_EQ(shell.js("return location.search", view), "\"?n=20\"");
    e2e::screenshot("store-tab-bound.png");

    // The page keeps asking: the member is told once, not once per request.
    shell.js(R"(for (let i = 0; i < 100; i += 1) {
          window.open('http://www.velora.com/next?n=more-' + i);
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        return null;)",
             view);
    pump_until([&] { return shell.js("return window.__asked.at(-1) ?? ''") == "\"http://www.velora.com/next?n=more-99\""; });
    ASSERT_EQ(shell.js("return window.__asked.at(-1)"), "\"http://www.velora.com/next?n=more-99\"");
    const int asked = std::stoi(shell.js("return window.__asked.length"));
    EXPECT_GT(asked, 10);
    EXPECT_EQ(shell.js("return window.__notices"), "1") << asked << " requests reached the main page";
    EXPECT_EQ(tab_count(shell), kTabBound);
}

}  // namespace

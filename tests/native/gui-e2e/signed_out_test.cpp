// The real application after a member signed out: nothing of the last member
// stays on screen (home's tabs, the avatar of the rail and of the personal
// centre), and the member views ask nothing of the service and show a sign-in
// state of their own.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using e2e::click_rail;
using e2e::screenshot;
using e2e::sign_out;
using e2e::truthy;
using gui::Json;
using gui::pump_until;
using gui::Shell;

constexpr const char* kPhone = "13800138000";
// A 1 x 1 PNG as the member's own avatar.
constexpr const char* kMemberAvatar =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

std::string rail_avatar(Shell& shell) {
    return Json::parse(shell.js("return document.querySelector('.desktop-page-rail__avatar')?.getAttribute('src') || ''"))
        .get<std::string>();
}

std::string centre_avatar(Shell& shell) {
    return Json::parse(shell.js("return document.querySelector('.overview-page__avatar')?.getAttribute('src') || ''"))
        .get<std::string>();
}

int tab_count(Shell& shell) {
    return std::stoi(shell.js("return document.querySelectorAll('.desktop-home__tab').length"));
}

// The marketplace view of home once its page has the navigation patch.
std::string patched_store_view(Shell& shell) {
    std::string label;
    pump_until([&] {
        for (const auto& info : shell.runtime->webviews()) {
            if (info.label.rfind("vl-official-", 0) != 0) continue;
            if (shell.js("return location.href.startsWith('http://www.velora.com/') && typeof "
                         "window.__VL_APP_TAB_HANDLER__ === 'function'",
                         info.label) == "true") {
                label = info.label;
                return true;
            }
        }
        return false;
    });
    return label;
}

// The requests the fake service saw from `from` on whose path begins with one of `prefixes`.
std::vector<std::string> requests_to(size_t from, std::initializer_list<const char*> prefixes) {
    const Json log = e2e::request_log();
    std::vector<std::string> out;
    for (size_t i = from; i < log.size(); ++i) {
        const std::string path = log[i].value("path", "");
        for (const char* prefix : prefixes)
            if (path.rfind(prefix, 0) == 0) out.push_back(path);
    }
    return out;
}

// The sign-in popup is on screen (the popup itself is fixed, so it has no offset parent).
constexpr const char* kSignInPopupShown =
    "const p = document.querySelector('.system-overview-bind-popup');"
    "return !!p && getComputedStyle(p).display !== 'none' && p.getBoundingClientRect().width > 0";

size_t request_count() { return e2e::request_log().size(); }

// Closes the window in which the views shown so far could have asked the service anything: the
// page lets its pending tasks and two frames pass (every request a view sends at its start has
// left by then), then asks the fake service for a path of its own, and this waits until the
// service has logged it. What the views sent before is in the log ahead of it.
void close_request_window(Shell& shell, int n) {
    const std::string path = "/__end-of-window/" + std::to_string(n);
    shell.js("await new Promise((r) => setTimeout(r, 0));"
             "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
             "fetch(" +
             e2e::quoted(e2e::fake_service_origin() + path) + ").catch(() => {}); return null");
    const auto logged = [&] { return !requests_to(0, {path.c_str()}).empty(); };
    pump_until(logged, 10000);
    ASSERT_TRUE(logged()) << "the page's end-of-window request never reached the service";
}

TEST(SignedOut, HomeKeepsOnlyItsOwnTabAndTheRailShowsTheDefaultAvatar) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    e2e::start_signed_out(shell);
    pump_until([&] { return !rail_avatar(shell).empty(); });
    const std::string default_avatar = rail_avatar(shell);
    ASSERT_FALSE(default_avatar.empty());

    // A member with an avatar of their own, shown by the rail once the page has read it.
    ASSERT_FALSE(e2e::sign_in(shell, kPhone).empty());
    shell.js("const u = JSON.parse(localStorage.getItem('user')); u.avatar = " + Json(kMemberAvatar).dump() +
             "; localStorage.setItem('user', JSON.stringify(u)); window.__oldPage = true; location.reload(); "
             "return null");
    pump_until([&] { return !truthy(shell, "return !!window.__oldPage") && rail_avatar(shell) == kMemberAvatar; });
    ASSERT_EQ(rail_avatar(shell), kMemberAvatar);

    // The member opens a marketplace page in a tab of its own.
    ASSERT_TRUE(click_rail(shell, "首页"));
    const std::string view = patched_store_view(shell);
    ASSERT_FALSE(view.empty());
    shell.js("window.open('http://www.velora.com/item?n=1'); return null", view);
    pump_until([&] { return tab_count(shell) == 2; });
    ASSERT_EQ(tab_count(shell), 2);

    ASSERT_NO_FATAL_FAILURE(sign_out(shell));
    EXPECT_EQ(centre_avatar(shell), default_avatar);
    EXPECT_EQ(rail_avatar(shell), default_avatar);

    // Home, signed out: the notice and the marketplace home page alone, no tab of the last member.
    ASSERT_TRUE(click_rail(shell, "首页"));
    const std::string home_alone =
        "return !!document.querySelector('.desktop-home__unbound-tip') && "
        "!document.querySelector('.desktop-home__tabs')";
    pump_until([&] { return truthy(shell, home_alone); }, 10000);
    ASSERT_TRUE(truthy(shell, home_alone));
    EXPECT_EQ(tab_count(shell), 0);
    EXPECT_EQ(rail_avatar(shell), default_avatar);
    screenshot("signed-out-home.png");
}

TEST(SignedOut, MemberViewsShowTheirSignInStateAndAskNothing) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    e2e::start_signed_out(shell);
    const size_t log_start = request_count();

    struct View {
        const char* rail;
        const char* text;
        const char* shot;
    };
    int shown_views = 0;
    for (const View& v : {View{"收益提现", "登录后可申请收益提现", "signed-out-withdrawal.png"},
                          View{"在线客服", "登录后可联系在线客服", "signed-out-service.png"},
                          View{"推流账号", "登录后可查看推流账号", "signed-out-accounts.png"},
                          View{"推流状态", "登录后可查看推流状态", "signed-out-live.png"}}) {
        SCOPED_TRACE(v.rail);
        ASSERT_TRUE(click_rail(shell, v.rail));
        // The view has decided what to show: its own sign-in state.
        const std::string shown = "const s = document.querySelector('.desktop-layout__view [data-state=\"signed-out\"]');"
                                  "return !!s && !!s.offsetParent && s.textContent.includes(" +
                                  Json(v.text).dump() + ")";
        pump_until([&] { return truthy(shell, shown); }, 10000);
        ASSERT_TRUE(truthy(shell, shown));
        const std::string text = Json::parse(shell.js("return document.body.innerText")).get<std::string>();
        EXPECT_EQ(text.find("加载失败"), std::string::npos);
        EXPECT_EQ(text.find("请先登录后再联系客服"), std::string::npos);
        EXPECT_FALSE(truthy(shell, kSignInPopupShown));
        EXPECT_EQ(text.find("您未绑定手机号"), std::string::npos);
        screenshot(v.shot);
        ASSERT_NO_FATAL_FAILURE(close_request_window(shell, ++shown_views));
    }
    EXPECT_EQ(requests_to(log_start, {"/api/wallet", "/api/chat", "/api/streaming", "/api/live"}),
              std::vector<std::string>{});

    // Its button leads to the sign-in popup on the personal centre.
    shell.js("document.querySelector('.desktop-layout__view [data-state=\"signed-out\"] button').click(); return null");
    pump_until([&] { return truthy(shell, kSignInPopupShown); }, 10000);
    EXPECT_TRUE(truthy(shell, kSignInPopupShown));
    EXPECT_EQ(shell.js("return location.hash"), "\"#/overview\"");
}

}  // namespace

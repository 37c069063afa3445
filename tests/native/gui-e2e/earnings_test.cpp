// The earnings views in the real application: the overview shows the figures
// of the service, "更多记录" opens the records with page 1 loaded, and the
// refresh button brings the toast "刷新成功".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_env.h"
#include "gui_shell.h"

namespace {

using e2e::screenshot;
using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

bool truthy(Shell& shell, const std::string& body) { return shell.js(body) == "true"; }

const char* kRefreshToastShown =
    "return [...document.querySelectorAll('.van-toast')].some(t => t.style.display !== 'none' && "
    "t.textContent.includes('刷新成功'))";

const char* kToastsGone = "return [...document.querySelectorAll('.van-toast')].every(t => t.style.display === 'none')";

TEST(Earnings, OverviewFiguresMoreRecordsAndRefresh) {
    e2e::fake_service_call("POST", "/__control/reset");
    // Figures the service will send, read back from its control endpoint.
    const Json control =
        Json::parse(e2e::fake_service_call("POST", "/__control/area/earnings", R"({"overviewStyle":"camel"})"));
    const Json& overview = control.at("overview");
    ASSERT_TRUE(overview.contains("todayTotalEarnings"));

    Shell shell;
    // The router may still be starting: ask for the route until the view is there.
    pump_until(
        [&] {
            // A member's page: the fake service answers the earnings for any token.
            shell.js("localStorage.setItem('token', 'e2e-member');"
                     "if (location.hash !== '#/earnings') location.hash = '#/earnings'; return null");
            return truthy(shell, "return !!document.querySelector('.earnings-overview')");
        },
        20000);
    pump_until(
        [&] {
            return truthy(shell,
                          "return document.querySelector('.earnings-overview__figure')?.textContent === '￥26.25'");
        },
        20000);
    const Json figures =
        Json::parse(shell.js("return [...document.querySelectorAll('.earnings-overview__figure, "
                             ".earnings-overview__tile-value')].map(n => n.textContent.trim())"));
    EXPECT_EQ(figures, Json::parse(R"(["￥26.25","￥1.50","￥24.75","￥3198.75","￥993.75","￥2205.00"])"));
    EXPECT_EQ(shell.js("return document.querySelectorAll('.earnings-overview__line').length"), "12");

    // The first load already toasted; wait for it to go, then refresh.
    pump_until([&] { return truthy(shell, kToastsGone); }, 10000);
    screenshot("earnings-real-overview.png");
    shell.js("document.querySelector('button[aria-label=\"刷新\"]').click(); return null");
    pump_until([&] { return truthy(shell, kRefreshToastShown); }, 10000);
    EXPECT_TRUE(truthy(shell, kRefreshToastShown));
    pump_for(800);  // past the toast's fade-in and its first paint
    screenshot("earnings-real-refreshed.png");

    // "更多记录" opens the records with the first eight lines and four pages.
    shell.js(
        "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '更多记录').click(); return null");
    pump_until([&] { return truthy(shell, "return document.querySelectorAll('tbody tr').length === 8"); }, 20000);
    EXPECT_EQ(shell.js("return location.hash"), "\"#/earnings/records\"");
    EXPECT_EQ(shell.js("return document.querySelector('.earnings-records .records-header__title')?.textContent"),
              "\"全部收益明细\"");
    EXPECT_EQ(shell.js("return [...document.querySelectorAll('nav[aria-label=\"分页\"] button')].map(b => "
                       "b.textContent.trim()).join(',')"),
              "\"上一页,1,2,3,4,下一页\"");
    pump_until([&] { return truthy(shell, kToastsGone); }, 10000);
    screenshot("earnings-real-records.png");
    // The tests after this one meet a signed-out page.
    shell.js("localStorage.removeItem('token'); return null");
}

}  // namespace

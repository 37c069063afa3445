// A member's first walk through the real application: sign in through the
// real popup, visit every route in the rail's order at the default window
// size, at the minimum and on a large 2560 x 1440 screen, and open each
// view's main dialog or popup once.
// Every state is saved as a screenshot of the window under
// artifacts/screenshots/walkthrough/ for people to look at; the test asserts
// only what a member must see: the view's title, no English error text, no
// sideways scrolling of a view that asks for no minimum width, dialogs inside
// the window and above the marketplace page, and the side rail never covered.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using e2e::quoted;
using e2e::truthy;
using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

constexpr double kRailWidth = 320;

// Saves the main window's part of the X screen.
void screenshot(Shell& shell, const std::string& name) {
    if (!std::getenv("DISPLAY")) return;
    const std::string dir = std::string(VL_SOURCE_DIR) + "/artifacts/screenshots/walkthrough";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::string crop;
    if (auto state = shell.runtime->window_state("main"))
        crop = " -crop " + std::to_string(state->inner_width) + "x" + std::to_string(state->inner_height) + "+" +
               std::to_string(state->inner_x) + "+" + std::to_string(state->inner_y) + " +repage";
    const std::string command = "import -window root" + crop + " '" + dir + "/" + name + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "[walkthrough] screenshot %s not saved\n", name.c_str());
}

std::string store_label(Shell& shell) {
    for (const auto& info : shell.runtime->webviews())
        if (info.label.rfind("vl-official-", 0) == 0) return info.label;
    return "";
}

// Toasts and their fade-out: gone before a screenshot of a settled view.
const char* kToastsGone =
    "return [...document.querySelectorAll('.van-toast')].every(t => getComputedStyle(t).display === 'none')";

// Visible dialogs and popups (toasts aside), each as [name, left, top, right, bottom].
const char* kOpenDialogs = R"JS(
    return [...document.querySelectorAll('.van-popup:not(.van-toast), [role="dialog"]')]
      .filter(e => { const s = getComputedStyle(e); const r = e.getBoundingClientRect();
                     return s.display !== 'none' && s.visibility !== 'hidden' && r.width > 0 && r.height > 0; })
      .map(e => { const r = e.getBoundingClientRect();
                  return [String(e.className), Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; }))JS";

// English words that only an error, a failed read or a leaked value would put on screen.
const char* kEnglishErrorText = R"JS(
    const text = document.body.innerText;
    const found = text.match(/\b(error|errors|failed|failure|exception|undefined|null|NaN|timeout|timed out|cannot|invalid|network|refused|unauthori[sz]ed|forbidden|not found|internal server|\[object [A-Za-z]+\])\b/gi);
    return found ? [...new Set(found)].join(', ') : '')JS";

// Menu entries cut by the menu's edge, and points down the middle and near both edges of the
// rail that something else paints over.
const char* kRailCovered = R"JS(
    const rail = document.querySelector('.desktop-layout__rail');
    if (!rail) return 'no rail';
    const box = rail.getBoundingClientRect();
    if (Math.round(box.left) !== 0 || Math.round(box.width) !== 320) return `rail at ${box.left}, ${box.width} px wide`;
    const covered = [];
    // Every menu entry shows whole, without scrolling the menu.
    const menu = rail.querySelector('.desktop-sidebar-menu').getBoundingClientRect();
    for (const item of rail.querySelectorAll('.desktop-sidebar-menu__item')) {
      const r = item.getBoundingClientRect();
      if (r.top < menu.top - 0.5 || r.bottom > menu.bottom + 0.5) covered.push(`menu entry ${item.textContent.trim()} cut (menu ${Math.round(menu.height)} of ${rail.querySelector('.desktop-sidebar-menu').scrollHeight} px)`);
    }
    for (const x of [12, 160, 308]) for (let y = 12; y < innerHeight; y += 60) {
      const hit = document.elementFromPoint(x, y);
      if (hit && !rail.contains(hit)) covered.push(`${x},${y}: ${hit.className || hit.tagName}`);
    }
    return covered.join('; '))JS";

// The view's root and, inside it, any scroller that scrolls sideways: [name, scrollWidth, clientWidth].
const char* kSidewaysScrollers = R"JS(
    const root = document.querySelector('.desktop-layout__view');
    if (!root) return [['no view', 0, 0]];
    const out = [];
    const wide = (e) => e.scrollWidth > e.clientWidth + 1;
    if (wide(root)) out.push([String(root.className), root.scrollWidth, root.clientWidth]);
    for (const e of root.querySelectorAll('*')) {
      const s = getComputedStyle(e);
      if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && wide(e) && e.tagName !== 'TEXTAREA')
        out.push([String(e.className), e.scrollWidth, e.clientWidth]);
    }
    const column = document.querySelector('.desktop-layout__content');
    if (root.getBoundingClientRect().right > column.getBoundingClientRect().right + 1)
      out.push(['clipped by the content column', Math.round(root.getBoundingClientRect().width), column.clientWidth]);
    return out)JS";

// Pictures of the view that show nothing: not loaded (yet) or broken.
const char* kBrokenImages = R"JS(
    return [...document.querySelectorAll('.desktop-layout__view img, .desktop-layout__rail img')]
      .filter(i => i.offsetParent && (!i.complete || i.naturalWidth === 0))
      .map(i => (i.getAttribute('src') || '').slice(0, 80)))JS";

struct Stop {
    std::string rail_label;  // the rail entry, empty for a page opened from its parent
    std::string hash;        // the route's fragment
    std::string name;        // screenshot name
    std::string title_selector;
    std::string title;
    bool min_width = false;  // the view asks for a minimum width of its own (scrolls sideways in narrower columns)
};

const std::vector<Stop> kStops = {
    {"首页", "#/", "home", ".desktop-home__title", "维洛商家直播助手"},
    {"推流状态", "#/script", "script", ".live-script-feed__title, .live-script-feed__empty", ""},
    {"收益统计", "#/earnings", "earnings", ".earnings-overview .records-header__title", "收益概况"},
    {"", "#/earnings/records", "earnings-records", ".earnings-records .records-header__title", "全部收益明细"},
    {"收益提现", "#/earnings/withdraw", "withdraw", ".withdrawal-view__card-title", "提现申请"},
    {"", "#/earnings/withdraw-records", "withdraw-records", ".withdrawal-records .records-header__title",
     "全部提现记录"},
    {"在线客服", "#/service", "service", ".customer-service-page__title", "在线客服中心"},
    {"推流账号", "#/accounts", "accounts", ".accounts-page__title", "账号列表"},
    {"个人中心", "#/overview", "overview", ".overview-page__title", "账户安全信息"},
};

// Opens a stop and waits until its title is there and the view has settled.
void visit(Shell& shell, const Stop& stop) {
    if (!stop.rail_label.empty()) {
        ASSERT_TRUE(e2e::click_rail(shell, stop.rail_label)) << stop.rail_label;
    } else {
        shell.js("location.hash = " + quoted(stop.hash) + "; return null");
    }
    const std::string title_there =
        "const e = document.querySelector(" + quoted(stop.title_selector) +
        "); return !!e && e.textContent.trim() !== '' && " +
        (stop.title.empty() ? std::string("true") : "e.textContent.trim() === " + quoted(stop.title));
    pump_until([&] { return truthy(shell, title_there); }, 20000);
    ASSERT_TRUE(truthy(shell, title_there))
        << stop.name << ": " << shell.js("return location.hash + ' | ' + document.body.innerText.slice(0, 300)");
    EXPECT_EQ(shell.js("return location.hash"), quoted(stop.hash == "#/" ? "#/" : stop.hash));
    // Loading indicators and the first toasts go; the engine paints.
    pump_until([&] { return truthy(shell, "return !document.querySelector('.desktop-layout__view .van-loading')"); },
               10000);
    pump_until([&] { return truthy(shell, kToastsGone); }, 10000);
    pump_until([&] { return shell.js(kBrokenImages) == "[]"; }, 5000);
    pump_for(700);
}

// What a member must see on any settled view.
void check_view(Shell& shell, const Stop& stop, const std::string& where) {
    EXPECT_EQ(shell.js(kEnglishErrorText), "\"\"") << where;
    EXPECT_EQ(shell.js(kRailCovered), "\"\"") << where;
    EXPECT_EQ(shell.js(kBrokenImages), "[]") << where;
    const std::string store = store_label(shell);
    if (!store.empty()) {
        auto bounds = shell.runtime->webview_bounds(store);
        ASSERT_TRUE(bounds) << where;
        EXPECT_GE(bounds.value().x, kRailWidth) << where << ": the marketplace page covers the rail";
    }
    if (stop.name == "overview") {
        // The two team counters side by side: their figures on one line, whichever label wraps.
        EXPECT_EQ(shell.js("const tops = [...document.querySelectorAll('.overview-page__counter-value')].map(e => "
                           "Math.round(e.getBoundingClientRect().top));"
                           "return tops.length === 2 && tops[0] === tops[1] ? '' : tops.join(' / ')"),
                  "\"\"")
            << where;
    }
    const Json scrollers = Json::parse(shell.js(kSidewaysScrollers));
    if (stop.min_width) {
        // The view keeps its own minimum width and scrolls sideways: reported, not asserted.
        std::printf("[walkthrough] %s: %s\n", where.c_str(), scrollers.dump().c_str());
    } else {
        EXPECT_TRUE(scrollers.empty()) << where << ": " << scrollers.dump();
    }
}

// The open dialog lies inside the window, above the marketplace page; returns its description.
void check_dialog(Shell& shell, const std::string& where) {
    const Json dialogs = Json::parse(shell.js(kOpenDialogs));
    ASSERT_FALSE(dialogs.empty()) << where << ": no dialog open";
    const Json size = Json::parse(shell.js("return [innerWidth, innerHeight]"));
    for (const auto& d : dialogs) {
        EXPECT_GE(d[1].get<double>(), 0) << where << ": " << d.dump();
        EXPECT_GE(d[2].get<double>(), 0) << where << ": " << d.dump();
        EXPECT_LE(d[3].get<double>(), size[0].get<double>()) << where << ": " << d.dump();
        EXPECT_LE(d[4].get<double>(), size[1].get<double>()) << where << ": " << d.dump();
        const std::string store = store_label(shell);
        if (store.empty()) continue;
        auto b = shell.runtime->webview_bounds(store);
        if (!b) continue;
        const bool apart = b.value().x + b.value().width <= d[1].get<double>() || d[3].get<double>() <= b.value().x ||
                           b.value().y + b.value().height <= d[2].get<double>() || d[4].get<double>() <= b.value().y;
        EXPECT_TRUE(apart) << where << ": the marketplace page covers " << d.dump();
    }
    EXPECT_EQ(shell.js(kEnglishErrorText), "\"\"") << where;
}

// Opens a dialog with `opener`, waits for `shown`, checks it, saves it and closes it by its close button.
void dialog(Shell& shell, const std::string& name, const std::string& opener, const std::string& shown) {
    ASSERT_EQ(shell.js(opener), "true") << name;
    pump_until([&] { return truthy(shell, shown); }, 10000);
    ASSERT_TRUE(truthy(shell, shown)) << name;
    pump_for(600);  // past the popup's opening transition
    check_dialog(shell, name);
    screenshot(shell, name + ".png");
    ASSERT_EQ(
        shell.js("const b = [...document.querySelectorAll('button[aria-label^=\"关闭\"]')].find(b => b.offsetParent);"
                 "if (!b) return false; b.click(); return true"),
        "true")
        << name;
    pump_until([&] { return shell.js(kOpenDialogs) == "[]"; }, 5000);
    EXPECT_EQ(shell.js(kOpenDialogs), "[]") << name;
}

std::string click(const std::string& selector) {
    return "const e = document.querySelector(" + quoted(selector) + "); if (!e) return false; e.click(); return true";
}

std::string visible(const std::string& selector) {
    return "const e = document.querySelector(" + quoted(selector) + "); return !!e && !!e.offsetParent";
}

// Each stop's main dialog or popup.
void open_dialogs_of(Shell& shell, const Stop& stop, const std::string& prefix) {
    const std::string base = prefix + stop.name;
    if (stop.name == "home") {
        dialog(shell, base + "-qr-preview", click(".desktop-share-support__qr"), visible(".qr-preview__card"));
    } else if (stop.name == "withdraw") {
        shell.js(R"JS(
            const set = (field, value, type) => {
              const el = document.querySelector(`[data-field="${field}"]`);
              el.value = value;
              el.dispatchEvent(new Event(type, { bubbles: true }));
            };
            set('method', 'alipay', 'change');
            return null)JS");
        pump_until([&] { return truthy(shell, "return !!document.querySelector('[data-field=\"contact\"]')"); }, 5000);
        shell.js(R"JS(
            const set = (field, value) => {
              const el = document.querySelector(`[data-field="${field}"]`);
              el.value = value;
              el.dispatchEvent(new Event('input', { bubbles: true }));
            };
            set('realName', '张三'); set('contact', 'zhangsan@example.com'); set('amount', '100');
            return null)JS");
        pump_for(200);
        dialog(shell, base + "-confirm", click(".withdrawal-view__submit"), visible(".withdrawal-confirm__submit"));
    } else if (stop.name == "withdraw-records") {
        pump_until(
            [&] {
                return truthy(shell, "return document.querySelectorAll('.withdrawal-records tbody tr').length > 0");
            },
            10000);
        dialog(shell, base + "-detail", click(".withdrawal-records tbody tr"), visible(".withdrawal-detail__body"));
    } else if (stop.name == "accounts") {
        dialog(shell, base + "-activate",
               "const b = [...document.querySelectorAll('.accounts-page__tool')].find(b => b.textContent.trim() === "
               "'激活推流账号');"
               "if (!b) return false; b.click(); return true",
               visible(".accounts-add-dialog__body"));
        ASSERT_EQ(shell.js(click(".accounts-page__check-input:not(:disabled)")), "true");
        pump_until([&] { return truthy(shell, "return !!document.querySelector('.accounts-page__check-box--ticked')"); },
                   5000);
        dialog(shell, base + "-batch", click(".accounts-page__tool--primary"),
               visible(".accounts-batch-dialog__close"));
        shell.js(click(".accounts-page__check-input:checked"));
    } else if (stop.name == "overview") {
        dialog(shell, base + "-profile-popup", click(".overview-page__profile .overview-page__filled"),
               visible(".system-overview-profile-popup__content"));
    }
}

bool resize_to(Shell& shell, int width, int height) {
    if (!shell.runtime->resize_window("main", width, height)) return false;
    const std::string fits =
        "return innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height);
    pump_until([&] { return truthy(shell, fits); }, 10000);
    pump_for(300);
    return truthy(shell, fits);
}

TEST(Walkthrough, EveryViewAndItsDialogAtTheDefaultTheMinimumAndALargeWindowSize) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    // A fresh start, signed out.
    e2e::start_signed_out(shell);
    ASSERT_TRUE(resize_to(shell, 1440, 920));

    // Sign in through the real popup, opened by the rail's 个人中心.
    ASSERT_TRUE(e2e::open_sign_in_with_captcha(shell));
    e2e::fill_bind_field(shell, "phone", "13800138000");
    e2e::fill_bind_field(shell, "password", "abc123");
    e2e::fill_bind_field(shell, "code", "ab12");
    pump_for(400);
    check_dialog(shell, "signin-popup");
    screenshot(shell, "1440x920-00-signin-popup.png");
    ASSERT_EQ(shell.js("const b = [...document.querySelectorAll('.system-overview-bind-popup button')].filter(b => "
                       "b.textContent.trim() === '登录').pop();"
                       "if (!b) return false; b.click(); return true"),
              "true");
    pump_until([&] { return shell.js("return localStorage.getItem('token') || ''") != "\"\""; });
    ASSERT_NE(shell.js("return localStorage.getItem('token') || ''"), "\"\"");
    pump_until([&] { return shell.js(kOpenDialogs) == "[]"; }, 10000);
    // The share block of an agent shows in the rail once signed in.
    pump_until([&] { return truthy(shell, "return !!document.querySelector('.desktop-share-support__qr-image')"); },
               10000);

    struct Size {
        int width, height;
        bool dialogs;
    };
    // The dialogs open at the minimum size, where they have the least room.
    for (const Size size : {Size{1440, 920, false}, Size{1280, 850, true}, Size{2560, 1440, false}}) {
        const std::string prefix = std::to_string(size.width) + "x" + std::to_string(size.height) + "-";
        ASSERT_TRUE(resize_to(shell, size.width, size.height)) << prefix;
        int index = 1;
        for (const Stop& stop : kStops) {
            char number[16];
            std::snprintf(number, sizeof number, "%02d-", index++);
            SCOPED_TRACE(prefix + stop.name);
            ASSERT_NO_FATAL_FAILURE(visit(shell, stop));
            if (stop.name == "home") {
                // The marketplace page sits over its surface before the picture is taken.
                pump_until([&] { return !store_label(shell).empty(); }, 20000);
                pump_for(1500);
            }
            check_view(shell, stop, prefix + stop.name);
            screenshot(shell, prefix + number + stop.name + ".png");
            if (size.dialogs) {
                ASSERT_NO_FATAL_FAILURE(open_dialogs_of(shell, stop, prefix + number));
            }
        }
    }

    // Leave the next test a signed-out page and a fresh service.
    shell.js("localStorage.clear(); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace

// The streaming accounts in the real application: copying an account's
// number reaches the system clipboard, the amount's arrow opens that
// account's earnings records, every account of a member with more than
// one page is reachable at the default window size, and a double click on
// 一键启用 is one press even when the service answers before its second click.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// Signs in at the fake service (captcha, then login) and returns the token it issued.
std::string login_token(const std::string& phone) {
    e2e::fake_service_call("POST", "/__control/scenario", R"({"captcha":"json"})");
    auto captcha = Json::parse(e2e::fake_service_call("GET", "/api/auth/captchaImage"));
    Json login_body = {
        {"phone", phone}, {"password", "abc123"}, {"code", "ab12"}, {"captcha_key", captcha["data"]["captcha_key"]}};
    auto login = Json::parse(e2e::fake_service_call("POST", "/api/auth/login", login_body.dump()));
    e2e::fake_service_call("POST", "/__control/scenario", R"({"captcha":"image"})");
    return login["data"]["token"].get<std::string>();
}

std::string issue_token() {
    e2e::fake_service_call("POST", "/__control/reset");
    return login_token("13800138000");
}

// The X clipboard's text, read by xclip while this process keeps answering
// the selection request (the web view owns the clipboard in this process).
std::string read_x_clipboard() {
    std::string out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        if (FILE* pipe = popen("timeout 5 xclip -selection clipboard -o 2>/dev/null", "r")) {
            char buffer[256];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        done = true;
    });
    pump_until([&] { return done.load(); }, 10000);
    reader.join();
    return out;
}

const char* kFirstCard = ".accounts-page__card[data-account-id=\"1001\"]";

std::string click(const std::string& selector) {
    return "const el = document.querySelector(" + Json(selector).dump() +
           "); if (!el) return false; el.click(); return true";
}

// The tests share one profile and one fake service: leave neither signed in.
struct SignedInSession {
    Shell& shell;
    ~SignedInSession() {
        shell.js("localStorage.removeItem('token'); return null");
        try {
            e2e::fake_service_call("POST", "/__control/reset");
        } catch (...) {
        }
    }
};

TEST(StreamingAccounts, CopiesTheNumberToTheClipboardAndOpensTheAccountsEarnings) {
    const std::string token = issue_token();
    Shell shell;
    SignedInSession session{shell};
    shell.js("localStorage.setItem('token', " + Json(token).dump() + "); return null");
    // Through the rail, once the layout is up.
    pump_until([&] { return e2e::click_rail(shell, "推流账号"); });
    // At the default window size the first page leaves room, so the list fetches the second too.
    pump_until([&] { return shell.js("return document.querySelectorAll('.accounts-page__card').length") == "12"; });
    ASSERT_EQ(shell.js("return document.querySelectorAll('.accounts-page__card').length"), "12")
        << shell.js("return location.hash");
    EXPECT_EQ(shell.js(std::string("return document.querySelector('") + kFirstCard +
                       " .accounts-page__code').textContent.trim()"),
              "\"138****0001\"");

    // The number: the full text lands on the system clipboard and a toast says so.
    ASSERT_NE(read_x_clipboard(), "13800130001");
    ASSERT_EQ(shell.js(click(std::string(kFirstCard) + " .accounts-page__code")), "true");
    auto toast_shown = [&] {
        return shell.js(
                   "return [...document.querySelectorAll('.van-toast')].some((t) => getComputedStyle(t).display !== "
                   "'none' && "
                   "t.textContent.includes('手机号已复制'))") == "true";
    };
    pump_until(toast_shown, 10000);
    EXPECT_TRUE(toast_shown());
    EXPECT_EQ(read_x_clipboard(), "13800130001");

    // The amount's arrow: the earnings records of that account.
    ASSERT_EQ(shell.js(click(std::string(kFirstCard) + " .accounts-page__arrow")), "true");
    const std::string expected = "\"#/earnings/records?streamAccount=13800130001&returnTo=accounts\"";
    pump_until([&] { return shell.js("return location.hash") == expected; }, 10000);
    EXPECT_EQ(shell.js("return location.hash"), expected);
    pump_until(
        [&] {
            return shell.js(
                       "return document.querySelector('.desktop-sidebar-menu__item--active')?.textContent.trim()") ==
                   "\"收益统计\"";
        },
        10000);
    EXPECT_EQ(shell.js("return document.querySelector('.desktop-sidebar-menu__item--active')?.textContent.trim()"),
              "\"收益统计\"");
}

// The pages of the account list the service was asked for, in order.
std::vector<int> pages_asked() {
    std::vector<int> pages;
    for (const auto& entry : Json::parse(e2e::fake_service_call("GET", "/__control/requests")))
        if (entry.value("method", "") == "GET" && entry.value("path", "") == "/api/streaming/myAccounts")
            pages.push_back(std::stoi(entry["query"].value("page", "0")));
    return pages;
}

TEST(StreamingAccounts, EveryAccountOfAMemberWithMorePagesIsReachableAt1440x920) {
    const std::string token = issue_token();
    Shell shell;
    SignedInSession session{shell};
    ASSERT_TRUE(shell.runtime->resize_window("main", 1440, 920));
    pump_until([&] { return shell.js("return innerWidth + 'x' + innerHeight") == "\"1440x920\""; }, 10000);
    ASSERT_EQ(shell.js("return innerWidth + 'x' + innerHeight"), "\"1440x920\"");
    shell.js("localStorage.setItem('token', " + Json(token).dump() + "); return null");
    pump_until([&] { return e2e::click_rail(shell, "推流账号"); });
    const std::string card_count = "return document.querySelectorAll('.accounts-page__card').length";
    pump_until([&] { return shell.js(card_count) != "0"; });

    // The first page leaves room in the card area, so the list asks for the next one by itself.
    pump_until([&] { return shell.js(card_count) == "12"; }, 10000);
    EXPECT_EQ(shell.js(card_count), "12") << "pages asked without scrolling";
    pump_for(500);
    EXPECT_EQ(pages_asked(), (std::vector<int>{1, 2}));

    // The member scrolls to the end of the card area until the list says it has everything.
    const std::string footer = "return document.querySelector('.accounts-page__footer')?.textContent.trim()";
    for (int i = 0; i < 20 && shell.js(footer) != "\"已加载全部账号\""; ++i) {
        shell.js(
            "const s = document.querySelector('.accounts-page__stage'); s.scrollTop = s.scrollHeight; return null");
        pump_for(300);
    }
    EXPECT_EQ(shell.js(footer), "\"已加载全部账号\"");
    EXPECT_EQ(shell.js("return document.querySelector('.accounts-page__line')?.textContent.trim()"),
              "\"当前共 14 个已加载账号，支持批量启用、停用、激活和状态修改。\"");
    std::set<std::string> ids;
    for (const auto& id : Json::parse(
             shell.js("return [...document.querySelectorAll('.accounts-page__card')].map((c) => c.dataset.accountId)")))
        ids.insert(id.get<std::string>());
    std::set<std::string> expected;
    for (int id = 1001; id <= 1014; ++id) expected.insert(std::to_string(id));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(pages_asked(), (std::vector<int>{1, 2, 3}));
    e2e::screenshot("accounts-1440x920-all-reachable.png");
}

std::string card_ids(Shell& shell) {
    return shell.js("return [...document.querySelectorAll('.accounts-page__card')].map((c) => c.dataset.accountId)");
}

using e2e::click_rail;

// The tokens that the account list was asked with, in order.
std::vector<std::string> account_list_tokens() {
    std::vector<std::string> tokens;
    for (const auto& entry : Json::parse(e2e::fake_service_call("GET", "/__control/requests")))
        if (entry.value("method", "") == "GET" && entry.value("path", "") == "/api/streaming/myAccounts")
            tokens.push_back(entry["headers"].value("authorization", ""));
    return tokens;
}

TEST(StreamingAccounts, TheListFollowsTheSignedInMember) {
    e2e::fake_service_call("POST", "/__control/reset");
    const std::string token_a = login_token("13800138000");
    const std::string token_b = login_token("13900139000");
    const Json member_b = Json::array({{{"id", 7001}, {"account_phone", "13700137001"}, {"status", 1}},
                                       {{"id", 7002}, {"account_phone", "13700137002"}, {"status", 1}}});
    e2e::fake_service_call("POST", "/__control/area/accounts", Json{{"forToken", {{token_b, member_b}}}}.dump());

    Shell shell;
    SignedInSession session{shell};
    shell.js("localStorage.setItem('token', " + Json(token_a).dump() +
             "); localStorage.setItem('user', JSON.stringify({phone: '13800138000', nickname: '会员甲'}));"
             "window.dispatchEvent(new Event('vl-login-success')); return null");
    pump_until([&] { return click_rail(shell, "推流账号"); });
    pump_until([&] { return shell.js("return document.querySelectorAll('.accounts-page__card').length") == "12"; });
    ASSERT_EQ(shell.js("return document.querySelectorAll('.accounts-page__card').length"), "12");
    ASSERT_EQ(shell.js(click(std::string(kFirstCard) + " .accounts-page__check")), "true");

    // Member A signs out in the personal centre; back on 推流账号 nothing of A is left.
    ASSERT_TRUE(click_rail(shell, "个人中心"));
    pump_until([&] { return shell.js(click(".overview-page__logout")) == "true"; });
    pump_until([&] { return shell.js(click(".van-dialog__confirm")) == "true"; }, 10000);
    pump_until([&] { return shell.js("return localStorage.getItem('token')") == "null"; }, 10000);
    ASSERT_EQ(shell.js("return localStorage.getItem('token')"), "null");
    ASSERT_TRUE(click_rail(shell, "推流账号"));
    // The view's own sign-in state, which the signed-in view before did not show.
    const std::string signed_out_shown =
        "return location.hash === '#/accounts' && "
        "!!document.querySelector('.accounts-content')?.textContent.includes('登录后可查看推流账号')";
    pump_until([&] { return shell.js(signed_out_shown) == "true"; }, 10000);
    ASSERT_EQ(shell.js(signed_out_shown), "true");
    EXPECT_EQ(card_ids(shell), "[]");
    EXPECT_EQ(shell.js("return document.body.textContent.includes('已加载全部账号')"), "false");
    e2e::screenshot("accounts-signed-out.png");

    // Member B signs in (as the sign-in does: the token stored, the page told): B's accounts, asked
    // with B's token, nothing ticked.
    shell.js("localStorage.setItem('token', " + Json(token_b).dump() +
             "); localStorage.setItem('user', JSON.stringify({phone: '13900139000', nickname: '会员乙'}));"
             "window.dispatchEvent(new Event('vl-login-success')); return null");
    pump_until([&] { return card_ids(shell) == R"(["7001","7002"])"; }, 10000);
    EXPECT_EQ(card_ids(shell), R"(["7001","7002"])");
    EXPECT_EQ(shell.js("return document.querySelectorAll('.accounts-page__check-box--ticked').length"), "0");
    EXPECT_EQ(shell.js("return document.querySelector('.accounts-page__footer')?.textContent.trim()"),
              "\"已加载全部账号\"");
    const auto tokens = account_list_tokens();
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back(), token_b);
    for (const auto& token : tokens) EXPECT_TRUE(token == token_a || token == token_b) << token;
}


// The program's main web view: the largest web view widget in its windows.
GtkWidget* main_webview_widget() {
    struct Search {
        GtkWidget* found = nullptr;
        int area = 0;
    } search;
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
        if (std::string(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView" && gtk_widget_get_visible(widget)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(widget, &allocation);
            if (allocation.width * allocation.height > search.area) {
                search.found = widget;
                search.area = allocation.width * allocation.height;
            }
        }
        if (GTK_IS_CONTAINER(widget))
            gtk_container_forall(
                GTK_CONTAINER(widget),
                [](GtkWidget* child, gpointer data) { (*static_cast<std::function<void(GtkWidget*)>*>(data))(child); },
                &visit);
    };
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) visit(GTK_WIDGET(item->data));
    g_list_free(toplevels);
    return search.found;
}

// Presses and releases of the left button on a web view, as the window
// system hands them over: each event carries the time the member made it,
// which decides (with the place) whether a press continues a series of
// clicks.
struct Mouse {
    GtkWidget* view;
    double x;
    double y;

    void send(GdkEventType type, guint32 time) const {
        GdkWindow* window = gtk_widget_get_window(view);
        double wx = x;
        double wy = y;
        if (!gtk_widget_get_has_window(view)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(view, &allocation);
            wx += allocation.x;
            wy += allocation.y;
        }
        gint origin_x = 0;
        gint origin_y = 0;
        gdk_window_get_origin(window, &origin_x, &origin_y);
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = time;
        event->button.x = wx;
        event->button.y = wy;
        event->button.x_root = origin_x + wx;
        event->button.y_root = origin_y + wy;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view))));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    // One click at `time` (ms); `second` makes it the second of a double
    // click, with the double-press event the window system adds.
    void click(guint32 time, bool second = false) const {
        send(GDK_BUTTON_PRESS, time);
        if (second) send(GDK_2BUTTON_PRESS, time);
        send(GDK_BUTTON_RELEASE, time + 40);
    }
};

guint32 now_ms() {
    return static_cast<guint32>(g_get_monotonic_time() / 1000);
}

TEST(StreamingAccounts, ADoubleClickOnOneKeyEnableIsOneRequestWithAFastService) {
    const std::string token = issue_token();
    Shell shell;
    SignedInSession session{shell};
    shell.js("localStorage.setItem('token', " + Json(token).dump() + "); return null");
    pump_until([&] { return click_rail(shell, "推流账号"); });
    pump_until([&] { return shell.js("return document.querySelectorAll('.accounts-page__card').length") == "12"; });
    ASSERT_EQ(shell.js("return document.querySelectorAll('.accounts-page__card').length"), "12");

    const std::string button =
        "const button = [...document.querySelectorAll('.accounts-page__tool')].find((b) => b.textContent.trim() === "
        "'一键启用');";
    // The button can be pressed: the list is shown and no request of the button is on its way.
    const auto pressable = [&] {
        return shell.js(button + "return !!button && !button.disabled && "
                                 "!document.querySelector('.accounts-content__state')") == "true";
    };
    // Each press the page has handled: the click that follows a button's release runs in the same
    // task, so a task queued at the release runs after it (dropped or not).
    shell.js(
        "window.__releasesHandled = 0; addEventListener('pointerup', () => setTimeout(() => { "
        "window.__releasesHandled += 1 })); return null");
    const auto releases_handled = [&] { return shell.js("return window.__releasesHandled"); };
    const Json centre = Json::parse(shell.js(
        button + "const r = button.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2}"));
    GtkWidget* view = main_webview_widget();
    ASSERT_NE(view, nullptr);
    const Mouse mouse{view, centre["x"].get<double>(), centre["y"].get<double>()};
    const auto enable_requests = [] { return e2e::requests_to("/api/streaming/batchEnable").size(); };

    // The first click: the service answers at once and the list is back, the button under the
    // pointer, before the second click of the double click comes 150 ms after the first.
    const guint32 start = now_ms();
    mouse.click(start);
    const std::string toast_shown =
        "return [...document.querySelectorAll('.van-toast')].some((t) => getComputedStyle(t).display !== 'none' && "
        "t.textContent.includes('已一键启用当前账号'))";
    pump_until([&] { return enable_requests() == 1 && shell.js(toast_shown) == "true" && pressable(); }, 10000);
    ASSERT_EQ(enable_requests(), 1u);
    ASSERT_TRUE(pressable());
    mouse.click(start + 150, true);
    pump_until([&] { return releases_handled() == "2"; }, 10000);
    ASSERT_EQ(releases_handled(), "2");
    pump_until(pressable, 10000);
    ASSERT_TRUE(pressable());

    // A press well after the double click is a press again: its request is the second, so none
    // went between.
    mouse.click(std::max(now_ms(), start + 2000));
    pump_until([&] { return enable_requests() >= 2 && releases_handled() == "3" && pressable(); }, 10000);
    EXPECT_EQ(enable_requests(), 2u);
    EXPECT_EQ(releases_handled(), "3");
}

}  // namespace

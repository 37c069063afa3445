// The streaming accounts in the real application: copying an account's
// number reaches the system clipboard, the amount's arrow opens that
// account's earnings records, and every account of a member with more than
// one page is reachable at the default window size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_env.h"
#include "gui_shell.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// Signs in at the fake service (captcha, then login) and returns the token it issued.
std::string issue_token() {
    e2e::fake_service_call("POST", "/__control/reset");
    e2e::fake_service_call("POST", "/__control/scenario", R"({"captcha":"json"})");
    auto captcha = Json::parse(e2e::fake_service_call("GET", "/api/auth/captchaImage"));
    Json login_body = {{"phone", "13800138000"},
                       {"password", "abc123"},
                       {"code", "ab12"},
                       {"captcha_key", captcha["data"]["captcha_key"]}};
    auto login = Json::parse(e2e::fake_service_call("POST", "/api/auth/login", login_body.dump()));
    return login["data"]["token"].get<std::string>();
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
    const std::string open_accounts =
        "const item = [...document.querySelectorAll('.desktop-sidebar-menu__item')].find((b) => "
        "b.textContent.includes('推流账号'));"
        "if (!item) return false; item.click(); return true";
    pump_until([&] { return shell.js(open_accounts) == "true"; });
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
    const std::string open_accounts =
        "const item = [...document.querySelectorAll('.desktop-sidebar-menu__item')].find((b) => "
        "b.textContent.includes('推流账号'));"
        "if (!item) return false; item.click(); return true";
    pump_until([&] { return shell.js(open_accounts) == "true"; });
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
        shell.js("const s = document.querySelector('.accounts-page__stage'); s.scrollTop = s.scrollHeight; return null");
        pump_for(300);
    }
    EXPECT_EQ(shell.js(footer), "\"已加载全部账号\"");
    EXPECT_EQ(shell.js("return document.querySelector('.accounts-page__line')?.textContent.trim()"),
              "\"当前共 14 个已加载账号，支持批量启用、停用、激活和状态修改。\"");
    std::set<std::string> ids;
    for (const auto& id : Json::parse(shell.js(
             "return [...document.querySelectorAll('.accounts-page__card')].map((c) => c.dataset.accountId)")))
        ids.insert(id.get<std::string>());
    std::set<std::string> expected;
    for (int id = 1001; id <= 1014; ++id) expected.insert(std::to_string(id));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(pages_asked(), (std::vector<int>{1, 2, 3}));
    e2e::screenshot("accounts-1440x920-all-reachable.png");
}

}  // namespace

// What a member enters stays theirs and a withdrawal never goes out twice, in
// the real application against the fake service: a withdrawal whose
// connection closes without a reply is reported as of unknown outcome, the
// wallet reloads and the request goes out once however often the member
// presses; each of two members saves a payee and a profile of their own, and
// each finds their own after signing in again, never the other's.
#include <gtest/gtest.h>

#include <string>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using e2e::click_rail;
using e2e::sign_out;
using e2e::quoted;
using e2e::truthy;
using gui::Json;
using gui::pump_until;
using gui::Shell;

const char* kMemberA = "13800138000";
const char* kMemberB = "13900139000";

// Opens the withdrawal page through the rail and waits until the draft read of its start has landed.
void open_withdrawal(Shell& shell) {
    const std::string ready =
        "return !!document.querySelector('.withdrawal-page[data-draft-filled=\"true\"] .withdrawal-view')";
    pump_until(
        [&] {
            click_rail(shell, "收益提现");
            return truthy(shell, ready);
        },
        20000);
    ASSERT_TRUE(truthy(shell, ready)) << shell.js("return document.body.innerText.slice(0, 300)");
}

std::string field(Shell& shell, const std::string& name) {
    return Json::parse(shell.js("return document.querySelector('[data-field=\"" + name + "\"]').value"))
        .get<std::string>();
}

void fill_alipay_request(Shell& shell, const std::string& name, const std::string& account,
                         const std::string& amount) {
    shell.js("const set = (field, value, type) => { const el = document.querySelector(`[data-field=\"${field}\"]`);"
             " el.value = value; el.dispatchEvent(new Event(type, { bubbles: true })); };"
             "set('method', 'alipay', 'change'); set('realName', " +
             quoted(name) + ", 'input'); set('contact', " + quoted(account) + ", 'input'); set('amount', " +
             quoted(amount) + ", 'input'); return null");
}

void open_confirmation(Shell& shell) {
    shell.js("document.querySelector('.withdrawal-view__submit').click(); return null");
    const std::string shown = "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent";
    pump_until([&] { return truthy(shell, shown); }, 10000);
    ASSERT_TRUE(truthy(shell, shown)) << shell.js(
        "return [...document.querySelectorAll('.withdrawal-view__error')].map(e => e.textContent)");
}

std::string toast_shown(const std::string& text) {
    return "return [...document.querySelectorAll('.van-toast')].some(t => t.style.display !== 'none' && "
           "t.textContent.includes(" +
           quoted(text) + "))";
}

std::string rail_nickname(Shell& shell) {
    return Json::parse(shell.js("return document.querySelector('.desktop-page-rail__nickname')?.textContent ?? ''"))
        .get<std::string>();
}

TEST(MemberTrust, WithdrawalWithoutReplyIsReportedUnknownReloadsTheWalletAndGoesOutOnce) {
    e2e::fake_service_call("POST", "/__control/reset");
    e2e::fake_service_call("POST", "/__control/area/withdrawal", R"({"withdrawReply":"drop"})");
    Shell shell;
    ASSERT_FALSE(e2e::start_and_sign_in(shell, kMemberA).empty());
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    fill_alipay_request(shell, "王五", "ww@pay.cn", "100");
    ASSERT_NO_FATAL_FAILURE(open_confirmation(shell));

    // The member confirms and keeps pressing both buttons until the reloaded wallet shows the request.
    shell.js(R"JS(
        const answered = () => [...document.querySelectorAll('.withdrawal-view__record')]
          .some(r => r.textContent.includes('王五') && r.textContent.includes('待审核'));
        window.__presses = 0;
        window.__presser = setInterval(() => {
          if (answered()) { clearInterval(window.__presser); window.__presser = null; return; }
          for (const selector of ['.withdrawal-confirm__submit', '.withdrawal-view__submit']) {
            const button = document.querySelector(selector);
            if (button) { button.click(); window.__presses += 1; }
          }
        }, 15);
        document.querySelector('.withdrawal-confirm__submit').click();
        return null)JS");

    // The outcome was unknown, and the wallet read at once settles it: only that path tells this.
    const std::string settled = toast_shown("上一笔提现已提交成功");
    pump_until([&] { return truthy(shell, settled); }, 15000);
    EXPECT_TRUE(truthy(shell, settled));
    EXPECT_FALSE(truthy(shell, toast_shown("网络请求异常")));
    EXPECT_FALSE(truthy(shell, toast_shown("提现申请提交失败")));

    // The wallet read at once: the request the service took and the new balance.
    pump_until([&] { return shell.js("return window.__presser") == "null"; }, 15000);
    ASSERT_EQ(shell.js("return window.__presser"), "null") << "the wallet never showed the request";
    EXPECT_TRUE(
        truthy(shell, "return document.querySelector('.withdrawal-view__balance').textContent === '￥1180.50'"));
    // The dialog closed (its closing animation may still run when the wallet is back).
    const std::string dialog_shown = "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent";
    pump_until([&] { return !truthy(shell, dialog_shown); }, 5000);
    EXPECT_FALSE(truthy(shell, dialog_shown));
    // Settled, it ends like an accepted request: the amount is emptied, the payee stays.
    EXPECT_EQ(field(shell, "amount"), "");
    EXPECT_EQ(field(shell, "realName"), "王五");
    EXPECT_EQ(field(shell, "contact"), "ww@pay.cn");
    e2e::screenshot("member-trust-withdrawal-unknown.png");

    EXPECT_GT(std::stoi(shell.js("return window.__presses")), 0);
    auto state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
    EXPECT_EQ(state["accepted"].size(), 1u) << state["accepted"].dump();
    e2e::fake_service_call("POST", "/__control/reset");
}

// Saves `nickname` through 个人中心's profile popup until the rail shows it.
void save_nickname(Shell& shell, const std::string& nickname) {
    ASSERT_TRUE(click_rail(shell, "个人中心"));
    pump_until([&] { return truthy(shell, "return !!document.querySelector('.overview-page__filled')"); }, 10000);
    shell.js("[...document.querySelectorAll('.overview-page__filled')].find(b => b.textContent.includes('编辑头像与昵称'))"
             ".click(); return null");
    pump_until([&] {
        return truthy(shell, "return !!document.querySelector('.system-overview-profile-popup input')?.offsetParent");
    });
    e2e::fill_bind_field(shell, "nickname", nickname);
    shell.js("[...document.querySelectorAll('.system-overview-profile-popup button')].find(b => b.textContent.trim() "
             "=== '保存资料').click(); return null");
    pump_until([&] { return rail_nickname(shell) == nickname; }, 10000);
    ASSERT_EQ(rail_nickname(shell), nickname);
}

TEST(MemberTrust, EachMemberFindsTheirOwnPayeeAndProfileAfterSigningInAgain) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    ASSERT_FALSE(e2e::start_and_sign_in(shell, kMemberA).empty());

    // A sends a request, which remembers the payee.
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    fill_alipay_request(shell, "赵六", "zl@pay.cn", "100");
    ASSERT_NO_FATAL_FAILURE(open_confirmation(shell));
    shell.js("document.querySelector('.withdrawal-confirm__submit').click(); return null");
    pump_until([&] { return truthy(shell, toast_shown("提现申请已提交")); }, 10000);
    ASSERT_TRUE(truthy(shell, toast_shown("提现申请已提交")));

    // A saves a nickname of their own.
    ASSERT_NO_FATAL_FAILURE(save_nickname(shell, "阿甲的小店"));

    // B signs in on the same machine: neither the payee nor the nickname of A.
    ASSERT_NO_FATAL_FAILURE(sign_out(shell));
    ASSERT_FALSE(e2e::sign_in(shell, kMemberB).empty());
    pump_until([&] { return !rail_nickname(shell).empty(); }, 10000);
    EXPECT_NE(rail_nickname(shell), "阿甲的小店");
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    EXPECT_EQ(field(shell, "realName"), "");
    EXPECT_EQ(field(shell, "contact"), "");
    EXPECT_EQ(field(shell, "method"), "");
    EXPECT_FALSE(truthy(shell, "return document.body.innerText.includes('阿甲的小店')"));
    e2e::screenshot("member-trust-next-member.png");

    // B sends a request and saves a nickname too; neither takes the place of A's.
    fill_alipay_request(shell, "钱七", "qq@pay.cn", "100");
    ASSERT_NO_FATAL_FAILURE(open_confirmation(shell));
    shell.js("document.querySelector('.withdrawal-confirm__submit').click(); return null");
    const std::string b_listed = "return [...document.querySelectorAll('.withdrawal-view__record')]"
                                 ".some(r => r.textContent.includes('钱七'))";
    pump_until([&] { return truthy(shell, b_listed); }, 10000);
    ASSERT_TRUE(truthy(shell, b_listed));
    ASSERT_NO_FATAL_FAILURE(save_nickname(shell, "阿乙的小店"));

    // A again: both come back.
    ASSERT_NO_FATAL_FAILURE(sign_out(shell));
    ASSERT_FALSE(e2e::sign_in(shell, kMemberA).empty());
    pump_until([&] { return rail_nickname(shell) == "阿甲的小店"; }, 10000);
    EXPECT_EQ(rail_nickname(shell), "阿甲的小店");
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    pump_until([&] { return field(shell, "contact") == "zl@pay.cn"; }, 10000);
    EXPECT_EQ(field(shell, "method"), "alipay");
    EXPECT_EQ(field(shell, "realName"), "赵六");
    EXPECT_EQ(field(shell, "contact"), "zl@pay.cn");
    EXPECT_EQ(field(shell, "amount"), "");
    e2e::screenshot("member-trust-first-member-again.png");

    // B again: B's own.
    ASSERT_NO_FATAL_FAILURE(sign_out(shell));
    ASSERT_FALSE(e2e::sign_in(shell, kMemberB).empty());
    pump_until([&] { return rail_nickname(shell) == "阿乙的小店"; }, 10000);
    EXPECT_EQ(rail_nickname(shell), "阿乙的小店");
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    pump_until([&] { return field(shell, "contact") == "qq@pay.cn"; }, 10000);
    EXPECT_EQ(field(shell, "realName"), "钱七");
    EXPECT_EQ(field(shell, "contact"), "qq@pay.cn");
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace

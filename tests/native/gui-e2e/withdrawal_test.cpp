// The withdrawal page in the real application: a WeChat request with a
// receipt picture chosen through the file input goes through, and after the
// program is started again with the same profile the payee name, the method
// and the picture come back from the engine's storage (IndexedDB) for the
// member signed in. A request whose outcome the page cannot know (a reply
// after its time-out, a 503) stays unknown until the service lists a request
// created for it (never one of the same amount created before it went out),
// the member's usual presses meanwhile send nothing more, and once it is
// settled the amount is gone, so they send nothing either. Two unknown
// requests are each kept until each is settled by its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using e2e::quoted;
using e2e::screenshot;
using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// A 2 x 2 PNG.
const char* kReceiptPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==";

bool truthy(Shell& shell, const std::string& body) { return shell.js(body) == "true"; }

void open_withdrawal(Shell& shell) {
    // A member's page: the fake service answers the wallet for any token.
    shell.js("localStorage.setItem('token', 'e2e-member'); location.hash = '#/earnings/withdraw'; return null");
    // The view, and the draft read of its start, which refills the form when it lands.
    const std::string ready =
        "return !!document.querySelector('.withdrawal-page[data-draft-filled=\"true\"] .withdrawal-view')";
    pump_until([&] { return truthy(shell, ready); }, 30000);
    ASSERT_TRUE(truthy(shell, ready))
        << "page: "
        << shell.js(
               "return location.hash + ' | ' + document.querySelector('.withdrawal-page')?.dataset.draftFilled"
               " + ' | ' + document.body.innerText.slice(0, 200)");
}

const char* kToastShown =
    "return [...document.querySelectorAll('.van-toast')].some(t => t.style.display !== 'none' && "
    "t.textContent.includes('提现申请已提交'))";

TEST(Withdrawal, WechatRequestWithReceiptPictureAndThePayeeAfterARestart) {
    e2e::fake_service_call("POST", "/__control/reset");
    std::string picture_url;
    {
        Shell shell;
        // The payee is remembered for the member who sends the request.
        e2e::start_signed_out(shell);
        ASSERT_FALSE(e2e::sign_in(shell, "13800138000").empty());
        ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
        ASSERT_TRUE(
            truthy(shell, "return document.querySelector('.withdrawal-view__balance').textContent === '￥1280.50'"))
            << shell.js("return document.querySelector('.withdrawal-view__balance').textContent");

        // 微信, the payee's name and the amount, as the member enters them.
        shell.js(R"JS(
            const set = (field, value, type) => {
              const el = document.querySelector(`[data-field="${field}"]`);
              el.value = value;
              el.dispatchEvent(new Event(type, { bubbles: true }));
            };
            set('method', 'wechat', 'change');
            set('realName', '李四', 'input');
            set('amount', '100', 'input');
            return null)JS");
        pump_until([&] { return truthy(shell, "return !!document.querySelector('.image-uploader__input')"); });

        // The receipt picture goes in through the file input.
        shell.js("const bytes = Uint8Array.from(atob('" + std::string(kReceiptPng) + R"JS('), c => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], 'receipt.png', { type: 'image/png' }));
            const input = document.querySelector('.image-uploader__input');
            input.files = transfer.files;
            input.dispatchEvent(new Event('change', { bubbles: true }));
            return null)JS");
        pump_until([&] {
            return truthy(shell, "return document.querySelector('img.image-uploader__image')?.naturalWidth === 2");
        });
        ASSERT_TRUE(truthy(shell, "return document.querySelector('img.image-uploader__image')?.naturalWidth === 2"));
        picture_url =
            Json::parse(shell.js("return document.querySelector('.image-uploader__preview').dataset.picture"))
                .get<std::string>();
        EXPECT_EQ(picture_url, e2e::fake_service_origin() + "/uploads/receipt-1.png");

        shell.js("document.querySelector('.withdrawal-view__submit').click(); return null");
        pump_until([&] {
            return truthy(shell, "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent");
        });
        ASSERT_TRUE(truthy(
            shell,
            "return document.querySelector('.withdrawal-confirm')?.textContent.includes('已上传 1 张') === true"))
            << "field errors: "
            << shell.js("return [...document.querySelectorAll('.withdrawal-view__error')].map(e => e.textContent)")
            << ", form: " << shell.js("return [...document.querySelectorAll('[data-field]')].map(e => e.value)");
        pump_for(400);
        screenshot("withdrawal-real-confirm.png");
        shell.js("document.querySelector('.withdrawal-confirm__submit').click(); return null");
        pump_until([&] { return truthy(shell, kToastShown); }, 10000);
        EXPECT_TRUE(truthy(shell, kToastShown));

        // The new request heads the list and the balance follows.
        pump_until([&] {
            return truthy(shell,
                          "const row = document.querySelector('.withdrawal-view__record');"
                          "return !!row && row.textContent.includes('李四') && row.textContent.includes('微信')");
        });
        EXPECT_TRUE(truthy(shell,
                           "const row = document.querySelector('.withdrawal-view__record');"
                           "return row.textContent.includes('￥100.00') && row.textContent.includes('待审核')"));
        EXPECT_TRUE(
            truthy(shell, "return document.querySelector('.withdrawal-view__balance').textContent === '￥1180.50'"));
        screenshot("withdrawal-real-submitted.png");

        auto state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
        ASSERT_EQ(state["accepted"].size(), 1u);
        EXPECT_EQ(state["accepted"][0].dump(), Json({{"amount", "100"},
                                                     {"pay_type", "wechat"},
                                                     {"real_name", "李四"},
                                                     {"pay_account", ""},
                                                     {"pay_qrcode", picture_url}})
                                                   .dump());
        // IndexedDB took the picture: the local-storage copy holds only the texts.
        EXPECT_TRUE(truthy(shell,
                           "const d = JSON.parse(localStorage.getItem('vl-withdrawal-form-draft'))"
                           ".find(d => d.phone === '13800138000');"
                           "return d.method === 'wechat' && d.realName === '李四' && !('receiptImages' in d)"));
    }

    // The program again, same profile.
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    pump_until(
        [&] { return truthy(shell, "return document.querySelector('img.image-uploader__image')?.naturalWidth === 2"); });
    EXPECT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"method\"]').value === 'wechat'"));
    EXPECT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"realName\"]').value === '李四'"));
    EXPECT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"amount\"]').value === ''"));
    EXPECT_EQ(shell.js("return document.querySelector('.image-uploader__preview')?.dataset.picture"),
              Json(picture_url).dump());
    pump_for(300);
    screenshot("withdrawal-real-restart.png");
    // The tests after this one meet the fake service as it starts, and a signed-out page.
    shell.js("localStorage.removeItem('token'); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

// The time-out of a withdrawal request in this build of the front end.
constexpr int kWithdrawTimeoutMs = VL_E2E_WITHDRAW_TIMEOUT_MS;

void open_withdrawal_from_rail(Shell& shell) {
    const std::string ready =
        "return !!document.querySelector('.withdrawal-page[data-draft-filled=\"true\"] .withdrawal-view')";
    pump_until(
        [&] {
            e2e::click_rail(shell, "收益提现");
            return truthy(shell, ready);
        },
        20000);
    ASSERT_TRUE(truthy(shell, ready)) << shell.js("return document.body.innerText.slice(0, 300)");
}

// 支付宝, the payee and the amount as the member enters them, then "申请提现" until the dialog shows.
void fill_and_open_confirmation(Shell& shell, const std::string& name, const std::string& amount) {
    shell.js("const set = (field, value, type) => { const el = document.querySelector(`[data-field=\"${field}\"]`);"
             " el.value = value; el.dispatchEvent(new Event(type, { bubbles: true })); };"
             "set('method', 'alipay', 'change'); set('realName', " +
             quoted(name) + ", 'input'); set('contact', 'pay@example.cn', 'input'); set('amount', " + quoted(amount) +
             ", 'input'); return null");
    shell.js("document.querySelector('.withdrawal-view__submit').click(); return null");
    const std::string shown = "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent";
    pump_until([&] { return truthy(shell, shown); }, 10000);
    ASSERT_TRUE(truthy(shell, shown)) << shell.js(
        "return [...document.querySelectorAll('.withdrawal-view__error')].map(e => e.textContent)");
}

// A script expression: how many of the latest requests the page lists are for `name`.
std::string rows_for(const std::string& name) {
    return "[...document.querySelectorAll('.withdrawal-view__record')].filter(r => r.textContent.includes(" +
           quoted(name) + ")).length";
}

const char* kDialogShown = "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent";

// Settled, a request ends like an accepted one: the amount is emptied, and the
// member's usual two presses show the amount's error and send nothing.
void presses_after_settling_send_nothing(Shell& shell, std::size_t requests_sent) {
    const std::string emptied = "return document.querySelector('[data-field=\"amount\"]').value === ''";
    pump_until([&] { return truthy(shell, emptied); }, 5000);
    ASSERT_TRUE(truthy(shell, emptied)) << shell.js("return document.querySelector('[data-field=\"amount\"]').value");
    shell.js("document.querySelector('.withdrawal-view__submit').click();"
             "document.querySelector('.withdrawal-confirm__submit')?.click(); return null");
    const std::string refused =
        "return [...document.querySelectorAll('.withdrawal-view__error')]"
        ".some(e => e.textContent === '请输入提现金额')";
    pump_until([&] { return truthy(shell, refused); }, 5000);
    EXPECT_TRUE(truthy(shell, refused));
    EXPECT_FALSE(truthy(shell, kDialogShown));
    EXPECT_EQ(e2e::requests_to("/api/wallet/withdraw").size(), requests_sent);
}

// The notice of requests of unknown outcome, or empty.
std::string notice(Shell& shell) {
    return Json::parse(shell.js("return document.querySelector('.withdrawal-view__unknown-text')?.textContent ?? ''"))
        .get<std::string>();
}

// Resets the fake service and has it answer a withdrawal request with `reply`
// ("late" holds it until the test releases it or `apply_after_ms` passes).
void answer_withdrawals_with(const std::string& reply, int apply_after_ms) {
    e2e::fake_service_call("POST", "/__control/reset");
    e2e::fake_service_call("POST", "/__control/area/withdrawal",
                           "{\"withdrawReply\":" + quoted(reply) +
                               ",\"applyAfterMs\":" + std::to_string(apply_after_ms) + "}");
}

// Signs the member in, opens 提现 from the rail and confirms a request of
// `amount` to the payee `name`.
void sign_in_and_send(Shell& shell, const std::string& name, const std::string& amount) {
    ASSERT_FALSE(e2e::start_and_sign_in(shell, "13800138000").empty());
    ASSERT_NO_FATAL_FAILURE(open_withdrawal_from_rail(shell));
    ASSERT_NO_FATAL_FAILURE(fill_and_open_confirmation(shell, name, amount));
    shell.js("document.querySelector('.withdrawal-confirm__submit').click(); return null");
}

// Sends a request of ¥120 for `name`, whose reply the fake service gives as
// `reply` (applying it `apply_after_ms` after it came in), then presses
// "申请提现" and "确认提现" as a member does while the page says the outcome is
// unknown. Expects one request in all, and the request shown once the service
// lists it.
void send_with_unknown_outcome(const std::string& reply, int apply_after_ms, const std::string& name,
                               const std::string& screenshot_name) {
    answer_withdrawals_with(reply, apply_after_ms);
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(sign_in_and_send(shell, name, "120"));

    // Only the page after the reply (or its absence) says what is unknown.
    const std::string unknown =
        "return document.querySelector('.withdrawal-view__unknown')?.textContent.includes('¥120，支付宝') === true";
    pump_until([&] { return truthy(shell, unknown); }, kWithdrawTimeoutMs + 15000);
    ASSERT_TRUE(truthy(shell, unknown)) << shell.js("return document.body.innerText.slice(0, 400)");
    EXPECT_TRUE(truthy(shell, "return document.querySelector('.withdrawal-view__unknown').textContent"
                              ".includes('查看提现记录')"));
    auto state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
    EXPECT_EQ(state["accepted"].size(), 0u) << "the service took the request before the page gave up on it";
    // The dialog closed: nothing stays armed (its closing animation may still run meanwhile).
    const std::string dialog_shown = "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent";
    pump_until([&] { return !truthy(shell, dialog_shown); }, 5000);
    EXPECT_FALSE(truthy(shell, dialog_shown));
    screenshot(screenshot_name + "-unknown.png");

    // The member's usual two presses, again and again, while it is unknown.
    for (int round = 0; round < 5; ++round) {
        shell.js("document.querySelector('.withdrawal-view__submit')?.click();"
                 "document.querySelector('.withdrawal-confirm__submit')?.click(); return null");
        // The presses are handled once the page has drawn twice after them.
        shell.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null");
    }
    EXPECT_FALSE(truthy(shell, dialog_shown));

    // The page reads the wallet again on its schedule; once the service lists the request the page
    // shows it and the unknown state goes.
    const std::string settled =
        "return !document.querySelector('.withdrawal-view__unknown') && " + rows_for(name) + " === 1";
    pump_until([&] { return truthy(shell, settled); }, apply_after_ms + 30000);
    ASSERT_TRUE(truthy(shell, settled)) << shell.js("return document.body.innerText.slice(0, 600)");
    EXPECT_TRUE(
        truthy(shell, "return document.querySelector('.withdrawal-view__balance').textContent === '￥1160.50'"));
    EXPECT_EQ(e2e::requests_to("/api/wallet/withdraw").size(), 1u);
    state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
    EXPECT_EQ(state["accepted"].size(), 1u) << state["accepted"].dump();
    screenshot(screenshot_name + "-settled.png");
    ASSERT_NO_FATAL_FAILURE(presses_after_settling_send_nothing(shell, 1));
    e2e::fake_service_call("POST", "/__control/reset");
}

TEST(Withdrawal, AReplyAfterTheTimeOutAppliedOnlyThenGoesOutOnceAndShowsWhenListed) {
    send_with_unknown_outcome("late", kWithdrawTimeoutMs + 3000, "王五", "withdrawal-late-reply");
}

TEST(Withdrawal, A503WithTheEnvelopeIsUnknownNotARefusal) {
    send_with_unknown_outcome("unavailable", 4000, "钱七", "withdrawal-503");
}

// How long the fake service holds a "late" request unless the test releases it first.
constexpr int kHeldMs = 100000;

// A request of the same amount that another device made two minutes before
// this one went out shows up in the list only after the send: it is not this
// request, and the page keeps it unknown until the service lists its own.
TEST(Withdrawal, ASameAmountRequestCreatedEarlierCannotSettleAnUnknownOne) {
    answer_withdrawals_with("late", kHeldMs);
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(sign_in_and_send(shell, "赵六", "120"));
    pump_until([&] { return notice(shell).find("¥120，支付宝") != std::string::npos; }, kWithdrawTimeoutMs + 15000);
    ASSERT_NE(notice(shell).find("¥120，支付宝"), std::string::npos)
        << shell.js("return document.body.innerText.slice(0, 400)");

    // The service's clock was read from the date of the wallet reply just before the send.
    EXPECT_TRUE(truthy(shell,
                       "const kept = JSON.parse(localStorage.getItem('vl-withdrawal-unknown'))[0].requests[0];"
                       "return typeof kept.clock?.offsetMs === 'number' && Math.abs(kept.clock.offsetMs) < 5000"))
        << shell.js("return localStorage.getItem('vl-withdrawal-unknown')");
    e2e::fake_service_call("POST", "/__control/area/withdrawal",
                           "{\"listRequest\":{\"amount\":120,\"pay_type\":\"alipay\",\"real_name\":\"赵六\","
                           "\"pay_account\":\"other-device@example.cn\",\"createdAgoMs\":120000}}");
    // The page read the wallet that lists it (the row shows) and still does not know.
    pump_until([&] { return truthy(shell, "return " + rows_for("赵六") + " === 1"); }, 30000);
    ASSERT_TRUE(truthy(shell, "return " + rows_for("赵六") + " === 1"))
        << shell.js("return document.body.innerText.slice(0, 600)");
    EXPECT_NE(notice(shell).find("¥120，支付宝"), std::string::npos);
    EXPECT_EQ(shell.js("return document.querySelector('[data-field=\"amount\"]').value"), "\"120\"");
    screenshot("withdrawal-earlier-request-unknown.png");

    // The service applies the request itself; the next check settles it.
    e2e::fake_service_call("POST", "/__control/area/withdrawal", R"({"releaseHeld":1})");
    const std::string settled =
        "return !document.querySelector('.withdrawal-view__unknown') && " + rows_for("赵六") + " === 2";
    pump_until([&] { return truthy(shell, settled); }, 70000);
    ASSERT_TRUE(truthy(shell, settled)) << shell.js("return document.body.innerText.slice(0, 600)");
    auto state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
    EXPECT_EQ(state["accepted"].size(), 1u) << state["accepted"].dump();
    ASSERT_NO_FATAL_FAILURE(presses_after_settling_send_nothing(shell, 1));
    screenshot("withdrawal-earlier-request-settled.png");
    e2e::fake_service_call("POST", "/__control/reset");
}

// A second request sent anyway while the first is unknown ends unknown too:
// both are kept and named, the first one listed settles only the first, and
// the second stays until its own request is listed.
TEST(Withdrawal, TwoUnknownRequestsAreEachSettledByTheirOwn) {
    answer_withdrawals_with("late", kHeldMs);
    // The service holds each request until the test lets it apply them one by one.
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(sign_in_and_send(shell, "孙八", "120"));
    pump_until([&] { return !notice(shell).empty(); }, kWithdrawTimeoutMs + 15000);
    ASSERT_NE(notice(shell).find("上一笔提现（¥120，支付宝"), std::string::npos) << notice(shell);
    pump_until([&] { return !truthy(shell, kDialogShown); }, 5000);

    // The member sends anyway, on the explicit choice; that one ends unknown too.
    shell.js("document.querySelector('.withdrawal-view__unknown-anyway').click(); return null");
    pump_until([&] { return truthy(shell, kDialogShown); }, 5000);
    ASSERT_TRUE(truthy(shell, kDialogShown));
    EXPECT_EQ(shell.js("return document.querySelector('.withdrawal-confirm__submit').textContent.trim()"),
              "\"仍然提交\"");
    shell.js("document.querySelector('.withdrawal-confirm__submit').click(); return null");
    pump_until([&] { return notice(shell).find("2笔提现") != std::string::npos; }, kWithdrawTimeoutMs + 15000);
    ASSERT_NE(notice(shell).find("2笔提现"), std::string::npos)
        << notice(shell) << " | requests sent: " << e2e::requests_to("/api/wallet/withdraw").size() << " | "
        << shell.js("return document.body.innerText.slice(0, 600)");
    screenshot("withdrawal-two-unknown.png");

    // The first is applied and listed: one stays open, named on its own.
    e2e::fake_service_call("POST", "/__control/area/withdrawal", R"({"releaseHeld":1})");
    const std::string one_open =
        "return " + rows_for("孙八") + " === 1 && !!document.querySelector('.withdrawal-view__unknown')";
    pump_until([&] { return truthy(shell, one_open); }, 30000);
    ASSERT_TRUE(truthy(shell, one_open)) << shell.js("return document.body.innerText.slice(0, 600)");
    EXPECT_NE(notice(shell).find("上一笔提现（¥120，支付宝"), std::string::npos) << notice(shell);

    e2e::fake_service_call("POST", "/__control/area/withdrawal", R"({"releaseHeld":1})");
    const std::string settled =
        "return !document.querySelector('.withdrawal-view__unknown') && " + rows_for("孙八") + " === 2";
    pump_until([&] { return truthy(shell, settled); }, 70000);
    ASSERT_TRUE(truthy(shell, settled)) << shell.js("return document.body.innerText.slice(0, 600)");
    auto state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
    EXPECT_EQ(state["accepted"].size(), 2u) << state["accepted"].dump();
    EXPECT_TRUE(truthy(shell, "return document.querySelector('.withdrawal-view__balance').textContent === '￥1040.50'"));
    ASSERT_NO_FATAL_FAILURE(presses_after_settling_send_nothing(shell, 2));
    screenshot("withdrawal-two-settled.png");
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace

// The withdrawal page in the real application: a WeChat request with a
// receipt picture chosen through the file input goes through, and after the
// program is started again with the same profile the payee name, the method
// and the picture come back from the engine's storage (IndexedDB) for the
// member signed in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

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
            return truthy(shell, "return document.querySelector('.image-uploader__image')?.naturalWidth === 2");
        });
        ASSERT_TRUE(truthy(shell, "return document.querySelector('.image-uploader__image')?.naturalWidth === 2"));
        picture_url =
            Json::parse(shell.js("return document.querySelector('.image-uploader__image').getAttribute('src')"))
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
                           "const d = JSON.parse(localStorage.getItem('vl-withdrawal-form-draft'));"
                           "return d.method === 'wechat' && d.realName === '李四' && !('receiptImages' in d)"));
    }

    // The program again, same profile.
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(open_withdrawal(shell));
    pump_until(
        [&] { return truthy(shell, "return document.querySelector('.image-uploader__image')?.naturalWidth === 2"); });
    EXPECT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"method\"]').value === 'wechat'"));
    EXPECT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"realName\"]').value === '李四'"));
    EXPECT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"amount\"]').value === ''"));
    EXPECT_EQ(shell.js("return document.querySelector('.image-uploader__image')?.getAttribute('src')"),
              Json(picture_url).dump());
    pump_for(300);
    screenshot("withdrawal-real-restart.png");
    // The tests after this one meet the fake service as it starts, and a signed-out page.
    shell.js("localStorage.removeItem('token'); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace

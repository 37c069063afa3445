// Member data in the real application follows the member who is signed in.
// Member A signs in, looks at 收益统计 and sends a withdrawal from 收益提现
// (so the payee is remembered), then signs out: nothing of A stays on those
// views. Member B signs in: each view asks the service again with B's token
// and shows B's figures, and B's withdrawal form holds no payee of A.
// Also: the withdrawal form's own checks answer the real "申请提现" button,
// not the engine's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using e2e::click_rail;
using e2e::screenshot;
using e2e::sign_in;
using e2e::start_and_sign_in;
using e2e::sign_out;
using e2e::start_signed_out;
using e2e::quoted;
using e2e::truthy;
using gui::Json;
using gui::pump_until;
using gui::Shell;

const char* kPhoneA = "13800138001";
const char* kPhoneB = "13900139002";

std::string body_text(Shell& shell) {
    return Json::parse(shell.js("return document.body.innerText")).get<std::string>();
}

void open_route(Shell& shell, const std::string& hash, const std::string& ready) {
    pump_until(
        [&] {
            shell.js("if (location.hash !== " + quoted(hash) + ") location.hash = " + quoted(hash) + "; return null");
            return truthy(shell, ready);
        },
        20000);
    ASSERT_TRUE(truthy(shell, ready)) << hash << ": " << body_text(shell).substr(0, 300);
}

void set_field(Shell& shell, const std::string& field, const std::string& value, const std::string& event) {
    shell.js("const el = document.querySelector('[data-field=\"" + field + "\"]'); el.value = " + quoted(value) +
             "; el.dispatchEvent(new Event('" + event + "', { bubbles: true })); return null");
}

// Fills the form for an Alipay request and sends it through the confirmation dialog.
void send_alipay_request(Shell& shell, const std::string& name, const std::string& contact, const std::string& amount) {
    set_field(shell, "method", "alipay", "change");
    set_field(shell, "realName", name, "input");
    set_field(shell, "contact", contact, "input");
    set_field(shell, "amount", amount, "input");
    shell.js("document.querySelector('.withdrawal-view__submit').click(); return null");
    pump_until(
        [&] { return truthy(shell, "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent"); });
    shell.js("document.querySelector('.withdrawal-confirm__submit').click(); return null");
}

// The token each request to `path` carried, from the `from`-th on.
std::vector<std::string> tokens_of(const std::string& path, size_t from = 0) {
    const auto requests = e2e::requests_to(path);
    std::vector<std::string> tokens;
    for (size_t i = from; i < requests.size(); ++i)
        tokens.push_back(requests[i]["headers"].value("authorization", std::string("")));
    return tokens;
}

Json earning(int id, const std::string& amount, const std::string& source) {
    return Json{{"id", id},
                {"category", "live"},
                {"amount", amount},
                {"create_time_text", "2024-06-30 10:00"},
                {"streaming_account_phone", "13700137003"},
                {"source", source}};
}

// Waits until every read and write of the remembered payee begun so far has ended and the page
// has acted on it: a read-write transaction on the draft store starts only after every transaction
// on that store created before it has finished, and it completes in a later task than their
// replies, whose handlers (and the screen updates they queue) run first. A page that never made
// the store has nothing pending; the upgrade is aborted so that the page still creates it.
bool drafts_settled(Shell& shell) {
    return truthy(
        shell,
        "const db = await new Promise((done) => { const r = indexedDB.open('vl-local-cache');"
        "  r.onupgradeneeded = () => r.transaction.abort();"
        "  r.onsuccess = () => done(r.result); r.onerror = () => done(null); });"
        "if (!db) return true;"
        "try {"
        "  if (!db.objectStoreNames.contains('withdrawal-drafts')) return true;"
        "  return await new Promise((done) => { const t = db.transaction('withdrawal-drafts', 'readwrite');"
        "    t.oncomplete = () => done(true); t.onerror = t.onabort = () => done(false); });"
        "} finally { db.close(); }");
}

TEST(MemberData, WithdrawalFormChecksItsOwnInputOnTheRealButton) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    ASSERT_FALSE(start_and_sign_in(shell, kPhoneA).empty());
    open_route(shell, "#/earnings/withdraw",
               "return !!document.querySelector('.withdrawal-page[data-draft-filled=\"true\"] .withdrawal-view')");
    EXPECT_EQ(shell.js("return document.querySelector('.withdrawal-view__form').noValidate"), "true");

    struct Case {
        std::string amount, error;
    };
    // Each case shows another error than the one before, and starts once the last toast has gone:
    // what the wait sees is this case's answer.
    const Case cases[] = {{"-5", "提现金额必须为正整数"},
                          {"1e", "请输入提现金额"},
                          {"12.345", "提现金额必须为正整数"},
                          {"", "请输入提现金额"},
                          {"0", "提现金额必须为正整数"}};
    const std::string no_toast =
        "return [...document.querySelectorAll('.van-toast')].every(t => t.style.display === 'none')";
    for (const Case& c : cases) {
        SCOPED_TRACE("amount " + c.amount);
        pump_until([&] { return truthy(shell, no_toast); }, 10000);
        ASSERT_TRUE(truthy(shell, no_toast));
        set_field(shell, "amount", c.amount, "input");
        shell.js("document.querySelector('.withdrawal-view__submit').click(); return null");
        const std::string shown =
            "return [...document.querySelectorAll('.withdrawal-view__error')].map(e => "
            "e.textContent.trim()).join('|') === " +
            quoted(c.error + "|请选择提现方式|请输入真实姓名");
        pump_until([&] { return truthy(shell, shown); }, 5000);
        EXPECT_TRUE(truthy(shell, shown))
            << shell.js("return [...document.querySelectorAll('.withdrawal-view__error')].map(e => e.textContent)");
        EXPECT_TRUE(truthy(shell,
                           "return [...document.querySelectorAll('.van-toast')].some(t => t.style.display !== 'none' "
                           "&& t.textContent.includes('请先完整填写提现信息'))"));
        EXPECT_FALSE(truthy(shell, "return !!document.querySelector('.withdrawal-confirm__submit')?.offsetParent"));
    }
    screenshot("member-withdrawal-own-checks.png");

    send_alipay_request(shell, "王五", "wangwu@example.com", "100");
    pump_until([&] {
        return Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"))["accepted"].size() == 1;
    });
    const Json state = Json::parse(e2e::fake_service_call("GET", "/__control/area/withdrawal"));
    ASSERT_EQ(state["accepted"].size(), 1u);
    EXPECT_EQ(state["accepted"][0]["amount"], "100");
    EXPECT_EQ(tokens_of("/api/wallet/withdraw").size(), 1u);
    shell.js("localStorage.clear(); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

TEST(MemberData, EarningsAndWithdrawalFollowTheSignedInMember) {
    e2e::fake_service_call("POST", "/__control/reset");
    // Each member has figures of their own.
    e2e::fake_service_call(
        "POST", "/__control/area/earnings",
        Json{{"member", kPhoneA}, {"earnings", Json::array({earning(1, "111.00", "A的直播间")})}}.dump());
    e2e::fake_service_call(
        "POST", "/__control/area/earnings",
        Json{{"member", kPhoneB}, {"earnings", Json::array({earning(2, "222.00", "B的直播间")})}}.dump());
    e2e::fake_service_call("POST", "/__control/area/withdrawal", Json{{"member", kPhoneA}, {"balance", 500}}.dump());
    e2e::fake_service_call("POST", "/__control/area/withdrawal", Json{{"member", kPhoneB}, {"balance", 380}}.dump());

    Shell shell;
    const std::string token_a = start_and_sign_in(shell, kPhoneA);
    ASSERT_FALSE(token_a.empty());

    // A: 收益统计, then 收益提现 with a request sent, which remembers A's payee.
    ASSERT_TRUE(click_rail(shell, "收益统计"));
    open_route(shell, "#/earnings",
               "return document.querySelector('.earnings-overview__figure')?.textContent === '￥111.00'");
    ASSERT_TRUE(click_rail(shell, "收益提现"));
    open_route(shell, "#/earnings/withdraw",
               "return document.querySelector('.withdrawal-view__balance')?.textContent === '￥500.00' && "
               "document.querySelector('.withdrawal-page')?.dataset.draftFilled === 'true'");
    send_alipay_request(shell, "甲会员", "member-a@example.com", "100");
    pump_until([&] {
        return truthy(shell, "return document.querySelector('.withdrawal-view__balance')?.textContent === '￥400.00'");
    });
    ASSERT_TRUE(
        truthy(shell, "return document.querySelector('.withdrawal-view__balance')?.textContent === '￥400.00'"));
    ASSERT_TRUE(truthy(shell, "return document.querySelector('[data-field=\"realName\"]').value === '甲会员'"));
    ASSERT_TRUE(
        truthy(shell, std::string("return JSON.parse(localStorage.getItem('vl-withdrawal-form-draft'))"
                                  ".find(d => d.phone === '") + kPhoneA + "')?.realName === '甲会员'"));

    // A signs out: nothing of A on either view.
    ASSERT_NO_FATAL_FAILURE(sign_out(shell));
    for (const auto& [label, hash] :
         {std::pair<std::string, std::string>{"收益统计", "#/earnings"}, {"收益提现", "#/earnings/withdraw"}}) {
        ASSERT_TRUE(click_rail(shell, label));
        // The view's own sign-in state: the personal centre before did not show one.
        open_route(shell, hash,
                   "return !!document.querySelector('.desktop-layout__view [data-state=\"signed-out\"]')?.offsetParent");
        // The sign-out's removal of the payee and any save of A's still running have ended.
        ASSERT_TRUE(drafts_settled(shell));
        const std::string text = body_text(shell);
        for (const char* trace : {"￥111.00", "A的直播间", "￥400.00", "甲会员", "member-a@example.com"})
            EXPECT_EQ(text.find(trace), std::string::npos) << label << " still shows " << trace;
        if (hash == "#/earnings") {
            EXPECT_EQ(shell.js("return [...document.querySelectorAll('.earnings-overview__figure')].map(n => "
                               "n.textContent).join(',')"),
                      "\"--,--\"");
        }
        screenshot(std::string("member-signed-out-") + (hash == "#/earnings" ? "earnings" : "withdrawal") + ".png");
    }
    // A's payee stays remembered for A alone: the stored copies (one per member) name their owners.
    EXPECT_TRUE(truthy(shell, std::string("const copies = JSON.parse(localStorage.getItem('vl-withdrawal-form-draft'));"
                                          "return copies.length === 1 && copies[0].phone === '") +
                                  kPhoneA + "'"));

    // B signs in: every view asks again with B's token and shows B's figures; no payee of A.
    const char* const member_paths[] = {"/api/earnings/overview", "/api/wallet/overview"};
    std::map<std::string, size_t> asked_before;
    for (const char* path : member_paths) asked_before[path] = tokens_of(path).size();
    const std::string token_b = sign_in(shell, kPhoneB);
    ASSERT_FALSE(token_b.empty());
    ASSERT_NE(token_a, token_b);
    ASSERT_TRUE(click_rail(shell, "收益统计"));
    open_route(shell, "#/earnings",
               "return document.querySelector('.earnings-overview__figure')?.textContent === '￥222.00'");
    EXPECT_EQ(body_text(shell).find("A的直播间"), std::string::npos);
    screenshot("member-b-earnings.png");
    ASSERT_TRUE(click_rail(shell, "收益提现"));
    open_route(shell, "#/earnings/withdraw",
               "return document.querySelector('.withdrawal-view__balance')?.textContent === '￥380.00' && "
               "document.querySelector('.withdrawal-page')?.dataset.draftFilled === 'true'");
    // B's draft read has filled the form; any read or save begun for A has ended too.
    ASSERT_TRUE(drafts_settled(shell));
    EXPECT_TRUE(truthy(shell,
                       "return ['method', 'realName', 'contact', 'amount'].every(f => "
                       "document.querySelector(`[data-field=\"${f}\"]`)?.value === '' || "
                       "!document.querySelector(`[data-field=\"${f}\"]`))"))
        << shell.js("return [...document.querySelectorAll('[data-field]')].map(e => e.value)");
    EXPECT_EQ(body_text(shell).find("甲会员"), std::string::npos);
    screenshot("member-b-withdrawal.png");

    for (const char* path : member_paths) {
        const auto tokens = tokens_of(path, asked_before[path]);
        ASSERT_FALSE(tokens.empty()) << path << " not asked again after B signed in";
        for (const auto& token : tokens) EXPECT_EQ(token, token_b) << path;
    }

    shell.js("localStorage.clear(); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace

namespace {

const char* kVisibleToasts =
    "return [...document.querySelectorAll('.van-toast')].filter(t => getComputedStyle(t).display !== 'none')"
    ".map(t => t.textContent.trim()).join('|')";

void fail_path(const std::string& scenario, const std::string& path) {
    e2e::fake_service_call("POST", "/__control/scenario", Json{{"name", scenario}, {"path", path}}.dump());
}

TEST(MemberData, AFailedLoadShowsNoFigureTheServiceDidNotSend) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    ASSERT_FALSE(start_and_sign_in(shell, kPhoneA).empty());
    const auto toasts = [&] { return Json::parse(shell.js(kVisibleToasts)).get<std::string>(); };

    // 收益统计, first visit, the service answering 500: "--", the failure and a way to retry.
    fail_path("http-500-body", "/api/earnings/overview");
    ASSERT_TRUE(click_rail(shell, "收益统计"));
    open_route(shell, "#/earnings", "return !!document.querySelector('.earnings-overview__failed')");
    EXPECT_EQ(shell.js("return [...document.querySelectorAll('.earnings-overview__figure, "
                       ".earnings-overview__tile-value')].map(n => n.textContent.trim()).join(',')"),
              "\"--,--,--,--,--,--\"");
    EXPECT_EQ(body_text(shell).find("暂无数据"), std::string::npos);
    EXPECT_EQ(body_text(shell).find("￥0.00"), std::string::npos);
    EXPECT_TRUE(pump_until([&] { return toasts() == "服务器开小差了"; }, 5000)) << toasts();
    screenshot("member-failed-earnings.png");
    e2e::fake_service_call("POST", "/__control/scenario", R"({"name":"success"})");
    shell.js("document.querySelector('.earnings-overview__retry').click(); return null");
    pump_until([&] {
        return truthy(shell, "return document.querySelector('.earnings-overview__figure')?.textContent === '￥26.25'");
    });
    EXPECT_FALSE(truthy(shell, "return !!document.querySelector('.earnings-overview__failed')"));
    EXPECT_EQ(shell.js("return document.querySelector('.earnings-overview__figure')?.textContent"), "\"￥26.25\"");

    // 个人中心: a refresh that meets an HTML page keeps the team shown and says so.
    ASSERT_TRUE(click_rail(shell, "个人中心"));
    open_route(shell, "#/overview",
               "return document.querySelector('[data-counter=\"subordinates\"]')?.textContent.trim() === '2'");
    pump_until([&] { return toasts().empty(); }, 10000);
    fail_path("non-json", "/api/agent/info");
    shell.js("document.querySelector('.overview-page__refresh').click(); return null");
    EXPECT_TRUE(pump_until([&] { return toasts() == "请求失败"; }, 5000)) << toasts();
    EXPECT_EQ(shell.js("return document.querySelector('[data-counter=\"accounts\"]')?.textContent.trim()"), "\"5\"");
    EXPECT_EQ(shell.js("return document.querySelectorAll('.overview-page__member').length"), "2");
    screenshot("member-failed-overview-refresh.png");

    // 首页: a refresh with no reply body keeps today's figures and ends in one failure toast.
    e2e::fake_service_call("POST", "/__control/scenario", R"({"name":"success"})");
    ASSERT_TRUE(click_rail(shell, "首页"));
    open_route(shell, "#/",
               "return document.querySelector('[data-key=\"today-earnings\"] .desktop-home__summary-value')"
               "?.textContent.trim() === '￥12.50'");
    pump_until([&] { return toasts().empty(); }, 10000);
    fail_path("http-500-empty", "/api/home/overview");
    shell.js("document.querySelector('.desktop-home__refresh').click(); return null");
    // An answer outside 2xx with no envelope is a failure of the transport: its member text, alone.
    EXPECT_TRUE(pump_until([&] { return toasts() == "网络请求异常"; }, 10000)) << toasts();
    pump_until([&] { return truthy(shell, "return !!document.querySelector('.desktop-home__summary-value')"); });
    EXPECT_EQ(toasts().find("刷新成功"), std::string::npos) << toasts();
    EXPECT_EQ(shell.js("return [...document.querySelectorAll('.desktop-home__summary-value')].map(n => "
                       "n.textContent.trim()).join(',')"),
              "\"￥12.50,推流中,正常\"");
    screenshot("member-failed-home-refresh.png");

    shell.js("localStorage.clear(); return null");
    e2e::fake_service_call("POST", "/__control/reset");
}

}  // namespace

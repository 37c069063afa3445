// The customer-service chat in the real application: sign in through the
// real popup, open 在线客服, and talk to the fake service's chat socket:
// history, auth before send, the echo replacing the pending bubble, a picture
// upload, a reconnect after the server closes, the HTTP fallback when the
// socket side stops answering, and a console that never holds the token; and a
// change of member: nothing of the last member stays, and the chat starts
// afresh with the next member's token; a message over a socket that opens and
// stays silent ends as not delivered and goes out again by HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "e2e_env.h"
#include "e2e_steps.h"
#include "gui_shell.h"

namespace {

using e2e::click_rail;
using e2e::requests_to;
using e2e::sign_in;
using e2e::start_signed_out;
using gui::Json;
using e2e::truthy;
using gui::pump_until;
using gui::Shell;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json chat_state() { return Json::parse(e2e::fake_service_call("GET", "/__control/area/chat")); }

void chat_control(const std::string& body) { e2e::fake_service_call("POST", "/__control/area/chat", body); }

// Frames the page sent, in arrival order: {at, socket, action, text}.
std::vector<Json> frames_in() {
    std::vector<Json> out;
    const Json state = chat_state();  // kept alive for the loop below
    for (const auto& frame : state["frames"]) {
        if (frame["dir"] != "in") continue;
        Json parsed = Json::parse(frame["text"].get<std::string>(), nullptr, false);
        out.push_back({{"at", frame["at"]},
                       {"socket", frame["socket"]},
                       {"action", parsed.is_object() ? parsed.value("action", "") : ""},
                       {"text", frame["text"]}});
    }
    return out;
}

std::vector<Json> frames_with(const std::string& action) {
    std::vector<Json> out;
    for (auto& frame : frames_in())
        if (frame["action"] == action) out.push_back(frame);
    return out;
}

// Clicks the first button whose text is exactly `label`.
std::string click_button(Shell& shell, const std::string& label) {
    return shell.js("const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
                    Json(label).dump() + "); if (!b) return false; b.click(); return true");
}

// The composer's text area and its send button, found by what the member sees.
const char* const kComposer =
    "const area = document.querySelector('.service-content textarea'); const send = "
    "[...document.querySelectorAll('.service-content button')].find(b => b.textContent.trim() === '发送');";

// Types a message into the composer and, once the page has taken it, presses Enter.
void send_text(Shell& shell, const std::string& text) {
    shell.js(std::string(kComposer) + "area.value = " + Json(text).dump() +
             "; area.dispatchEvent(new Event('input', {bubbles: true})); return null");
    pump_until([&] { return shell.js(std::string(kComposer) + "return !send.disabled") == "true"; }, 5000);
    shell.js(std::string(kComposer) +
             "area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); "
             "return null");
}

int count(Shell& shell, const std::string& selector) {
    return std::stoi(shell.js("return document.querySelectorAll(" + Json(selector).dump() + ").length"));
}

// Counts, in `window.__overviewsDone`, the home overview replies the page has received from here on
// (an entry is added as a reply ends; the observer hears of it in a later task, after the page acted
// on the reply). Returns how many overview requests the service had before.
size_t watch_overviews(Shell& shell) {
    shell.js(
        "window.__overviewsDone = 0; new PerformanceObserver((list) => { window.__overviewsDone += "
        "list.getEntries().filter((e) => e.name.includes('/api/home/overview')).length }).observe({ type: "
        "'resource' }); return null");
    return requests_to("/api/home/overview").size();
}

// The member's dashboard, which the chat starts from, has come: every overview asked for since
// `before` is answered, one of them with the member's token.
bool dashboard_came(Shell& shell, const std::string& token, size_t before) {
    const auto overviews = requests_to("/api/home/overview");
    bool with_token = false;
    for (size_t i = before; i < overviews.size(); ++i)
        with_token = with_token || overviews[i]["headers"].value("authorization", "") == token;
    return with_token && std::stoul(shell.js("return window.__overviewsDone")) >= overviews.size() - before;
}

// The service's events of one socket ("open", "closed <code>"): {at, text}.
std::vector<Json> socket_events(int socket) {
    std::vector<Json> out;
    const Json state = chat_state();
    for (const auto& frame : state["frames"])
        if (frame["dir"] == "event" && frame["socket"] == socket) out.push_back({{"at", frame["at"]}, {"text", frame["text"]}});
    return out;
}

// The one open socket has its sign-in confirmed: the service answered its last auth frame.
bool auth_answered() {
    const Json state = chat_state();
    if (state["sockets"] != 1) return false;
    int last_auth_socket = -1;
    for (const auto& frame : state["frames"]) {
        if (frame["dir"] == "in" && frame["text"].get<std::string>().find("\"action\":\"auth\"") != std::string::npos)
            last_auth_socket = frame["socket"];
    }
    for (const auto& frame : state["frames"])
        if (frame["dir"] == "out" && frame["socket"] == last_auth_socket && frame["text"] == "{\"action\":\"auth_success\"}")
            return true;
    return false;
}

// The refresh button (刷新会话) of the chat, and whether a refresh is under way.
bool refreshing(Shell& shell) {
    return shell.js("return !!document.querySelector('.service-content [aria-label=\"刷新会话\"]')?.disabled") == "true";
}

// Presses the chat's ↻ and waits until it is done: the history asked for again and the refresh over.
bool refresh_chat(Shell& shell) {
    const size_t before = requests_to("/api/chat/history").size();
    shell.js("document.querySelector('.service-content [aria-label=\"刷新会话\"]').click(); return null");
    return pump_until([&] { return requests_to("/api/chat/history").size() > before && !refreshing(shell); }, 10000);
}

// How often `text` occurs in `haystack`.
int occurrences(const std::string& haystack, const std::string& text) {
    int n = 0;
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) ++n;
    return n;
}

// The messages of the conversation (its list's articles).
const char* const kMessages = "[role=\"log\"] article";

// Messages whose text contains `text`, and of those the ones still waiting for the service's copy.
int messages_with(Shell& shell, const std::string& text, bool waiting_only = false) {
    return std::stoi(shell.js("return [...document.querySelectorAll('[role=\"log\"] article')].filter(a => "
                              "a.textContent.includes(" +
                              Json(text).dump() + ")" + (waiting_only ? " && a.textContent.includes('发送中...')" : "") +
                              ").length"));
}

// Text of the chat view, wherever the layout keeps it (shown or put away).
std::string chat_text(Shell& shell) {
    return Json::parse(shell.js("return document.querySelector('.service-content')?.textContent ?? ''"))
        .get<std::string>();
}

TEST(CustomerService, ChatsOverTheSocketWithReconnectAndHttpFallback) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    // A fresh start signed out, with every console line of the page collected from here on.
    start_signed_out(shell);
    shell.js(
        "window.__consoleLines = [];"
        "for (const m of ['log', 'info', 'warn', 'error', 'debug']) { const orig = console[m].bind(console);"
        "  console[m] = (...args) => { window.__consoleLines.push(args.map(a => { try { return typeof a === 'string' ? "
        "a : (a instanceof Error ? a.name + ': ' + a.message : JSON.stringify(a)); } catch { return String(a); } "
        "}).join(' ')); orig(...args); }; }"
        "return null");

    // Sign in through the real popup (the captcha comes through the native proxy).
    const size_t overviews_before = watch_overviews(shell);
    const std::string token = sign_in(shell, "13800138000");
    ASSERT_EQ(token.rfind("fake-token-", 0), 0u) << token;
    // Signing in reloads the dashboard, which the chat starts from: it is opened once that has come.
    ASSERT_TRUE(pump_until([&] { return dashboard_came(shell, token, overviews_before); }, 10000));

    // 在线客服: the history shows and the socket authenticates with the member's token.
    ASSERT_TRUE(click_rail(shell, "在线客服"));
    pump_until([&] { return count(shell, kMessages) >= 2; });
    EXPECT_EQ(messages_with(shell, "您好，这里是平台客服，请问有什么可以帮您？"), 1);
    ASSERT_TRUE(pump_until(auth_answered, 10000));
    auto auth = frames_with("auth");
    ASSERT_FALSE(auth.empty());
    const size_t auth_count = auth.size();
    for (auto& frame : auth)
        EXPECT_EQ(frame["text"], Json({{"action", "auth"}, {"role", "user"}, {"token", token}}).dump());

    // A text: the socket's auth frame comes before its send frame; the echo replaces the pending bubble.
    send_text(shell, "你好，客服");
    pump_until([&] { return frames_with("send").size() == 1; }, 10000);
    auto sends = frames_with("send");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0]["text"], "{\"action\":\"send\",\"content\":\"你好，客服\",\"msg_type\":\"text\"}");
    std::vector<std::string> order;
    for (auto& f : frames_in())
        if (f["socket"] == sends[0]["socket"] && f["action"] != "ping") order.push_back(f["action"]);
    EXPECT_EQ(order, (std::vector<std::string>{"auth", "send"}));
    pump_until([&] { return messages_with(shell, "你好，客服", true) == 0; }, 5000);
    EXPECT_EQ(messages_with(shell, "你好，客服", true), 0);
    EXPECT_EQ(messages_with(shell, "你好，客服"), 1);

    // A picture: the upload reaches the service, then its send frame, and the picture shows.
    shell.js(
        "const bytes = "
        "Uint8Array.from(atob('"
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGN4qCoNRwzIHAB7sgkJomg9uQAAAABJRU5ErkJggg=='), c => "
        "c.charCodeAt(0));"
        "const dt = new DataTransfer(); dt.items.add(new File([bytes], 'shot.png', {type: 'image/png'}));"
        "const input = document.querySelector('.service-content input[type=file]'); input.files = dt.files;"
        "input.dispatchEvent(new Event('change', {bubbles: true})); return null");
    // The chosen picture waits in the composer, with its "移除" button.
    pump_until(
        [&] {
            return shell.js("return [...document.querySelectorAll('.service-content button')].filter(b => "
                            "b.textContent.trim() === '移除').length") == "1";
        },
        5000);
    ASSERT_EQ(click_button(shell, "发送"), "true");
    pump_until([&] { return frames_with("send").size() == 2; }, 10000);
    Json state = chat_state();
    ASSERT_EQ(state["uploads"].size(), 1u);
    const std::string url = state["uploads"][0]["url"];
    EXPECT_EQ(state["uploads"][0]["name"], "shot.png");
    auto picture_frame = frames_with("send")[1];
    EXPECT_EQ(picture_frame["text"], Json({{"action", "send"}, {"content", url}, {"msg_type", "image"}}).dump());
    EXPECT_LE(state["uploads"][0]["at"].get<long long>(), picture_frame["at"].get<long long>());
    auto picture_loaded = [&] {
        return shell.js(
                   "const i = document.querySelector('[role=\"log\"] article img'); return !!i && "
                   "i.complete && i.naturalWidth === 4") == "true";
    };
    pump_until(picture_loaded, 10000);
    EXPECT_TRUE(picture_loaded());

    // The server closes the socket: a new auth frame about 1.2 s later (the back-off's first step,
    // as the socket's sign-in was confirmed).
    ASSERT_TRUE(pump_until(auth_answered, 10000));
    long long closed_at = now_ms();
    chat_control(R"({"action":"close"})");
    pump_until([&] { return frames_with("auth").size() == auth_count + 1; }, 10000);
    auth = frames_with("auth");
    ASSERT_EQ(auth.size(), auth_count + 1);
    const long long reconnect_ms = auth.back()["at"].get<long long>() - closed_at;
    EXPECT_GE(reconnect_ms, 1150);
    EXPECT_LT(reconnect_ms, 4000);

    // The socket side stops answering: the next message goes by HTTP about 3 s after it was sent.
    ASSERT_TRUE(pump_until(auth_answered, 10000));
    chat_control(R"({"silent":true})");
    chat_control(R"({"action":"close"})");
    pump_until([&] { return chat_state()["held"].get<int>() >= 1; }, 10000);
    long long sent_at = now_ms();
    send_text(shell, "走 HTTP 的消息");
    pump_until([&] { return chat_state()["sends"].size() == 1; }, 10000);
    state = chat_state();
    ASSERT_EQ(state["sends"].size(), 1u);
    EXPECT_EQ(state["sends"][0]["content"], "走 HTTP 的消息");
    const long long fallback_ms = state["sends"][0]["at"].get<long long>() - sent_at;
    EXPECT_GE(fallback_ms, 2900);
    EXPECT_LT(fallback_ms, 6500);
    EXPECT_EQ(frames_with("send").size(), 2u);
    chat_control(R"({"silent":false})");

    // The collected console never holds the token.
    const std::string console_text = shell.js("return window.__consoleLines.join('\\n')");
    EXPECT_EQ(console_text.find(token), std::string::npos);
    EXPECT_NE(console_text.find("[CustomerService WS]"), std::string::npos);
    std::printf(
        "[customer-service] reconnect after server close: %lld ms; HTTP fallback after %lld ms; %s console lines "
        "checked\n",
        reconnect_ms, fallback_ms, shell.js("return window.__consoleLines.length").c_str());

    // Leave the next test a signed-out page.
    shell.js("localStorage.clear(); return null");
}

}  // namespace

namespace {

TEST(CustomerService, ChangeOfMemberLeavesNothingOfTheLastAndStartsAfreshForTheNext) {
    e2e::fake_service_call("POST", "/__control/reset");
    Shell shell;
    start_signed_out(shell);

    // Member A chats.
    const std::string token_a = sign_in(shell, "13800138000");
    ASSERT_EQ(token_a.rfind("fake-token-", 0), 0u) << token_a;
    ASSERT_TRUE(click_rail(shell, "在线客服"));
    pump_until([&] { return count(shell, kMessages) >= 2; });
    pump_until([&] { return chat_state()["sockets"].get<int>() == 1 && !frames_with("auth").empty(); }, 10000);
    send_text(shell, "会员甲的问题");
    pump_until([&] { return messages_with(shell, "会员甲的问题", true) == 0 && count(shell, kMessages) == 3; },
               10000);
    EXPECT_NE(chat_text(shell).find("138****8000"), std::string::npos);
    EXPECT_NE(chat_text(shell).find("会员甲的问题"), std::string::npos);
    e2e::screenshot("chat-member-a.png");

    // A signs out from the personal centre: the chat (kept alive, put away) holds nothing of A and
    // its socket is closed. The close comes from the chat's own handling of the change, after it
    // cleared what it held.
    ASSERT_NO_FATAL_FAILURE(e2e::sign_out(shell));
    pump_until([&] { return chat_state()["sockets"].get<int>() == 0; }, 5000);
    ASSERT_EQ(chat_state()["sockets"].get<int>(), 0);
    const std::string after_sign_out = chat_text(shell);
    EXPECT_EQ(after_sign_out.find("会员甲的问题"), std::string::npos) << after_sign_out;
    EXPECT_EQ(after_sign_out.find("138****8000"), std::string::npos) << after_sign_out;
    EXPECT_EQ(after_sign_out.find("您好，这里是平台客服"), std::string::npos) << after_sign_out;

    // Opened signed out, the chat shows its sign-in state and nothing of A (not the user record A
    // left behind).
    ASSERT_TRUE(click_rail(shell, "在线客服"));
    ASSERT_TRUE(pump_until(
        [&] { return count(shell, ".service-content [data-state=\"signed-out\"]") == 1; }, 10000));
    const std::string signed_out = chat_text(shell);
    EXPECT_EQ(signed_out.find("138****8000"), std::string::npos) << signed_out;
    EXPECT_EQ(signed_out.find("测试会员"), std::string::npos) << signed_out;
    EXPECT_EQ(signed_out.find("会员甲的问题"), std::string::npos) << signed_out;
    EXPECT_NE(signed_out.find("登录后可联系在线客服"), std::string::npos) << signed_out;
    EXPECT_EQ(chat_state()["sockets"].get<int>(), 0);
    e2e::screenshot("chat-signed-out.png");
    // B signs in from the rail.
    ASSERT_TRUE(click_rail(shell, "个人中心"));
    ASSERT_TRUE(pump_until([&] { return truthy(shell, "return !!document.querySelector('.overview-page')"); }, 10000));

    // Member B's conversation on the service; B signs in.
    chat_control(
        R"({"history":[{"id":9101,"user_id":43,"sender_type":2,"sender_admin_id":7,"sender_name":"平台客服",)"
        R"("sender_avatar":"","content":"会员乙您好","msg_type":"text","is_read":1,"create_time":1717001000}]})");
    const size_t history_requests = requests_to("/api/chat/history").size();
    const size_t overviews_before = watch_overviews(shell);
    const std::string token_b = sign_in(shell, "13900139000");
    ASSERT_EQ(token_b.rfind("fake-token-", 0), 0u) << token_b;
    ASSERT_NE(token_b, token_a);
    // The chat is put away: it waits until it is shown, also once B's dashboard (which it starts
    // from) has come: every overview asked for since the sign-in, one with B's token, answered.
    ASSERT_TRUE(pump_until([&] { return dashboard_came(shell, token_b, overviews_before); }, 10000));
    EXPECT_EQ(requests_to("/api/chat/history").size(), history_requests);
    EXPECT_EQ(chat_state()["sockets"].get<int>(), 0);

    ASSERT_TRUE(click_rail(shell, "在线客服"));
    pump_until([&] { return chat_text(shell).find("会员乙您好") != std::string::npos; }, 10000);
    pump_until([&] { return chat_state()["sockets"].get<int>() == 1; }, 10000);
    // The new socket's auth frame: the frames before hold A's, and B's follows the socket's open.
    const std::string auth_of_b = Json({{"action", "auth"}, {"role", "user"}, {"token", token_b}}).dump();
    pump_until(
        [&] {
            const auto frames = frames_with("auth");
            return !frames.empty() && frames.back()["text"] == auth_of_b;
        },
        10000);
    auto history = requests_to("/api/chat/history");
    ASSERT_GT(history.size(), history_requests);
    for (size_t i = history_requests; i < history.size(); ++i)
        EXPECT_EQ(history[i]["headers"].value("authorization", ""), token_b);
    auto auth = frames_with("auth");
    ASSERT_FALSE(auth.empty());
    EXPECT_EQ(auth.back()["text"], auth_of_b);
    const std::string for_b = chat_text(shell);
    EXPECT_NE(for_b.find("139****9000"), std::string::npos) << for_b;
    EXPECT_EQ(for_b.find("138****8000"), std::string::npos) << for_b;
    EXPECT_EQ(for_b.find("会员甲的问题"), std::string::npos) << for_b;
    EXPECT_EQ(count(shell, kMessages), 1);
    e2e::screenshot("chat-member-b.png");

    shell.js("localStorage.clear(); return null");
}

}  // namespace

namespace {

TEST(CustomerService, AMessageTheServiceNeverTookIsKeptUntilSentAgainAndThenSentOnce) {
    e2e::fake_service_call("POST", "/__control/reset");
    const std::string text = "静默通道里的消息";
    // Shown as not delivered, with its way to be sent again, exactly once.
    const auto shown_undelivered = [&](Shell& shell) {
        const std::string shown = chat_text(shell);
        return occurrences(shown, text) == 1 && occurrences(shown, "未送达") == 1 &&
               occurrences(shown, "重新发送") == 1;
    };
    {
        Shell shell;
        start_signed_out(shell);
        size_t overviews_before = watch_overviews(shell);
        const std::string token = sign_in(shell, "13800138000");
        ASSERT_EQ(token.rfind("fake-token-", 0), 0u) << token;
        ASSERT_TRUE(pump_until([&] { return dashboard_came(shell, token, overviews_before); }, 10000));

        // The service's socket opens and then answers nothing: no auth_success, no copy, nothing stored.
        chat_control(R"({"mute":true})");
        ASSERT_TRUE(click_rail(shell, "在线客服"));
        pump_until([&] { return chat_text(shell).find("我想咨询推流账号的问题") != std::string::npos; }, 10000);

        // A socket whose sign-in is never confirmed is let go of (1000) about 5 s after it opened,
        // and another one opened after the usual wait.
        ASSERT_TRUE(pump_until([&] { return frames_with("auth").size() >= 2; }, 20000));
        auto auths = frames_with("auth");
        const int first = auths[0]["socket"];
        ASSERT_NE(auths[1]["socket"], first);
        const auto events = socket_events(first);
        ASSERT_EQ(events.size(), 2u) << Json(events).dump();
        EXPECT_EQ(events[1]["text"], "closed 1000");
        const long long kept_open_ms = events[1]["at"].get<long long>() - auths[0]["at"].get<long long>();
        EXPECT_GE(kept_open_ms, 4900);
        EXPECT_LT(kept_open_ms, 8000);
        EXPECT_GE(auths[1]["at"].get<long long>() - events[1]["at"].get<long long>(), 1150);

        // The page counts an unanswered socket as connected 800 ms after it opened: a message goes
        // out over one whose auth frame came a second ago and that is not about to be replaced.
        ASSERT_TRUE(pump_until(
            [&] {
                const auto all = frames_with("auth");
                const long long age = now_ms() - all.back()["at"].get<long long>();
                return chat_state()["sockets"] == 1 && age >= 1000 && age <= 2500;
            },
            40000));
        const long long sent_at = now_ms();
        send_text(shell, text);
        ASSERT_TRUE(pump_until([&] { return frames_with("send").size() == 1; }, 5000));
        EXPECT_EQ(frames_with("send")[0]["text"],
                  Json({{"action", "send"}, {"content", text}, {"msg_type", "text"}}).dump());
        // Waiting for the service's copy, the message says so.
        EXPECT_NE(chat_text(shell).find("发送中..."), std::string::npos) << chat_text(shell);
        EXPECT_EQ(chat_text(shell).find("未送达"), std::string::npos);

        // No copy within the bound: the history does not list it, so it is not delivered; the text stays.
        ASSERT_TRUE(pump_until([&] { return shown_undelivered(shell); }, 20000)) << chat_text(shell);
        const long long undelivered_ms = now_ms() - sent_at;
        EXPECT_GE(undelivered_ms, 9500);
        EXPECT_EQ(chat_text(shell).find("发送中..."), std::string::npos) << chat_text(shell);
        EXPECT_EQ(chat_state()["sends"].size(), 0u);
        e2e::screenshot("chat-not-delivered.png");
        std::printf("[customer-service] not delivered shown %lld ms after the send; unconfirmed socket let go of after %lld ms\n",
                    undelivered_ms, kept_open_ms);

        // The chat's ↻: it is still there.
        ASSERT_TRUE(refresh_chat(shell));
        EXPECT_TRUE(shown_undelivered(shell)) << chat_text(shell);

        // Another member sees nothing of it; back to the first member, it is there again.
        ASSERT_NO_FATAL_FAILURE(e2e::sign_out(shell));
        overviews_before = watch_overviews(shell);
        const std::string token_b = sign_in(shell, "13900139000");
        ASSERT_TRUE(pump_until([&] { return dashboard_came(shell, token_b, overviews_before); }, 10000));
        ASSERT_TRUE(click_rail(shell, "在线客服"));
        ASSERT_TRUE(pump_until(
            [&] { return chat_text(shell).find("我想咨询推流账号的问题") != std::string::npos && !refreshing(shell); },
            10000));
        EXPECT_EQ(chat_text(shell).find(text), std::string::npos) << chat_text(shell);
        ASSERT_NO_FATAL_FAILURE(e2e::sign_out(shell));
        overviews_before = watch_overviews(shell);
        const std::string token_again = sign_in(shell, "13800138000");
        ASSERT_TRUE(pump_until([&] { return dashboard_came(shell, token_again, overviews_before); }, 10000));
        ASSERT_TRUE(click_rail(shell, "在线客服"));
        ASSERT_TRUE(pump_until([&] { return shown_undelivered(shell); }, 10000)) << chat_text(shell);
    }

    // The program again, same profile, the member still signed in: it is still there.
    Shell shell;
    ASSERT_TRUE(pump_until([&] { return click_rail(shell, "在线客服"); }, 10000));
    ASSERT_TRUE(pump_until([&] { return shown_undelivered(shell); }, 15000)) << chat_text(shell);
    e2e::screenshot("chat-not-delivered-after-restart.png");

    // Sent again: by HTTP, once; the service's record settles it, shown once and no longer marked.
    ASSERT_EQ(click_button(shell, "重新发送"), "true");
    click_button(shell, "重新发送");
    ASSERT_TRUE(pump_until([&] { return chat_state()["sends"].size() == 1; }, 10000));
    EXPECT_EQ(chat_state()["sends"][0]["content"], text);
    const auto settled = [&] {
        const std::string now = chat_text(shell);
        return now.find("未送达") == std::string::npos && now.find("发送中...") == std::string::npos &&
               occurrences(now, text) == 1;
    };
    ASSERT_TRUE(pump_until(settled, 10000)) << chat_text(shell);
    // A new start shows it once, from the service's records, and nothing is kept of it any more.
    ASSERT_TRUE(refresh_chat(shell));
    EXPECT_TRUE(settled()) << chat_text(shell);
    EXPECT_EQ(shell.js("return (localStorage.getItem('vl-chat-undelivered') || '').includes(" + Json(text).dump() + ")"),
              "false");
    EXPECT_EQ(chat_state()["sends"].size(), 1u);
    EXPECT_EQ(frames_with("send").size(), 1u);

    chat_control(R"({"mute":false})");
    shell.js("localStorage.clear(); return null");
}

}  // namespace

// bench_chat-burst: a burst of support messages pushed by the fake service's
// chat socket into the customer-service view of the real application (the
// real builder, context and WebKitGTK runtime in this process), beside a bare
// page measured in the same run: a plain WebKitGTK window of the main window's
// size with the program's engine settings, loaded from the service's origin,
// that signs in, opens the same chat socket and appends the messages it got as
// simple bubbles (a rounded box with the text) once a frame, as the program
// draws them, scrolling its list to the bottom once a frame too. Both sides are
// warmed alike: one page each for all rounds, reloaded before every round.
//
// Each round the service pushes N numbered messages (default 500) in one go
// to the one signed-in socket. Both pages run the same probe from just before
// the push: on every animation frame it notes the gap since the previous one
// and whether the last message's text is in the document. Prints, for each
// side, the time until every message was rendered, the longest gap between
// animation frames and the gaps over 50 ms (medians over R rounds, default 3,
// the two sides taking turns), then
//   [chat-burst] webkit program / bare: all rendered X, longest gap Y
// with X and Y the ratios of the medians.
//
// Usage: bench_chat-burst [messages=500] [rounds=3] [screenshot folder]
// (with a folder, the program's chat after the first burst is saved there as
// chat-burst.png; the messages carry a fixed time, so that two builds' shots
// can be compared). Needs a display (xvfb-run) and node.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bare_page.h"
#include "gui_shell.h"
#include "node_server.h"
#include "stats.h"
#include "temp_profile.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;

// Starts the probe; `text` is the selector of a message's text.
std::string probe_start(const std::string& text, const std::string& last) {
    return "const selector = " + Json(text).dump() + ", lastText = " + Json(last).dump() + R"JS(;
const probe = { start: performance.now(), previous: performance.now(), longest: 0, over50: 0, frames: 0, done: 0 };
window.__burstProbe = probe;
const tick = (now) => {
  const gap = now - probe.previous;
  probe.longest = Math.max(probe.longest, gap);
  if (gap > 50) probe.over50 += 1;
  probe.previous = now;
  probe.frames += 1;
  const texts = document.querySelectorAll(selector);
  const tail = texts[texts.length - 1];
  if (tail && tail.textContent === lastText) {
    probe.done = performance.now() - probe.start;
    return;
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return null;
)JS";
}

const char* const kProbeResult = "return window.__burstProbe.done > 0 ? window.__burstProbe : null";

struct Round {
    double done = 0, longest = 0, over50 = 0;
};

// The bare page: signs in at the service with the captcha in its JSON form,
// opens the chat socket, and appends a bubble for every message frame.
const char* const kBareHtml = R"HTML(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; font: 14px sans-serif; background: #f5f6f8; }
.list { height: 100%; overflow-y: auto; padding: 16px; box-sizing: border-box; }
.bubble { max-width: 60%; margin: 0 0 12px; padding: 10px 14px; border-radius: 12px; background: #fff; color: #222; }
</style></head><body><div class="list"></div><script>
const list = document.querySelector('.list');
window.bareChat = async () => {
  const key = (await (await fetch('/api/auth/captchaImage')).json()).data.captcha_key;
  const login = await (await fetch('/api/auth/login', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ phone: '13800138000', password: 'abc123', code: 'ab12', captcha_key: key }),
  })).json();
  const socket = new WebSocket(`ws://${location.host}/ws/chat`);
  window.__socket = socket;
  await new Promise((resolve, reject) => {
    socket.onerror = reject;
    socket.onopen = () => socket.send(JSON.stringify({ action: 'auth', role: 'user', token: login.data.token }));
    // What came since the last frame is appended in the next one, and the list scrolled once.
    let waiting = [];
    const append = () => {
      const bubbles = document.createDocumentFragment();
      for (const content of waiting) {
        const bubble = document.createElement('div');
        bubble.className = 'bubble';
        const text = document.createElement('div');
        text.className = 'bubble__text';
        text.textContent = content;
        bubble.append(text);
        bubbles.append(bubble);
      }
      waiting = [];
      list.append(bubbles);
      list.scrollTop = list.scrollHeight;
    };
    socket.onmessage = (event) => {
      const frame = JSON.parse(event.data);
      if (frame.action === 'auth_success') return resolve();
      if (frame.action !== 'new_message') return;
      if (waiting.length === 0) requestAnimationFrame(append);
      waiting.push(frame.data.content);
    };
  });
  return true;
};
</script></body></html>)HTML";

// Pushes the burst and waits for the probe; nothing when the page did not
// render it (or another socket got it too).
std::optional<Round> push_and_wait(const vl::test::EndToEndServices& service, int count,
                                   const std::function<std::string(const std::string&)>& js) {
    const Json sent = Json::parse(
        service.call("POST", "/__control/area/chat", R"({"action":"burst","count":)" + std::to_string(count) + "}"));
    if (sent.value("sent", 0) != count) {
        std::fprintf(stderr, "[chat-burst] the burst reached %d messages' worth of sockets, not %d\n",
                     sent.value("sent", 0), count);
        return std::nullopt;
    }
    std::string reply;
    pump_until(
        [&] {
            reply = js(kProbeResult);
            return reply.rfind("{", 0) == 0;
        },
        120000);
    const Json r = Json::parse(reply, nullptr, false);
    if (!r.is_object()) {
        std::fprintf(stderr, "[chat-burst] the last message never showed: %s\n", reply.c_str());
        return std::nullopt;
    }
    return Round{r.value("done", 0.0), r.value("longest", 0.0), r.value("over50", 0.0)};
}

// A fresh service with a signed-in member; {token, user} of the login reply.
Json fresh_member(const vl::test::EndToEndServices& service) {
    service.call("POST", "/__control/reset");
    service.call("POST", "/__control/scenario", R"({"captcha":"json"})");
    service.call("POST", "/__control/area/chat", R"({"clock":1717000000})");
    const Json captcha = Json::parse(service.call("GET", "/api/auth/captchaImage"));
    const Json login = Json::parse(service.call("POST", "/api/auth/login",
                                                Json{{"phone", "13800138000"},
                                                     {"password", "abc123"},
                                                     {"code", "ab12"},
                                                     {"captcha_key", captcha.at("data").at("captcha_key")}}
                                                    .dump()));
    return login.at("data");
}

// The one open socket when exactly one is open and signed in, else 0.
int signed_in_socket(const vl::test::EndToEndServices& service) {
    const Json state = Json::parse(service.call("GET", "/__control/area/chat"));
    std::set<int> open, authed;
    for (const auto& frame : state.at("frames")) {
        const int socket = frame.value("socket", 0);
        const std::string dir = frame.value("dir", ""), text = frame.value("text", "");
        if (dir == "event" && text == "open") open.insert(socket);
        if (dir == "event" && text.rfind("close", 0) == 0) open.erase(socket);
        if (dir == "out" && text.find("auth_success") != std::string::npos) authed.insert(socket);
    }
    return open.size() == 1 && authed.count(*open.begin()) ? *open.begin() : 0;
}

// Waits until one socket is signed in and stays the only one for a second
// (a sign-in may start the chat over once more).
bool chat_settled(const vl::test::EndToEndServices& service) {
    int last = 0;
    return pump_until(
        [&] {
            const int now = signed_in_socket(service);
            const bool same = now != 0 && now == last;
            last = now;
            if (!same) pump_for(1000);
            return same;
        },
        30000);
}

std::optional<Round> program_round(gui::Shell& shell, const vl::test::EndToEndServices& service, int count,
                                   const std::string& shot) {
    const Json member = fresh_member(service);
    shell.js("localStorage.setItem('token', " + Json(member.at("token")).dump() + "); localStorage.setItem('user', " +
             Json(member.at("user").dump()).dump() +
             "); location.hash = '#/service'; setTimeout(() => location.reload(), 0); return null");
    const auto js = [&](const std::string& body) { return shell.js(body); };
    pump_until([&] { return shell.js("return !!document.querySelector('.chat-message')") == "true"; }, 30000);
    if (!chat_settled(service)) {
        std::fprintf(stderr, "[chat-burst] the program's chat socket did not settle\n");
        return std::nullopt;
    }
    pump_for(1000);  // the view settles (history shown, scrolled)
    const std::string last = "客服消息 " + std::to_string(count) + "/" + std::to_string(count);
    shell.js(probe_start(".chat-message__bubble", last));
    auto round = push_and_wait(service, count, js);
    if (round && !shot.empty()) {
        pump_for(1000);
        gui::save_screen(shot);
    }
    // Signed out, so that its socket is closed while the bare page runs.
    shell.js("localStorage.clear(); location.hash = '#/overview'; setTimeout(() => location.reload(), 0); return null");
    pump_until([&] { return Json::parse(service.call("GET", "/__control/area/chat")).value("sockets", 1) == 0; },
               20000);
    return round;
}

// The bare page, served by the service as /chat-bare.html, so that it can be
// reloaded as the program is (a page given as text could not be).
const char* const kBareOpener = "<!doctype html><script>location.replace('/chat-bare.html')</script>";

bool bare_page_ready(bench::BarePage& page) {
    return pump_until(
        [&] {
            return page.js("return !window.__oldPage && location.pathname === '/chat-bare.html' && "
                           "document.readyState === 'complete' && "
                           "typeof window.bareChat === 'function'") == "true";
        },
        30000);
}

// The bare page of every round, reloaded before it as the program is.
std::optional<Round> bare_round(bench::BarePage& page, const vl::test::EndToEndServices& service, int count) {
    service.call("POST", "/__control/reset");
    service.call("POST", "/__control/scenario", R"({"captcha":"json"})");
    service.call("POST", "/__control/area/chat", Json{{"clock", 1717000000}, {"barePage", kBareHtml}}.dump());
    page.js("window.__oldPage = true; setTimeout(() => location.reload(), 0); return null");
    if (!bare_page_ready(page)) {
        std::fprintf(stderr, "[chat-burst] the bare page did not load again\n");
        return std::nullopt;
    }
    if (page.js("return await window.bareChat()") != "true") {
        std::fprintf(stderr, "[chat-burst] the bare page did not get a signed-in socket\n");
        return std::nullopt;
    }
    pump_for(1000);
    const std::string last = "客服消息 " + std::to_string(count) + "/" + std::to_string(count);
    page.js(probe_start(".bubble__text", last));
    const auto js = [&](const std::string& body) { return page.js(body); };
    auto round = push_and_wait(service, count, js);
    page.js("window.__socket.close(); return null");
    return round;
}

void print_side(const char* who, const std::vector<Round>& rounds) {
    const auto list = [&](double Round::*field) {
        std::vector<double> v;
        for (const auto& r : rounds) v.push_back(r.*field);
        return v;
    };
    const auto rounds_text = [&](double Round::*field) {
        std::string out;
        for (const auto& r : rounds) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%.0f", out.empty() ? "" : ", ", r.*field);
            out += b;
        }
        return out;
    };
    std::printf(
        "[chat-burst] %s: all rendered median %.0f ms (%s); longest gap median %.0f ms (%s); gaps over 50 ms "
        "median %.0f (%s)\n",
        who, vl::test::median(list(&Round::done)), rounds_text(&Round::done).c_str(),
        vl::test::median(list(&Round::longest)), rounds_text(&Round::longest).c_str(),
        vl::test::median(list(&Round::over50)), rounds_text(&Round::over50).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string folder = argc > 3 ? argv[3] : "";
    const vl::test::TempProfile profile("vl-bench-chat");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bench_chat-burst: no display (run under xvfb-run)\n");
        return 1;
    }
    if (!folder.empty()) std::filesystem::create_directories(folder);
    const vl::test::EndToEndServices service(VL_SOURCE_DIR, VL_BENCH_API_ORIGIN, false);
    std::vector<Round> program, bare;
    {
        gui::Shell shell;
        service.call("POST", "/__control/area/chat", Json{{"barePage", kBareHtml}}.dump());
        bench::BarePage page(kBareOpener, service.service_origin());
        if (!bare_page_ready(page)) {
            std::fprintf(stderr, "[chat-burst] the bare page did not load\n");
            return 1;
        }
        for (int i = 0; i < rounds; ++i) {
            // The two take turns, each starting every other round.
            for (int k = 0; k < 2; ++k) {
                if ((i + k) % 2 == 0) {
                    const auto r = program_round(shell, service, count,
                                                 folder.empty() || !program.empty() ? "" : folder + "/chat-burst.png");
                    if (!r) return 1;
                    program.push_back(*r);
                } else {
                    const auto r = bare_round(page, service, count);
                    if (!r) return 1;
                    bare.push_back(*r);
                }
            }
        }
    }
    std::printf("[chat-burst] %d support messages pushed in one burst, %d rounds each, WebKitGTK (1440 × 920)\n", count,
                rounds);
    print_side("program", program);
    print_side("bare page", bare);
    const auto median_of = [](const std::vector<Round>& rs, double Round::*field) {
        std::vector<double> v;
        for (const auto& r : rs) v.push_back(r.*field);
        return vl::test::median(v);
    };
    std::printf("[chat-burst] webkit program / bare: all rendered %.2f, longest gap %.2f\n",
                median_of(program, &Round::done) / median_of(bare, &Round::done),
                median_of(program, &Round::longest) / median_of(bare, &Round::longest));
    pump_for(100);
    return 0;
}

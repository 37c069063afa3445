// Hostile pages against the command scheme in real WebKitGTK views: bodies the
// engine cannot hand over safely (Blob, File, FormData), requests that carry
// no Origin, oversized and deeply nested arguments, and malformed arguments,
// sent from the main page, from sandboxed and data: frames inside it and from
// a foreign site in a child web view. The program must keep running, the UI
// loop must keep turning (the longest stall is printed) and each request must
// get its refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "gui_shell.h"
#include "local_servers.h"

namespace {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// Measures the longest gap between ticks of a 5 ms timer on the UI loop.
struct StallMeter : gui::LoopGapMeter {
    StallMeter() : LoopGapMeter(5) {}
    void print(const char* where) const {
        std::printf("[hostile pages] %s: longest UI stall %.1f ms\n", where, longest_gap_ms());
    }
};

// Defines `probe(cmd)`: the request kinds a page can send to the command
// scheme, each answered as "status text" (or how the load ended).
const char* kProbe = R"JS(
const ipcUrl = (cmd) => 'ipc://localhost/' + encodeURIComponent(cmd);
const answer = async (cmd, init) => {
  try { const r = await fetch(ipcUrl(cmd), init); return r.status + ' ' + await r.text(); }
  catch (e) { return 'failed ' + e; }
};
const xhr = (cmd, body) => new Promise((resolve) => {
  const x = new XMLHttpRequest();
  x.open('POST', ipcUrl(cmd));
  x.onload = () => resolve(x.status + ' ' + x.responseText);
  x.onerror = () => resolve('failed');
  x.send(body);
});
const element = (tag, cmd) => new Promise((resolve) => {
  const e = document.createElement(tag);
  e.onload = () => resolve('load');
  e.onerror = () => resolve('error');
  e.src = ipcUrl(cmd);
  document.body.appendChild(e);
});
async function probe(cmd) {
  const form = new FormData();
  form.append('file', new Blob(['{"x":1}'], {type: 'application/json'}), 'a.json');
  const out = {};
  out.blob = await answer(cmd, {method: 'POST', body: new Blob(['{}'])});
  out.typed_blob = await answer(cmd, {method: 'POST', body: new Blob(['{}'], {type: 'application/json'})});
  out.file = await answer(cmd, {method: 'POST', body: new File(['{}'], 'a.json', {type: 'application/json'})});
  out.form_data = await answer(cmd, {method: 'POST', body: form});
  out.blob_with_args = await answer(cmd, {method: 'POST', headers: {'Ipc-Args': '%7B%7D'}, body: new Blob(['{}'], {type: 'text/plain'})});
  out.xhr_blob = await xhr(cmd, new Blob(['{}'], {type: 'application/json'}));
  try { out.beacon = navigator.sendBeacon(ipcUrl(cmd), new Blob(['{}'], {type: 'application/json'})) ? 'queued' : 'refused'; }
  catch (e) { out.beacon = 'thrown'; }
  out.get = await answer(cmd, {method: 'GET'});
  out.image = await element('img', cmd);
  out.script = await element('script', cmd);
  // A child web view refuses the frame's navigation outright (no load event).
  await Promise.race([element('iframe', cmd), new Promise((resolve) => setTimeout(resolve, 1000))]);
  out.call = await answer(cmd, {method: 'POST', headers: {'Ipc-Args': '%7B%7D'}});
  return out;
}
)JS";

std::string probe_in_page(const std::string& cmd) {
    return std::string(kProbe) + "return await probe(" + Json(cmd).dump() + ");";
}

// Runs the probe inside a frame of the main page and returns its results.
std::string probe_in_frame(const std::string& kind, const std::string& cmd) {
    const std::string code = std::string(kProbe) + "probe(" + Json(cmd).dump() +
                             ").then((r) => parent.postMessage(JSON.stringify(r), '*'));";
    return "const code = " + Json(code).dump() + R"JS(;
        const html = '<!doctype html><body><script>' + code + '<\/script></body>';
        const frame = document.createElement('iframe');
        if ()JS" +
           Json(kind).dump() + R"JS( === 'sandboxed') {
          frame.setAttribute('sandbox', 'allow-scripts');
          frame.srcdoc = html;
        } else {
          frame.src = 'data:text/html,' + encodeURIComponent(html);
        }
        const got = new Promise((resolve) => addEventListener('message', (e) => resolve(JSON.parse(e.data)), {once: true}));
        document.body.appendChild(frame);
        const out = await got;
        frame.remove();
        return out;)JS";
}

// What every request kind of `probe` must get. `post` is the answer to the
// POSTs that carry a body (`post_with_args` when they carry the argument
// header too); `call` to the call without one.
void expect_probe(const std::string& text, const std::string& post, const std::string& post_with_args,
                  const std::string& call_prefix) {
    Json got = Json::parse(text, nullptr, false);
    ASSERT_TRUE(got.is_object()) << text;
    for (const char* key : {"blob", "typed_blob", "file", "form_data", "xhr_blob"})
        EXPECT_EQ(got.value(key, ""), post) << key;
    EXPECT_EQ(got.value("blob_with_args", ""), post_with_args);
    EXPECT_EQ(got.value("get", ""), "405 \"IPC requests must use POST\"");
    EXPECT_EQ(got.value("image", ""), "error");
    EXPECT_EQ(got.value("script", ""), "error");
    EXPECT_EQ(got.value("call", "").rfind(call_prefix, 0), 0u) << got.value("call", "");
}

// What a caller whose origin may call no command gets: every request kind of
// `probe` is cancelled in the page's own process (a fetch or XHR fails, a
// load errs), so that none of it reaches the window's process.
void expect_probe_cancelled(const std::string& text) {
    Json got = Json::parse(text, nullptr, false);
    ASSERT_TRUE(got.is_object()) << text;
    for (const char* key : {"blob", "typed_blob", "file", "form_data", "xhr_blob", "blob_with_args", "get", "call"})
        EXPECT_EQ(got.value(key, "").rfind("failed", 0), 0u) << key << ": " << got.value(key, "");
    EXPECT_EQ(got.value("image", ""), "error");
    EXPECT_EQ(got.value("script", ""), "error");
}

// The page API's rejection of a call whose request the page's process cancelled.
bool cancelled_call(const std::string& json_text) { return json_text.rfind("\"IPC request failed: ", 0) == 0; }

std::string status_text(int status, const std::string& text) {
    return std::to_string(status) + " " + Json(text).dump();
}

const std::string kBodiesNotRead = "IPC request bodies are not read: the arguments go in the Ipc-Args header";
const std::string kBodiesNotReadWithArgs =
    "IPC request bodies are not read: the arguments go in the Ipc-Args header only";

// A local site for the child web view of a foreign site.
struct ForeignSite : vl::test::LocalHttpServer {
    ForeignSite() {
        http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><html><body>foreign</body></html>", "text/html");
        });
        start();
    }
    std::string url() const { return LocalHttpServer::url("/"); }
};

struct HostilePages : ::testing::Test {
    Shell shell;
    void SetUp() override {
        // Leave the home view: its page host manages child web views of its own.
        shell.js("location.hash = '#/overview'; return null");
        pump_for(1000);
    }
};

TEST_F(HostilePages, TheMainPageCannotCrashTheShellWithBodiesOrPlainLoads) {
    StallMeter meter;
    expect_probe(shell.js(probe_in_page("get_command_line_args")), status_text(400, kBodiesNotRead),
                 status_text(400, kBodiesNotReadWithArgs), "200 [");
    meter.print("main page, bodies and loads");
}

// Their opaque origin may call no command: their requests never leave the
// page's process (the permission check refuses them all the same, see the
// core's tests).
TEST_F(HostilePages, SandboxedAndDataFramesGetNoGrant) {
    StallMeter meter;
    for (const char* kind : {"sandboxed", "data"}) {
        SCOPED_TRACE(kind);
        expect_probe_cancelled(shell.js(probe_in_frame(kind, "get_command_line_args")));
        expect_probe_cancelled(shell.js(probe_in_frame(kind, "plugin:app|version")));
    }
    meter.print("sandboxed and data: frames");
}

TEST_F(HostilePages, AForeignSiteInAChildViewGetsNoGrant) {
    ForeignSite site;
    // Not a store label: the front end's page host leaves the view alone.
    const std::string label = "hostile-site-1";
    auto created = shell.js(
        "return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
        "{windowLabel: 'main', options: {label: '" +
        label + "', url: '" + site.url() + "', x: 40, y: 30, width: 600, height: 400}})");
    ASSERT_EQ(created, "null");
    pump_until([&] {
        return shell.js("return document.readyState + location.port", label) ==
               Json("complete" + std::to_string(site.port())).dump();
    });
    StallMeter meter;
    for (const char* cmd : {"vl_webview_open_in_app_tab", "get_command_line_args", "no_such_command"}) {
        SCOPED_TRACE(cmd);
        expect_probe_cancelled(shell.js(probe_in_page(cmd), label));
    }
    // The page API of the child view is stopped alike.
    const std::string call =
        shell.js("try { await window.__SHELLKIT_INTERNALS__.invoke('vl_webview_install_navigation_patch', {label: '" +
                     label + "'}); return 'admitted' } catch (e) { return e }",
                 label);
    EXPECT_TRUE(cancelled_call(call)) << call;
    meter.print("foreign site in a child view");
    (void)shell.runtime->close_webview(label);
}

TEST_F(HostilePages, OversizedAndDeepArgumentsAreRefusedWithoutStallingTheUi) {
    StallMeter meter;
    // Raw calls with the header the page API writes.
    const std::string send = R"JS(
        const send = async (cmd, args) => {
          try {
            const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd),
                                  {method: 'POST', headers: {'Ipc-Args': encodeURIComponent(args)}});
            return r.status + ' ' + await r.text();
          } catch (e) {
            return 'failed';  // stopped before it left the page's process
          }
        };
        const keys = (n, extra) => '{' + Array.from({length: n}, (_, i) => '"k' + i + '":0').join(',') + extra + '}';
    )JS";
    struct Case {
        const char* name;
        const char* args_js;
        const char* cmd;
        std::string expected;
    };
    const Case cases[] = {
        {"many keys to a refused command", "keys(50000, '')", "create_vl_child_webview",
         status_text(400, "Command create_vl_child_webview not allowed by ACL")},
        {"many keys to an admitted command", "keys(50000, ',\"name\":\"x\"')", "greet",
         status_text(200, "Hello, x! This greeting came from the native side.")},
        {"argument header just past its bound", "'x'.repeat((3 << 20) + 1)", "create_vl_child_webview",
         status_text(413, "IPC request arguments are too large (limit 1048576 bytes)")},
        // Past the bound on all of a command request's headers the request
        // never leaves the page's process.
        {"too many keys", "keys(200000, '')", "create_vl_child_webview", "failed"},
        {"payload nested 100,000 deep",
         "'{\"event\":\"x\",\"payload\":' + '['.repeat(100000) + ']'.repeat(100000) + '}'", "plugin:event|emit",
         status_text(400, "IPC request arguments are nested too deeply (limit 64 levels)")},
        {"8 MB nested array", "'['.repeat(4 << 20) + ']'.repeat(4 << 20)", "greet", "failed"},
    };
    for (const auto& c : cases) {
        StallMeter one;
        auto text = shell.js(send + "return await send(" + Json(c.cmd).dump() + ", " + c.args_js + ");", "main", 60000);
        EXPECT_EQ(text, Json(c.expected).dump()) << c.name;
        one.print(c.name);
    }
    meter.print("oversized and deep arguments");
}

// The peak resident memory of this process (the window's) since the last
// reset, in MiB; reset_peak_memory() starts a new peak from the current size.
double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sends three command requests with a 60 MB argument header from a foreign
// site's page, the way `how` says; each request's outcome.
std::string oversized_requests(const std::string& how) {
    return R"JS(
        const how = )JS" + Json(how).dump() + R"JS(;
        const sendOne = async () => {
          const big = 'x'.repeat(60 << 20);
          try {
            const r = await fetch('ipc://localhost/greet', {method: 'POST', headers: {'Ipc-Args': big}});
            return String(r.status);
          } catch (e) {
            return 'failed';
          }
        };
        const inWorker = () => new Promise((resolve) => {
          const code = 'onmessage = async () => { const f = ' + sendOne.toString() + '; postMessage(await f()); };';
          const worker = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
          worker.onmessage = (e) => { worker.terminate(); resolve(e.data); };
          worker.onerror = () => resolve('worker failed');
          worker.postMessage(0);
        });
        const out = [];
        for (let i = 0; i < 3; i += 1) out.push(how === 'worker' ? await inWorker() : await sendOne());
        return out;)JS";
}

// A page (any page: here a foreign site with no grants) that sends command
// requests with headers of tens of megabytes, from the page and from a
// worker: each is stopped in the page's own process (the fetch fails; a
// request that reached the window's process would be answered 413), and the
// window keeps answering. The engine still tells the window's process about
// each request, headers included, before any hook in the page's process runs:
// the stall and the peak memory are printed, not asserted.
TEST_F(HostilePages, OversizedHeadersAreStoppedInThePagesOwnProcess) {
    ForeignSite site;
    const std::string label = "hostile-site-2";
    ASSERT_EQ(shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
                       "{windowLabel: 'main', options: {label: '" +
                       label + "', url: '" + site.url() + "', x: 40, y: 30, width: 600, height: 400}})"),
              "null");
    pump_until([&] {
        return shell.js("return document.readyState + location.port", label) ==
               Json("complete" + std::to_string(site.port())).dump();
    });
    for (const char* how : {"page", "worker"}) {
        SCOPED_TRACE(how);
        reset_peak_memory();
        const double before = peak_memory_mib();
        StallMeter meter;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(shell.js(oversized_requests(how), label, 120000), R"(["failed","failed","failed"])");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The window still answers its own page.
        EXPECT_EQ(shell.js("return 1 + 1"), "2");
        std::printf("[hostile pages] 3 x 60 MB argument headers (%s): %.1f s, longest UI stall %.1f ms, "
                    "peak memory of the window's process +%.1f MiB\n",
                    how, seconds, meter.longest_gap_ms(), peak_memory_mib() - before);
    }
    (void)shell.runtime->close_webview(label);
}

// Command requests the page's process cancels before they leave it: a
// foreign page's with a large body (a site in a child view, an opaque frame
// in the application's own page), and one from the application's own page
// whose address carries a 50 MB query. The window's process never receives
// a body: it grows by less than 64 MiB. The engine still hands it each
// request's address and headers once, before any module in the page's
// process runs: what the long address costs there is printed (the handler,
// which would copy it again, never runs).
TEST_F(HostilePages, OversizedAndForeignCommandRequestsNeverLeaveThePagesProcess) {
    ForeignSite site;
    const std::string foreign = "hostile-site-3";
    ASSERT_EQ(shell.js("return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
                       "{windowLabel: 'main', options: {label: '" +
                       foreign + "', url: '" + site.url() + "', x: 40, y: 30, width: 600, height: 400}})"),
              "null");
    pump_until([&] {
        return shell.js("return document.readyState + location.port", foreign) ==
               Json("complete" + std::to_string(site.port())).dump();
    });
    const std::string large_body = R"JS(
        try {
          const r = await fetch('ipc://localhost/greet', {method: 'POST', headers: {'Ipc-Args': '%7B%7D'},
                                                          body: 'b'.repeat(200 << 20)});
          return r.status + ' ' + await r.text();
        } catch (e) {
          return 'failed';
        })JS";
    const std::string long_address = R"JS(
        try {
          const r = await fetch('ipc://localhost/greet?' + 'q'.repeat(50 << 20),
                                {method: 'POST', headers: {'Ipc-Args': '%7B%22name%22%3A%22x%22%7D'}});
          return r.status + ' ' + await r.text();
        } catch (e) {
          return 'failed';
        })JS";
    // The same request from an opaque frame of the main page, answered to it.
    const std::string framed_body = R"JS(
        const code = 'fetch("ipc://localhost/greet", {method: "POST", headers: {"Ipc-Args": "%7B%7D"},'
                   + ' body: "b".repeat(200 << 20)}).then((r) => parent.postMessage(String(r.status), "*"),'
                   + ' () => parent.postMessage("failed", "*"));';
        const frame = document.createElement('iframe');
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.srcdoc = '<script>' + code + '<\/script>';
        const got = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), {once: true}));
        document.body.appendChild(frame);
        const out = await got;
        frame.remove();
        return out;)JS";
    struct Case {
        const char* name;
        std::string label;
        std::string script;
        bool body;
    };
    const Case cases[] = {
        {"foreign site, 200 MB body", foreign, large_body, true},
        {"opaque frame of the main page, 200 MB body", "main", framed_body, true},
        {"main page, 50 MB query", "main", long_address, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_peak_memory();
        const double before = peak_memory_mib();
        StallMeter meter;
        EXPECT_EQ(shell.js(c.script, c.label, 120000), "\"failed\"");
        const double growth = peak_memory_mib() - before;
        if (c.body) {
            EXPECT_LT(growth, 64.0);
        }
        std::printf("[hostile pages] %s: peak memory of the window's process +%.1f MiB, longest UI stall %.1f ms\n",
                    c.name, growth, meter.longest_gap_ms());
    }
    EXPECT_EQ(shell.js("return 1 + 1"), "2");
    (void)shell.runtime->close_webview(foreign);
}

TEST_F(HostilePages, MalformedBuiltinArgumentsAreRejectedNotFatal) {
    StallMeter meter;
    struct Case {
        const char* cmd;
        const char* args;
        const char* expected;
    };
    const Case cases[] = {
        {"plugin:webview|create_webview", "{options: {label: 5}}",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: integer `5`, expected a "
         "string for field `label`"},
        {"plugin:webview|create_webview", "{options: {label: 'vl-x-1', url: []}}",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: sequence, expected a "
         "string for field `url`"},
        {"plugin:webview|create_webview", "{options: {label: 'vl-x-1', url: 'about:blank', focus: 'yes'}}",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: string \"yes\", expected "
         "a boolean for field `focus`"},
        {"plugin:webview|create_webview", "{options: {label: 'vl-x-1', url: 'about:blank', incognito: 1}}",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: integer `1`, expected a "
         "boolean for field `incognito`"},
        {"plugin:http|fetch", "{clientConfig: {url: 5}}",
         "invalid args `clientConfig` for command `plugin:http|fetch`: invalid type: integer `5`, expected a string "
         "for field `url`"},
    };
    for (const auto& c : cases) {
        auto text = shell.js("try { await window.__SHELLKIT_INTERNALS__.invoke(" + Json(c.cmd).dump() + ", " + c.args +
                             "); return 'resolved' } catch (e) { return e }");
        EXPECT_EQ(text, Json(c.expected).dump()) << c.cmd << " " << c.args;
    }
    meter.print("malformed arguments");
}

}  // namespace

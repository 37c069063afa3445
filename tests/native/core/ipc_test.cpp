// The command path as a backend drives it: malformed IPC requests, the
// permission check, built-in plugin commands and events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shellkit/ipc_args.h"
#include "test_app.h"

namespace {

using Json = shellkit::Json;
using vl::testing::TestApp;

constexpr const char* kLocal = "app://localhost";

// Builds a request as though the backend had read a body: it always comes from the "main" web view
// with the local origin, and the command name is the path after its leading slash. The body bytes
// are copied from the string as they are, with no terminator added. The method and the header
// arguments keep the defaults of a fresh IpcRequest.
shellkit::IpcRequest raw_request(std::string path, std::string content_type, std::string body) {
    shellkit::IpcRequest r;
    r.webview_label = "main";
    r.path = std::move(path);
    r.origin = kLocal;
    r.content_type = std::move(content_type);
    r.body.assign(body.begin(), body.end());
    return r;
}

// Each case goes through the raw entry point and must get a status and a text reply that starts
// with a fixed prefix. A prefix lets the message go on with parser detail without breaking the
// match.
TEST(IpcRequests, MalformedRequestsAreRejectedClearly) {
    auto t = TestApp::start();
    struct Case {
        shellkit::IpcRequest request;
        int status;
        std::string text_prefix;
    };
    // An empty path and a bare "/" both leave no command name. The truncated object and the body
    // with raw high bytes both fail to parse. The body one byte past kMaxIpcBody is made only of
    // spaces, which is not valid JSON either, so its 413 shows the size check comes before
    // parsing.
    std::vector<Case> cases = {
        {raw_request("/", "application/json", "{}"), 400, "IPC request is missing the command name"},
        {raw_request("", "application/json", "{}"), 400, "IPC request is missing the command name"},
        {raw_request("/greet", "application/json", "{\"name\":"), 400, "IPC request body is not valid JSON"},
        {raw_request("/greet", "application/json", "{\"name\":\"\xff\xfe\"}"), 400,
         "IPC request body is not valid JSON"},
        {raw_request("/greet", "application/json", std::string(shellkit::App::kMaxIpcBody + 1, ' ')), 413,
         "IPC request body is too large"},
    };
    // A request that is otherwise well formed is sent from a label that has no web view, so the
    // unknown sender is the only thing wrong with it.
    auto unknown = raw_request("/greet", "application/json", "{}");
    unknown.webview_label = "no-such-view";
    cases.push_back({unknown, 400, "IPC request from an unknown web view"});
    for (auto& c : cases) {
        auto reply = t.runtime->ipc_raw(c.request);
        // Every malformed request must still be answered with a reply. It must not be dropped.
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, c.status);
        ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.text_prefix)) << reply.value.get<std::string>();
    }
}

TEST(IpcRequests, CommandNamesArePercentDecodedAndBodiesMayBeEmpty) {
    auto t = TestApp::start();
    // "%3A" and "%7C" are ':' and '|', so the path decodes to "plugin:app|version". The empty body
    // is taken as no arguments, and the command answers with the version text.
    auto reply = t.runtime->ipc_raw(raw_request("/plugin%3Aapp%7Cversion", "application/json", ""));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.value, "0.1.0");
    // An octet-stream body is passed on as a bytes payload rather than parsed as JSON. So greet
    // fails only when it reads its `name` key, and the text names both the argument and the
    // reason.
    auto bytes = t.runtime->ipc_raw(raw_request("/greet", "application/octet-stream", "\x01\x02"));
    EXPECT_EQ(bytes.value,
              "invalid args `name` for command `greet`: command greet expected a value for key name but "
              "the IPC call used a bytes payload");
}

// Every outcome here is status 400 with a plain string. Refusals from the access table and
// failures reported by a handler share that status, so only the text tells them apart.
TEST(PermissionCheck, RefusesBeforeDispatchAndReportsNotFoundOrUnsupportedAfter) {
    auto t = TestApp::start();
    struct Case {
        const char* command;
        const char* origin;
        const char* text;
    };
    // The first six are refused before dispatch. That includes "Greet", which differs from an
    // admitted name only in case, and "greet" from a foreign origin. The last two pass the check
    // and fail inside their handlers: menu as unsupported, and fetch on scope. The fetch text ends
    // right after ": " because no URL was given.
    const Case cases[] = {
        {"create_vl_child_webview", kLocal, "Command create_vl_child_webview not allowed by ACL"},
        {"set_vl_child_webview_bounds", kLocal, "Command set_vl_child_webview_bounds not allowed by ACL"},
        {"Greet", kLocal, "Command Greet not allowed by ACL"},
        {"greet", "https://velora.com", "Command greet not allowed by ACL"},
        {"plugin:fs|read_file", kLocal, "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:opener|open_path", kLocal, "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:menu|new", kLocal, "Command plugin:menu|new is not supported on this platform"},
        {"plugin:http|fetch", kLocal, "url not allowed on the configured scope: "},
    };
    for (const auto& c : cases) {
        // The arguments are an empty map, so any failure comes either from the check or from the
        // handler reading what is missing.
        auto reply = t.runtime->ipc("main", c.command, Json::object(), c.origin);
        EXPECT_EQ(reply.status, 400) << c.command;
        EXPECT_EQ(reply.value, c.text) << c.command;
    }
}

TEST(PermissionCheck, AnOpaqueOriginGetsNoGrantEvenInsideTheLocalPage) {
    // A sandboxed frame inside the main page sends "Origin: null"; it must not
    // borrow the page's local address.
    auto t = TestApp::start();
    // The arguments are valid for greet, so only the origin can decide the refusal.
    auto request = raw_request("/greet", "application/json", R"({"name":"x"})");
    // "null" is the literal text sent for an opaque origin. It is not the same as an absent
    // header, which is tried next.
    request.origin = "null";
    EXPECT_EQ(t.runtime->ipc_raw(request).value, "Command greet not allowed by ACL");
    // No Origin at all (a script, image or frame load): nobody's call, even
    // though the web view shows the local page.
    request.origin = "";
    EXPECT_EQ(t.runtime->ipc_raw(request).value, "Command greet not allowed by ACL");
}

TEST(PermissionCheck, AnAdmittedCommandWithoutAHandlerIsNotFound) {
    // A table that admits a name the application does not handle.
    static const std::string_view windows[] = {"main"};
    // A single grant names unknown_cmd for the "main" window only. No handler is registered under
    // that name.
    static const shellkit::GrantRecord records[] = {{"unknown_cmd", true, "", windows, {}}};
    auto context = vl::build_app_context(fixture::fixture_assets());
    // The compiled one-record table replaces the authority that build_app_context produced.
    context.authority = shellkit::AccessAuthority::compile(records, {}, true).value();
    auto runtime = std::make_unique<shellkit::HeadlessRuntime>();
    // The raw pointer is taken before ownership of the runtime moves into build, so the test can
    // still send IPC through it afterwards.
    auto* rt = runtime.get();
    auto app = vl::make_app_builder().build(std::move(context), std::move(runtime));
    ASSERT_TRUE(app);
    app.value()->run();
    auto reply = rt->ipc("main", "unknown_cmd", Json::object(), kLocal);
    // The check admits the call and the dispatcher finds no handler. The reply is therefore "not
    // found" rather than an ACL refusal.
    EXPECT_EQ(reply.value, "Command unknown_cmd not found");
}

TEST(Events, ListenEmitUnlistenAndPageReload) {
    auto t = TestApp::start();
    // Counts the scripts pushed to the main web view that call dispatch for handler 7. Each
    // delivery to that listener adds exactly one such script, so the count is the number of
    // deliveries.
    auto count = [&] {
        const auto& scripts = t.runtime->webview("main")->scripts;
        return std::count_if(scripts.begin(), scripts.end(),
                             [](const std::string& s) { return s.find("dispatch(7,") != std::string::npos; });
    };
    // listen registers handler 7 for "ping". Its reply value is the event id that unlisten needs
    // later.
    auto id = t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "ping"}, {"handler", 7}}, kLocal);
    ASSERT_EQ(id.status, 200);
    // An emit from the page reaches the page's own listener, so the count goes from 0 to 1.
    EXPECT_EQ(
        t.runtime->ipc("main", "plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}, kLocal).status,
        200);
    EXPECT_EQ(count(), 1);
    // A native emit reaches the same listener and returns true.
    EXPECT_TRUE(t.app->emit("ping", Json(2)));
    EXPECT_EQ(count(), 2);
    // A name with a space and '!' is rejected. emit returns false and no script is added.
    EXPECT_FALSE(t.app->emit("bad name!", Json()));
    // A load that only starts keeps the document (a 204 answer, a download)
    // and its listeners; a new document drops them.
    t.runtime->page_load("main", false, "app://localhost/index.html");
    // The load has only started, so the listener survives and the count goes from 2 to 3.
    EXPECT_TRUE(t.app->emit("ping", Json(3)));
    EXPECT_EQ(count(), 3);
    // A committed navigation is a new document and drops its listeners. emit still returns true,
    // so the return value does not depend on anyone listening, while the count stays at 3.
    t.runtime->page_committed("main", "app://localhost/index.html");
    EXPECT_TRUE(t.app->emit("ping", Json(3)));
    EXPECT_EQ(count(), 3);
    // A fresh listener is registered, then removed with the id taken from the reply value. The
    // next emit leaves the count at 3, showing that unlisten removed the only listener.
    auto again = t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "ping"}, {"handler", 7}}, kLocal);
    t.runtime->ipc("main", "plugin:event|unlisten", Json{{"event", "ping"}, {"eventId", again.value}}, kLocal);
    EXPECT_TRUE(t.app->emit("ping", Json(4)));
    EXPECT_EQ(count(), 3);
}

TEST(Events, EmitsFromOtherThreadsAreDeliveredOnTheEventLoop) {
    auto t = TestApp::start();
    t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "ping"}, {"handler", 9}}, kLocal);
    // The emit runs on a worker thread and returns true there. The thread is joined before the
    // script count is read.
    std::thread([&] { EXPECT_TRUE(t.app->emit("ping", Json("from a worker"))); }).join();
    // before is read after the worker has finished, so it does not yet include the emit. The
    // delivery waits in the loop's queue until run_pending drains it, which adds exactly one
    // script.
    const auto before = t.runtime->webview("main")->scripts.size();
    t.runtime->run_pending();
    EXPECT_EQ(t.runtime->webview("main")->scripts.size(), before + 1);
}

TEST(ChildWebviews, PluginCommandsManageThem) {
    auto t = TestApp::start();
    // Every call uses the main view and the local origin. The arguments are taken by value, so
    // each call gets its own Json.
    auto call = [&](const char* cmd, Json args) { return t.runtime->ipc("main", cmd, args, kLocal); };
    // These options exercise the fields the view spec carries: label, url, bounds, focus and user
    // agent. The label follows the prefix pattern the ACL cases refused as a raw command name.
    const Json options = {{"label", "vl-official-abcdefgh-1"},
                          {"url", "https://m.velora.com/"},
                          {"x", 10},
                          {"y", 20},
                          {"width", 300},
                          {"height", 200},
                          {"focus", false},
                          {"userAgent", "UA"}};
    EXPECT_EQ(call("plugin:webview|create_webview", {{"windowLabel", "main"}, {"options", options}}).status, 200);
    auto* view = t.runtime->webview("vl-official-abcdefgh-1");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->spec.user_agent, "UA");
    EXPECT_FALSE(view->spec.focus);
    // A second create with the same label fails. Labels must be unique across views, and the first
    // view is left in place.
    EXPECT_EQ(call("plugin:webview|create_webview", {{"windowLabel", "main"}, {"options", options}}).value,
              "a webview with label `vl-official-abcdefgh-1` already exists");
    const Json label = {{"label", "vl-official-abcdefgh-1"}};
    EXPECT_EQ(call("plugin:webview|webview_hide", label).status, 200);
    EXPECT_FALSE(view->visible);
    // An off-screen position and a 1x1 size are accepted as given. The test ignores these replies
    // and checks through the getters, which return doubles (-99999.0) even though integers were
    // sent.
    call("plugin:webview|set_webview_position",
         {{"label", "vl-official-abcdefgh-1"}, {"value", {{"x", -99999}, {"y", -99999}}}});
    call("plugin:webview|set_webview_size",
         {{"label", "vl-official-abcdefgh-1"}, {"value", {{"width", 1}, {"height", 1}}}});
    call("plugin:webview|set_webview_auto_resize", {{"label", "vl-official-abcdefgh-1"}, {"value", false}});
    EXPECT_EQ(call("plugin:webview|webview_position", label).value, Json({{"x", -99999.0}, {"y", -99999.0}}));
    EXPECT_EQ(call("plugin:webview|webview_size", label).value, Json({{"width", 1.0}, {"height", 1.0}}));
    // The list holds main first and then the child. Each entry names its own label and the window
    // it lives in.
    auto all = call("plugin:webview|get_all_webviews", Json::object()).value;
    EXPECT_EQ(
        all, Json::parse(
                 R"([{"label":"main","windowLabel":"main"},{"label":"vl-official-abcdefgh-1","windowLabel":"main"}])"));
    // Closing removes the view from the runtime, so a later command on that label answers "webview
    // not found".
    EXPECT_EQ(call("plugin:webview|webview_close", label).status, 200);
    EXPECT_EQ(t.runtime->webview("vl-official-abcdefgh-1"), nullptr);
    EXPECT_EQ(call("plugin:webview|webview_show", label).value, "webview not found: vl-official-abcdefgh-1");
    // A label containing a space fails validation before any view is made. The error lists the
    // characters a label may contain.
    EXPECT_EQ(
        call("plugin:webview|create_webview", {{"windowLabel", "main"}, {"options", {{"label", "bad label"}}}}).value,
        "Webview label must include only alphanumeric characters, `-`, `/`, `:` and `_`");
}

// A child web view loads the address the check parsed, in the parser's form:
// the loader never sees text that it could read differently.
TEST(ChildWebview, LoadsTheAddressTheCheckParsed) {
    struct Case {
        const char* given;
        const char* loaded;
    };
    // Each case shows one normalisation. A scheme with no slashes or only one slash gains "//". A
    // bare host gains "/". Surrounding spaces are trimmed, the scheme and host are lowercased, the
    // default port 443 is dropped, and the query and fragment are kept.
    const Case cases[] = {
        {"http:www.velora.com/?invite=X", "http://www.velora.com/?invite=X"},
        {"https:www.velora.com", "https://www.velora.com/"},
        {"https:/www.velora.com/a", "https://www.velora.com/a"},
        {" HTTPS://Shop.Velora.COM:443/item?id=1#top ", "https://shop.velora.com/item?id=1#top"},
        {"https://m.velora.com/", "https://m.velora.com/"},
    };
    auto t = TestApp::start();
    // n gives each case a new label, so earlier views do not collide with the unique-label rule.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string label = "vl-official-abcdefgh-" + std::to_string(++n);
        const Json options = {{"label", label}, {"url", c.given}};
        auto reply = t.runtime->ipc("main", "plugin:webview|create_webview",
                                    {{"windowLabel", "main"}, {"options", options}}, kLocal);
        ASSERT_EQ(reply.status, 200) << reply.value.dump();
        ASSERT_NE(t.runtime->webview(label), nullptr);
        EXPECT_EQ(t.runtime->webview(label)->spec.url, c.loaded);
    }
}

TEST(Opener, OnlyHandsWebMailAndPhoneLinksToTheSystem) {
    auto t = TestApp::start();
    // https, mailto and tel links are each answered with 200.
    for (const char* url : {"https://velora.com/", "mailto:a@b.c", "tel:123"})
        EXPECT_EQ(t.runtime->ipc("main", "plugin:opener|open_url", Json{{"url", url}}, kLocal).status, 200);
    // A file URL is refused with a text naming it, and the list checked next shows it never
    // reached the system opener.
    EXPECT_EQ(t.runtime->ipc("main", "plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}, kLocal).value,
              "Not allowed to open url file:///etc/passwd");
    // opened_urls holds the three accepted links in the order they were sent, and nothing else.
    EXPECT_EQ(t.runtime->opened_urls(), (std::vector<std::string>{"https://velora.com/", "mailto:a@b.c", "tel:123"}));
}

TEST(BridgeScript, EveryWebviewGetsTheBridgeOnlyTheWindowPageGetsPluginScripts) {
    auto t = TestApp::start();
    // The same window label is given for both, so any difference comes only from the web view
    // label.
    std::string main_script = t.app->init_script("main", "main");
    std::string child_script = t.app->init_script("vl-official-a-1", "main");
    EXPECT_NE(main_script.find("__SHELLKIT_INTERNALS__"), std::string::npos);
    EXPECT_NE(main_script.find("__SHELLKIT_OPENER_INSTALLED__"), std::string::npos);
    // The child's script names its own web view label, as JSON, inside the bridge. It has no
    // opener marker, which shows plugin scripts are kept for the window's page.
    EXPECT_NE(child_script.find("\"webview\":\"vl-official-a-1\""), std::string::npos);
    EXPECT_EQ(child_script.find("__SHELLKIT_OPENER_INSTALLED__"), std::string::npos);
}

}  // namespace

namespace {

using shellkit::App;

// Builds a request whose arguments arrive as percent-encoded Ipc-Args header text instead of a
// body. The caller passes text already encoded. Origin and web view default to the local page and
// "main".
shellkit::IpcRequest header_request(std::string command, std::string encoded_args, std::string origin = kLocal,
                                    std::string webview = "main") {
    shellkit::IpcRequest r;
    r.webview_label = std::move(webview);
    r.path = "/" + std::move(command);
    r.origin = std::move(origin);
    r.header_args = std::move(encoded_args);
    return r;
}

// Returns depth opening brackets followed by depth closing ones. For example, nested(3) is
// "[[[]]]": every level is an empty array, so only the nesting is large.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcRequests, OnlyPostReachesTheDispatcher) {
    auto t = TestApp::start();
    // The empty string counts as a method too and must be refused like the named ones.
    for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "PATCH", ""}) {
        // One name needs no arguments, one belongs to a plugin and one does not exist. All of them
        // get the same 405, so the method is judged before the command name matters.
        for (const char* command : {"get_command_line_args", "plugin:app|version", "no_such_command"}) {
            auto request = header_request(command, "%7B%7D");
            request.method = method;
            request.webview_label = "no-such-view";  // decided before any lookup
            auto reply = t.runtime->ipc_raw(request);
            EXPECT_EQ(reply.status, 405) << method << " " << command;
            EXPECT_EQ(reply.value, "IPC requests must use POST");
        }
    }
}

TEST(PermissionCheck, ARequestWithoutOriginGetsNoGrantAnywhere) {
    // Script, image and frame loads carry no Origin; whatever the web view
    // shows, such a request is nobody's.
    auto t = TestApp::start();
    // A child view is made first, so the loop can check a second web view besides main. It is
    // created from the local origin without a windowLabel.
    ASSERT_EQ(
        t.runtime
            ->ipc("main", "plugin:webview|create_webview",
                  Json{{"options", {{"label", "vl-official-abcdefgh-1"}, {"url", "https://m.velora.com/"}}}}, kLocal)
            .status,
        200);
    for (const char* view : {"main", "vl-official-abcdefgh-1"}) {
        for (const char* command : {"get_command_line_args", "plugin:app|version", "open_devtools",
                                    "plugin:window|internal_toggle_maximize", "vl_webview_open_in_app_tab"}) {
            // The origin is empty for both views and for all five commands, including names that
            // are admitted from the local page elsewhere in these tests.
            auto reply = t.runtime->ipc(view, command, Json::object(), "");
            EXPECT_EQ(reply.value, std::string("Command ") + command + " not allowed by ACL") << view;
        }
    }
}

TEST(IpcRequests, TheCallerIsCheckedBeforeAnyArgumentIsLookedAt) {
    auto t = TestApp::start();
    ASSERT_EQ(
        t.runtime
            ->ipc("main", "plugin:webview|create_webview",
                  Json{{"options", {{"label", "vl-official-abcdefgh-1"}, {"url", "https://m.velora.com/"}}}}, kLocal)
            .status,
        200);
    const std::string store_view = "vl-official-abcdefgh-1";
    struct Case {
        const char* name;
        shellkit::IpcRequest request;
        std::string text;
    };
    // Moves the arguments out of the header and into a JSON body, and can also mark that body as
    // unread by the backend.
    auto body = [](shellkit::IpcRequest r, std::string text, bool unread = false) {
        r.header_args = shellkit::NoIpcHeaderArgs{};
        r.body.assign(text.begin(), text.end());
        r.body_unread = unread;
        r.content_type = "application/json";
        return r;
    };
    // Marks the body as unread. The header arguments are kept only when with_header is true.
    auto unread = [](shellkit::IpcRequest r, bool with_header) {
        if (!with_header) r.header_args = shellkit::NoIpcHeaderArgs{};
        r.body_unread = true;
        return r;
    };
    const std::string broken = "%7B%22name%22%3A";  // {"name":
    // The cases run in the order the checks are expected to apply. The caller comes first, then
    // whether the body may be used, then the depth and parse bounds, and last the command's own
    // reading of its arguments.
    std::vector<Case> cases = {
        // Refused callers get the refusal, whatever their arguments hold.
        {"refused, broken args", header_request("create_vl_child_webview", broken),
         "Command create_vl_child_webview not allowed by ACL"},
        {"refused, deep args", header_request("create_vl_child_webview", nested(1000)),
         "Command create_vl_child_webview not allowed by ACL"},
        {"refused, unread body", unread(header_request("get_command_line_args", "", "null"), false),
         "Command get_command_line_args not allowed by ACL"},
        {"foreign page, body", body(header_request("greet", "", "https://example.com"), "{\"name\":"),
         "Command greet not allowed by ACL"},
        // Admitted callers: a body the backend left unread is refused unread.
        {"local, unread body", unread(header_request("greet", ""), false),
         "IPC request bodies are not read: the arguments go in the Ipc-Args header"},
        {"local, unread body beside the header", unread(header_request("greet", "%7B%7D"), true),
         "IPC request bodies are not read: the arguments go in the Ipc-Args header only"},
        {"store page, unread body",
         unread(header_request("vl_webview_open_in_app_tab", "", "https://shop.velora.com", store_view), false),
         "IPC request bodies are not read: the arguments go in the Ipc-Args header"},
        {"store page, body",
         body(header_request("vl_webview_open_in_app_tab", "", "https://shop.velora.com", store_view), "{}"),
         "IPC request bodies are accepted from the application's own pages only"},
        // Bounds on admitted arguments.
        {"deep args", header_request("greet", nested(App::kMaxIpcDepth + 1)),
         "IPC request arguments are nested too deeply (limit 64 levels)"},
        {"deep body", body(header_request("greet", ""), nested(100000)),
         "IPC request body is nested too deeply (limit 64 levels)"},
        {"broken args", header_request("greet", broken), "IPC request arguments are not valid JSON: "},
        {"bytes",
         [] {
             // The header holds two raw bytes, and args_are_bytes makes it a bytes payload, so
             // greet fails when it reads `name` as a value.
             auto r = header_request("greet", "%01%02");
             r.args_are_bytes = true;
             return r;
         }(),
         "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a "
         "bytes payload"},
    };
    for (auto& c : cases) {
        auto reply = t.runtime->ipc_raw(c.request);
        ASSERT_TRUE(reply.value.is_string()) << c.name << ": " << reply.value.dump();
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.text))
            << c.name << ": " << reply.value.get<std::string>();
    }
    // Depth 64 itself is fine: the command reads it as the wrong type.
    auto deep_ok =
        t.runtime->ipc_raw(header_request("greet", "%7B%22name%22%3A" + nested(App::kMaxIpcDepth - 1) + "%7D"));
    EXPECT_EQ(deep_ok.value, "invalid args `name` for command `greet`: invalid type: sequence, expected a string");
}

TEST(IpcRequests, SizesAreBoundedBeforeDecoding) {
    auto t = TestApp::start();
    // The limit text printed in every size refusal, built from kMaxIpcBody.
    const std::string limit = "(limit " + std::to_string(App::kMaxIpcBody) + " bytes)";
    // A header past its bound, whether the backend copied it or only knew
    // its size: refused as too large before the caller or the command is
    // looked at (never taken for a call without arguments).
    auto too_large = [](shellkit::IpcRequest r) {
        r.header_args = shellkit::IpcHeaderArgsTooLarge{};
        return r;
    };
    // Marks the body as unread so the size refusal can be shown to win over the unread-body
    // refusal.
    auto unread_body = [](shellkit::IpcRequest r) {
        r.body_unread = true;
        return r;
    };
    // The copied case is one character longer than three times kMaxIpcBody. Since a
    // percent-encoded byte takes three characters, no argument within the bound could need that
    // much text. The other cases show that a refused command, a foreign page or an unread body do
    // not change the 413.
    const struct {
        const char* name;
        shellkit::IpcRequest request;
    } over_bound[] = {
        {"copied", header_request("greet", std::string(3 * App::kMaxIpcBody + 1, 'a'))},
        {"too large, admitted command", too_large(header_request("greet", ""))},
        {"too large, command without arguments", too_large(header_request("get_command_line_args", ""))},
        {"too large, refused command", too_large(header_request("create_vl_child_webview", ""))},
        {"too large, foreign page", too_large(header_request("greet", "", "https://example.com"))},
        {"too large, beside an unread body", unread_body(too_large(header_request("greet", "")))},
    };
    for (const auto& c : over_bound) {
        auto reply = t.runtime->ipc_raw(c.request);
        EXPECT_EQ(reply.status, 413) << c.name;
        EXPECT_EQ(reply.value, "IPC request arguments are too large " + limit) << c.name;
    }
    // Within the encoded bound but past it once decoded.
    auto decoded = t.runtime->ipc_raw(header_request("greet", "%22" + std::string(App::kMaxIpcBody, 'a') + "%22"));
    EXPECT_EQ(decoded.value, "IPC request arguments are too large " + limit);
    // A page's many keys are looked up in a tree, and the call is answered.
    std::string keys = "%7B";
    for (int i = 0; i < 50000; ++i) keys += "%22k" + std::to_string(i) + "%22%3A0%2C";
    keys += "%22name%22%3A%22x%22%7D";
    EXPECT_EQ(t.runtime->ipc_raw(header_request("greet", keys)).value,
              "Hello, x! This greeting came from the native side.");
}

TEST(IpcArgs, NestingDepthIgnoresBracketsInsideStrings) {
    struct Case {
        const char* text;
        int depth;
    };
    // Brackets inside strings are not counted. An escaped quote keeps the string open, while an
    // escaped backslash does not, so the "[" after it counts. Closers with nothing open are
    // ignored, and empty text or a bare number have depth 0.
    const Case cases[] = {
        {"{}", 1},
        {"[[1],[2,[3]]]", 3},
        {R"({"a":"[[[[","b":[]})", 2},
        {R"(["\"[[", [[]]])", 3},
        {R"("\\"[)", 1},
        {"]]]][", 1},
        {"", 0},
        {"5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(shellkit::json_nesting_depth(c.text, 100), c.depth) << c.text;
    // With a limit of 64, a million levels give 65, one past the limit. So the result past the
    // limit is limit + 1, not the true depth.
    EXPECT_EQ(shellkit::json_nesting_depth(nested(1000000), 64), 65);
}

TEST(BuiltinCommands, EveryArgumentOfTheWrongTypeGetsTheInvalidArgsText) {
    auto t = TestApp::start();
    struct Case {
        const char* command;
        const char* args;
        const char* text;
    };
    // The cases cover strings, booleans, numbers, maps, sequences, unsigned integers, null and a
    // missing field, each at the top level or inside a nested map. Nested fields add "for field"
    // with the field's name.
    const Case cases[] = {
        {"plugin:webview|create_webview", R"({"options":{"label":5}})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: integer `5`, expected a "
         "string for field `label`"},
        {"plugin:webview|create_webview", R"({"options":{"label":"a","url":[]}})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: sequence, expected a "
         "string for field `url`"},
        {"plugin:webview|create_webview", R"({"options":{"label":"a","focus":"yes"}})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: string \"yes\", expected a "
         "boolean for field `focus`"},
        {"plugin:webview|create_webview", R"({"options":{"label":"a","incognito":1}})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: integer `1`, expected a "
         "boolean for field `incognito`"},
        {"plugin:webview|create_webview", R"({"options":{"label":"a","x":"1"}})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: string \"1\", expected a "
         "number for field `x`"},
        {"plugin:webview|create_webview", R"({"options":{"label":"a","userAgent":{}}})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: map, expected a string for "
         "field `userAgent`"},
        {"plugin:webview|create_webview", R"({"windowLabel":1,"options":{}})",
         "invalid args `windowLabel` for command `plugin:webview|create_webview`: invalid type: integer `1`, expected "
         "a string"},
        {"plugin:webview|create_webview", R"({"options":"x"})",
         "invalid args `options` for command `plugin:webview|create_webview`: invalid type: string \"x\", expected a "
         "map"},
        {"plugin:http|fetch", R"({"clientConfig":{"url":5}})",
         "invalid args `clientConfig` for command `plugin:http|fetch`: invalid type: integer `5`, expected a string "
         "for field `url`"},
        {"plugin:http|fetch", R"({"clientConfig":5})",
         "invalid args `clientConfig` for command `plugin:http|fetch`: invalid type: integer `5`, expected a map"},
        {"plugin:event|listen", R"({"event":"e","handler":"1"})",
         "invalid args `handler` for command `plugin:event|listen`: invalid type: string \"1\", expected an unsigned "
         "integer"},
        {"plugin:event|emit", R"({"event":5})",
         "invalid args `event` for command `plugin:event|emit`: invalid type: integer `5`, expected a string"},
        {"plugin:event|emit_to", R"({"event":"e","target":[]})",
         "invalid args `target` for command `plugin:event|emit_to`: invalid type: sequence, expected a string"},
        {"plugin:event|unlisten", R"({"eventId":-1})",
         "invalid args `eventId` for command `plugin:event|unlisten`: invalid type: integer `-1`, expected an unsigned "
         "integer"},
        {"plugin:window|title", R"({"label":5})",
         "invalid args `label` for command `plugin:window|title`: invalid type: integer `5`, expected a string"},
        {"plugin:window|internal_toggle_maximize", R"({"label":true})",
         "invalid args `label` for command `plugin:window|internal_toggle_maximize`: invalid type: boolean `true`, "
         "expected a string"},
        {"plugin:webview|webview_hide", R"({"label":5})",
         "invalid args `label` for command `plugin:webview|webview_hide`: invalid type: integer `5`, expected a "
         "string"},
        {"plugin:webview|set_webview_position", R"({"label":"main","value":{"x":"1","y":2}})",
         "invalid args `value` for command `plugin:webview|set_webview_position`: invalid type: string \"1\", expected "
         "a number for field `x`"},
        {"plugin:webview|set_webview_size", R"({"label":"main","value":{"width":1}})",
         "invalid args `value` for command `plugin:webview|set_webview_size`: missing field `height`"},
        {"plugin:webview|set_webview_auto_resize", R"({"label":"main","value":1})",
         "invalid args `value` for command `plugin:webview|set_webview_auto_resize`: invalid type: integer `1`, "
         "expected a boolean"},
        {"plugin:opener|open_url", R"({"url":5})",
         "invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `5`, expected a string"},
        {"plugin:path|join", R"({"paths":["a",1]})",
         "invalid args `paths` for command `plugin:path|join`: invalid type: integer `1`, expected a string"},
        {"plugin:path|basename", R"({"path":null})",
         "invalid args `path` for command `plugin:path|basename`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        // The arguments are parsed from the raw text, so each case states exactly which JSON types
        // reach the command.
        auto reply = t.runtime->ipc("main", c.command, Json::parse(c.args), kLocal);
        EXPECT_EQ(reply.status, 400) << c.command << " " << c.args;
        EXPECT_EQ(reply.value, c.text) << c.command << " " << c.args;
    }
}

TEST(Events, APagePayloadIsPassedOnAsTextAtAnyAllowedDepth) {
    auto t = TestApp::start();
    ASSERT_EQ(t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "deep"}, {"handler", 3}}, kLocal).status,
              200);
    // Inside {"event":"deep","payload":...} the outer object adds one level to the 63 arrays, so
    // the whole argument is exactly at the 64-level limit.
    const std::string payload = nested(App::kMaxIpcDepth - 1);
    auto reply = t.runtime->ipc_raw(
        header_request("plugin:event|emit", "%7B%22event%22%3A%22deep%22%2C%22payload%22%3A" + payload + "%7D"));
    EXPECT_EQ(reply.status, 200);
    const auto& scripts = t.runtime->webview("main")->scripts;
    ASSERT_FALSE(scripts.empty());
    // The outgoing script holds the payload as the same text the page sent, followed by the
    // closing brace of its wrapper.
    EXPECT_NE(scripts.back().find("\"payload\":" + payload + "}"), std::string::npos);
    // A native payload of any depth goes out without a recursive copy.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    // The text is passed as it stands with an empty first argument. The delivered script contains
    // it verbatim.
    EXPECT_TRUE(t.app->emit_json_text({}, "deep", deep));
    EXPECT_NE(t.runtime->webview("main")->scripts.back().find(deep), std::string::npos);
}

// A reply finished on another thread after the App is gone (a proxied call
// on the process-wide runner) is dropped: it never reaches the App, its
// runtime or the backend's sink.
TEST(Lifetimes, AReplyFinishedAfterTheAppIsGoneIsDropped) {
    static const std::string_view windows[] = {"main"};
    // A grant for "slow_cmd" in the "main" window, so the call below is admitted and reaches the
    // handler.
    static const shellkit::GrantRecord records[] = {{"slow_cmd", true, "", windows, {}}};
    auto context = vl::build_app_context(fixture::fixture_assets());
    context.authority = shellkit::AccessAuthority::compile(records, {}, true).value();
    auto kept = std::make_shared<shellkit::InvokeResolver>();
    shellkit::AppBuilder builder;
    // The handler keeps the resolver in a shared pointer and returns without answering. This
    // leaves the call open after the app is gone.
    builder.invoke_handler([kept](App&, shellkit::Invoke& invoke) {
        *kept = std::move(invoke.resolver);  // answered later, elsewhere
        return true;
    });
    auto app = builder.build(std::move(context), std::make_unique<shellkit::HeadlessRuntime>());
    ASSERT_TRUE(app);
    app.value()->run();
    // The counter is shared with the reply sink and is atomic because resolve runs on another
    // thread.
    auto delivered = std::make_shared<std::atomic<int>>(0);
    app.value()->handle_ipc(header_request("slow_cmd", "%7B%7D"),
                            [delivered](shellkit::IpcResponse) { delivered->fetch_add(1); });
    // The app is destroyed while the call is still open. kept and delivered stay alive only
    // through their shared pointers.
    app.value().reset();

    // The answer comes from a worker after the app is gone. answered() shows the resolver took the
    // value, and the counter at 0 shows the sink was never called.
    std::thread worker([kept] { kept->resolve(Json("late")); });
    worker.join();
    EXPECT_TRUE(kept->answered());
    EXPECT_EQ(delivered->load(), 0);
}

// The origins the web process is told may call commands: the local page's,
// and each remote grant's when its pattern plainly names one. A pattern that
// names more than an origin (a port, a user, pattern syntax, a path where
// the host ends) lets every origin through to the window's own check rather
// than stopping callers it would admit.
TEST(PermissionCheck, CommandOriginsAreTheOnesTheRemoteGrantsNamePlainly) {
    using Origins = std::vector<std::string>;
    struct Case {
        std::vector<std::string_view> patterns;
        Origins expected;
    };
    // With no patterns, only the local origin is listed. A plain host, or one with a leading "*."
    // label, adds its scheme and host with the path dropped. Any port, even 443, user info, a "*"
    // joined to a host label, or no path after the host turns the list into just "*". A single
    // such pattern among plain ones does the same.
    const Case cases[] = {
        {{}, {kLocal}},
        {{"https://velora.com/*"}, {kLocal, "https://velora.com"}},
        {{"https://*.velora.com/*", "https://velora.com/*"}, {kLocal, "https://*.velora.com", "https://velora.com"}},
        {{"https://velora.com:8443/*"}, {"*"}},
        {{"https://*.velora.com:8443/*"}, {"*"}},
        {{"https://velora.com:443/*"}, {"*"}},
        {{"https://velora.com/*", "https://shop.velora.com:8443/*"}, {"*"}},
        {{"https://user@velora.com/*"}, {"*"}},
        {{"https://*velora.com/*"}, {"*"}},
        {{"https://velora.com"}, {"*"}},
    };
    static const std::string_view windows[] = {"main"};
    for (const auto& c : cases) {
        std::vector<shellkit::GrantRecord> records;
        // Each pattern becomes a remote grant for greet in the "main" window. The false flag and
        // pattern fill the second and third fields of the record.
        for (std::string_view pattern : c.patterns) records.push_back({"greet", false, pattern, windows, {}});
        auto authority = shellkit::AccessAuthority::compile(records, {}, true);
        // A compile failure prints the last pattern of the case together with the error text.
        ASSERT_TRUE(authority) << (c.patterns.empty() ? "" : c.patterns.back()) << ": " << authority.error();
        auto context = vl::build_app_context(fixture::fixture_assets());
        context.authority = std::move(authority).value();
        auto app = vl::make_app_builder().build(std::move(context), std::make_unique<shellkit::HeadlessRuntime>());
        ASSERT_TRUE(app);
        // The order is compared too: the local origin comes first, then the plain grants in record
        // order.
        EXPECT_EQ(app.value()->command_origins(), c.expected) << (c.patterns.empty() ? "" : c.patterns.back());
    }
}

}  // namespace

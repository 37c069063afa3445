// The command path as a backend drives it: malformed IPC requests, the
// permission check, built-in plugin commands and events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_app.h"

namespace {

using Json = shellkit::Json;
using vl::testing::TestApp;

constexpr const char* kLocal = "app://localhost";

shellkit::IpcRequest raw_request(std::string path, std::string content_type, std::string body) {
    shellkit::IpcRequest r;
    r.webview_label = "main";
    r.path = std::move(path);
    r.origin = kLocal;
    r.content_type = std::move(content_type);
    r.body.assign(body.begin(), body.end());
    return r;
}

TEST(IpcRequests, MalformedRequestsAreRejectedClearly) {
    auto t = TestApp::start();
    struct Case {
        shellkit::IpcRequest request;
        int status;
        std::string text_prefix;
    };
    std::vector<Case> cases = {
        {raw_request("/", "application/json", "{}"), 400, "IPC request is missing the command name"},
        {raw_request("", "application/json", "{}"), 400, "IPC request is missing the command name"},
        {raw_request("/greet", "application/json", "{\"name\":"), 400, "IPC request body is not valid JSON"},
        {raw_request("/greet", "application/json", "{\"name\":\"\xff\xfe\"}"), 400, "IPC request body is not valid JSON"},
        {raw_request("/greet", "application/json", std::string(shellkit::App::kMaxIpcBody + 1, ' ')), 413,
         "IPC request body is too large"},
    };
    auto unknown = raw_request("/greet", "application/json", "{}");
    unknown.webview_label = "no-such-view";
    cases.push_back({unknown, 400, "IPC request from an unknown web view"});
    for (auto& c : cases) {
        auto reply = t.runtime->ipc_raw(c.request);
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.status, c.status);
        ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.text_prefix)) << reply.value.get<std::string>();
    }
}

TEST(IpcRequests, CommandNamesArePercentDecodedAndBodiesMayBeEmpty) {
    auto t = TestApp::start();
    auto reply = t.runtime->ipc_raw(raw_request("/plugin%3Aapp%7Cversion", "application/json", ""));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.value, "0.1.0");
    auto bytes = t.runtime->ipc_raw(raw_request("/greet", "application/octet-stream", "\x01\x02"));
    EXPECT_EQ(bytes.value, "invalid args `name` for command `greet`: command greet expected a value for key name but "
                           "the IPC call used a bytes payload");
}

TEST(PermissionCheck, RefusesBeforeDispatchAndReportsNotFoundOrUnsupportedAfter) {
    auto t = TestApp::start();
    struct Case {
        const char* command;
        const char* origin;
        const char* text;
    };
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
        auto reply = t.runtime->ipc("main", c.command, Json::object(), c.origin);
        EXPECT_EQ(reply.status, 400) << c.command;
        EXPECT_EQ(reply.value, c.text) << c.command;
    }
}

TEST(PermissionCheck, AnOpaqueOriginGetsNoGrantEvenInsideTheLocalPage) {
    // A sandboxed frame inside the main page sends "Origin: null"; it must not
    // borrow the page's local address.
    auto t = TestApp::start();
    auto request = raw_request("/greet", "application/json", R"({"name":"x"})");
    request.origin = "null";
    request.page_url = "app://localhost/index.html";
    EXPECT_EQ(t.runtime->ipc_raw(request).value, "Command greet not allowed by ACL");
    request.origin = "";  // no Origin at all: the web view's address decides
    EXPECT_EQ(t.runtime->ipc_raw(request).status, 200);
}

TEST(PermissionCheck, AnAdmittedCommandWithoutAHandlerIsNotFound) {
    // A table that admits a name the application does not handle.
    static const std::string_view windows[] = {"main"};
    static const shellkit::GrantRecord records[] = {{"unknown_cmd", true, "", windows, {}}};
    auto context = vl::build_app_context(fixture::fixture_assets());
    context.authority = shellkit::AccessAuthority::compile(records, {}, true).value();
    auto runtime = std::make_unique<shellkit::HeadlessRuntime>();
    auto* rt = runtime.get();
    auto app = vl::make_app_builder().build(std::move(context), std::move(runtime));
    ASSERT_TRUE(app);
    app.value()->run();
    auto reply = rt->ipc("main", "unknown_cmd", Json::object(), kLocal);
    EXPECT_EQ(reply.value, "Command unknown_cmd not found");
}

TEST(Events, ListenEmitUnlistenAndPageReload) {
    auto t = TestApp::start();
    auto count = [&] {
        const auto& scripts = t.runtime->webview("main")->scripts;
        return std::count_if(scripts.begin(), scripts.end(), [](const std::string& s) { return s.find("dispatch(7,") != std::string::npos; });
    };
    auto id = t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "ping"}, {"handler", 7}}, kLocal);
    ASSERT_EQ(id.status, 200);
    EXPECT_EQ(t.runtime->ipc("main", "plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}, kLocal).status, 200);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(t.app->emit("ping", Json(2)));
    EXPECT_EQ(count(), 2);
    EXPECT_FALSE(t.app->emit("bad name!", Json()));
    // A new document drops the old document's listeners.
    t.runtime->page_load("main", false, "app://localhost/index.html");
    EXPECT_TRUE(t.app->emit("ping", Json(3)));
    EXPECT_EQ(count(), 2);
    auto again = t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "ping"}, {"handler", 7}}, kLocal);
    t.runtime->ipc("main", "plugin:event|unlisten", Json{{"event", "ping"}, {"eventId", again.value}}, kLocal);
    EXPECT_TRUE(t.app->emit("ping", Json(4)));
    EXPECT_EQ(count(), 2);
}

TEST(Events, EmitsFromOtherThreadsAreDeliveredOnTheEventLoop) {
    auto t = TestApp::start();
    t.runtime->ipc("main", "plugin:event|listen", Json{{"event", "ping"}, {"handler", 9}}, kLocal);
    std::thread([&] { EXPECT_TRUE(t.app->emit("ping", Json("from a worker"))); }).join();
    const auto before = t.runtime->webview("main")->scripts.size();
    t.runtime->run_pending();
    EXPECT_EQ(t.runtime->webview("main")->scripts.size(), before + 1);
}

TEST(ChildWebviews, PluginCommandsManageThem) {
    auto t = TestApp::start();
    auto call = [&](const char* cmd, Json args) { return t.runtime->ipc("main", cmd, args, kLocal); };
    const Json options = {{"label", "vl-official-abcdefgh-1"}, {"url", "https://m.velora.com/"}, {"x", 10}, {"y", 20},
                          {"width", 300}, {"height", 200}, {"focus", false}, {"userAgent", "UA"}};
    EXPECT_EQ(call("plugin:webview|create_webview", {{"windowLabel", "main"}, {"options", options}}).status, 200);
    auto* view = t.runtime->webview("vl-official-abcdefgh-1");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->spec.user_agent, "UA");
    EXPECT_FALSE(view->spec.focus);
    EXPECT_EQ(call("plugin:webview|create_webview", {{"windowLabel", "main"}, {"options", options}}).value,
              "a webview with label `vl-official-abcdefgh-1` already exists");
    const Json label = {{"label", "vl-official-abcdefgh-1"}};
    EXPECT_EQ(call("plugin:webview|webview_hide", label).status, 200);
    EXPECT_FALSE(view->visible);
    call("plugin:webview|set_webview_position", {{"label", "vl-official-abcdefgh-1"}, {"value", {{"x", -99999}, {"y", -99999}}}});
    call("plugin:webview|set_webview_size", {{"label", "vl-official-abcdefgh-1"}, {"value", {{"width", 1}, {"height", 1}}}});
    call("plugin:webview|set_webview_auto_resize", {{"label", "vl-official-abcdefgh-1"}, {"value", false}});
    EXPECT_EQ(call("plugin:webview|webview_position", label).value, Json({{"x", -99999.0}, {"y", -99999.0}}));
    EXPECT_EQ(call("plugin:webview|webview_size", label).value, Json({{"width", 1.0}, {"height", 1.0}}));
    auto all = call("plugin:webview|get_all_webviews", Json::object()).value;
    EXPECT_EQ(all, Json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"vl-official-abcdefgh-1","windowLabel":"main"}])"));
    EXPECT_EQ(call("plugin:webview|webview_close", label).status, 200);
    EXPECT_EQ(t.runtime->webview("vl-official-abcdefgh-1"), nullptr);
    EXPECT_EQ(call("plugin:webview|webview_show", label).value, "webview not found: vl-official-abcdefgh-1");
    EXPECT_EQ(call("plugin:webview|create_webview", {{"windowLabel", "main"}, {"options", {{"label", "bad label"}}}}).value,
              "Webview label must include only alphanumeric characters, `-`, `/`, `:` and `_`");
}

TEST(Opener, OnlyHandsWebMailAndPhoneLinksToTheSystem) {
    auto t = TestApp::start();
    for (const char* url : {"https://velora.com/", "mailto:a@b.c", "tel:123"})
        EXPECT_EQ(t.runtime->ipc("main", "plugin:opener|open_url", Json{{"url", url}}, kLocal).status, 200);
    EXPECT_EQ(t.runtime->ipc("main", "plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}, kLocal).value,
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(t.runtime->opened_urls(), (std::vector<std::string>{"https://velora.com/", "mailto:a@b.c", "tel:123"}));
}

TEST(BridgeScript, EveryWebviewGetsTheBridgeOnlyTheWindowPageGetsPluginScripts) {
    auto t = TestApp::start();
    std::string main_script = t.app->init_script("main", "main");
    std::string child_script = t.app->init_script("vl-official-a-1", "main");
    EXPECT_NE(main_script.find("__VL_INTERNALS__"), std::string::npos);
    EXPECT_NE(main_script.find("__VL_OPENER_INSTALLED__"), std::string::npos);
    EXPECT_NE(child_script.find("\"webview\":\"vl-official-a-1\""), std::string::npos);
    EXPECT_EQ(child_script.find("__VL_OPENER_INSTALLED__"), std::string::npos);
}

}  // namespace

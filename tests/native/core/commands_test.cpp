// The command dispatcher and the general commands, called as the framework
// hands calls to the application's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands.h"
#include "test_app.h"

namespace {

using vl::testing::Captured;
using vl::testing::TestApp;
using Json = shellkit::Json;

// One dispatch row: the test name, the command and its JSON args, whether the dispatcher claims
// the command, and, for claimed ones, whether the answer is a success and what value it carries.
struct DispatchCase {
    const char* name;
    const char* command;
    Json args;
    bool handled;
    bool ok;
    Json expected;  // resolved value or rejection text
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// An unclaimed command makes dispatch return false and must leave the resolver unanswered. A
// claimed one must answer with the expected outcome. The resolver is swapped in after invoke so
// that the capture sees the answer.
TEST_P(Dispatch, AnswersAsDocumented) {
    const auto& c = GetParam();
    auto t = TestApp::start();
    auto call = t.invoke(c.command, c.args);
    auto out = std::make_shared<Captured>();
    call.resolver = vl::testing::capture(out);
    EXPECT_EQ(vl::dispatch_command(*t.app, call), c.handled);
    if (!c.handled) {
        EXPECT_FALSE(out->answered);
        return;
    }
    ASSERT_TRUE(out->answered);
    EXPECT_EQ(out->ok, c.ok);
    EXPECT_EQ(out->value, c.expected);
}

// The shared tail of every successful greet reply.
const char* kGreetSuffix = "! This greeting came from the native side.";

// Command names match exactly, with no case folding or trimming. Extra keys are ignored. A name of
// the wrong type, null or missing is rejected with a text naming the key and the command, and a
// body that isn't an object reads as a missing key. For the native web view, a non-blank URL with
// an unsupported scheme is refused by scheme first; other URLs get the Android-only text. The main
// label is unsupported, an unknown child label is not found, and a blank app-tab URL resolves with
// null.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        DispatchCase{"greet", "greet", {{"name", "世界"}}, true, true, Json(std::string("Hello, 世界") + kGreetSuffix)},
        DispatchCase{"greet_empty", "greet", {{"name", ""}}, true, true, Json(std::string("Hello, ") + kGreetSuffix)},
        DispatchCase{"greet_extra_keys",
                     "greet",
                     {{"name", "a"}, {"other", 1}},
                     true,
                     true,
                     Json(std::string("Hello, a") + kGreetSuffix)},
        DispatchCase{"greet_number",
                     "greet",
                     {{"name", 5}},
                     true,
                     false,
                     Json("invalid args `name` for command `greet`: invalid type: integer `5`, expected a string")},
        DispatchCase{"greet_null",
                     "greet",
                     {{"name", nullptr}},
                     true,
                     false,
                     Json("invalid args `name` for command `greet`: invalid type: null, expected a string")},
        DispatchCase{"greet_missing", "greet", Json::object(), true, false,
                     Json("invalid args `name` for command `greet`: command greet missing required key name")},
        DispatchCase{"greet_not_object", "greet", Json::array({"x"}), true, false,
                     Json("invalid args `name` for command `greet`: command greet missing required key name")},
        DispatchCase{"capital", "Greet", {{"name", "a"}}, false, false, Json()},
        DispatchCase{"padded", " greet ", {{"name", "a"}}, false, false, Json()},
        DispatchCase{"unknown", "create_vl_child_webview", Json::object(), false, false, Json()},
        DispatchCase{"devtools", "open_devtools", Json::object(), true, true, Json()},
        DispatchCase{"devtools_args", "open_devtools", {{"x", 1}}, true, true, Json()},
        DispatchCase{"native_empty",
                     "open_vl_native_webview",
                     {{"url", "  "}},
                     true,
                     false,
                     Json("Native VL WebView is only available on Android.")},
        DispatchCase{"native_store",
                     "open_vl_native_webview",
                     {{"url", "https://m.velora.com/x"}},
                     true,
                     false,
                     Json("Native VL WebView is only available on Android.")},
        DispatchCase{"native_ftp",
                     "open_vl_native_webview",
                     {{"url", "ftp://velora.com/"}},
                     true,
                     false,
                     Json("Unsupported VL URL scheme: ftp")},
        DispatchCase{"native_missing", "open_vl_native_webview", Json::object(), true, false,
                     Json("invalid args `url` for command `open_vl_native_webview`: command open_vl_native_webview "
                          "missing required key url")},
        DispatchCase{"install_main",
                     "vl_webview_install_navigation_patch",
                     {{"label", "main"}},
                     true,
                     false,
                     Json("Unsupported webview label: main")},
        DispatchCase{"install_missing_view",
                     "vl_webview_install_navigation_patch",
                     {{"label", "vl-official-abcdefgh-1"}},
                     true,
                     false,
                     Json("Webview not found: vl-official-abcdefgh-1")},
        DispatchCase{"install_no_label", "vl_webview_install_navigation_patch", Json::object(), true, false,
                     Json("invalid args `label` for command `vl_webview_install_navigation_patch`: command "
                          "vl_webview_install_navigation_patch missing required key label")},
        DispatchCase{"open_tab_foreign",
                     "vl_webview_open_in_app_tab",
                     {{"url", "https://example.com/"}},
                     true,
                     false,
                     Json("Unsupported VL URL host: example.com")},
        DispatchCase{"open_tab_blank", "vl_webview_open_in_app_tab", {{"url", " "}}, true, true, Json()}),
    [](const auto& info) { return std::string(info.param.name); });

// A bytes payload in place of JSON is still claimed by greet, and the rejection says the key
// needed a value but the call carried bytes.
TEST(Dispatch, BytesPayloadIsRejectedWithTheBytesDetail) {
    auto t = TestApp::start();
    auto call = t.invoke("greet", Json::object());
    call.body = shellkit::Bytes{1, 2, 3};
    auto out = std::make_shared<Captured>();
    call.resolver = vl::testing::capture(out);
    EXPECT_TRUE(vl::dispatch_command(*t.app, call));
    EXPECT_EQ(out->value,
              "invalid args `name` for command `greet`: command greet expected a value for key name but "
              "the IPC call used a bytes payload");
}

// The reply is the process's argument list, and its first entry is the path of the test binary,
// which contains core_tests.
TEST(Dispatch, CommandLineArgumentsStartWithTheProgram) {
    auto t = TestApp::start();
    auto call = t.invoke("get_command_line_args", Json::object());
    auto out = std::make_shared<Captured>();
    call.resolver = vl::testing::capture(out);
    EXPECT_TRUE(vl::dispatch_command(*t.app, call));
    ASSERT_TRUE(out->value.is_array());
    ASSERT_FALSE(out->value.empty());
    EXPECT_EQ(out->value, Json(vl::process_arguments()));
    EXPECT_NE(out->value[0].get<std::string>().find("core_tests"), std::string::npos);
}

// The command is claimed and answered, yet the main window's devtools flag stays false.
TEST(Dispatch, OpenDevtoolsLeavesTheDecisionToTheEngine) {
    auto t = TestApp::start();
    auto call = t.invoke("open_devtools", Json::object());
    call.resolver = vl::testing::capture(std::make_shared<Captured>());
    vl::dispatch_command(*t.app, call);
    // Developer tools are off for the main window, so nothing opens.
    EXPECT_FALSE(t.runtime->webview("main")->devtools_opened);
}

// Builds the application straight from the builder on a headless runtime, with no test helper and
// no earlier IPC traffic, to show that this command needs nothing set up by a previous call. An
// empty URL reaches the Android-only rejection.
TEST(Dispatch, OpenVlNativeWebviewWorksAsTheFirstCommand) {
    auto runtime = std::make_unique<shellkit::HeadlessRuntime>();
    // build returns a result that holds the application, so the check and value() unwrap it.
    auto app = vl::make_app_builder().build(vl::build_app_context(fixture::fixture_assets()), std::move(runtime));
    ASSERT_TRUE(app);
    // The call is assembled by hand, with only a command, a JSON body and a resolver set.
    shellkit::Invoke call;
    call.command = "open_vl_native_webview";
    call.body = shellkit::ArgsJson{{"url", ""}};
    auto out = std::make_shared<Captured>();
    call.resolver = vl::testing::capture(out);
    EXPECT_TRUE(vl::dispatch_command(*app.value(), call));
    EXPECT_EQ(out->value, "Native VL WebView is only available on Android.");
}

}  // namespace

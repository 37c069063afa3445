// Start-up: the registrations in order, the context-creation thread and its
// fatal path, and the state managed before any window exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_webview.h"
#include "test_app.h"

namespace {

using ::testing::ElementsAre;

// The later checks reach plugins by index, so positions 3 and 4 mean vl-native-webview and
// vl-webview-navigation only while the order asserted first holds; reordering the plugins breaks
// those checks.
TEST(Startup, PluginsAreRegisteredInOrder) {
    auto builder = vl::make_app_builder();
    std::vector<std::string> names;
    for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
    EXPECT_THAT(names, ElementsAre("opener", "http", "fs", "vl-native-webview", "vl-webview-navigation"));
    // Only the navigation plugin has hooks; only vl-native-webview a setup hook.
    const auto& plugins = builder.plugins();
    EXPECT_TRUE(plugins[3].setup && !plugins[3].on_navigation && !plugins[3].on_page_load);
    EXPECT_TRUE(!plugins[4].setup && plugins[4].on_navigation && plugins[4].on_page_load);
    EXPECT_TRUE(plugins[3].page_script.empty() && plugins[4].page_script.empty());
    EXPECT_FALSE(plugins[0].page_script.empty());  // the opener's link-click script
}

// The context builder reports the name and stack size of the thread it used through the
// out-parameter; 8u * 1024u * 1024u is 8,388,608 bytes.
TEST(Startup, ContextIsBuiltOnTheNamed8MiBThread) {
    vl::ContextThreadInfo seen;
    shellkit::AppContext context = vl::build_context_on_thread(fixture::fixture_assets(), &seen);
    EXPECT_EQ(seen.name, vl::kContextThreadName);
    EXPECT_EQ(seen.stack_size, 8u * 1024u * 1024u);
    EXPECT_EQ(context.config.windows.size(), 1u);
    EXPECT_NE(context.assets.find("/index.html"), nullptr);
}

TEST(StartupDeathTest, ContextFailureWritesItsLineAndExits101) {
    // The "threadsafe" death-test style runs the child by re-executing the test binary instead of
    // forking, because the code under test starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passing this as the third argument replaces the context factory, and its throw drives the
    // fatal path.
    auto failing = [](shellkit::EmbeddedAssetTable) -> shellkit::AppContext {
        throw std::runtime_error("broken pattern");
    };
    // The expected stderr is the thread's failure line carrying the exception text, then any
    // number of lines, then the creation message; (.|\n)* lets the match cross line breaks.
    EXPECT_EXIT(vl::build_context_on_thread(fixture::fixture_assets(), nullptr, failing),
                ::testing::ExitedWithCode(101),
                "thread 'gen-app-context' failed: broken pattern\n(.|\n)*the generated application context failed "
                "during creation");
}

TEST(Startup, NativeWebviewStateIsManagedBeforeAnyWindow) {
    auto runtime = std::make_unique<shellkit::HeadlessRuntime>();
    // The raw pointer is taken before ownership moves into build, so the runtime can still be
    // inspected afterwards.
    auto* raw = runtime.get();
    // Unlike TestApp::start, this never calls run(), so the managed state can only come from the
    // setup hook.
    auto app = vl::make_app_builder().build(vl::build_app_context(fixture::fixture_assets()), std::move(runtime));
    ASSERT_TRUE(app);
    EXPECT_TRUE(raw->window_labels().empty());
    EXPECT_NE(app.value()->try_state<vl::NativeWebviewState>(), nullptr);
    // Setting up again keeps the managed value.
    EXPECT_TRUE(vl::native_webview_setup(*app.value()));
}

TEST(Startup, TheRuntimeCreatesExactlyTheConfiguredWindow) {
    // TestApp::start has already run the app, so the configured window exists here.
    auto t = vl::testing::TestApp::start();
    // Expected values come from window 0 of make_app_config, so the checks follow configuration
    // changes without edits.
    const shellkit::WindowConfig configured = vl::make_app_config().windows.at(0);
    ASSERT_EQ(t.runtime->windows().size(), 1u);
    ASSERT_EQ(t.runtime->windows().count(configured.label), 1u);
    const auto& main = t.runtime->windows().at(configured.label);
    EXPECT_EQ(main.title, configured.title);
    EXPECT_EQ(main.url, configured.url);
    EXPECT_EQ(main.width, configured.width);
    EXPECT_EQ(main.height, configured.height);
    EXPECT_EQ(main.min_width, configured.min_width);
    EXPECT_EQ(main.min_height, configured.min_height);
    EXPECT_EQ(main.max_width, configured.max_width);
    EXPECT_EQ(main.devtools, configured.devtools);
    EXPECT_EQ(main.incognito, configured.incognito);
    // What the window shows is the program's name, and the main page's own
    // web view carries the window's label.
    EXPECT_EQ(main.title, vl::make_app_config().product_name);
    EXPECT_NE(t.runtime->webview(configured.label), nullptr);
}

TEST(Startup, PagesLearnTheIdentityAndTheWindowGetsAnOpaqueIcon) {
    auto t = vl::testing::TestApp::start();
    auto name = t.runtime->ipc("main", "plugin:app|name", shellkit::Json::object(), "app://localhost");
    ASSERT_EQ(name.status, 200);
    EXPECT_EQ(name.value, "维洛商家直播助手");
    auto version = t.runtime->ipc("main", "plugin:app|version", shellkit::Json::object(), "app://localhost");
    ASSERT_EQ(version.status, 200);
    EXPECT_EQ(version.value, "0.1.0");
    const shellkit::Icon& icon = t.app->window_icon();
    // 32 x 32 pixels at 4 bytes each (RGBA) gives 4,096 bytes.
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // Starting at index 3 and stepping by 4 visits each pixel's alpha byte; 255 in every one means
    // fully opaque.
    for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255);
}

TEST(Startup, ServedPagesCarryNoExtraHeaders) {
    auto t = vl::testing::TestApp::start();
    auto page = t.app->serve_asset("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.mime_type, "text/html");
    EXPECT_TRUE(page.headers.empty());
    EXPECT_EQ(t.app->serve_asset("/nothing/here").status, 200);  // falls back to the start page
}

}  // namespace

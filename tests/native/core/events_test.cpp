// Store web views: the debug record's JSON form, the navigation hook, the
// page-load hook and the two store commands, with the events they send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "navigation_patch_script.h"
#include "report_budget.h"
#include "store_webview.h"
#include "test_app.h"
#include "webview_events.h"

namespace {

using Json = shellkit::Json;
using vl::testing::TestApp;

// to_json writes the four keys in the order stage, label, url, message. A missing label or url
// becomes null, while an empty string stays an empty string, so the two cases can be told apart.
TEST(DebugPayload, KeysKeepTheirOrderAndNullsStay) {
    struct Case {
        vl::WebviewDebugPayload payload;
        const char* json;
    };
    const Case cases[] = {
        {{"open-request", std::nullopt, "https://velora.com/", "detected VL new-tab request"},
         R"({"stage":"open-request","label":null,"url":"https://velora.com/","message":"detected VL new-tab request"})"},
        {{"patch-command", "vl-official-a-1", std::nullopt, "m"},
         R"({"stage":"patch-command","label":"vl-official-a-1","url":null,"message":"m"})"},
        {{"patch-installed", "", "", ""}, R"({"stage":"patch-installed","label":"","url":"","message":""})"},
    };
    // The dumped text is compared whole, so key order matters and not just content.
    for (const auto& c : cases) EXPECT_EQ(c.payload.to_json().dump(), c.json);
    // The app-tab payload carries only the URL; the load-failed payload carries the label and then
    // the URL.
    EXPECT_EQ(vl::AppTabPayload{"https://velora.com/"}.to_json().dump(), R"({"url":"https://velora.com/"})");
    EXPECT_EQ((vl::LoadFailedPayload{"vl-official-a-1", "http://www.velora.com/"}.to_json().dump()),
              R"({"label":"vl-official-a-1","url":"http://www.velora.com/"})");
}

// Listens in the main page the way the page-side API does, then reads back
// what the native side delivered to it.
struct Listener {
    // Held by reference, so when the fixture reassigns its application, the same listener reads
    // from the new one.
    TestApp& t;
    // The handler id the page would pass. It keys the dispatch scripts that are read back.
    std::uint64_t handler;
    // Registers the way the page does: an event-plugin listen call from the main window with the
    // application origin. A status other than 200 means no listener is in place, and later reads
    // would be empty.
    explicit Listener(TestApp& app, const std::string& event, std::uint64_t handler_id) : t(app), handler(handler_id) {
        auto reply = t.runtime->ipc("main", "plugin:event|listen", Json{{"event", event}, {"handler", handler_id}},
                                    "app://localhost");
        EXPECT_EQ(reply.status, 200) << reply.value.dump();
    }
    // Events reach the page as scripts evaluated in the main window. Each script for this handler
    // is the prefix, a JSON object and a closing parenthesis, so stripping the prefix and the last
    // character leaves the object. Its payload member is kept, in delivery order.
    std::vector<Json> payloads() const {
        std::vector<Json> out;
        const std::string prefix =
            "window.__SHELLKIT_INTERNALS__&&window.__SHELLKIT_INTERNALS__.dispatch(" + std::to_string(handler) + ",";
        for (const auto& script : t.runtime->webview("main")->scripts) {
            if (!script.starts_with(prefix)) continue;
            out.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1))["payload"]);
        }
        return out;
    }
    // The stage names of the delivered debug payloads, in order.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& p : payloads()) out.push_back(p["stage"].get<std::string>());
        return out;
    }
};

// Each test starts an application, opens a store web view from the main window at a whitelisted
// page, and listens for app-tab and debug events. The handler ids differ, 11 and 12, so their
// scripts don't mix.
struct StoreViewFixture : ::testing::Test {
    TestApp t = TestApp::start();
    std::string label = "vl-official-desktop-abcd1234-1";
    std::unique_ptr<Listener> tabs;
    std::unique_ptr<Listener> debug;

    // The flood test runs this again after it replaces t, to rebuild the view and both listeners
    // for the new application.
    void SetUp() override {
        shellkit::WebviewSpec spec;
        spec.label = label;
        spec.url = "https://www.velora.com/";
        ASSERT_TRUE(t.runtime->create_webview("main", spec));
        tabs = std::make_unique<Listener>(t, "vl-webview-open-in-app-tab", 11);
        debug = std::make_unique<Listener>(t, "vl-webview-debug", 12);
        // The store view's top document, as the navigation hook's query
        // reads it: its address, and whether it asked for the tab itself.
        t.runtime->answer_queries([this](const std::string&, const std::string&) -> shellkit::Result<std::string> {
            // With no page, the query gets an error, as a closed page would give. Otherwise the
            // reply is a JSON object holding the asked flag and the page address.
            if (!top_page) return shellkit::make_error("the page is gone");
            return Json{{"asked", top_document_asked}, {"page", *top_page}}.dump();
        });
    }

    // These two fields are read when a query runs, not when SetUp installs the answer, so a test
    // can change them after SetUp, as the hook table does.
    std::optional<std::string> top_page = "https://www.velora.com/";
    bool top_document_asked = true;
};

// One navigation row: which view goes where, whether the engine may proceed, the expected debug
// stages, the expected app-tab URL if any, and what the top document answers.
struct HookCase {
    const char* name;
    const char* webview;  // "store" or another label
    const char* url;
    bool allowed;
    std::vector<std::string> stages;
    const char* tab;  // expected app-tab URL or nullptr
    // The store view's top document: its address (none: it does not answer)
    // and whether it asked for the tab itself.
    std::optional<std::string> page = "https://www.velora.com/";
    bool asked = true;
};

class NavigationHook : public StoreViewFixture, public ::testing::WithParamInterface<HookCase> {};

TEST_P(NavigationHook, DecidesAndReports) {
    const auto& c = GetParam();
    // "store" stands for the fixture's store view. Any other label except the main window is
    // created first as a new child of the main window.
    std::string webview = std::string(c.webview) == "store" ? label : c.webview;
    if (webview != label && webview != "main") {
        shellkit::WebviewSpec spec;
        spec.label = webview;
        ASSERT_TRUE(t.runtime->create_webview("main", spec));
    }
    top_page = c.page;
    top_document_asked = c.asked;
    // The capture spans both navigate and run_pending, because the app-tab decision and its error
    // line come only after the top document's answer runs.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.runtime->navigate(webview, c.url), c.allowed);
    t.runtime->run_pending();  // the top document's answer
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(debug->stages(), c.stages);
    auto tabs_sent = tabs->payloads();
    if (c.tab) {
        ASSERT_EQ(tabs_sent.size(), 1u);
        EXPECT_EQ(tabs_sent[0], Json({{"url", c.tab}}));
    } else {
        EXPECT_TRUE(tabs_sent.empty());
    }
    // stderr must start with the app-tab failure line exactly when open-rejected is among the
    // stages. It must start with the refusal line exactly when the stages are the plain refusal.
    const bool rejected = std::find(c.stages.begin(), c.stages.end(), "open-rejected") != c.stages.end();
    EXPECT_EQ(err.starts_with("[VL WebView] Failed to open app tab: "), rejected) << err;
    const bool refused = c.stages == std::vector<std::string>{"navigation-rejected"};
    EXPECT_EQ(err.starts_with("[VL WebView] Refused navigation"), refused) << err;
}

// Stage sequences: a tab request accepted up to the sent event, a tab request turned down by the
// whitelist or the top-document check, and a navigation blocked outright.
const std::vector<std::string> kAccepted = {"scheme-detected", "open-request", "open-accepted", "event-emitted"};
const std::vector<std::string> kRejected = {"scheme-detected", "open-request", "open-rejected"};
const std::vector<std::string> kRefused = {"navigation-rejected"};
// An encoded tab request for a whitelisted page. Several rows use it and vary only the top
// document's answer or the view.
const char* const kTab = "vl-app-tab://open?url=https%3A%2F%2Fvelora.com%2F";

// In the store view, a tab request always stops the navigation and is decided on its own. Its
// scheme is matched without case and its host is ignored. Only the first url pair counts; plus
// signs become spaces and the value is trimmed. The target host is lowercased and the address
// normalized, and an empty target gets a default store address. Look-alike hosts are rejected.
// Other than tab requests, only http, https, and blank or inline frames with any query or fragment
// may load. The main window navigates freely.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationHook,
    ::testing::Values(
        HookCase{"accepted", "store", "vl-app-tab://open?url=https%3A%2F%2FShop.Velora.com%2Fitem%3Fid%3D1", false,
                 kAccepted, "https://shop.velora.com/item?id=1"},
        HookCase{"rejected", "store", "vl-app-tab://open?url=https%3A%2F%2Fexample.com%2F", false, kRejected, nullptr},
        // A child web view goes nowhere but to http and https pages (frames
        // of its page may be blank); a request without a URL is no request.
        HookCase{"no_query", "store", "vl-app-tab://open", false, kRefused, nullptr},
        HookCase{"no_url_pair", "store", "vl-app-tab://open?x=1", false, kRefused, nullptr},
        HookCase{"to_the_application", "store", "app://localhost/index.html?invite=EVIL#/", false, kRefused, nullptr},
        HookCase{"to_the_command_scheme", "store", "ipc://localhost/greet", false, kRefused, nullptr},
        HookCase{"to_a_file", "store", "file:///etc/passwd", false, kRefused, nullptr},
        HookCase{"to_data", "store", "data:text/html,x", false, kRefused, nullptr},
        HookCase{"to_a_blob", "store", "blob:https://www.velora.com/5e0c", false, kRefused, nullptr},
        HookCase{"to_script", "store", "javascript:alert(1)", false, kRefused, nullptr},
        HookCase{"unreadable", "store", "http://[::1", false, kRefused, nullptr},
        HookCase{"blank_frame", "store", "about:blank", true, {}, nullptr},
        HookCase{"blank_frame_with_fragment", "store", "about:blank#x", true, {}, nullptr},
        HookCase{"blank_frame_with_query", "store", "about:blank?x", true, {}, nullptr},
        HookCase{"inline_frame", "store", "about:srcdoc", true, {}, nullptr},
        HookCase{"inline_frame_with_query_and_fragment", "store", "about:srcdoc?a=1#b", true, {}, nullptr},
        HookCase{"other_about_page", "store", "about:config", false, kRefused, nullptr},
        HookCase{"blank_with_a_longer_path", "store", "about:blank/x", false, kRefused, nullptr},
        HookCase{"plain_http", "store", "http://www.velora.com/next", true, {}, nullptr},
        HookCase{"other_child_to_the_application", "vl-other-1", "app://localhost/index.html", false, kRefused,
                 nullptr},
        HookCase{"main_window_to_its_own_page", "main", "app://localhost/index.html", true, {}, nullptr},
        // Only the top document of a marketplace page opens tabs.
        HookCase{"foreign_frame", "store", kTab, false, kRejected, nullptr, "https://www.velora.com/", false},
        HookCase{"page_outside_the_whitelist", "store", kTab, false, kRejected, nullptr, "https://evil.example/"},
        HookCase{"page_on_a_look_alike_host", "store", kTab, false, kRejected, nullptr, "https://evilvelora.com/"},
        HookCase{"page_without_an_address", "store", kTab, false, kRejected, nullptr, ""},
        HookCase{"page_gone", "store", kTab, false, kRejected, nullptr, std::nullopt},
        HookCase{"marketplace_page_over_http", "store", kTab, false, kAccepted, "https://velora.com/",
                 "http://www.velora.com/item"},
        HookCase{"two_url_pairs", "store",
                 "vl-app-tab://open?url=https%3A%2F%2Fvelora.com%2Fa&url=https%3A%2F%2Fvelora.com%2Fb", false,
                 kAccepted, "https://velora.com/a"},
        HookCase{"capital_scheme", "store", "VL-APP-TAB://open?url=https%3A%2F%2Fvelora.com%2F", false, kAccepted,
                 "https://velora.com/"},
        HookCase{"other_host", "store", "vl-app-tab://elsewhere?url=https%3A%2F%2Fvelora.link%2Fs", false, kAccepted,
                 "https://velora.link/s"},
        HookCase{"plus_as_space", "store", "vl-app-tab://open?url=+https://velora.com/x+", false, kAccepted,
                 "https://velora.com/x"},
        HookCase{"empty_url", "store", "vl-app-tab://open?url=", false, kAccepted, "https://m.velora.com/"},
        HookCase{"ordinary_navigation", "store", "https://example.com/", true, {}, nullptr},
        HookCase{"main_window", "main", "vl-app-tab://open?url=https%3A%2F%2Fvelora.com%2F", true, {}, nullptr},
        HookCase{"non_store_label", "vl-other-1", kTab, false, kRefused, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The encoded target has an upper-case scheme and no path. The first record, and the query sent to
// the top document, carry it as decoded. The record after the whitelist check has the lower-case
// scheme and the added slash.
TEST_F(StoreViewFixture, DebugRecordsOfTheHookCarryLabelAndUrls) {
    t.runtime->navigate(label, "vl-app-tab://open?url=HTTPS%3A%2F%2Fvelora.com");
    t.runtime->run_pending();
    // The top document was asked about the request as decoded.
    ASSERT_FALSE(t.runtime->queries().empty());
    EXPECT_NE(t.runtime->queries().back().find(R"("HTTPS://velora.com")"), std::string::npos);
    auto records = debug->payloads();
    // Four records, matching the accepted sequence: scheme-detected, open-request, open-accepted,
    // event-emitted.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["label"], label);
    EXPECT_EQ(records[0]["url"], "HTTPS://velora.com");  // as decoded from the request
    EXPECT_EQ(records[1]["message"], "detected VL new-tab request");
    EXPECT_EQ(records[2]["url"], "https://velora.com/");
    EXPECT_EQ(records[2]["message"], "URL passed VL whitelist");
}

TEST_F(StoreViewFixture, AFloodOfRequestsWritesABoundedLogAndIsStillHandled) {
    // Refusals of the application's own addresses and of others each have a
    // budget: a flood of either writes 20 lines.
    for (const char* flood : {"app://localhost/index.html?n=", "file:///tmp/page.html?n="}) {
        SCOPED_TRACE(flood);
        // Reassigning the member replaces the application, and calling SetUp again rebuilds the
        // store view and the listeners, which read through that same member.
        t = TestApp::start();  // a fresh application each time
        SetUp();
        testing::internal::CaptureStderr();
        // 200 refusals against a budget of 20 per 10 s window: 20 written lines and 20 debug
        // records, with the other 180 only counted.
        for (int i = 0; i < 200; ++i) EXPECT_FALSE(t.runtime->navigate(label, flood + std::to_string(i)));
        t.runtime->run_pending();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 20) << err;
        EXPECT_EQ(debug->stages(), std::vector<std::string>(20, "navigation-rejected"));
        // When the budget's window ends, the count of the rest is written.
        testing::internal::CaptureStderr();
        // run_delayed runs the single delayed task, due at the window's end. It writes the count
        // 200 - 20 = 180 and sends a reports-dropped record.
        EXPECT_EQ(t.runtime->run_delayed(), 1u);
        err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("180 requests of this web view went unreported (more than 20 in 10 s)"), std::string::npos)
            << err;
        EXPECT_EQ(debug->stages().back(), "reports-dropped");
    }
    // Over the budget an app-tab request still opens its tab, silently.
    const std::size_t records = debug->payloads().size();
    // With the budget spent, the tab request still opens, sending one app-tab event, but adds no
    // debug record.
    EXPECT_FALSE(t.runtime->navigate(label, kTab));
    t.runtime->run_pending();
    EXPECT_EQ(debug->payloads().size(), records);
    EXPECT_EQ(tabs->payloads(), std::vector<Json>{Json({{"url", "https://velora.com/"}})});
}

// The data refusals and the command-scheme refusal draw on separate budgets. 25 data refusals use
// up theirs, giving 20 lines with 5 dropped. The ipc refusal still writes the 21st line and the
// last debug record.
TEST_F(StoreViewFixture, NoiseCannotHideARefusedCommandAddress) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 25; ++i) EXPECT_FALSE(t.runtime->navigate(label, "data:text/html,n" + std::to_string(i)));
    EXPECT_FALSE(t.runtime->navigate(label, "ipc://localhost/greet?n=1"));
    t.runtime->run_pending();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 21) << err;
    EXPECT_NE(err.find("Refused navigation (scheme ipc)"), std::string::npos) << err;
    ASSERT_FALSE(debug->payloads().empty());
    EXPECT_EQ(debug->payloads().back()["url"], "ipc://localhost/greet?n=1");
    // The five noise refusals left out are counted when the window ends.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.runtime->run_delayed(), 1u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("5 requests of this web view went unreported"), std::string::npos) << err;
}

// ReportBudget(limit, window) allows limit reports per label in each window. A take after the
// window ends opens a new one and returns how many went unreported in the old one. The clock
// starts an hour past its zero so that every offset is a later time.
TEST(ReportBudget, ReportsTheFirstOfEachWindowPerWebViewAndCountsTheRest) {
    using namespace std::chrono_literals;
    vl::ReportBudget budget(3, 10s);
    const auto start = vl::ReportBudget::Clock::time_point{} + 1h;
    struct Step {
        const char* label;
        std::chrono::milliseconds at;
        bool report;
        std::uint64_t dropped_before;
    };
    // Trace: a reports at 0, 1 and 2 ms and then reaches its limit of 3. At 3, 4 and 9999 ms it is
    // dropped. At 10000 ms the window that began at 0 has ended, so that take reports and carries
    // the 3 dropped.
    const Step steps[] = {
        {"a", 0ms, true, 0},     {"a", 1ms, true, 0},    {"a", 2ms, true, 0},
        {"a", 3ms, false, 0},    {"a", 4ms, false, 0},
        {"b", 5ms, true, 0},  // each web view has a budget of its own
        {"a", 9999ms, false, 0},
        {"a", 10000ms, true, 3},  // a new window: the count of the unreported goes out
        {"a", 10001ms, true, 0},
    };
    // The first unreported request of a window names the window's end.
    vl::ReportBudget due(1, 10s);
    // With a limit of 1, the first take reports and gives no due time.
    EXPECT_FALSE(due.take("a", start).count_due.has_value());
    // The first drop returns its window's end, 10 s after the window's first take, so that the
    // caller can schedule the count for then.
    EXPECT_EQ(due.take("a", start + 3s).count_due, start + 10s);
    // Later drops in the same window return no time, so only one count is scheduled per window.
    EXPECT_FALSE(due.take("a", start + 4s).count_due.has_value());
    // take_dropped returns the 2 drops and resets the count. The second call gets 0, and the next
    // window's first take then carries none, so the count is written only once.
    EXPECT_EQ(due.take_dropped("a"), 2u);
    EXPECT_EQ(due.take_dropped("a"), 0u);
    EXPECT_EQ(due.take("a", start + 10s).dropped_before, 0u);  // written once only
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.label) + " at " + std::to_string(step.at.count()) + " ms");
        const auto decision = budget.take(step.label, start + step.at);
        EXPECT_EQ(decision.report, step.report);
        EXPECT_EQ(decision.dropped_before, step.dropped_before);
    }
}

TEST(ReportBudget, ForgetsQuietWebViewsSoItsTableStaysSmall) {
    using namespace std::chrono_literals;
    vl::ReportBudget budget(3, 10s);
    auto now = vl::ReportBudget::Clock::time_point{} + 1h;
    // 1000 labels, each 10 s after the previous, so every earlier label's window has ended by the
    // next take. Each take is a first report, and the table may still hold at most 64 entries.
    for (int i = 0; i < 1000; ++i, now += 10s) ASSERT_TRUE(budget.take("view-" + std::to_string(i), now).report);
    EXPECT_LE(budget.tracked(), 64u);
}

// Only a finished load in the store view injects the navigation patch script and records
// patch-installed with the page address. An unfinished load and the main window's load get
// nothing.
TEST_F(StoreViewFixture, PageLoadHookInjectsOnFinishedStoreLoadsOnly) {
    auto count_patches = [&](const std::string& view) {
        const auto& scripts = t.runtime->webview(view)->scripts;
        return std::count(scripts.begin(), scripts.end(), std::string(vl::NAVIGATION_PATCH_SCRIPT));
    };
    t.runtime->page_load(label, false, "https://www.velora.com/");
    EXPECT_EQ(count_patches(label), 0);
    t.runtime->page_load(label, true, "https://www.velora.com/");
    EXPECT_EQ(count_patches(label), 1);
    EXPECT_EQ(debug->stages(), std::vector<std::string>{"patch-installed"});
    EXPECT_EQ(debug->payloads()[0]["url"], "https://www.velora.com/");
    t.runtime->page_load("main", true, "app://localhost/index.html");
    EXPECT_EQ(count_patches("main"), 0);
}

TEST_F(StoreViewFixture, PageLoadHookReportsAFailedInjection) {
    // Makes script evaluation in the store view fail with this text. The injection then reports
    // one stderr line and a patch-install-failed record carrying the same message.
    t.runtime->fail_eval(label, "engine gone");
    testing::internal::CaptureStderr();
    t.runtime->page_load(label, true, "https://www.velora.com/");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VL WebView] Failed to install navigation patch: engine gone\n");
    auto records = debug->payloads();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["stage"], "patch-install-failed");
    EXPECT_EQ(records[0]["message"], "Failed to install navigation patch: engine gone");
}

// A page that could not be loaded reaches the front end as the load-failed
// event of its store view (which the front end shows), and as a `load-failed`
// debug record with the engine's failure text bounded (for the console);
// other views, and loads that did not fail, send neither.
TEST_F(StoreViewFixture, PageLoadHookReportsAFailedLoadOfAStoreView) {
    // A third listener, handler 13, for the load-failed event that the front end shows.
    Listener failures(t, "vl-webview-load-failed", 13);
    struct Case {
        const char* name;
        std::string webview;  // "store" or "main"
        shellkit::PageLoad::Stage stage;
        std::string error;
        std::string message;  // of the record; empty: no record
    };
    // A resolution error text with typographic quotes, which must reach the record unchanged.
    const std::string resolving = "Error resolving \u201cwww.velora.com\u201d: Name or service not known";
    // Past the bound a failure text is cut between letters, never inside one: here the bound
    // falls on the second byte of a two-byte letter.
    std::string long_error = "x";
    // An x followed by 300 two-byte letters, 601 bytes in all. The x shifts the letters so that
    // the fixed byte bound splits one, and the expected text ends one byte short of the bound.
    for (int i = 0; i < 300; ++i) long_error += "\u00e9";
    const Case cases[] = {
        {"store view, failed", "store", shellkit::PageLoad::Stage::Failed, resolving,
         "Failed to load page: " + resolving},
        {"store view, long failure text", "store", shellkit::PageLoad::Stage::Failed, long_error,
         "Failed to load page: " + long_error.substr(0, shellkit::PageLoad::kMaxErrorText - 1)},
        {"main window page, failed", "main", shellkit::PageLoad::Stage::Failed, resolving, ""},
        {"store view, committed", "store", shellkit::PageLoad::Stage::Committed, "", ""},
        {"store view, started", "store", shellkit::PageLoad::Stage::Started, "", ""},
    };
    // Each case is judged only on what it adds: records and events delivered before it are cut off
    // by count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string view = c.webview == "store" ? label : "main";
        const std::size_t before = debug->payloads().size();
        const std::size_t failures_before = failures.payloads().size();
        shellkit::PageLoad load;
        load.stage = c.stage;
        load.url = "http://www.velora.com/";
        load.error = c.error;
        testing::internal::CaptureStderr();
        // Calls the application's hook directly with a hand-built PageLoad, so stages other than a
        // finished load can be fed in.
        t.app->notify_page_load(view, load);
        const std::string err = testing::internal::GetCapturedStderr();
        auto records = debug->payloads();
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
        auto failed = failures.payloads();
        failed.erase(failed.begin(), failed.begin() + static_cast<std::ptrdiff_t>(failures_before));
        // Only failed loads of the store view report. The main window's failure and the committed
        // and started stages leave the event, the record and stderr all empty.
        if (c.message.empty()) {
            EXPECT_EQ(records, std::vector<Json>{});
            EXPECT_EQ(failed, std::vector<Json>{});
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(failed, (std::vector<Json>{Json({{"label", label}, {"url", "http://www.velora.com/"}})}));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], Json({{"stage", "load-failed"},
                                    {"label", label},
                                    {"url", "http://www.velora.com/"},
                                    {"message", c.message}}));
        // The stderr line is the record's message followed by the view label in parentheses.
        EXPECT_EQ(err, "[VL WebView] " + c.message + " (" + label + ")\n");
    }
    // The failure record comes before the patch that the finished load after it brings.
    t.app->notify_page_load(label, {shellkit::PageLoad::Stage::Failed, "http://www.velora.com/", "gone"});
    t.runtime->page_load(label, true, "http://www.velora.com/");
    const auto stages = debug->stages();
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(stages.end() - 2, stages.end()),
              (std::vector<std::string>{"load-failed", "patch-installed"}));
    // A page address past the bound reaches the front end cut, as the record has it.
    const std::string long_url = "http://www.velora.com/" + std::string(400, 'a');
    t.app->notify_page_load(label, {shellkit::PageLoad::Stage::Failed, long_url, "gone"});
    EXPECT_EQ(failures.payloads().back(), Json({{"label", label}, {"url", long_url.substr(0, 200) + "..."}}));
    EXPECT_EQ(debug->payloads().back()["url"], long_url.substr(0, 200) + "...");
}

TEST_F(StoreViewFixture, InstallCommandSucceedsAndFails) {
    // Success gives two records, patch-command and then patch-command-ok. The first has a null url
    // because the command carries none.
    EXPECT_TRUE(vl::vl_webview_install_navigation_patch(*t.app, label));
    EXPECT_EQ(debug->stages(), (std::vector<std::string>{"patch-command", "patch-command-ok"}));
    EXPECT_EQ(debug->payloads()[0]["url"], nullptr);
    // With evaluation failing, the command's error wraps the engine's text, and a
    // patch-command-failed record follows.
    t.runtime->fail_eval(label, "engine gone");
    auto failed = vl::vl_webview_install_navigation_patch(*t.app, label);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to install VL navigation patch: engine gone");
    EXPECT_EQ(debug->stages().back(), "patch-command-failed");
    // A closed store view is not found, and nothing is reported for it.
    ASSERT_TRUE(t.runtime->close_webview(label));
    // Counting first lets the check show that a missing view produces no record at all.
    auto before = debug->payloads().size();
    EXPECT_EQ(vl::vl_webview_install_navigation_patch(*t.app, label).error(), "Webview not found: " + label);
    EXPECT_EQ(debug->payloads().size(), before);
}

TEST_F(StoreViewFixture, OpenInAppTabCommandReportsThroughTheApplication) {
    // The command path starts at open-request, without the hook's scheme-detected stage. The label
    // is null because no view asked. The first record keeps the URL as given, spaces included; the
    // later records and the event carry it trimmed.
    EXPECT_TRUE(vl::vl_webview_open_in_app_tab(*t.app, " https://velora.com/x "));
    auto records = debug->payloads();
    ASSERT_EQ(debug->stages(), (std::vector<std::string>{"open-request", "open-accepted", "event-emitted"}));
    EXPECT_EQ(records[0]["label"], nullptr);
    EXPECT_EQ(records[0]["url"], " https://velora.com/x ");
    EXPECT_EQ(records[1]["url"], "https://velora.com/x");
    EXPECT_EQ(tabs->payloads(), std::vector<Json>{Json({{"url", "https://velora.com/x"}})});

    testing::internal::CaptureStderr();
    auto rejected = vl::vl_webview_open_in_app_tab(*t.app, "ftp://velora.com/");
    // The hook's rejection writes a failure line, but the command's rejection only returns the
    // error and records open-rejected.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the command writes nothing to standard error
    EXPECT_EQ(rejected.error(), "Unsupported VL URL scheme: ftp");
    EXPECT_EQ(debug->stages().back(), "open-rejected");
}

}  // namespace

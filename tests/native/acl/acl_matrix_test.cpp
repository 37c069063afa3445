// The permission check on the compiled-in table: which caller may call what.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/acl_table.h"
#include "config/store_settings.h"
#include "shellkit/acl.h"

namespace {

using shellkit::AccessAuthority;
using shellkit::CallerInfo;
using shellkit::GrantRecord;

const std::string kDomain(vl::config::STORE_DOMAIN);

// These are the only keys that the BridgeOn* cases expect to be admitted, and in the table they
// are the only keys that have remote grants.
bool is_bridge_command(std::string_view key) {
    return key == "vl_webview_install_navigation_patch" || key == "vl_webview_open_in_app_tab";
}

// What a caller may call.
enum class Admits {
    EveryKey,            // every key, through all of its local grants
    BridgeOnDomain,      // only the two bridge commands, through the grant for the domain itself
    BridgeOnSubdomains,  // only the two bridge commands, through the grant for the subdomains
    Nothing,
};

// One row of the caller matrix: a trace name, the caller as handed to the authority, and the kind
// of access that EveryKeyForEveryCaller turns into the exact grant indices it expects.
struct CallerCase {
    std::string name;
    CallerInfo caller;
    Admits admits;
};

std::vector<CallerCase> caller_cases() {
    // This label matches both store web-view patterns, "vl-official-*" and
    // "vl-official-desktop-*". The CallerInfo fields below follow the order web-view label, window
    // label, origin, then the local flag.
    const std::string store_view = "vl-official-desktop-abc12345-1";
    return {
        {"main window, local page", {"main", "main", "app://localhost", true}, Admits::EveryKey},
        // Local grants reach the main window's own web view only: a child web
        // view that somehow shows a local page gets nothing.
        {"store view, local page", {"vl-official-x-1", "main", "app://localhost", true}, Admits::Nothing},
        {"other child web view, local page", {"page", "main", "app://localhost/index.html", true}, Admits::Nothing},
        {"store view on the domain", {store_view, "main", "https://" + kDomain, false}, Admits::BridgeOnDomain},
        {"store view on the domain, full URL",
         {store_view, "main", "https://" + kDomain + "/item/1?x=2#top", false},
         Admits::BridgeOnDomain},
        {"store view on a deep subdomain",
         {store_view, "main", "https://a.b." + kDomain, false},
         Admits::BridgeOnSubdomains},
        {"store view on the domain over http", {store_view, "main", "http://" + kDomain, false}, Admits::Nothing},
        {"store view on a look-alike domain", {store_view, "main", "https://evil" + kDomain, false}, Admits::Nothing},
        {"store view on a domain that only starts alike",
         {store_view, "main", "https://" + kDomain + ".evil.com", false},
         Admits::Nothing},
        {"store view with an unreadable origin", {store_view, "main", "not a url", false}, Admits::Nothing},
        // Label rule: the web-view patterns admit in any window, the window pattern admits any web view.
        {"store view in another window", {store_view, "popup", "https://" + kDomain, false}, Admits::BridgeOnDomain},
        {"other web view in the main window", {"page", "main", "https://" + kDomain, false}, Admits::BridgeOnDomain},
        {"other web view in another window", {"page", "popup", "https://" + kDomain, false}, Admits::Nothing},
        {"local page in another window", {"popup", "popup", "app://localhost", true}, Admits::Nothing},
        {"label that differs only in case",
         {"VL-OFFICIAL-desktop-abc12345-1", "Main", "https://" + kDomain, false},
         Admits::Nothing},
    };
}

// Each test compiles the generated table afresh, so no test can see state left behind by another.
class AclMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        // The generated allowed and denied tables go in unchanged. A compile failure stops the
        // test right here, and the error text shows up in the output.
        auto compiled = AccessAuthority::compile(records, vl::acl::vl_generated_denied_commands(), true);
        ASSERT_TRUE(compiled.ok()) << compiled.error();
        // The compile result is moved from, so the authority takes over the compiled data and
        // nothing is copied.
        authority = std::move(compiled).value();
    }

    // Positions of the key's grants in the table, split by kind.
    std::vector<std::size_t> grants_of(std::string_view key, bool local) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].command == key && records[i].local == local) out.push_back(i);
        return out;
    }

    // The indices that resolve() returns point into this span. Both the expectations and the
    // records[...] lookups depend on it being the same table that SetUp compiles.
    std::span<const GrantRecord> records = vl::acl::vl_generated_allowed_commands();
    // Default-constructed here, then replaced in SetUp before any test body runs.
    AccessAuthority authority;
};

// Checks every caller case against every key the authority knows. Each pair must resolve to
// exactly the expected grant indices, not just to "allowed" or "refused".
TEST_F(AclMatrix, EveryKeyForEveryCaller) {
    const std::vector<std::string> keys = authority.keys();
    // Duplicate keys would make the per-key expectations ambiguous, so uniqueness is asserted
    // first.
    ASSERT_EQ(keys.size(), std::set<std::string>(keys.begin(), keys.end()).size());
    for (const auto& c : caller_cases()) {
        SCOPED_TRACE(c.name);
        for (const auto& key : keys) {
            SCOPED_TRACE(key);
            std::vector<std::size_t> expected;
            switch (c.admits) {
                // A key with duplicated local grants, such as plugin:http|fetch with two, is
                // expected to resolve to both of its indices.
                case Admits::EveryKey: expected = grants_of(key, true); break;
                case Admits::BridgeOnDomain:
                    // .at(0) throws if a bridge key has no remote grant, which turns a broken
                    // table into a test failure rather than undefined behaviour.
                    if (is_bridge_command(key)) expected = {grants_of(key, false).at(0)};
                    break;
                case Admits::BridgeOnSubdomains:
                    if (is_bridge_command(key)) expected = {grants_of(key, false).at(1)};
                    break;
                case Admits::Nothing: break;
            }
            // Equality with a vector also checks the order, so resolve must list the matching
            // grants in table order.
            EXPECT_EQ(authority.resolve(key, c.caller), expected);
            // admits() must agree with resolve(): a caller is admitted exactly when at least one
            // grant matches.
            EXPECT_EQ(authority.admits(key, c.caller), !expected.empty());
        }
    }
}

// A deep subdomain matches only the wildcard grant; the grant for the bare domain must not match
// as well.
TEST_F(AclMatrix, AdmittedRemoteGrantNamesTheMatchingPattern) {
    const CallerInfo sub{"vl-official-desktop-abc12345-1", "main", "https://a.b." + kDomain, false};
    auto admitted = authority.resolve("vl_webview_open_in_app_tab", sub);
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(records[admitted[0]].url_pattern, "https://*." + kDomain + "/*");
}

// Names that no caller may call, not even the main window's own page.
constexpr std::string_view kRefusedEverywhere[] = {
    "create_vl_child_webview",  // declared permission, granted by no capability
    "set_vl_child_webview_bounds",
    "no_such_command",
    "Greet",  // names are exact
    " greet",
    "greet ",
    "",
    "plugin:opener|open_path",  // the opener grants open_url only
    "plugin:opener|reveal_item_in_dir",
    "plugin:window|set_title",  // the window group holds queries only
    "plugin:window|close",
    "plugin:window|set_size",
    "plugin:window|set_position",
    "plugin:fs|read_file",
    "plugin:fs|write_file",
    "plugin:webview|greet",  // an application name under a plugin
    "plugin:app|greet",
    "plugin:http|fetch|",
};

// No caller in the matrix, the main window included, may resolve any of these names. Near-misses
// in case or whitespace and unknown plugin commands are included.
TEST_F(AclMatrix, RefusesNamesThatNoCapabilityGrants) {
    for (const auto& c : caller_cases()) {
        for (auto name : kRefusedEverywhere) {
            EXPECT_TRUE(authority.resolve(name, c.caller).empty()) << c.name << " / `" << name << "`";
        }
    }
}

// Walks every command that the file-system manifest's permissions allow and refuses each one to
// the main window. The seen counter keeps the test from passing without checking anything when no
// fs manifest or command is present.
TEST_F(AclMatrix, RefusesEveryFileSystemCommand) {
    const CallerInfo main{"main", "main", "app://localhost", true};
    std::size_t seen = 0;
    for (const auto& manifest : vl::acl::vl_generated_permission_manifests()) {
        if (manifest.plugin != "fs") continue;
        for (const auto& permission : manifest.permissions) {
            for (const auto& command : permission.allow) {
                ++seen;
                // A plugin key is "plugin:" + plugin name + "|" + command, the same form the table
                // uses.
                EXPECT_FALSE(authority.admits("plugin:fs|" + command, main)) << command;
            }
        }
    }
    EXPECT_GT(seen, 0u) << "the file-system manifest declares commands";
}

// The refusal text is the command name inside a fixed sentence, and it is the same whether or not
// the command exists.
TEST(AclRefusal, TextNamesTheCommand) {
    EXPECT_EQ(AccessAuthority::refusal_text("create_vl_child_webview"),
              "Command create_vl_child_webview not allowed by ACL");
    EXPECT_EQ(AccessAuthority::refusal_text("set_vl_child_webview_bounds"),
              "Command set_vl_child_webview_bounds not allowed by ACL");
    EXPECT_EQ(AccessAuthority::refusal_text("plugin:fs|read_file"), "Command plugin:fs|read_file not allowed by ACL");
}

// Each broken pattern sits on a remote grant beside a valid local grant for the same key.
// Compilation must fail, and the error must name both the pattern and the command.
TEST(AclCompile, ABrokenUrlPatternFailsWithAClearError) {
    constexpr std::string_view kMain[] = {"main"};
    struct Broken {
        std::string_view pattern;
    };
    for (const Broken broken :
         {Broken{"https://(velora).com/*"}, Broken{"https://velora.com:port/*"}, Broken{"velora.com/*"}, Broken{""}}) {
        SCOPED_TRACE(std::string(broken.pattern));
        // The records refer to kMain through spans, so kMain has to outlive the compile call. It
        // is declared in the enclosing scope for that reason.
        const GrantRecord records[] = {
            {.command = "greet", .local = true, .url_pattern = {}, .windows = kMain, .webviews = {}},
            {.command = "greet", .local = false, .url_pattern = broken.pattern, .windows = kMain, .webviews = {}},
        };
        auto compiled = AccessAuthority::compile(records, {}, true);
        ASSERT_FALSE(compiled.ok());
        EXPECT_NE(compiled.error().find("invalid URL pattern `" + std::string(broken.pattern) + "`"), std::string::npos)
            << compiled.error();
        EXPECT_NE(compiled.error().find("`greet`"), std::string::npos) << compiled.error();
    }
}

// A denied key is refused even though it has a local grant for the main window. Other keys in the
// same table are unaffected.
TEST(AclCompile, DeniedKeysAreRefusedOutright) {
    constexpr std::string_view kMain[] = {"main"};
    const GrantRecord records[] = {
        {.command = "greet", .local = true, .url_pattern = {}, .windows = kMain, .webviews = {}},
        {.command = "api_proxy", .local = true, .url_pattern = {}, .windows = kMain, .webviews = {}},
    };
    constexpr std::string_view kDenied[] = {"greet"};
    auto compiled = AccessAuthority::compile(records, kDenied, true);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    const CallerInfo main{"main", "main", "app://localhost", true};
    EXPECT_FALSE(compiled.value().admits("greet", main));
    // The 1 is the position of the api_proxy record in this local array, which shows that indices
    // stay relative to the input records.
    EXPECT_EQ(compiled.value().resolve("api_proxy", main), std::vector<std::size_t>{1});
}

}  // namespace

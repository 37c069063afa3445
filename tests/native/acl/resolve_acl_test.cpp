// The build-time resolver on small in-memory inputs: how grants arise, and
// which defects stop the build.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resolver.h"

namespace {

using nlohmann::json;
using vl::resolve_acl::Resolution;
using vl::resolve_acl::ResolveError;
using vl::resolve_acl::Source;

// An application manifest has no "plugin" field, and its commands become bare keys. allow-ping-all
// shows that one permission can allow several commands.
json app_manifest() {
    return json::parse(R"({"permissions": [
        {"identifier": "allow-greet", "allow": ["greet"], "deny": []},
        {"identifier": "deny-greet", "allow": [], "deny": ["greet"]},
        {"identifier": "allow-ping-all", "allow": ["ping", "pong"]}
    ]})");
}

// The sets nest: "both" contains the set "pinging". The default lists allow-ping a second time, on
// top of the copy it reaches through "both".
json demo_manifest() {
    return json::parse(R"({"plugin": "demo",
        "permissions": [
            {"identifier": "allow-ping", "allow": ["ping"]},
            {"identifier": "allow-pong", "allow": ["pong"]},
            {"identifier": "deny-pong", "deny": ["pong"]}
        ],
        "sets": [
            {"identifier": "pinging", "permissions": ["allow-ping"]},
            {"identifier": "both", "permissions": ["pinging", "allow-pong"]}
        ],
        "default": ["both", "allow-ping"]
    })");
}

// An empty plugin whose default only refers to another plugin's default, which tests that
// references using the "plugin:identifier" form cross between manifests.
json bundle_manifest() {
    return json::parse(R"({"plugin": "bundle", "permissions": [], "default": ["demo:default"]})");
}

// A local capability for the "main" window with no web views. Tests override single fields to
// build remote or defective variants.
json capability(const std::string& id, const std::vector<std::string>& permissions) {
    return json{{"identifier", id},
                {"context", {{"kind", "local"}}},
                {"windows", {"main"}},
                {"webviews", json::array()},
                {"permissions", permissions}};
}

// The app, demo and bundle manifests, which most tests share.
std::vector<Source> standard_manifests() {
    return {{"app.json", app_manifest()}, {"demo.json", demo_manifest()}, {"bundle.json", bundle_manifest()}};
}

// key, capability and (for remote grants) URL pattern of every grant, in table order.
std::vector<std::string> summary(const Resolution& r) {
    std::vector<std::string> out;
    // A local grant contributes only its key and capability, so a trailing URL pattern in an entry
    // marks a remote grant.
    for (const auto& g : r.allowed) out.push_back(g.key + " " + g.capability + (g.local ? "" : " " + g.url_pattern));
    return out;
}

// bundle:default → demo:default → both → pinging → allow-ping (ping), then allow-pong (pong), then
// allow-ping (ping). Grants come out sorted by key; within a key they keep their expansion order,
// and duplicates are kept.
TEST(ResolveAcl, KeysCommandsAndExpandsSetsInOrder) {
    auto r = vl::resolve_acl::resolve(standard_manifests(),
                                      {{"c.json", capability("cap", {"bundle:default", "allow-greet"})}}, {});
    // demo:default = both (pinging (allow-ping), allow-pong), allow-ping: ping reached twice.
    EXPECT_EQ(summary(r), (std::vector<std::string>{"greet cap", "plugin:demo|ping cap", "plugin:demo|ping cap",
                                                    "plugin:demo|pong cap"}));
    for (const auto& g : r.allowed) {
        EXPECT_TRUE(g.local);
        EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(g.webviews.empty());
    }
    EXPECT_TRUE(r.denied.empty());
}

// The capabilities are given in the order z, b, a. greet's grants follow that input order rather
// than the file names or identifiers, and the remote capability adds one grant per URL in the
// order listed.
TEST(ResolveAcl, GrantsOfAKeyKeepCapabilityOrderAndRemoteGrantsFollowTheUrlPatterns) {
    json remote = capability("bridge", {"allow-greet"});
    // ${DOMAIN} is filled in from the defines passed to resolve, so here the patterns become
    // example.org patterns.
    remote["context"] = {{"kind", "remote"}, {"urls", {"https://${DOMAIN}/*", "https://*.${DOMAIN}/*"}}};
    remote["webviews"] = {"store-*"};
    auto r = vl::resolve_acl::resolve(standard_manifests(),
                                      {{"z.json", capability("zeta", {"allow-greet"})},
                                       {"b.json", remote},
                                       {"a.json", capability("alpha", {"allow-greet"})}},
                                      {{"DOMAIN", "example.org"}});
    EXPECT_EQ(summary(r), (std::vector<std::string>{"greet zeta", "greet bridge https://example.org/*",
                                                    "greet bridge https://*.example.org/*", "greet alpha"}));
    // The remote grant carries the capability's web-view list unchanged.
    EXPECT_EQ(r.allowed[1].webviews, std::vector<std::string>{"store-*"});
}

TEST(ResolveAcl, ApplicationCommandsAreBareAndAPermissionMayAllowSeveral) {
    auto r = vl::resolve_acl::resolve(standard_manifests(), {{"c.json", capability("cap", {"allow-ping-all"})}}, {});
    EXPECT_EQ(summary(r), (std::vector<std::string>{"ping cap", "pong cap"}));
}

// Deny permissions add nothing to allowed. greet, named twice, appears once in denied, and the
// plugin command takes its "plugin:demo|" prefix.
TEST(ResolveAcl, DenyPermissionsFillTheDeniedTable) {
    auto r = vl::resolve_acl::resolve(
        standard_manifests(), {{"c.json", capability("cap", {"deny-greet", "demo:deny-pong", "deny-greet"})}}, {});
    EXPECT_TRUE(r.allowed.empty());
    EXPECT_EQ(r.denied, (std::vector<std::string>{"greet", "plugin:demo|pong"}));
}

// Manifests are reported even when no capability is given. They are sorted by plugin name, and
// each keeps its permissions in declaration order.
TEST(ResolveAcl, ManifestsAreReportedByPlugin) {
    auto r = vl::resolve_acl::resolve(standard_manifests(), {}, {});
    ASSERT_EQ(r.manifests.size(), 3u);
    EXPECT_EQ(r.manifests[0].plugin, "__app__");
    EXPECT_EQ(r.manifests[1].plugin, "bundle");
    EXPECT_EQ(r.manifests[2].plugin, "demo");
    ASSERT_EQ(r.manifests[2].permissions.size(), 3u);
    EXPECT_EQ(r.manifests[2].permissions[2].identifier, "deny-pong");
    EXPECT_EQ(r.manifests[2].permissions[2].deny, std::vector<std::string>{"pong"});
}

// Only the ${NAME} form is replaced, and an empty value is allowed. A bare "$", "$A" and "{A}"
// pass through unchanged, while an unknown name or an unclosed brace throws.
TEST(ResolveAcl, Substitute) {
    const std::map<std::string, std::string> defines{{"A", "x.org"}, {"B", ""}};
    EXPECT_EQ(vl::resolve_acl::substitute("https://${A}/*", defines), "https://x.org/*");
    EXPECT_EQ(vl::resolve_acl::substitute("${A}${B}${A}", defines), "x.orgx.org");
    EXPECT_EQ(vl::resolve_acl::substitute("$A {A} $", defines), "$A {A} $");
    EXPECT_THROW(vl::resolve_acl::substitute("${C}", defines), ResolveError);
    EXPECT_THROW(vl::resolve_acl::substitute("https://${A", defines), ResolveError);
}

// One defective input, together with the part of the error message it must produce.
struct Defect {
    std::string name;
    std::vector<Source> manifests;
    std::vector<Source> capabilities;
    std::string message;  // a fragment of the error
};

std::vector<Defect> defects() {
    // Adds one permission to the application manifest. The bundle manifest is left out because
    // these cases don't need it.
    auto with_app = [](json extra_permission) {
        json m = app_manifest();
        m["permissions"].push_back(std::move(extra_permission));
        return std::vector<Source>{{"app.json", m}, {"demo.json", demo_manifest()}};
    };
    auto with_demo_sets = [](json extra_sets) {
        json m = demo_manifest();
        for (auto& set : extra_sets) m["sets"].push_back(std::move(set));
        return std::vector<Source>{{"app.json", app_manifest()}, {"demo.json", m}};
    };
    auto cap = [](std::vector<std::string> permissions) {
        return std::vector<Source>{{"cap.json", capability("cap", std::move(permissions))}};
    };
    // Passing null removes the field altogether; any other value replaces it. That is how both
    // missing fields and wrong fields are expressed.
    auto cap_with = [](const char* key, json value) {
        json c = capability("cap", {"allow-greet"});
        if (value.is_null())
            c.erase(key);
        else
            c[key] = std::move(value);
        return std::vector<Source>{{"cap.json", c}};
    };
    const auto manifests = standard_manifests();
    // Sets are checked even when no capability uses them, as the unused-set case shows. A bare
    // identifier is looked up only in the application manifest, which is why "allow-ping" is
    // unknown.
    return {
        {"unknown application permission", manifests, cap({"allow-nothing"}), "unknown permission `allow-nothing`"},
        {"unknown plugin", manifests, cap({"nope:allow-x"}), "unknown permission `nope:allow-x`"},
        {"unknown plugin permission", manifests, cap({"demo:allow-nothing"}),
         "unknown permission `demo:allow-nothing`"},
        {"plugin permission without its plugin", manifests, cap({"allow-ping"}), "unknown permission `allow-ping`"},
        {"application namespace is not a plugin", manifests, cap({"__app__:allow-greet"}), "unknown permission"},
        {"missing default set",
         {{"app.json", app_manifest()}, {"demo.json", json{{"plugin", "demo"}, {"permissions", json::array()}}}},
         cap({"demo:default"}),
         "unknown permission `demo:default`"},
        {"unused set with an unknown member",
         with_demo_sets(json::parse(R"([{"identifier": "s", "permissions": ["allow-x"]}])")), cap({"allow-greet"}),
         "unknown permission `allow-x`"},
        {"set cycle",
         with_demo_sets(
             json::parse(R"([{"identifier": "a", "permissions": ["b"]}, {"identifier": "b", "permissions": ["a"]}])")),
         cap({"allow-greet"}), "cycle"},
        {"duplicate identifier", with_app(json::parse(R"({"identifier": "allow-greet", "allow": ["greet"]})")),
         cap({"allow-greet"}), "duplicate identifier `allow-greet`"},
        {"permission named default", with_app(json::parse(R"({"identifier": "default", "allow": ["greet"]})")),
         cap({"allow-greet"}), "reserved"},
        {"command name with a separator", with_app(json::parse(R"({"identifier": "allow-x", "allow": ["a|b"]})")),
         cap({"allow-greet"}), "invalid command name `a|b`"},
        {"unknown permission field", with_app(json::parse(R"({"identifier": "allow-x", "allowed": ["x"]})")),
         cap({"allow-greet"}), "unknown field `allowed`"},
        {"second manifest for a plugin",
         {{"app.json", app_manifest()}, {"d1.json", demo_manifest()}, {"d2.json", demo_manifest()}},
         cap({"allow-greet"}),
         "already declared in d1.json"},
        {"second application manifest",
         {{"app.json", app_manifest()}, {"app2.json", app_manifest()}},
         cap({"allow-greet"}),
         "already declared in app.json"},
        {"unknown capability field", manifests, cap_with("permisions", json::array({"allow-greet"})),
         "unknown field `permisions`"},
        {"no permissions", manifests, cap_with("permissions", json::array()), "names no permission"},
        {"permissions not a list", manifests, cap_with("permissions", "allow-greet"), "must be a list"},
        {"no window and no web view", manifests, cap_with("windows", json::array()), "admit no caller"},
        {"no context", manifests, cap_with("context", nullptr), "missing field `context`"},
        {"unknown context kind", manifests, cap_with("context", {{"kind", "both"}}), "must be `local` or `remote`"},
        {"local context with URLs", manifests, cap_with("context", {{"kind", "local"}, {"urls", {"https://x.org/*"}}}),
         "takes no URL patterns"},
        {"remote context without URLs", manifests, cap_with("context", {{"kind", "remote"}}), "needs URL patterns"},
        {"remote context with an empty URL list", manifests,
         cap_with("context", {{"kind", "remote"}, {"urls", json::array()}}), "at least one URL pattern"},
        {"unknown placeholder", manifests, cap_with("context", {{"kind", "remote"}, {"urls", {"https://${NOPE}/*"}}}),
         "no value for placeholder `${NOPE}`"},
        {"broken URL pattern", manifests, cap_with("context", {{"kind", "remote"}, {"urls", {"https://(x).org/*"}}}),
         "invalid URL pattern `https://(x).org/*`"},
        {"duplicate capability",
         manifests,
         {{"a.json", capability("cap", {"allow-greet"})}, {"b.json", capability("cap", {"allow-greet"})}},
         "duplicate capability `cap`"},
        {"manifest that is not an object", {{"bad.json", json::array()}}, {}, "must be a JSON object"},
    };
}

// Each defect must throw ResolveError with the expected fragment somewhere in its message. If no
// exception is thrown the case fails; any other exception type ends the test as an error.
TEST(ResolveAcl, DefectsStopTheBuildWithAClearMessage) {
    for (const auto& d : defects()) {
        SCOPED_TRACE(d.name);
        try {
            vl::resolve_acl::resolve(d.manifests, d.capabilities, {});
            ADD_FAILURE() << "resolved although the input is defective";
        } catch (const ResolveError& e) {
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
        }
    }
}

// The full message has the form "<source name>: capability `<identifier>`: <problem>", so it
// points at the file and the capability that caused the error.
TEST(ResolveAcl, ErrorsNameTheFileAndTheCapability) {
    try {
        vl::resolve_acl::resolve(standard_manifests(), {{"caps/site.json", capability("site", {"allow-nothing"})}}, {});
        FAIL() << "resolved an unknown permission";
    } catch (const ResolveError& e) {
        EXPECT_EQ(std::string(e.what()), "caps/site.json: capability `site`: unknown permission `allow-nothing`");
    }
}

// The header path given to emit_source appears in the generated include. An empty denied list is
// emitted as "return {};" instead of as a table.
TEST(ResolveAcl, EmittedSourceDefinesTheAccessors) {
    auto r = vl::resolve_acl::resolve(standard_manifests(), {{"c.json", capability("cap", {"allow-greet"})}}, {});
    const std::string source = vl::resolve_acl::emit_source(r, "gen/acl.h");
    EXPECT_NE(source.find("#include \"gen/acl.h\""), std::string::npos);
    EXPECT_NE(source.find("{.command = \"greet\", .local = true"), std::string::npos) << source;
    EXPECT_NE(source.find("vl_generated_allowed_commands() { return kAllowed; }"), std::string::npos);
    EXPECT_NE(source.find("vl_generated_denied_commands() { return {}; }"), std::string::npos);
    const std::string header = vl::resolve_acl::emit_header();
    EXPECT_NE(header.find("namespace vl::acl"), std::string::npos);
}

}  // namespace

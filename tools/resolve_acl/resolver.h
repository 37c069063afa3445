// Build-time resolution of permission manifests and capabilities into the
// allowed-command table that the permission check compiles at start-up.
//
// Permission manifest (one JSON file per plugin, or the application's own):
//   {
//     "plugin": "webview",                    // absent: the application's own commands
//     "permissions": [
//       {"identifier": "allow-webview-show", "allow": ["webview_show"], "deny": []}
//     ],
//     "sets": [                               // optional
//       {"identifier": "devtools", "permissions": ["allow-internal-toggle-devtools"]}
//     ],
//     "default": ["allow-webview-show", "devtools"]   // optional: the set "<plugin>:default"
//   }
// Inside a manifest, a bare identifier names a permission or set of that manifest and
// "<plugin>:<identifier>" one of another manifest. Permissions and sets share one name
// space per manifest; "default" is the default set.
//
// Capability (one JSON file each):
//   {
//     "identifier": "site-bridge",
//     "context": {"kind": "local"}  or  {"kind": "remote", "urls": ["https://${STORE_DOMAIN}/*"]},
//     "windows": ["main"],                    // glob patterns over window labels
//     "webviews": ["vl-official-*"],          // glob patterns over web-view labels
//     "permissions": ["core:default", "allow-greet"]
//   }
// In a capability a bare identifier names a permission of the application's manifest.
// "${NAME}" in a URL pattern is replaced by a value given to the resolver.
//
// Resolution: sets are expanded in place and in order (a permission reached twice yields
// its grants twice; a call is admitted when any grant admits it). Each allowed command of
// each permission gives one grant per context (one for a local capability, one per URL
// pattern for a remote one), with the capability's window and web-view patterns. The table
// is ordered by command key (byte order); a key's grants keep capability order. Commands
// of the application are keyed by their bare name, plugin commands by
// "plugin:<plugin>|<command>". Denied commands of the permissions a capability names form
// the denied-command table.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::resolve_acl {

// Any defect of the input: unknown permission, malformed file, bad pattern...
class ResolveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parsed input file; `origin` names it in error messages.
struct Source {
    std::string origin;
    nlohmann::json document;
};

struct ManifestPermission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct ResolvedManifest {
    std::string plugin;  // kApplicationPlugin for the application's own manifest
    std::vector<ManifestPermission> permissions;
};

struct ResolvedGrant {
    std::string key;
    std::string capability;
    bool local = true;
    std::string url_pattern;  // remote only, placeholders substituted
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct Resolution {
    std::vector<ResolvedGrant> allowed;       // ordered by key, grants of a key in capability order
    std::vector<std::string> denied;          // command keys, ordered, unique
    std::vector<ResolvedManifest> manifests;  // ordered by plugin name
};

inline constexpr const char* kApplicationPlugin = "__app__";

// Throws ResolveError on the first defect found.
Resolution resolve(const std::vector<Source>& manifests, const std::vector<Source>& capabilities,
                   const std::map<std::string, std::string>& defines);

// Replaces every "${NAME}" in `text`; an unknown name or an unterminated "${" throws.
std::string substitute(const std::string& text, const std::map<std::string, std::string>& defines);

// The generated C++: a header declaring the three accessors in namespace vl::acl and a
// source defining them. `header_include` is how the source includes the header.
std::string emit_header();
std::string emit_source(const Resolution& resolution, const std::string& header_include);

}  // namespace vl::resolve_acl

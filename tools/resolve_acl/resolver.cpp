/*
 * Turns permission manifests and capability files into the grant table and the denied-command
 * table. Each manifest source is parsed into a Manifest, and Registry indexes the results by
 * plugin name, checking up front that every set expands. resolve then walks the capabilities in
 * the order given. For each one it parses the context and expands the named permissions through
 * Registry into PermissionRefs. Every allowed command becomes one or more grants, and every denied
 * command becomes a key in one shared set. The grants are finally stable-sorted by key.
 * PermissionRefs point into the Registry's manifests, so the Registry must outlive them.
 */
#include "resolver.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "shellkit/url/url_pattern.h"

namespace vl::resolve_acl {

namespace {

using Json = nlohmann::json;

// Always throws, prefixing the message with the location, so callers can use it where a return
// would otherwise be needed.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ResolveError(where + ": " + what); }

std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// Plugin names, permission and set identifiers and command names share one
// conservative alphabet: no ":" (it qualifies identifiers), no "|" (it
// separates plugin and command in keys), no blanks.
bool is_name(std::string_view text) {
    // An empty string is rejected. The explicit character ranges accept ASCII only, so any byte
    // above 127 fails.
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Rejects the first field not listed in `known`; the order of the listed fields does not matter.
void expect_keys(const Json& object, std::initializer_list<std::string_view> known, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) fail(where, "unknown field " + ticked(key));
    }
}

// Returns a pointer into `object`, which is only valid while `object` lives, or nullptr when the
// key is absent.
const Json* optional_field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string string_field(const Json& object, const char* key, const std::string& where) {
    const Json* value = optional_field(object, key);
    if (!value) fail(where, "missing field " + ticked(key));
    if (!value->is_string()) fail(where, "field " + ticked(key) + " must be a string");
    return value->get<std::string>();
}

// An absent field yields an empty list, the same as `[]`. Callers that must tell the two apart
// check `optional_field` first.
std::vector<std::string> string_list(const Json& object, const char* key, const std::string& where) {
    const Json* value = optional_field(object, key);
    if (!value) return {};
    if (!value->is_array()) fail(where, "field " + ticked(key) + " must be a list of strings");
    std::vector<std::string> out;
    for (const auto& item : *value) {
        if (!item.is_string()) fail(where, "field " + ticked(key) + " must be a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// `permission_index` maps an identifier to its position in `permissions`. The transparent
// `std::less<>` lets `expand` look up a `string_view` without building a string.
struct Manifest {
    std::string origin;
    std::string plugin;  // kApplicationPlugin for the application
    std::vector<ManifestPermission> permissions;
    std::map<std::string, std::size_t, std::less<>> permission_index;
    std::map<std::string, std::vector<std::string>, std::less<>> sets;  // "default" included when declared
};

Manifest parse_manifest(const Source& source) {
    const std::string& where = source.origin;
    const Json& doc = source.document;
    if (!doc.is_object()) fail(where, "a permission manifest must be a JSON object");
    expect_keys(doc, {"plugin", "permissions", "sets", "default"}, where);

    Manifest manifest;
    manifest.origin = source.origin;
    if (optional_field(doc, "plugin")) {
        manifest.plugin = string_field(doc, "plugin", where);
        if (!is_name(manifest.plugin)) fail(where, "invalid plugin name " + ticked(manifest.plugin));
    } else {
        manifest.plugin = kApplicationPlugin;
    }

    // Permissions and sets share one name space, so a set may not reuse a permission's name or the
    // reverse. `default` is refused here, which makes the top-level `default` field the only way
    // to declare that set.
    auto claim = [&](const std::string& identifier, const std::string& at) {
        if (!is_name(identifier)) fail(at, "invalid identifier " + ticked(identifier));
        if (identifier == "default") fail(at, "`default` is reserved for the default set");
        if (manifest.permission_index.count(identifier) || manifest.sets.count(identifier))
            fail(at, "duplicate identifier " + ticked(identifier));
    };

    const Json* permissions = optional_field(doc, "permissions");
    if (!permissions || !permissions->is_array()) fail(where, "field `permissions` must be a list");
    for (const auto& entry : *permissions) {
        // The running count plus one equals the entry's position, because every rejected entry
        // throws before anything is appended.
        const std::string at = where + ": permission #" + std::to_string(manifest.permissions.size() + 1);
        if (!entry.is_object()) fail(at, "a permission must be a JSON object");
        expect_keys(entry, {"identifier", "allow", "deny"}, at);
        ManifestPermission permission;
        permission.identifier = string_field(entry, "identifier", at);
        claim(permission.identifier, at);
        const std::string named = where + ": permission " + ticked(permission.identifier);
        permission.allow = string_list(entry, "allow", named);
        permission.deny = string_list(entry, "deny", named);
        // Command names are checked because a `|` or `:` in one would make its key in
        // `command_key` ambiguous.
        for (const auto* list : {&permission.allow, &permission.deny}) {
            for (const auto& command : *list)
                if (!is_name(command)) fail(named, "invalid command name " + ticked(command));
        }
        // The index is recorded before the push, so it equals the position the new permission
        // takes.
        manifest.permission_index.emplace(permission.identifier, manifest.permissions.size());
        manifest.permissions.push_back(std::move(permission));
    }

    if (const Json* sets = optional_field(doc, "sets")) {
        if (!sets->is_array()) fail(where, "field `sets` must be a list");
        for (const auto& entry : *sets) {
            const std::string at = where + ": set #" + std::to_string(manifest.sets.size() + 1);
            if (!entry.is_object()) fail(at, "a permission set must be a JSON object");
            expect_keys(entry, {"identifier", "permissions"}, at);
            std::string identifier = string_field(entry, "identifier", at);
            claim(identifier, at);
            const std::string named = where + ": set " + ticked(identifier);
            if (!optional_field(entry, "permissions")) fail(named, "missing field `permissions`");
            // Set members are not checked here; unknown or cyclic members are caught when Registry
            // expands every set.
            manifest.sets.emplace(std::move(identifier), string_list(entry, "permissions", named));
        }
    }
    if (optional_field(doc, "default")) {
        if (!doc["default"].is_array()) fail(where, "field `default` must be a list of strings");
        // This cannot collide with a named set, because `claim` refuses the identifier `default`.
        manifest.sets.emplace("default", string_list(doc, "default", where));
    }
    return manifest;
}

// Non-owning pointers into Registry's map. Nodes of a `std::map` do not move when others are
// inserted, and manifests are not changed after parsing.
struct PermissionRef {
    const Manifest* manifest;
    const ManifestPermission* permission;
};

class Registry {
public:
    explicit Registry(const std::vector<Source>& sources) {
        for (const auto& source : sources) {
            Manifest manifest = parse_manifest(source);
            auto [it, added] = manifests_.emplace(manifest.plugin, std::move(manifest));
            // A second manifest for the same plugin, or a second application manifest, fails. The
            // message names the file that declared it first.
            if (!added) {
                const std::string what = it->first == kApplicationPlugin ? std::string("the application's manifest")
                                                                         : "plugin " + ticked(it->first);
                fail(source.origin, what + " is already declared in " + it->second.origin);
            }
        }
        // Every set must resolve, used or not: broken framework data is a build error.
        for (const auto& [plugin, manifest] : manifests_) {
            for (const auto& [identifier, members] : manifest.sets) {
                std::vector<PermissionRef> sink;
                std::vector<std::string> chain;
                // The expanded permissions are discarded; this only triggers the errors for
                // unknown members and cycles.
                expand_set(manifest, identifier, members, chain, sink);
            }
        }
    }

    // Appends the permissions that `reference` names, sets expanded in order.
    void expand(std::string_view reference, const Manifest& home, std::vector<std::string>& chain,
                std::vector<PermissionRef>& out, const std::string& where) const {
        // A bare reference is looked up in `home`, and `plugin:identifier` is looked up in that
        // plugin's manifest. For example, `core:default` finds the set `default` of plugin `core`.
        const Manifest* manifest = &home;
        std::string_view local = reference;
        // Only the first colon splits. In `a:b:c` the local part `b:c` can never match, because
        // names exclude `:`.
        if (auto colon = reference.find(':'); colon != std::string_view::npos) {
            const std::string plugin(reference.substr(0, colon));
            local = reference.substr(colon + 1);
            auto it = manifests_.find(plugin);
            // The application's manifest cannot be reached through a qualified reference, only
            // through bare identifiers.
            if (plugin == kApplicationPlugin || it == manifests_.end())
                fail(where, "unknown permission " + ticked(reference) + " (no plugin " + ticked(plugin) + ")");
            manifest = &it->second;
        }
        // Permissions are tried before sets. Because `claim` keeps the two name spaces disjoint,
        // at most one lookup can succeed.
        if (auto it = manifest->permission_index.find(local); it != manifest->permission_index.end()) {
            out.push_back({manifest, &manifest->permissions[it->second]});
            return;
        }
        if (auto it = manifest->sets.find(local); it != manifest->sets.end()) {
            expand_set(*manifest, it->first, it->second, chain, out);
            return;
        }
        fail(where, "unknown permission " + ticked(reference));
    }

    const Manifest* application() const {
        auto it = manifests_.find(kApplicationPlugin);
        return it == manifests_.end() ? nullptr : &it->second;
    }

    const std::map<std::string, Manifest>& manifests() const { return manifests_; }

private:
    // `chain` holds the qualified sets on the current expansion path. If set `a` contains `b` and
    // `b` contains `a`, the chain is [a, b] when `a` comes back, which reports `a -> b -> a`. Two
    // sets that both include `c` are not a cycle, because `c` is popped after each visit.
    void expand_set(const Manifest& manifest, const std::string& identifier, const std::vector<std::string>& members,
                    std::vector<std::string>& chain, std::vector<PermissionRef>& out) const {
        const std::string qualified =
            (manifest.plugin == kApplicationPlugin ? std::string() : manifest.plugin + ":") + identifier;
        if (std::find(chain.begin(), chain.end(), qualified) != chain.end()) {
            std::string loop;
            for (const auto& link : chain) loop += link + " -> ";
            fail(manifest.origin, "permission sets form a cycle: " + loop + qualified);
        }
        // The push and the pop bracket the members, so a sibling set later in the list starts from
        // the same chain.
        chain.push_back(qualified);
        const std::string where = manifest.origin + ": set " + ticked(qualified);
        for (const auto& member : members) expand(member, manifest, chain, out, where);
        chain.pop_back();
    }

    std::map<std::string, Manifest> manifests_;
};

// For example, plugin `webview` and command `webview_show` give the key
// `plugin:webview|webview_show`, while application commands keep their bare name.
std::string command_key(const Manifest& manifest, const std::string& command) {
    if (manifest.plugin == kApplicationPlugin) return command;
    return "plugin:" + manifest.plugin + "|" + command;
}

// `urls` holds patterns after placeholder substitution; it stays empty for a local context.
struct Context {
    bool local = true;
    std::vector<std::string> urls;
};

Context parse_context(const Json& capability, const std::map<std::string, std::string>& defines,
                      const std::string& where) {
    const Json* context = optional_field(capability, "context");
    if (!context) fail(where, "missing field `context`");
    if (!context->is_object()) fail(where, "field `context` must be an object");
    expect_keys(*context, {"kind", "urls"}, where + ": context");
    const std::string kind = string_field(*context, "kind", where + ": context");
    Context out;
    if (kind == "local") {
        if (optional_field(*context, "urls")) fail(where, "a local context takes no URL patterns");
        return out;
    }
    if (kind != "remote") fail(where, "context kind must be `local` or `remote`, not " + ticked(kind));
    out.local = false;
    if (!optional_field(*context, "urls")) fail(where, "a remote context needs URL patterns (`urls`)");
    // Each pattern is substituted and then compiled only to validate it; the substituted text is
    // what is stored. A substitution error is rethrown with the capability's location.
    for (const auto& raw : string_list(*context, "urls", where + ": context")) {
        std::string text;
        try {
            text = substitute(raw, defines);
        } catch (const ResolveError& e) {
            fail(where, std::string("URL pattern ") + ticked(raw) + ": " + e.what());
        }
        auto compiled = shellkit::url::UrlPattern::compile(text);
        if (!compiled) fail(where, "invalid URL pattern " + ticked(text) + ": " + compiled.error());
        out.urls.push_back(std::move(text));
    }
    // Catches `"urls": []`, which passes the presence check above.
    if (out.urls.empty()) fail(where, "a remote context needs at least one URL pattern");
    return out;
}

}  // namespace

std::string substitute(const std::string& text, const std::map<std::string, std::string>& defines) {
    std::string out;
    std::size_t position = 0;
    while (true) {
        const std::size_t start = text.find("${", position);
        if (start == std::string::npos) break;
        const std::size_t end = text.find('}', start + 2);
        if (end == std::string::npos) throw ResolveError("unterminated placeholder in " + ticked(text));
        const std::string name = text.substr(start + 2, end - start - 2);
        auto it = defines.find(name);
        if (it == defines.end()) throw ResolveError("no value for placeholder " + ticked("${" + name + "}"));
        out.append(text, position, start - position);
        out += it->second;
        position = end + 1;
    }
    out.append(text, position, std::string::npos);
    return out;
}

Resolution resolve(const std::vector<Source>& manifest_sources, const std::vector<Source>& capability_sources,
                   const std::map<std::string, std::string>& defines) {
    Registry registry(manifest_sources);
    const Manifest* application = registry.application();

    Resolution resolution;
    std::set<std::string> denied;
    // Capability identifiers must be unique across all capability files, not just within one.
    std::set<std::string> capability_names;
    for (const auto& source : capability_sources) {
        const Json& doc = source.document;
        if (!doc.is_object()) fail(source.origin, "a capability must be a JSON object");
        expect_keys(doc, {"identifier", "context", "windows", "webviews", "permissions"}, source.origin);
        const std::string identifier = string_field(doc, "identifier", source.origin);
        if (!is_name(identifier)) fail(source.origin, "invalid capability identifier " + ticked(identifier));
        if (!capability_names.insert(identifier).second)
            fail(source.origin, "duplicate capability " + ticked(identifier));
        const std::string where = source.origin + ": capability " + ticked(identifier);

        const Context context = parse_context(doc, defines, where);
        const auto windows = string_list(doc, "windows", where);
        const auto webviews = string_list(doc, "webviews", where);
        // The window and web-view patterns are only required to be present, at least one of the
        // two; their syntax is not checked here.
        if (windows.empty() && webviews.empty())
            fail(where, "names no window and no web view, so it would admit no caller");
        if (!optional_field(doc, "permissions")) fail(where, "missing field `permissions`");
        const auto permissions = string_list(doc, "permissions", where);
        if (permissions.empty()) fail(where, "names no permission");

        // A bare identifier in a capability names a permission of the application.
        static const Manifest kNoApplication{};
        // The empty manifest only fills the `home` parameter. Bare references fail below when
        // there is no application manifest, and qualified references never consult `home`.
        const Manifest& home = application ? *application : kNoApplication;
        std::vector<PermissionRef> resolved;
        for (const auto& reference : permissions) {
            if (reference.find(':') == std::string::npos && !application)
                fail(where, "unknown permission " + ticked(reference) + " (no application manifest)");
            // Each reference gets a fresh chain because a cycle can only form inside one
            // expansion.
            std::vector<std::string> chain;
            registry.expand(reference, home, chain, resolved, where);
        }

        // Each allowed command gives one grant for a local context, or one per URL pattern
        // otherwise. A permission allowing 2 commands in a remote capability with 3 patterns
        // yields 6 grants. Permissions reached twice are not deduplicated.
        for (const auto& ref : resolved) {
            for (const auto& command : ref.permission->allow) {
                const std::string key = command_key(*ref.manifest, command);
                if (context.local) {
                    resolution.allowed.push_back({key, identifier, true, {}, windows, webviews});
                } else {
                    for (const auto& url : context.urls)
                        resolution.allowed.push_back({key, identifier, false, url, windows, webviews});
                }
            }
            // Denies from every capability go into one set regardless of context or callers. The
            // `std::set` keeps each key once and in order.
            for (const auto& command : ref.permission->deny) denied.insert(command_key(*ref.manifest, command));
        }
    }

    // Grants are appended capability by capability. Only a stable sort keeps that order among
    // grants of the same key, and `std::string` comparison orders the keys bytewise.
    std::stable_sort(resolution.allowed.begin(), resolution.allowed.end(),
                     [](const ResolvedGrant& a, const ResolvedGrant& b) { return a.key < b.key; });
    resolution.denied.assign(denied.begin(), denied.end());
    // The map's iteration order gives the manifests sorted by plugin name, with the application's
    // entry included.
    for (const auto& [plugin, manifest] : registry.manifests())
        resolution.manifests.push_back({plugin, manifest.permissions});
    return resolution;
}

}  // namespace vl::resolve_acl

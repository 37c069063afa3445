// The permission check. The allowed-command table is resolved at build time
// from permission manifests and capabilities and compiled into the program as
// a list of grant records; at start-up it is compiled into matchers once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shellkit/invoke.h"
#include "shellkit/result.h"

namespace shellkit {

// A permission manifest as the table generator read it (kept for checks of
// the generated table, not used by the permission check itself).
struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionManifest {
    std::string plugin;  // "__app__" for the application's own manifest
    std::vector<PermissionEntry> permissions;
};

// One resolved grant as the table generator writes it.
struct GrantRecord {
    std::string_view command;      // "greet", "plugin:event|listen"
    bool local = true;             // false: remote, with url_pattern
    std::string_view url_pattern;  // remote only
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
};

class AccessAuthority {
public:
    AccessAuthority();
    ~AccessAuthority();
    AccessAuthority(AccessAuthority&&) noexcept;
    AccessAuthority& operator=(AccessAuthority&&) noexcept;

    // Compiles the glob and URL patterns of every record; fails on a pattern
    // that does not compile. `denied` holds command keys refused outright.
    static Result<AccessAuthority> compile(std::span<const GrantRecord> allowed,
                                           std::span<const std::string_view> denied, bool check_app_commands);

    // Indices of every grant of `key` that admits the caller, in table order;
    // empty when the call is refused.
    std::vector<std::size_t> resolve(std::string_view key, const CallerInfo& caller) const;
    bool admits(std::string_view key, const CallerInfo& caller) const { return !resolve(key, caller).empty(); }

    bool checks_app_commands() const;
    // The URL patterns of the remote grants, each once.
    const std::vector<std::string>& remote_url_patterns() const;
    std::size_t key_count() const;
    std::vector<std::string> keys() const;

    static std::string refusal_text(std::string_view command) {
        return "Command " + std::string(command) + " not allowed by ACL";
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shellkit

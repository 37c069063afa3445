#include "shellkit/acl.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "shellkit/url/glob_pattern.h"
#include "shellkit/url/url.h"
#include "shellkit/url/url_pattern.h"

namespace shellkit {

namespace {

struct CompiledGrant {
    bool local = true;
    std::optional<url::UrlPattern> pattern;  // remote only
    std::vector<url::GlobPattern> windows;
    std::vector<url::GlobPattern> webviews;

    bool admits_labels(const CallerInfo& caller) const {
        for (const auto& glob : webviews)
            if (glob.matches(caller.webview_label)) return true;
        // The application's own pages live in a window's own web view (its
        // label is the window's). A child web view shows other sites: should
        // one ever hold a local page, a local grant's window patterns do not
        // reach it, only web-view patterns that name it.
        if (local && caller.webview_label != caller.window_label) return false;
        for (const auto& glob : windows)
            if (glob.matches(caller.window_label)) return true;
        return false;
    }
};

// Heterogeneous lookup: a string_view key finds a std::string entry without a copy.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// Parsing the caller's address costs far more than the rest of a check, and a
// page calls again and again from the same address: each thread remembers the
// last address it parsed. Parsing depends on the text alone, so the memo holds
// no state of any authority. Returns null for a text that does not parse.
const url::Url* parse_caller_url(const std::string& text) {
    struct Memo {
        bool filled = false;
        std::string text;
        std::optional<url::Url> url;
    };
    thread_local Memo memo;
    if (!memo.filled || memo.text != text) {
        memo.filled = false;
        memo.url.reset();
        memo.text = text;
        if (auto parsed = url::Url::parse(text)) memo.url = std::move(parsed).value();
        memo.filled = true;
    }
    return memo.url ? &*memo.url : nullptr;
}

}  // namespace

struct AccessAuthority::Impl {
    // Each key's grants as positions in the record list given to compile(),
    // in record (capability) order.
    std::unordered_map<std::string, std::vector<std::size_t>, KeyHash, std::equal_to<>> allowed;
    std::vector<std::string> ordered_keys;  // byte order
    std::vector<CompiledGrant> grants;      // parallel to the record list
    std::vector<std::string> denied;        // byte order
    std::vector<std::string> remote_patterns;  // each once, in record order
    bool check_app_commands = true;
};

AccessAuthority::AccessAuthority() : impl_(std::make_unique<Impl>()) {}
AccessAuthority::~AccessAuthority() = default;
AccessAuthority::AccessAuthority(AccessAuthority&&) noexcept = default;
AccessAuthority& AccessAuthority::operator=(AccessAuthority&&) noexcept = default;

Result<AccessAuthority> AccessAuthority::compile(std::span<const GrantRecord> allowed,
                                                 std::span<const std::string_view> denied, bool check_app_commands) {
    AccessAuthority authority;
    Impl& impl = *authority.impl_;
    impl.check_app_commands = check_app_commands;
    impl.denied.assign(denied.begin(), denied.end());
    std::sort(impl.denied.begin(), impl.denied.end());
    impl.grants.reserve(allowed.size());

    for (const auto& record : allowed) {
        CompiledGrant grant;
        grant.local = record.local;
        if (!record.local) {
            auto pattern = url::UrlPattern::compile(record.url_pattern);
            if (!pattern) {
                return make_error("invalid URL pattern `" + std::string(record.url_pattern) + "` for command `" +
                                  std::string(record.command) + "`: " + pattern.error());
            }
            grant.pattern = std::move(pattern).value();
            if (std::find(impl.remote_patterns.begin(), impl.remote_patterns.end(), record.url_pattern) ==
                impl.remote_patterns.end())
                impl.remote_patterns.emplace_back(record.url_pattern);
        }
        // Glob patterns cannot fail to compile: "*" is the only operator.
        for (auto w : record.windows) grant.windows.push_back(url::GlobPattern::compile(w));
        for (auto w : record.webviews) grant.webviews.push_back(url::GlobPattern::compile(w));
        impl.grants.push_back(std::move(grant));

        auto [it, added] = impl.allowed.try_emplace(std::string(record.command));
        if (added) impl.ordered_keys.push_back(it->first);
        it->second.push_back(impl.grants.size() - 1);
    }
    std::sort(impl.ordered_keys.begin(), impl.ordered_keys.end());
    return authority;
}

std::vector<std::size_t> AccessAuthority::resolve(std::string_view key, const CallerInfo& caller) const {
    const Impl& impl = *impl_;
    // A call that names no origin is nobody's: no grant admits it.
    if (caller.origin.empty()) return {};
    if (!impl.denied.empty() && std::binary_search(impl.denied.begin(), impl.denied.end(), key, std::less<>{}))
        return {};
    auto it = impl.allowed.find(key);
    if (it == impl.allowed.end()) return {};

    // The caller's address is parsed only when a remote grant needs it.
    const url::Url* remote_url = nullptr;
    bool parsed = false;

    std::vector<std::size_t> admitted;
    for (std::size_t index : it->second) {
        const CompiledGrant& grant = impl.grants[index];
        if (grant.local != caller.local) continue;
        if (!grant.admits_labels(caller)) continue;
        if (!grant.local) {
            if (!parsed) {
                parsed = true;
                remote_url = parse_caller_url(caller.origin);
            }
            if (!remote_url || !grant.pattern->matches(*remote_url)) continue;
        }
        admitted.push_back(index);
    }
    return admitted;
}

bool AccessAuthority::checks_app_commands() const { return impl_->check_app_commands; }
const std::vector<std::string>& AccessAuthority::remote_url_patterns() const { return impl_->remote_patterns; }
std::size_t AccessAuthority::key_count() const { return impl_->allowed.size(); }
std::vector<std::string> AccessAuthority::keys() const { return impl_->ordered_keys; }

}  // namespace shellkit

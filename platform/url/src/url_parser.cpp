// The basic URL parser of the WHATWG URL Standard, one state machine, without the
// state-override mode (this library has no setters).
//
// The machine runs over UTF-8 bytes rather than code points. That changes nothing: every
// decision of the machine looks at ASCII code points only, and an ASCII byte is always a
// code point of its own in UTF-8 (a byte of a multi-byte sequence is 0x80 or above), so
// "the next code point is X" and "the next byte is X" agree for every ASCII X. Invalid
// UTF-8 is replaced by U+FFFD up front, which is what reading the text as code points does;
// percent-encoding a code point then encodes each of its UTF-8 bytes, exactly what encoding
// the bytes one by one does.
//
// `pointer_` indexes the bytes and may step back by one ("decrease pointer by 1") or restart,
// as the standard describes. States that read a run of ordinary characters (scheme, authority,
// host, port, path segment, opaque path, query, fragment) consume the whole run in one step
// and leave `pointer_` on the character that ends it, so that the end is handled as in the
// character-by-character machine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "shellkit/ascii.h"
#include "shellkit/url/host.h"
#include "shellkit/url/percent_encoding.h"
#include "shellkit/url/unicode_text.h"
#include "shellkit/url/url.h"

namespace shellkit::url {
namespace {

constexpr int kEof = -1;  // not a byte: the "EOF code point"

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_scheme_code_point(int c) { return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.'; }

// What preprocessing must do besides trimming, per byte.
constexpr unsigned kNonAscii = 1;
constexpr unsigned kTabOrNewline = 2;
constexpr std::array<unsigned char, 256> make_preprocess_flags() {
    std::array<unsigned char, 256> flags{};
    for (std::size_t b = 0x80; b < 256; ++b) flags[b] = kNonAscii;
    flags['\t'] = flags['\n'] = flags['\r'] = kTabOrNewline;
    return flags;
}
constexpr std::array<unsigned char, 256> kPreprocessFlags = make_preprocess_flags();

// Leading and trailing C0 control or space removed, invalid UTF-8 replaced by U+FFFD, every
// ASCII tab or newline removed. Returns a view of `input` when nothing but trimming is needed,
// otherwise a view of `storage`.
std::string_view preprocess(std::string_view input, std::string& storage) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    const std::string_view trimmed = input.substr(begin, end - begin);

    unsigned flags = 0;
    for (const char ch : trimmed) flags |= kPreprocessFlags[static_cast<unsigned char>(ch)];
    if (flags == 0) return trimmed;
    const bool non_ascii = (flags & kNonAscii) != 0;
    const bool tab_or_newline = (flags & kTabOrNewline) != 0;

    // Replacement first: a tab between two bytes must not join them into one sequence.
    storage = non_ascii ? replace_invalid_utf8(trimmed) : std::string(trimmed);
    if (tab_or_newline) std::erase_if(storage, [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; });
    return storage;
}

// A Windows drive letter: an ASCII letter followed by ":" or "|" ("normalized": only ":").
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The text starts with a Windows drive letter followed by nothing or one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ascii_case_insensitive(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (ascii_lower(s[i]) != lower[i]) return false;
    }
    return true;
}
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_case_insensitive(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.") ||
           equals_ascii_case_insensitive(s, "%2e%2e");
}

}  // namespace

class UrlParser {
public:
    // Parses into `url`, a default-constructed record.
    UrlParser(std::string_view input, const Url* base, Url& url)
        : input_(preprocess(input, storage_)), base_(base), url_(url) {}

    // False on failure, with the description in error().
    bool run();
    std::string& error() { return error_; }

private:
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && i < size()) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
    }
    // The bytes from `from` up to (not including) `to`.
    std::string_view slice(std::ptrdiff_t from, std::ptrdiff_t to) const {
        return input_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    // The index of the first byte at or after `from` for which `stop` holds, or size().
    template <typename Stop>
    std::ptrdiff_t find_if(std::ptrdiff_t from, Stop stop) const {
        auto i = static_cast<std::size_t>(from);
        while (i < input_.size() && !stop(static_cast<unsigned char>(input_[i]))) ++i;
        return static_cast<std::ptrdiff_t>(i);
    }
    bool remaining_starts_with(char c) const { return at(pointer_ + 1) == static_cast<unsigned char>(c); }

    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
        file_ = url_.scheme_ == "file";
    }
    // "/", or "\" in a special URL: both end a path segment.
    bool is_path_separator(int c) const { return c == '/' || (special_ && c == '\\'); }
    // The end of an authority, host or port: EOF, / ? #, or \ in a special URL.
    bool ends_authority(int c) const { return c == kEof || is_authority_delimiter(c); }
    bool is_authority_delimiter(int c) const { return c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }
    bool base_has_opaque_path() const { return base_ != nullptr && base_->has_opaque_path(); }

    void shorten_path();
    // Consumes the path segment that starts at pointer_ and handles the character that ends it.
    void path_segment();

    std::string storage_;
    std::string_view input_;
    const Url* base_;
    Url& url_;
    std::string error_;
    bool special_ = false;
    bool file_ = false;
    State state_ = State::SchemeStart;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;  // a Windows drive letter carried from the file host state into the path
    std::string scratch_;
};

void UrlParser::shorten_path() {
    std::vector<std::string>& path = url_.path_;
    if (file_ && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

void UrlParser::path_segment() {
    const std::ptrdiff_t end =
        find_if(pointer_, [this](int b) { return is_path_separator(b) || b == '?' || b == '#'; });
    const int c = at(end);
    const std::string_view raw = slice(pointer_, end);
    pointer_ = end;

    // The segment as percent-encoded with the path set, a view of the input when nothing changes.
    std::string_view segment = raw;
    if (!buffer_.empty() || needs_percent_encoding(raw, EncodeSet::Path)) {
        scratch_.assign(buffer_);
        buffer_.clear();
        append_percent_encoded_bytes(scratch_, raw, EncodeSet::Path);
        segment = scratch_;
    }

    if (is_double_dot_segment(segment)) {
        shorten_path();
        if (!is_path_separator(c)) url_.path_.emplace_back();
    } else if (is_single_dot_segment(segment)) {
        if (!is_path_separator(c)) url_.path_.emplace_back();
    } else {
        std::string& added = url_.path_.emplace_back(segment);
        if (file_ && url_.path_.size() == 1 && is_windows_drive_letter(added)) added[1] = ':';
    }
    if (c == '?') {
        url_.query_ = std::string();
        state_ = State::Query;
    } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::Fragment;
    }
}

bool UrlParser::run() {
    const auto fail = [this](std::string message) {
        error_ = std::move(message);
        return false;
    };

    for (;;) {
        const int c = at(pointer_);
        switch (state_) {
            case State::SchemeStart:
                // The scheme state reads the whole scheme, this letter included.
                state_ = is_ascii_alpha(c) ? State::Scheme : State::NoScheme;
                --pointer_;
                break;

            case State::Scheme: {
                std::ptrdiff_t end = pointer_;
                while (is_scheme_code_point(at(end))) ++end;
                if (at(end) != ':') {
                    // Not a scheme after all: start over without one.
                    state_ = State::NoScheme;
                    pointer_ = -1;
                    break;
                }
                std::string scheme(slice(pointer_, end));
                for (char& ch : scheme) ch = ascii_lower(ch);
                pointer_ = end;
                set_scheme(std::move(scheme));
                if (file_) {
                    state_ = State::File;
                } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special_) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state_ = State::PathOrAuthority;
                    ++pointer_;
                } else {
                    url_.opaque_path_ = std::string();
                    state_ = State::OpaquePath;
                }
                break;
            }

            case State::NoScheme:
                if (base_ == nullptr) return fail("relative URL without a base");
                if (base_has_opaque_path() && c != '#') return fail("relative URL with a base that has an opaque path");
                if (base_has_opaque_path()) {
                    set_scheme(base_->scheme_);
                    url_.opaque_path_ = base_->opaque_path_;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else {
                    state_ = (base_->scheme_ != "file") ? State::Relative : State::File;
                    --pointer_;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with('/')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer_;
                } else {
                    state_ = State::Relative;
                    --pointer_;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --pointer_;
                }
                break;

            case State::Relative:
                set_scheme(base_->scheme_);
                if (is_path_separator(c)) {
                    state_ = State::RelativeSlash;
                } else {
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.port_ = base_->port_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != kEof) {
                        url_.query_.reset();
                        shorten_path();
                        state_ = State::Path;
                        --pointer_;
                    }
                }
                break;

            case State::RelativeSlash:
                if (special_ && (c == '/' || c == '\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state_ = State::Authority;
                } else {
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.port_ = base_->port_;
                    state_ = State::Path;
                    --pointer_;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts_with('/')) {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --pointer_;
                }
                break;

            case State::Authority: {
                // Everything up to the last "@" before the authority's end is user information (the
                // "@" signs before it belong to it too); the host starts after that "@".
                const std::ptrdiff_t end = find_if(pointer_, [this](int b) { return is_authority_delimiter(b); });
                const std::size_t last_at = slice(pointer_, end).rfind('@');
                std::ptrdiff_t host_start = pointer_;
                if (last_at != std::string_view::npos) {
                    const std::string_view userinfo = slice(pointer_, pointer_ + static_cast<std::ptrdiff_t>(last_at));
                    const std::size_t colon = userinfo.find(':');
                    append_percent_encoded_bytes(url_.username_, userinfo.substr(0, colon), EncodeSet::Userinfo);
                    if (colon != std::string_view::npos) {
                        append_percent_encoded_bytes(url_.password_, userinfo.substr(colon + 1), EncodeSet::Userinfo);
                    }
                    host_start = pointer_ + static_cast<std::ptrdiff_t>(last_at) + 1;
                    if (host_start == end) return fail("empty host");
                }
                // Re-read from the host's start.
                pointer_ = host_start - 1;
                state_ = State::Host;
                break;
            }

            case State::Host: {
                bool inside_brackets = false;
                const std::ptrdiff_t end = find_if(pointer_, [this, &inside_brackets](int b) {
                    if (is_authority_delimiter(b) || (b == ':' && !inside_brackets)) return true;
                    if (b == '[') inside_brackets = true;
                    if (b == ']') inside_brackets = false;
                    return false;
                });
                const std::string_view text = slice(pointer_, end);
                if (at(end) == ':') {
                    if (text.empty()) return fail("empty host");
                    pointer_ = end;
                    state_ = State::Port;
                } else {
                    if (special_ && text.empty()) return fail("empty host");
                    pointer_ = end - 1;
                    state_ = State::PathStart;
                }
                Result<Host> host = parse_host(text, !special_);
                if (!host) return fail(host.error());
                url_.host_ = std::move(host).value();
                break;
            }

            case State::Port: {
                const std::ptrdiff_t end = find_if(pointer_, [](int b) { return !is_ascii_digit(b); });
                if (!ends_authority(at(end))) return fail("invalid port number");
                if (end > pointer_) {
                    std::uint32_t port = 0;
                    for (const char digit : slice(pointer_, end)) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        if (port > 65535) return fail("invalid port number");
                    }
                    const auto value = static_cast<std::uint16_t>(port);
                    if (default_port(url_.scheme_) == value) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = value;
                    }
                }
                state_ = State::PathStart;
                pointer_ = end - 1;
                break;
            }

            case State::File:
                set_scheme("file");
                url_.host_ = Host{HostKind::Empty, ""};
                if (c == '/' || c == '\\') {
                    state_ = State::FileSlash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != kEof) {
                        url_.query_.reset();
                        if (!starts_with_windows_drive_letter(slice(pointer_, size()))) {
                            shorten_path();
                        } else {
                            url_.path_.clear();
                        }
                        state_ = State::Path;
                        --pointer_;
                    }
                } else {
                    state_ = State::Path;
                    --pointer_;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(slice(pointer_, size())) && !base_->path_.empty() &&
                            is_normalized_windows_drive_letter(base_->path_[0])) {
                            url_.path_.push_back(base_->path_[0]);
                        }
                    }
                    state_ = State::Path;
                    --pointer_;
                }
                break;

            case State::FileHost: {
                const std::ptrdiff_t end =
                    find_if(pointer_, [](int b) { return b == '/' || b == '\\' || b == '?' || b == '#'; });
                const std::string_view text = slice(pointer_, end);
                pointer_ = end - 1;
                if (is_windows_drive_letter(text)) {
                    // "file://C:/x": the drive letter is the first path segment; the buffer carries it.
                    buffer_.assign(text);
                    state_ = State::Path;
                } else if (text.empty()) {
                    url_.host_ = Host{HostKind::Empty, ""};
                    state_ = State::PathStart;
                } else {
                    Result<Host> host = parse_host(text, !special_);
                    if (!host) return fail(host.error());
                    Host value = std::move(host).value();
                    if (value.serialized == "localhost") value = Host{HostKind::Empty, ""};
                    url_.host_ = std::move(value);
                    state_ = State::PathStart;
                }
                break;
            }

            case State::PathStart:
                if (special_) {
                    state_ = State::Path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != kEof) {
                    state_ = State::Path;
                    if (c != '/') --pointer_;
                }
                break;

            case State::Path: path_segment(); break;

            case State::OpaquePath: {
                const std::ptrdiff_t end = find_if(pointer_, [](int b) { return b == '?' || b == '#'; });
                const int d = at(end);
                std::string_view text = slice(pointer_, end);
                // A space right before the query or fragment is encoded so that it survives a re-parse.
                const bool encode_last_space = d != kEof && !text.empty() && text.back() == ' ';
                if (encode_last_space) text.remove_suffix(1);
                append_percent_encoded_bytes(*url_.opaque_path_, text, EncodeSet::C0Control);
                if (encode_last_space) *url_.opaque_path_ += "%20";
                pointer_ = end;
                if (d == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (d == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                }
                break;
            }

            case State::Query: {
                const std::ptrdiff_t end = find_if(pointer_, [](int b) { return b == '#'; });
                const int d = at(end);
                append_percent_encoded_bytes(*url_.query_, slice(pointer_, end),
                                             special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
                pointer_ = end;
                if (d == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                }
                break;
            }

            case State::Fragment:
                if (c != kEof)
                    append_percent_encoded_bytes(*url_.fragment_, slice(pointer_, size()), EncodeSet::Fragment);
                pointer_ = size();
                break;
        }

        if (pointer_ >= size()) break;
        ++pointer_;
    }
    return true;
}

namespace {

// The record is built in place inside the result, so that it is never moved.
Result<Url> parse_url(std::string_view input, const Url* base) {
    Result<Url> result(std::in_place);
    UrlParser parser(input, base, result.value());
    if (!parser.run()) result = make_error(std::move(parser.error()));
    return result;
}

}  // namespace

Result<Url> Url::parse(std::string_view input) { return parse_url(input, nullptr); }

Result<Url> Url::parse(std::string_view input, const Url& base) { return parse_url(input, &base); }

}  // namespace shellkit::url

// The basic URL parser of the WHATWG URL Standard (https://url.spec.whatwg.org/#concept-basic-url-parser),
// one state machine, without the state-override mode (this library has no setters).
//
// The input is decoded into code points first; `pointer` indexes them and may step back by
// one ("decrease pointer by 1") or restart, exactly as the standard describes.
#include <cstddef>
#include <string>
#include <utility>

#include "shellkit/url/host.h"
#include "shellkit/url/percent_encoding.h"
#include "shellkit/url/unicode_text.h"
#include "shellkit/url/url.h"

namespace shellkit::url {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;  // not a code point: the "EOF code point"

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

bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }

// Leading and trailing C0 control or space removed, every ASCII tab or newline removed.
std::u32string preprocess(std::string_view input) {
  std::u32string code_points = decode_utf8(input);
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && code_points[begin] <= 0x20) ++begin;
  while (end > begin && code_points[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = code_points[i];
    if (c != U'\t' && c != U'\n' && c != U'\r') out.push_back(c);
  }
  return out;
}

// A Windows drive letter: an ASCII letter followed by ":" or "|" ("normalized": only ":").
bool is_windows_drive_letter(std::u32string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || (!normalized && s[1] == U'|'));
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The text starts with a Windows drive letter followed by nothing or one of / \ ? #.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t third = s[2];
  return third == U'/' || third == U'\\' || third == U'?' || third == U'#';
}

bool equals_ascii_case_insensitive(std::u32string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}
bool is_single_dot_segment(std::u32string_view s) {
  return s == U"." || equals_ascii_case_insensitive(s, "%2e");
}
bool is_double_dot_segment(std::u32string_view s) {
  return s == U".." || equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.") ||
         equals_ascii_case_insensitive(s, "%2e%2e");
}

}  // namespace

class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}

  Result<Url> run();

 private:
  char32_t at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size()) ? input_[static_cast<std::size_t>(i)] : kEof;
  }
  // The code points after the current one.
  std::u32string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  bool remaining_starts_with(char32_t c) const { return !remaining().empty() && remaining().front() == c; }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // "/", or "\" in a special URL: both end a path segment.
  bool is_path_separator(char32_t c) const { return c == U'/' || (special() && c == U'\\'); }
  bool base_has_opaque_path() const { return base_ != nullptr && base_->has_opaque_path(); }

  void shorten_path();
  Result<Host> parse_host_buffer() const { return parse_host(encode_utf8(buffer_), !special()); }

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t pointer_ = 0;
  std::u32string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

void UrlParser::shorten_path() {
  std::vector<std::string>& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

Result<Url> UrlParser::run() {
  const auto fail = [](const char* message) { return Result<Url>::failure(message); };

  for (;;) {
    const char32_t c = at(pointer_);
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
          buffer_.push_back(ascii_lower(c));
        } else if (c == U':') {
          url_.scheme_ = encode_utf8(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(U'/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = std::string();
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer_.clear();
          state_ = State::NoScheme;
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) return fail("relative URL without a base");
        if (base_has_opaque_path() && c != U'#') return fail("relative URL with a base that has an opaque path");
        if (base_has_opaque_path()) {
          url_.scheme_ = base_->scheme_;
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
        if (c == U'/' && remaining_starts_with(U'/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (c == U'/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (is_path_separator(c)) {
          state_ = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == U'?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (c == U'#') {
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
        if (special() && (c == U'/' || c == U'\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == U'/') {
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
        if (c == U'/' && remaining_starts_with(U'/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != U'/' && c != U'\\') {
          state_ = State::Authority;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == U'@') {
          // Everything so far was user information; a second "@" belongs to it too.
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t code_point : buffer_) {
            if (code_point == U':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                                   EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
          if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
          // Re-read the buffer as the host.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::Host:
        if (c == U':' && !inside_brackets_) {
          if (buffer_.empty()) return fail("empty host");
          Result<Host> host = parse_host_buffer();
          if (!host) return Result<Url>::failure(host.error());
          url_.host_ = std::move(host).value();
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return fail("empty host");
          Result<Host> host = parse_host_buffer();
          if (!host) return Result<Url>::failure(host.error());
          url_.host_ = std::move(host).value();
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == U'[') inside_brackets_ = true;
          if (c == U']') inside_brackets_ = false;
          buffer_.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(c);
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer_) {
              port = port * 10 + (digit - U'0');
              if (port > 65535) return fail("invalid port number");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = Host{HostKind::Empty, ""};
        if (c == U'/' || c == U'\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == U'?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (c == U'#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(static_cast<std::size_t>(pointer_)))) {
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
        if (c == U'/' || c == U'\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(std::u32string_view(input_).substr(static_cast<std::size_t>(pointer_))) &&
                !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state_ = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the first path segment; the buffer carries it.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host_ = Host{HostKind::Empty, ""};
            state_ = State::PathStart;
          } else {
            Result<Host> host = parse_host_buffer();
            if (!host) return Result<Url>::failure(host.error());
            Host value = std::move(host).value();
            if (value.serialized == "localhost") value = Host{HostKind::Empty, ""};
            url_.host_ = std::move(value);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != U'/' && c != U'\\') --pointer_;
        } else if (c == U'?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == U'#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != U'/') --pointer_;
        }
        break;

      case State::Path:
        if (c == kEof || is_path_separator(c) || c == U'?' || c == U'#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!is_path_separator(c)) url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer_) && !is_path_separator(c)) {
            url_.path_.emplace_back();
          } else if (!is_single_dot_segment(buffer_)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = U':';
            url_.path_.push_back(encode_utf8(buffer_));
          }
          buffer_.clear();
          if (c == U'?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (c == U'#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          std::string encoded;
          append_percent_encoded(encoded, c, EncodeSet::Path);
          buffer_.append(encoded.begin(), encoded.end());
        }
        break;

      case State::OpaquePath:
        if (c == U'?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (c == U'#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (c == U' ') {
          // A space right before the query or fragment is encoded so that it survives a re-parse.
          const bool before_query_or_fragment = remaining_starts_with(U'?') || remaining_starts_with(U'#');
          *url_.opaque_path_ += before_query_or_fragment ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(*url_.opaque_path_, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == U'#' || c == kEof) {
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t code_point : buffer_) append_percent_encoded(*url_.query_, code_point, set);
          buffer_.clear();
          if (c == U'#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_percent_encoded(*url_.fragment_, c, EncodeSet::Fragment);
        break;
    }

    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++pointer_;
  }
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input) { return UrlParser(input, nullptr).run(); }

Result<Url> Url::parse(std::string_view input, const Url& base) { return UrlParser(input, &base).run(); }

}  // namespace shellkit::url

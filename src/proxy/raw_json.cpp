#include "proxy/raw_json.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vl {
namespace {

// SAX handler that builds a RawJsonValue tree. nlohmann's own DOM builder
// would fold repeated keys into one, which is exactly what must not happen.
class RawJsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(RawJsonValue{}); }

  bool boolean(bool value) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::boolean;
    v.boolean = value;
    return put(std::move(v));
  }

  bool number_integer(number_integer_t value) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::integer;
    v.integer = value;
    return put(std::move(v));
  }

  bool number_unsigned(number_unsigned_t value) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::unsigned_integer;
    v.unsigned_integer = value;
    return put(std::move(v));
  }

  bool number_float(number_float_t value, const string_t&) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::floating;
    v.floating = value;
    return put(std::move(v));
  }

  bool string(string_t& value) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::string;
    v.string = std::move(value);
    return put(std::move(v));
  }

  bool binary(binary_t&) override { return false; }  // not produced by JSON text

  bool start_object(std::size_t) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::object;
    return open(std::move(v));
  }

  bool key(string_t& value) override {
    pending_key_ = std::move(value);
    return true;
  }

  bool end_object() override { return close(); }

  bool start_array(std::size_t) override {
    RawJsonValue v;
    v.kind = RawJsonValue::Kind::array;
    return open(std::move(v));
  }

  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  RawJsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Containers under construction; the innermost is last. Each records the
  // key it will be stored under in its parent object (if the parent is one).
  struct Frame {
    RawJsonValue value;
    std::string key;
  };

  bool put(RawJsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    RawJsonValue& parent = stack_.back().value;
    if (parent.kind == RawJsonValue::Kind::object) {
      parent.members.push_back(RawJsonMember{std::move(pending_key_), std::move(v)});
      pending_key_.clear();
    } else {
      parent.items.push_back(std::move(v));
    }
    return true;
  }

  bool open(RawJsonValue v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    std::string key;
    if (!stack_.empty() && stack_.back().value.kind == RawJsonValue::Kind::object) {
      key = std::move(pending_key_);
      pending_key_.clear();
    }
    stack_.push_back(Frame{std::move(v), std::move(key)});
    return true;
  }

  bool close() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    pending_key_ = std::move(done.key);
    return put(std::move(done.value));
  }

  // Deeper nesting is refused, which also bounds the recursion needed to
  // copy or destroy the finished tree.
  static constexpr std::size_t kMaxDepth = 128;

  std::vector<Frame> stack_;
  std::string pending_key_;
  RawJsonValue root_;
  std::string error_;
};

// Quotes a text for an "invalid type" message: quotes, backslashes and control
// characters escaped, everything else written as is.
std::string quote_debug(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(text[++i]);  // C1 control, U+0080..U+009F
    } else {
      out += static_cast<char>(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  }
  out += '"';
  return out;
}

// Shortest text that reads back as the same double, never in exponent
// form, with ".0" added when it would otherwise look like an integer.
std::string format_floating(double value) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

ProxyResult<RawJsonValue> parse_raw_json(std::string_view text) {
  RawJsonBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder);
  if (!ok) {
    return ProxyResult<RawJsonValue>::failure(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return ProxyResult<RawJsonValue>::success(builder.take_root());
}

RawJsonValue to_raw_json(const nlohmann::json& value) {
  RawJsonValue v;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = RawJsonValue::Kind::boolean;
      v.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      v.kind = RawJsonValue::Kind::integer;
      v.integer = value.get<std::int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      v.kind = RawJsonValue::Kind::unsigned_integer;
      v.unsigned_integer = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      v.kind = RawJsonValue::Kind::floating;
      v.floating = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      v.kind = RawJsonValue::Kind::string;
      v.string = value.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:  // a byte array reads as a sequence
      v.kind = RawJsonValue::Kind::array;
      if (value.is_binary()) {
        for (auto byte : value.get_binary()) {
          RawJsonValue item;
          item.kind = RawJsonValue::Kind::unsigned_integer;
          item.unsigned_integer = byte;
          v.items.push_back(std::move(item));
        }
      } else {
        for (const auto& item : value) v.items.push_back(to_raw_json(item));
      }
      break;
    case nlohmann::json::value_t::object:
      v.kind = RawJsonValue::Kind::object;
      for (auto it = value.begin(); it != value.end(); ++it) {
        v.members.push_back(RawJsonMember{it.key(), to_raw_json(it.value())});
      }
      break;
  }
  return v;
}

std::string describe_json_value(const RawJsonValue& value) {
  switch (value.kind) {
    case RawJsonValue::Kind::null: return "null";
    case RawJsonValue::Kind::boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case RawJsonValue::Kind::integer: return "integer `" + std::to_string(value.integer) + "`";
    case RawJsonValue::Kind::unsigned_integer:
      return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case RawJsonValue::Kind::floating: return "floating point `" + format_floating(value.floating) + "`";
    case RawJsonValue::Kind::string: return "string " + quote_debug(value.string);
    case RawJsonValue::Kind::array: return "sequence";
    case RawJsonValue::Kind::object: return "map";
  }
  return "value";
}

}  // namespace vl

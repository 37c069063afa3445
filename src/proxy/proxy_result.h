#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vl {

// A value or the English failure text that replaces it. Every step of the
// proxy reports failures as one text, so this is all the error carries.
template <typename T>
class ProxyResult {
 public:
  static ProxyResult success(T value) {
    return ProxyResult(std::in_place_index<0>, std::move(value));
  }
  static ProxyResult failure(std::string text) {
    return ProxyResult(std::in_place_index<1>, std::move(text));
  }

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, typename V>
  ProxyResult(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}

  std::variant<T, std::string> state_;
};

}  // namespace vl

// Glob patterns matched against a whole text, such as a window or web-view label.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shellkit::url {

// "*" matches any run of characters (the empty run included); every other character,
// "?" and "[" among them, matches only itself, byte for byte and case-sensitively.
// The pattern must match the whole text. Compiling cannot fail.
class GlobPattern {
public:
    static GlobPattern compile(std::string_view text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }
    bool has_wildcard() const { return literals_.size() > 1; }

private:
    friend class UrlPattern;
    // A pattern made of literal runs with one wildcard between each two neighbours.
    static GlobPattern from_literals(std::string text, std::vector<std::string> literals);

    std::string text_;
    std::vector<std::string> literals_{std::string()};  // never empty; size() == number of wildcards + 1
};

}  // namespace shellkit::url

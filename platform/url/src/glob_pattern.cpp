#include "shellkit/url/glob_pattern.h"

#include <utility>

namespace shellkit::url {

GlobPattern GlobPattern::compile(std::string_view text) {
    std::vector<std::string> literals(1);
    for (char c : text) {
        if (c == '*') {
            literals.emplace_back();
        } else {
            literals.back().push_back(c);
        }
    }
    return from_literals(std::string(text), std::move(literals));
}

GlobPattern GlobPattern::from_literals(std::string text, std::vector<std::string> literals) {
    GlobPattern pattern;
    pattern.text_ = std::move(text);
    pattern.literals_ = std::move(literals);
    if (pattern.literals_.empty()) pattern.literals_.emplace_back();
    return pattern;
}

bool GlobPattern::matches(std::string_view text) const {
    if (literals_.size() == 1) return text == literals_.front();

    // With "*" as the only operator, taking the leftmost occurrence of each middle literal is
    // optimal: the text must start with the first literal and end with the last one.
    const std::string& first = literals_.front();
    const std::string& last = literals_.back();
    if (text.size() < first.size() + last.size()) return false;
    if (text.substr(0, first.size()) != first) return false;
    if (text.substr(text.size() - last.size()) != last) return false;

    std::size_t position = first.size();
    const std::size_t end = text.size() - last.size();
    for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
        const std::string& literal = literals_[i];
        const std::size_t found = text.substr(0, end).find(literal, position);
        if (found == std::string_view::npos) return false;
        position = found + literal.size();
    }
    return true;
}

}  // namespace shellkit::url

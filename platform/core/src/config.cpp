/*
 * Parses a version string of the form major.minor.patch into a SemVer, with an optional
 * pre-release after the first '-' and build metadata after the first '+'. Any malformed part
 * throws std::invalid_argument that quotes the whole text.
 */
#include <charconv>
#include <stdexcept>

#include "shellkit/config.h"

namespace shellkit {

namespace {
std::uint64_t parse_number(std::string_view part, const std::string& whole) {
    std::uint64_t value = 0;
    // An empty part or one with a leading zero is rejected: "07" throws, while "0" is accepted.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) throw std::invalid_argument("invalid version: " + whole);
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars must consume the whole part, so "1a" throws, as does a value that overflows 64
    // bits.
    if (ec != std::errc() || ptr != part.data() + part.size()) throw std::invalid_argument("invalid version: " + whole);
    return value;
}
}  // namespace

SemVer parse_semver(const std::string& text) {
    SemVer v;
    std::string_view rest = text;
    // The build is split off first, so a '-' inside it stays there: "1.2.3-rc+b-4" gives build
    // "b-4" and pre-release "rc".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    auto d1 = rest.find('.');
    auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos)
        throw std::invalid_argument("invalid version: " + text);
    v.major = parse_number(rest.substr(0, d1), text);
    v.minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
    v.patch = parse_number(rest.substr(d2 + 1), text);
    return v;
}

}  // namespace shellkit

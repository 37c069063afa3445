// The host parser of the URL Standard and its pieces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shellkit/result.h"
#include "shellkit/url/url.h"

namespace shellkit::url {

// The host parser. `input` is the UTF-8 text between the authority's delimiters (still
// percent-encoded). `is_opaque` is true for non-special URLs. Failures:
// "invalid IPv6 address", "invalid host character", "invalid international domain name",
// "invalid domain character", "empty host", "invalid IPv4 address".
Result<Host> parse_host(std::string_view input, bool is_opaque);

// "domain to ASCII" with beStrict = false: UTS #46 ToASCII with CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false, then the URL Standard's empty-result and forbidden-domain-code-point
// checks. `domain` is UTF-8 (already percent-decoded).
//
// Labels are split at U+002E, U+3002, U+FF0E and U+FF61. A label that is ASCII and does not
// begin with "xn--" is lower-cased (that is exactly what UTS #46 does to it); any other label
// goes through libidn2's idn2_lookup_u8 with IDN2_NONTRANSITIONAL (UTS #46 mapping, NFC,
// Punycode; A-labels are decoded and checked). libidn2 validates labels by IDNA2008 and so
// differs from UTS #46 in a few ways, all of them refusals of what UTS #46 allows:
// IDNA2008-disallowed symbols and emoji (U+2603 SNOWMAN), hyphen rules and the 63-byte limit
// within such a label. The Bidi rule is applied per label, not across the whole domain.
Result<std::string> domain_to_ascii(std::string_view domain);

// U+0000, TAB, LF, CR, space, # / : < > ? @ [ \ ] ^ |
bool is_forbidden_host_code_point(char32_t c);
// A forbidden host code point, a C0 control, "%" or U+007F.
bool is_forbidden_domain_code_point(char32_t c);

// The IPv4 and IPv6 parsers and serialisers (input without brackets for IPv6).
Result<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
using Ipv6Address = std::array<std::uint16_t, 8>;
Result<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const Ipv6Address& address);  // without brackets

}  // namespace shellkit::url

// Runs the whole public WHATWG URL test data (web-platform-tests url/resources/urltestdata.json)
// through the parser and checks every property of every case, as the WPT harness does
// (url-constructor.any.js and url-origin.any.js).
//
// Cases that cannot pass are listed with a reason in data/urltestdata-allowlist.json; such a
// case must still fail (a listed case that passes is reported, so the list cannot go stale).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shellkit/url/form_urlencoded.h"
#include "shellkit/url/url.h"

namespace {

using nlohmann::json;
using shellkit::Result;
using shellkit::url::Url;

json load_json(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    return json::parse(in);
}

// The case's key for the allow-list: input and base.
std::string case_key(const json& test_case) {
    return json::array({test_case["input"], test_case.contains("base") ? test_case["base"] : json()}).dump();
}

// nullopt when the case passes, otherwise what differed.
std::optional<std::string> run_case(const json& test_case) {
    const std::string input = test_case["input"].get<std::string>();
    const bool expect_failure = test_case.value("failure", false);

    std::optional<Result<Url>> parsed;
    if (test_case.contains("base") && test_case["base"].is_string()) {
        const Result<Url> base = Url::parse(test_case["base"].get<std::string>());
        if (!base) {
            if (expect_failure) return std::nullopt;
            return "base did not parse: " + base.error();
        }
        parsed.emplace(Url::parse(input, *base));
    } else {
        parsed.emplace(Url::parse(input));
    }

    if (expect_failure) {
        if (*parsed) return "expected failure, got " + (*parsed)->href();
        return std::nullopt;
    }
    if (!*parsed) return "failed: " + parsed->error();
    const Url& url = parsed->value();

    std::ostringstream diff;
    const auto check = [&](const char* property, const std::string& actual) {
        if (!test_case.contains(property)) return;
        const std::string expected = test_case[property].get<std::string>();
        if (actual != expected)
            diff << " " << property << ": got " << json(actual).dump() << " want " << json(expected).dump();
    };
    check("href", url.href());
    check("origin", url.origin());
    check("protocol", url.protocol());
    check("username", url.username());
    check("password", url.password());
    check("host", url.host_and_port());
    check("hostname", url.hostname());
    check("port", url.port_string());
    check("pathname", url.pathname());
    check("search", url.search());
    check("hash", url.hash());
    if (test_case.contains("searchParams")) {
        check("searchParams",
              shellkit::url::serialize_form_urlencoded(shellkit::url::parse_form_urlencoded(url.query().value_or(""))));
    }
    if (diff.str().empty()) return std::nullopt;
    return diff.str();
}

TEST(WptUrlTestData, EveryCasePasses) {
    const json cases = load_json(SHELLKIT_URLTESTDATA_PATH);
    const json allowlist = load_json(SHELLKIT_URLTESTDATA_ALLOWLIST_PATH);

    std::map<std::string, std::string> allowed;  // case key -> reason
    for (const json& entry : allowlist) {
        allowed[json::array({entry["input"], entry["base"]}).dump()] = entry["reason"].get<std::string>();
    }

    int total = 0;
    int passed = 0;
    int allowed_failures = 0;
    std::vector<std::string> failures;
    std::set<std::string> seen_allowed;
    for (const json& test_case : cases) {
        if (!test_case.is_object()) continue;  // comments
        ++total;
        const std::string key = case_key(test_case);
        const std::optional<std::string> problem = run_case(test_case);
        const bool listed = allowed.count(key) > 0;
        if (listed) seen_allowed.insert(key);
        if (!problem) {
            ++passed;
            if (listed) failures.push_back(key + " passes but is in the allow-list");
        } else if (listed) {
            ++allowed_failures;
        } else {
            failures.push_back(key + ":" + *problem);
        }
    }
    for (const auto& [key, reason] : allowed) {
        if (!seen_allowed.count(key)) failures.push_back(key + " is in the allow-list but not in the test data");
    }

    std::cout << "[url] WPT urltestdata: " << passed << " of " << total << " cases pass, " << allowed_failures
              << " allowed failures (urltestdata-allowlist.json), " << (total - passed - allowed_failures)
              << " unexpected failures\n";
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(total, 800);
}

// The serialiser's output parses back to the same URL (the standard's round-trip promise),
// checked on every URL that the test data produces.
TEST(WptUrlTestData, SerialisationParsesBackToTheSameUrl) {
    const json cases = load_json(SHELLKIT_URLTESTDATA_PATH);
    int checked = 0;
    for (const json& test_case : cases) {
        if (!test_case.is_object() || test_case.value("failure", false)) continue;
        std::optional<Result<Url>> parsed;
        if (test_case.contains("base") && test_case["base"].is_string()) {
            const Result<Url> base = Url::parse(test_case["base"].get<std::string>());
            if (!base) continue;
            parsed.emplace(Url::parse(test_case["input"].get<std::string>(), *base));
        } else {
            parsed.emplace(Url::parse(test_case["input"].get<std::string>()));
        }
        if (!*parsed) continue;
        const std::string href = (*parsed)->href();
        const Result<Url> again = Url::parse(href);
        ASSERT_TRUE(again.ok()) << href << ": " << again.error();
        EXPECT_EQ(again->href(), href);
        EXPECT_TRUE(*again == parsed->value()) << href;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

}  // namespace

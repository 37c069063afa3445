// Reading the `api_proxy` request record from JSON and writing the
// response record.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "proxy/proxy_request.h"
#include "proxy/proxy_response.h"

namespace vl {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One table row for the request reader: the JSON given to read_proxy_request_text and either the
// record it must produce or the exact text it must fail with.
struct ReadCase {
    const char* name;
    const char* json;  // the value under "request"
    // When set, the read must succeed and equal this record; std::nullopt means the read must fail
    // with `error`, which accepted rows leave as "".
    std::optional<ProxyRequest> expected;
    const char* error;  // when expected is empty
};

// gtest calls PrintTo to show a parameter in failure output, so a failing row is named rather than
// dumped field by field.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const ProxyRequest kPlainGet{"GET", "http://h/", {}, std::nullopt};

class ReadProxyRequest : public ::testing::TestWithParam<ReadCase> {};

// Streaming result.error() into the failed assertion puts the reader's own message in the test
// output, so an unexpected refusal shows why it happened.
TEST_P(ReadProxyRequest, GivesRecordOrReaderText) {
    const ReadCase& c = GetParam();
    const auto result = read_proxy_request_text(c.json);
    if (c.expected) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), *c.expected);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

// Inputs the reader must accept. A null body means no body, while "" is a present empty body.
// Unknown or differently cased keys are skipped whatever their value, and member order does not
// matter. Header names keep their case, and a repeated header name keeps its later value. Texts
// are not trimmed. A four-element array is read by position as method, url, headers, body.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReadProxyRequest,
    ::testing::Values(
        ReadCase{"ObjectWithoutBody", R"({"method":"GET","url":"http://h/","headers":{}})", kPlainGet, ""},
        ReadCase{"NullBodyIsNoBody", R"({"method":"GET","url":"http://h/","headers":{},"body":null})", kPlainGet, ""},
        ReadCase{"EmptyBodyIsPresent", R"({"method":"POST","url":"u","headers":{},"body":""})",
                 ProxyRequest{"POST", "u", {}, std::string()}, ""},
        ReadCase{"UnknownMembersIgnoredWhateverTheirType",
                 R"({"timeout":5,"Method":"PUT","URL":7,"extra":{"deep":[1,{"x":null}]},
                     "method":"GET","url":"http://h/","headers":{}})",
                 kPlainGet, ""},
        ReadCase{"MembersInAnyOrder", R"({"headers":{},"body":"b","url":"http://h/","method":"GET"})",
                 ProxyRequest{"GET", "http://h/", {}, std::string("b")}, ""},
        ReadCase{"HeadersKeepNamesAsGiven", R"({"method":"GET","url":"u","headers":{"X-A":"1","x-a":"2"}})",
                 ProxyRequest{"GET", "u", Headers{{"X-A", "1"}, {"x-a", "2"}}, std::nullopt}, ""},
        ReadCase{"RepeatedHeaderNameKeepsLaterValue", R"({"method":"GET","url":"u","headers":{"A":"1","A":"2"}})",
                 ProxyRequest{"GET", "u", Headers{{"A", "2"}}, std::nullopt}, ""},
        ReadCase{"TextsKeptUntrimmed", R"({"method":" get ","url":" u\u3000","headers":{}})",
                 ProxyRequest{" get ", " u\u3000", {}, std::nullopt}, ""},
        ReadCase{"ArrayWithNullBody", R"(["GET","http://h/",{},null])", kPlainGet, ""},
        ReadCase{"ArrayWithBody", R"(["PUT","u",{"A":"1"},"b"])",
                 ProxyRequest{"PUT", "u", Headers{{"A", "1"}}, std::string("b")}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rejected, ReadProxyRequest,
    ::testing::Values(
        ReadCase{"MissingHeaders", R"({"method":"GET","url":"u"})", std::nullopt, "missing field `headers`"},
        ReadCase{"MissingMethodReportedFirst", R"({"headers":{}})", std::nullopt, "missing field `method`"},
        ReadCase{"MissingUrl", R"({"method":"GET","headers":{}})", std::nullopt, "missing field `url`"},
        ReadCase{"MethodKeyIsCaseSensitive", R"({"Method":"GET","url":"u","headers":{}})", std::nullopt,
                 "missing field `method`"},
        ReadCase{"HeaderValueNumber", R"({"method":"GET","url":"u","headers":{"A":5}})", std::nullopt,
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"HeadersArray", R"({"method":"GET","url":"u","headers":[]})", std::nullopt,
                 "invalid type: sequence, expected a map"},
        ReadCase{"HeadersNull", R"({"method":"GET","url":"u","headers":null})", std::nullopt,
                 "invalid type: null, expected a map"},
        ReadCase{"MethodNull", R"({"method":null,"url":"u","headers":{}})", std::nullopt,
                 "invalid type: null, expected a string"},
        ReadCase{"UrlBoolean", R"({"method":"GET","url":true,"headers":{}})", std::nullopt,
                 "invalid type: boolean `true`, expected a string"},
        ReadCase{"BodyFloat", R"({"method":"GET","url":"u","headers":{},"body":1.5})", std::nullopt,
                 "invalid type: floating point `1.5`, expected a string"},
        ReadCase{"BodyWholeFloat", R"({"method":"GET","url":"u","headers":{},"body":1e2})", std::nullopt,
                 "invalid type: floating point `100.0`, expected a string"},
        ReadCase{"BodyNegativeInteger", R"({"method":"GET","url":"u","headers":{},"body":-7})", std::nullopt,
                 "invalid type: integer `-7`, expected a string"},
        ReadCase{"BodyMap", R"({"method":"GET","url":"u","headers":{},"body":{}})", std::nullopt,
                 "invalid type: map, expected a string"},
        ReadCase{"DuplicateUrl", R"({"method":"GET","url":"a","url":"b","headers":{}})", std::nullopt,
                 "duplicate field `url`"},
        ReadCase{"DuplicateBodyEvenWhenFirstIsNull",
                 R"({"method":"GET","url":"u","headers":{},"body":null,"body":"x"})", std::nullopt,
                 "duplicate field `body`"},
        ReadCase{"FirstFailingMemberWins", R"({"method":5,"method":"GET","url":"u","headers":{}})", std::nullopt,
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"DuplicateBeforeMissing", R"({"method":"GET","method":"GET"})", std::nullopt,
                 "duplicate field `method`"},
        ReadCase{"ArrayOfThree", R"(["GET","u",{}])", std::nullopt,
                 "invalid length 3, expected struct ProxyRequest with 4 elements"},
        ReadCase{"EmptyArray", "[]", std::nullopt, "invalid length 0, expected struct ProxyRequest with 4 elements"},
        ReadCase{"ArrayOfFive", R"(["GET","u",{},null,1])", std::nullopt,
                 "invalid length 5, expected fewer elements in array"},
        ReadCase{"ArrayTypeBeforeLength", "[5]", std::nullopt, "invalid type: integer `5`, expected a string"},
        ReadCase{"ArrayHeadersNotMap", R"(["GET","u","h",null])", std::nullopt,
                 "invalid type: string \"h\", expected a map"},
        ReadCase{"String", R"("abc")", std::nullopt, "invalid type: string \"abc\", expected struct ProxyRequest"},
        ReadCase{"StringIsQuotedLikeDebugText", R"("a\"b\\c\n\u0001")", std::nullopt,
                 "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected struct ProxyRequest"},
        ReadCase{"Null", "null", std::nullopt, "invalid type: null, expected struct ProxyRequest"},
        ReadCase{"Boolean", "false", std::nullopt, "invalid type: boolean `false`, expected struct ProxyRequest"},
        ReadCase{"BigUnsigned", "18446744073709551615", std::nullopt,
                 "invalid type: integer `18446744073709551615`, expected struct ProxyRequest"}),
    [](const auto& info) { return std::string(info.param.name); });

// proxy_request_field_index maps each of the four record keys to its position 0 to 3 and every
// other key to 4. There is no case folding or trimming, so "Method", "" and "method " all give 4.
TEST(ProxyRequestFieldIndex, ExactKeysOnly) {
    const std::vector<std::pair<std::string, int>> cases = {{"method", 0},  {"url", 1},    {"headers", 2},
                                                            {"body", 3},    {"Method", 4}, {"URL", 4},
                                                            {"timeout", 4}, {"", 4},       {"method ", 4}};
    for (const auto& [key, index] : cases) EXPECT_EQ(proxy_request_field_index(key), index) << key;
}

// read_proxy_request_argument reads the "request" member of the command's argument object. Every
// failure, whether the member is missing or the record reader rejects its value, comes back behind
// one prefix that names the key and the command.
TEST(ReadProxyRequestArgument, WrapsFailuresInTheInvalidArgsText) {
    const std::string prefix = "invalid args `request` for command `api_proxy`: ";
    // An argument that is not an object (an array or null), or a key in another case, counts as a
    // missing request. {"request":null} gets past that check and fails in the record reader
    // instead.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "command api_proxy missing required key request"},
        {R"({"Request":{}})", "command api_proxy missing required key request"},
        {"[1,2]", "command api_proxy missing required key request"},
        {"null", "command api_proxy missing required key request"},
        {R"({"request":null})", "invalid type: null, expected struct ProxyRequest"},
        {R"({"request":{"method":"GET","headers":{}}})", "missing field `url`"},
        {R"({"request":{"method":"GET","method":"GET","url":"u","headers":{}}})", "duplicate field `method`"},
    };
    for (const auto& [args, detail] : cases) {
        const auto result = read_proxy_request_argument(args, "api_proxy");
        ASSERT_FALSE(result.ok()) << args;
        EXPECT_EQ(result.error(), prefix + detail) << args;
    }

    // Truncated JSON: only the prefix is checked, because the parser's own wording is not pinned
    // down here.
    const auto unparsable = read_proxy_request_argument("{\"request\":", "api_proxy");
    ASSERT_FALSE(unparsable.ok());
    EXPECT_TRUE(unparsable.error().starts_with(prefix)) << unparsable.error();
}

// Members other than "request", of any type, are ignored.
TEST(ReadProxyRequestArgument, ReadsRequestAndIgnoresOtherKeys) {
    const auto result = read_proxy_request_argument(
        R"({"other":1,"request":{"method":"GET","url":"http://h/","headers":{}},"more":[]})", "api_proxy");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), kPlainGet);

    // A key given twice counts with its later value, as in any parsed map.
    const auto repeated =
        read_proxy_request_argument(R"({"request":"first","request":["GET","http://h/",{},null]})", "api_proxy");
    // The later value, a four-element array, is the one read; the earlier string would have failed
    // as a record.
    ASSERT_TRUE(repeated.ok()) << repeated.error();
    EXPECT_EQ(repeated.value(), kPlainGet);
}

// The text for a call that carried a bytes payload instead of a JSON value. It uses the same
// invalid-args prefix as the parse failures.
TEST(ReadProxyRequestArgument, BytesPayloadText) {
    EXPECT_EQ(proxy_request_bytes_payload_error("api_proxy"),
              "invalid args `request` for command `api_proxy`: command api_proxy expected a value for key "
              "request but the IPC call used a bytes payload");
}

TEST(ReadProxyRequestArgument, RefusesRunawayNesting) {
    // 100000 nested arrays under "request": the reader must stop with a recursion-limit error
    // rather than follow the nesting all the way down.
    const std::string deep = "{\"request\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto result = read_proxy_request_argument(deep, "api_proxy");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid args `request` for command `api_proxy`: recursion limit exceeded");
}

// The writer emits compact JSON with "body" before "headers". Headers come out as an object in the
// order given, and quotes, backslashes and tabs in values are escaped.
TEST(ProxyResponseToJson, CompactBodyThenHeaders) {
    const std::vector<std::pair<ProxyResponse, std::string>> cases = {
        {ProxyResponse{"", {}}, R"({"body":"","headers":{}})"},
        {ProxyResponse{"QQ==", {{"content-type", "text/plain"}, {"x-q", "say \"hi\"\\\t"}}},
         R"({"body":"QQ==","headers":{"content-type":"text/plain","x-q":"say \"hi\"\\\t"}})"},
    };
    for (const auto& [response, json] : cases) EXPECT_EQ(proxy_response_to_json(response), json);
}

TEST(ProxyResponseToJson, BodyThatIsNotBase64IsStillEscaped) {
    const std::vector<std::pair<ProxyResponse, std::string>> cases = {
        {ProxyResponse{"a\"b\\c\n\x01\x7F", {}}, R"({"body":"a\"b\\c\n\u0001)"
                                                 "\x7F"
                                                 R"(","headers":{}})"},
        {ProxyResponse{"caf\xC3\xA9 \xFF", {}}, "{\"body\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"headers\":{}}"},
        {ProxyResponse{std::string(20, 'x') + "\t", {}}, R"({"body":"xxxxxxxxxxxxxxxxxxxx\t","headers":{}})"},
        {ProxyResponse{"xxx\\xxxxxxxxxxxx", {}}, R"({"body":"xxx\\xxxxxxxxxxxx","headers":{}})"},
        {ProxyResponse{"+/=\x7F 09AZaz~+/=\x7F 09AZaz~", {}},
         "{\"body\":\"+/=\x7F 09AZaz~+/=\x7F 09AZaz~\",\"headers\":{}}"},
    };
    for (const auto& [response, json] : cases) EXPECT_EQ(proxy_response_to_json(response), json);
}

// Passing a response by move must give byte-for-byte the same text as passing it unchanged. This
// includes a 100000-byte body, a long header value and invalid UTF-8.
TEST(ProxyResponseToJson, AResponseMovedInGivesTheSameText) {
    const std::vector<ProxyResponse> cases = {
        ProxyResponse{"", {}},
        ProxyResponse{"QQ==", {{"content-type", "text/plain"}, {"x-q", "say \"hi\"\\\t"}}},
        ProxyResponse{std::string(100000, 'A') + "==", {{"x-long", std::string(2000, 'v')}}},
        ProxyResponse{"a\"b\\c\n\x01 caf\xC3\xA9 \xFF", {{"x", "y"}}},
    };
    for (const auto& response : cases) {
        const std::string expected = proxy_response_to_json(response);
        // `response` is a const reference, so a copy is made to be moved from, and `expected`
        // stays comparable.
        ProxyResponse copy = response;
        EXPECT_EQ(proxy_response_to_json(std::move(copy)), expected);
    }
}

}  // namespace
}  // namespace vl

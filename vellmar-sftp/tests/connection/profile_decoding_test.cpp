/*
 * Tests decode_profile, which turns an already-parsed nlohmann::json value into an SftpProfile or
 * an error string. A parameterised suite feeds inputs that must be refused and compares the whole
 * error text. Other tests check inputs that must decode: absent and null optionals, values kept
 * byte for byte, port bounds and the seven-element array form. The last test covers repeated keys,
 * where json::parse keeps only the final value before the decoder ever sees the object.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "vellmar_sftp/records.hpp"

namespace {

using nlohmann::json;
using vellmar_sftp::decode_profile;
using vellmar_sftp::SftpProfile;

// Only the four required keys, without braces, so a case can wrap them in "{" and "}" or add
// optional keys after a comma. The non-empty fingerprint lets the decoding test check that it
// comes back unchanged.
const char* const kRequired =
    R"("host":"h","port":22,"username":"u","expectedFingerprint":"SHA256:pin")";

// One refusal case: name becomes the gtest case suffix through the lambda at the end of
// INSTANTIATE_TEST_SUITE_P, json_text is parsed inside the test, and expected must equal error()
// in full.
struct BadInput {
  const char* name;
  std::string json_text;
  std::string expected;
};

class ProfileRefusals : public ::testing::TestWithParam<BadInput> {};

// ASSERT_FALSE stops the case before error() is read from a result that holds a profile; streaming
// json_text shows which input failed.
TEST_P(ProfileRefusals, GiveTheExactText) {
  const auto& c = GetParam();
  auto result = decode_profile(json::parse(c.json_text));
  ASSERT_FALSE(result.has_value()) << c.json_text;
  EXPECT_EQ(result.error(), c.expected) << c.json_text;
}

// The port is spliced in as raw text, so json::parse sees it exactly as written: "22.0" stays a
// float and "18446744073709551616" is read as a number beyond 64 bits. The empty fingerprint is
// accepted, so only the port can fail.
std::string with_port(const std::string& port) {
  return R"({"host":"h","port":)" + port + R"(,"username":"u","expectedFingerprint":""})";
}

// Worked cases from the table. 18446744073709551616 is 2^64, one past the u64 maximum, so the
// parser keeps it as a double, printed back as 18446744073709552000.0; 1e2 likewise arrives as the
// float 100.0. In "fingerprint_before_port" both values are bad and the fingerprint is named,
// since "e" sorts before "p". In the array form a bad element is reported before a wrong length:
// ["h","22"] has two elements yet fails on "22". An eight-element array with a bad third element
// likewise names the 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRefusals,
    ::testing::Values(
        // Values other than an object or an array.
        BadInput{"null", "null", "invalid type: null, expected struct SftpProfile"},
        BadInput{"boolean", "true", "invalid type: boolean `true`, expected struct SftpProfile"},
        BadInput{"integer", "5", "invalid type: integer `5`, expected struct SftpProfile"},
        BadInput{"negative", "-5", "invalid type: integer `-5`, expected struct SftpProfile"},
        BadInput{"float", "2.5", "invalid type: floating point `2.5`, expected struct SftpProfile"},
        BadInput{"string", R"("a \"b\"")",
                 R"(invalid type: string "a \"b\"", expected struct SftpProfile)"},
        // A bad value is reported before a missing key.
        BadInput{"host_number_port_missing", R"({"host":5,"username":"u","expectedFingerprint":""})",
                 "invalid type: integer `5`, expected a string"},
        // Keys are examined in ascending byte order: expectedFingerprint, host, ..., username.
        BadInput{"host_before_username", R"({"username":1,"host":2,"port":22,"expectedFingerprint":""})",
                 "invalid type: integer `2`, expected a string"},
        BadInput{"fingerprint_before_port", R"({"port":"x","expectedFingerprint":[],"host":"h","username":"u"})",
                 "invalid type: sequence, expected a string"},
        BadInput{"port_before_username", R"({"username":{},"port":-3,"host":"h","expectedFingerprint":""})",
                 "invalid value: integer `-3`, expected u16"},
        BadInput{"optional_bad_before_missing", R"({"password":7})",
                 "invalid type: integer `7`, expected a string"},
        // Port range and number forms.
        BadInput{"port_65536", with_port("65536"), "invalid value: integer `65536`, expected u16"},
        BadInput{"port_minus_1", with_port("-1"), "invalid value: integer `-1`, expected u16"},
        BadInput{"port_huge", with_port("18446744073709551615"),
                 "invalid value: integer `18446744073709551615`, expected u16"},
        BadInput{"port_beyond_u64", with_port("18446744073709551616"),
                 "invalid type: floating point `18446744073709552000.0`, expected u16"},
        BadInput{"port_22_0", with_port("22.0"), "invalid type: floating point `22.0`, expected u16"},
        BadInput{"port_22_5", with_port("22.5"), "invalid type: floating point `22.5`, expected u16"},
        BadInput{"port_exponent", with_port("1e2"), "invalid type: floating point `100.0`, expected u16"},
        BadInput{"port_string", with_port(R"("22")"), R"(invalid type: string "22", expected u16)"},
        BadInput{"port_null", with_port("null"), "invalid type: null, expected u16"},
        BadInput{"port_bool", with_port("false"), "invalid type: boolean `false`, expected u16"},
        // Texts.
        BadInput{"host_null", R"({"host":null,"port":22,"username":"u","expectedFingerprint":""})",
                 "invalid type: null, expected a string"},
        BadInput{"username_bool", R"({"host":"h","port":22,"username":true,"expectedFingerprint":""})",
                 "invalid type: boolean `true`, expected a string"},
        BadInput{"password_number", std::string("{") + kRequired + R"(,"password":1.5})",
                 "invalid type: floating point `1.5`, expected a string"},
        BadInput{"key_path_array", std::string("{") + kRequired + R"(,"privateKeyPath":["k"]})",
                 "invalid type: sequence, expected a string"},
        BadInput{"passphrase_map", std::string("{") + kRequired + R"(,"keyPassphrase":{}})",
                 "invalid type: map, expected a string"},
        // Missing keys, first of host, port, username, expectedFingerprint.
        BadInput{"empty_object", "{}", "missing field `host`"},
        BadInput{"host_and_username_missing", R"({"port":22,"expectedFingerprint":""})",
                 "missing field `host`"},
        BadInput{"port_missing", R"({"host":"h","username":"u","expectedFingerprint":""})",
                 "missing field `port`"},
        BadInput{"username_missing", R"({"host":"h","port":1,"expectedFingerprint":""})",
                 "missing field `username`"},
        BadInput{"fingerprint_missing", R"({"host":"h","port":1,"username":"u"})",
                 "missing field `expectedFingerprint`"},
        BadInput{"capital_host_is_not_host", R"({"Host":"h","port":1,"username":"u","expectedFingerprint":""})",
                 "missing field `host`"},
        // Array form.
        BadInput{"array_empty", "[]", "invalid length 0, expected struct SftpProfile with 7 elements"},
        BadInput{"array_six", R"(["h",22,"u","p",null,null])",
                 "invalid length 6, expected struct SftpProfile with 7 elements"},
        BadInput{"array_eight", R"(["h",22,"u","p",null,null,null,1])",
                 "invalid length 8, expected fewer elements in array"},
        BadInput{"array_short_bad_element_first", R"(["h","22"])", R"(invalid type: string "22", expected u16)"},
        BadInput{"array_long_bad_element_first", R"(["h",22,5,"p",null,null,null,1])",
                 "invalid type: integer `5`, expected a string"},
        BadInput{"array_null_host", R"([null,22,"u","p",null,null,null])",
                 "invalid type: null, expected a string"},
        BadInput{"array_null_port", R"(["h",null,"u","p",null,null,null])",
                 "invalid type: null, expected u16"},
        BadInput{"array_port_range", R"(["h",70000,"u","p",null,null,null])",
                 "invalid value: integer `70000`, expected u16"},
        BadInput{"array_bad_optional", R"(["h",22,"u","p",null,false,null])",
                 "invalid type: boolean `false`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing optional key and an explicit null both leave the optional empty; only the four
// required keys have to be present.
TEST(ProfileDecoding, RequiredKeysOnlyLeaveOptionalsAbsentAndNullIsAbsent) {
  auto plain = decode_profile(json::parse(std::string("{") + kRequired + "}"));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->host, "h");
  EXPECT_EQ(plain->port, 22);
  EXPECT_EQ(plain->username, "u");
  EXPECT_EQ(plain->expected_fingerprint, "SHA256:pin");
  EXPECT_FALSE(plain->password);
  EXPECT_FALSE(plain->private_key_path);
  EXPECT_FALSE(plain->key_passphrase);

  auto nulls = decode_profile(json::parse(
      std::string("{") + kRequired + R"(,"password":null,"privateKeyPath":null,"keyPassphrase":null})"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_FALSE(nulls->password);
  EXPECT_FALSE(nulls->private_key_path);
  EXPECT_FALSE(nulls->key_passphrase);
}

// Nothing is trimmed or case-folded, and port 0 is accepted. An empty password is an engaged
// optional holding "", not an absent one. Keys match case-sensitively, so "Host" and "PORT":"x"
// are ignored as unknown keys rather than refused.
TEST(ProfileDecoding, ValuesAreKeptExactlyAndUnknownKeysIgnored) {
  auto p = decode_profile(json::parse(
      R"({"host":"  Example.COM ","port":0,"username":" deploy ","expectedFingerprint":" SHA256:x ",)"
      R"("password":"","privateKeyPath":" ~/k ","keyPassphrase":"p w","Host":"other",)"
      R"("extra":[1,{"a":null}],"PORT":"x"})"));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->host, "  Example.COM ");
  EXPECT_EQ(p->port, 0);
  EXPECT_EQ(p->username, " deploy ");
  EXPECT_EQ(p->expected_fingerprint, " SHA256:x ");
  EXPECT_EQ(p->password, std::optional<std::string>(""));
  EXPECT_EQ(p->private_key_path, std::optional<std::string>(" ~/k "));
  EXPECT_EQ(p->key_passphrase, std::optional<std::string>("p w"));
}

// 0 and 65535 are the two ends of the accepted u16 range; the refusals above cover -1 and 65536.
TEST(ProfileDecoding, PortBounds) {
  for (int port : {0, 1, 22, 65535}) {
    auto p = decode_profile(json::parse(with_port(std::to_string(port))));
    ASSERT_TRUE(p.has_value()) << port << ": " << p.error();
    EXPECT_EQ(p->port, port);
  }
  // A signed integer value built in code, not parsed, takes the same road.
  json built = {{"host", "h"}, {"port", 443}, {"username", "u"}, {"expectedFingerprint", ""}};
  ASSERT_TRUE(decode_profile(built).has_value());
  // Assigning a negative int in code must give the same range refusal text that a parsed "-7"
  // would give.
  built["port"] = -7;
  EXPECT_EQ(decode_profile(built).error(), "invalid value: integer `-7`, expected u16");
}

// Positions map as host, port, username, expectedFingerprint, password, privateKeyPath,
// keyPassphrase; nulls in the last three leave those optionals empty, as in the object form.
TEST(ProfileDecoding, ArrayFormMatchesObjectForm) {
  auto from_array = decode_profile(json::parse(R"(["h",22,"u","pin",null,null,null])"));
  auto from_object = decode_profile(json::parse(R"({"host":"h","port":22,"username":"u","expectedFingerprint":"pin"})"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  ASSERT_TRUE(from_object.has_value());
  EXPECT_EQ(from_array->host, from_object->host);
  EXPECT_EQ(from_array->port, from_object->port);
  EXPECT_EQ(from_array->username, from_object->username);
  EXPECT_EQ(from_array->expected_fingerprint, from_object->expected_fingerprint);
  EXPECT_FALSE(from_array->password);

  auto full = decode_profile(json::parse(R"(["h",1,"u","pin","pw","/k","pp"])"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->password, std::optional<std::string>("pw"));
  EXPECT_EQ(full->private_key_path, std::optional<std::string>("/k"));
  EXPECT_EQ(full->key_passphrase, std::optional<std::string>("pp"));
}

// Arguments reach the decoder as parsed JSON, and the reader keeps the last value of a repeated
// key; so the duplicate refusal cannot arise and the last value wins, even over a bad first one.
TEST(ProfileDecoding, RepeatedKeysInMessageTextKeepTheLastValue) {
  // The first "port" is a string that would be refused, but the later 2222 replaces it during
  // parsing. The null password is likewise replaced by "second".
  auto p = decode_profile(json::parse(
      R"({"host":"h","port":"bad","port":2222,"username":"u","expectedFingerprint":"",)"
      R"("password":null,"password":"second"})"));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->port, 2222);
  EXPECT_EQ(p->password, std::optional<std::string>("second"));

  // The reverse order: a valid 22 is replaced by true, so the refusal names the boolean.
  auto bad_last = decode_profile(json::parse(
      R"({"host":"h","port":22,"port":true,"username":"u","expectedFingerprint":""})"));
  ASSERT_FALSE(bad_last.has_value());
  EXPECT_EQ(bad_last.error(), "invalid type: boolean `true`, expected u16");
}

}  // namespace

#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The texts of the JSON decoding rules: what a value found is called, and the refusals built on it.
namespace vellmar_platform::json_text {

// "null", "boolean `true`", "integer `-1`", "floating point `22.0`", "string \"..\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// The decimal form of a double that reads back to the same double, never with an exponent,
// always with a decimal point for finite values (22.0, 0.0000001, 1e300 spelt out).
std::string float_text(double value);

// A text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quoted(std::string_view text);

// Appends text as a JSON string the way the JSON writer does (short escapes, \u00XX for the
// other control characters, everything else as it is), for writers that build JSON directly.
// Answers true when every byte was ASCII (then the text is valid UTF-8 without a second look).
bool append_json_string(std::string& out, std::string_view text);
// The same without the quotes around it.
bool append_json_chars(std::string& out, std::string_view text);

std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value_integer(std::string_view integer_text, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace vellmar_platform::json_text

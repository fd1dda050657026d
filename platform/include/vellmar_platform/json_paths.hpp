#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Paths are bytes, JSON texts are Unicode. A path crosses JSON in a reversible form: its valid
// UTF-8 as it is, and each byte that is not part of valid UTF-8 (always 0x80 or above) as the lone
// surrogate U+DC80 + (byte - 0x80), written "\udcff" for 0xFF; Python's surrogateescape does the
// same. Real text never holds a lone surrogate, so the form cannot be mistaken for another name,
// and a path of valid UTF-8 is written exactly as any other text.
namespace vellmar_platform::json_paths {

// The escapes that stand for one byte each.
inline constexpr bool is_byte_escape(std::uint32_t code_unit) { return code_unit >= 0xDC80 && code_unit <= 0xDCFF; }
inline constexpr char escaped_byte(std::uint32_t code_unit) { return static_cast<char>(code_unit & 0xFF); }

// Appends the path as a JSON string in the reversible form.
void append_json_path(std::string& out, std::string_view path);

// The compact text of a value as nlohmann's dump() writes it, with every string and key in the
// reversible form (dump() refuses bytes that are not UTF-8).
std::string dump(const nlohmann::json& value);

// Parses JSON text as nlohmann does (a discarded value when refused), except that a lone
// surrogate escape U+DC80..U+DCFF, in a string or a key, reads as the byte it stands for. Every
// other lone surrogate is refused as before; a pair stays the character it encodes.
nlohmann::json parse(std::string_view text);

}  // namespace vellmar_platform::json_paths

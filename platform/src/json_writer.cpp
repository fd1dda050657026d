/*
 * Builds JSON text in out_ from calls made in document order. open and close bracket containers,
 * and key writes a name. Each value call first lets separate() put a comma before every element
 * except a container's first. first_ holds one bit per open depth, so depths 1 to 63 each have
 * their own bit. The bit is set when that level opens and cleared by its first element. after_key_
 * keeps the value after a key from taking a comma.
 */
#include "vellmar_platform/json_writer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vellmar_platform/huge_pages.hpp"
#include "vellmar_platform/json_paths.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_platform {

void JsonWriter::reserve(std::size_t bytes) {
  if (bytes <= out_.capacity()) return;
  out_.reserve(bytes);
  // Only the unused capacity is advised, since that is where the text still to be written will go.
  prefer_huge_pages(out_.data() + out_.size(), out_.capacity() - out_.size());
}

void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  const std::uint64_t bit = std::uint64_t{1} << depth_;
  if (!(first_ & bit)) out_ += ',';
  first_ &= ~bit;
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  first_ |= std::uint64_t{1} << ++depth_;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  --depth_;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  json_text::append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  separate();
  const std::size_t start = out_.size();
  const bool ascii = json_text::append_json_string(out_, text);
  // append_json_string answers whether the text was all ASCII, so the UTF-8 check runs only on
  // text with higher bytes.
  if (!ascii && !is_valid_utf8(text)) {
    // Rare (texts are UTF-8 by the time they are answered): the library's own replacement rule.
    out_.resize(start);
    out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return *this;
}

JsonWriter& JsonWriter::path(std::string_view bytes) {
  separate();
  json_paths::append_json_path(out_, bytes);
  return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t number) {
  separate();
  const fmt::format_int digits(number);
  out_.append(digits.data(), digits.size());
  return *this;
}

JsonWriter& JsonWriter::boolean(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

}  // namespace vellmar_platform

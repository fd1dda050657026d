#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// A strict reader of one JSON document into typed fields, for files that a crash or another
// program may have left half-written. Every refusal names the fault and where it is:
// "{fault} at line L column C", a character counting as read once it has been looked at.
// The texts are the ones serde_json gives for the same document and types. Texts read back the
// reversible form of paths (json_paths): a lone escape of U+DC80..U+DCFF is the byte it stands
// for, where serde_json would refuse it; every other lone surrogate is refused as there.
class StrictJsonReader {
 public:
  explicit StrictJsonReader(std::string_view text) : in_(text) {}

  // A record: an object read by key (unknown keys skipped, each field exactly once) or an array
  // read by position, `names.size()` fields. `field(i)` reads the value of field i;
  // `struct_name` names the record in the refusals ("struct {struct_name} with N elements").
  Result<void> record(std::span<const std::string_view> names, std::string_view struct_name,
                      const std::function<Result<void>(std::size_t)>& field);
  Result<void> text(std::string& out);
  Result<void> boolean(bool& out);
  // An unsigned integer of at most `max`; `type_name` ("u16", "u64") names it in refusals.
  Result<void> unsigned_integer(std::uint64_t max, std::string_view type_name, std::uint64_t& out);
  // A unit variant: "Name" or {"Name": null}; answers its index in `names`.
  Result<std::size_t> unit_variant(std::span<const std::string_view> names);
  // Only white space may follow the document.
  Result<void> finish();

 private:
  struct Number;

  std::string at(std::string_view message) const;
  std::unexpected<std::string> here(std::string_view message) const { return fail(at(message)); }
  std::optional<unsigned char> peek();
  void eat() { has_peek_ = false; }
  std::optional<unsigned char> next();
  std::optional<unsigned char> skip_ws();
  Result<void> ident(std::string_view rest);
  Result<void> hex4(std::uint32_t& out);
  Result<void> string_body(std::string& out);
  Result<void> number(bool positive, Number& out);
  std::unexpected<std::string> wrong_type(std::string_view expected);
  Result<void> colon();
  Result<void> skip_value(int depth);
  Result<void> end_list();
  Result<void> end_object();

  std::string_view in_;
  std::size_t taken_ = 0;  // characters read or looked at
  bool has_peek_ = false;
  unsigned char peeked_ = 0;
  int depth_ = 0;  // records open around the current value
};

}  // namespace vellmar_platform

// The checkpoint file format: a compact writer and the strict reader (the platform's), whose
// refusals name the fault and where it is.
#include <array>
#include <limits>

#include "vellmar_platform/json_writer.hpp"
#include "vellmar_platform/strict_json.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"

namespace vellmar_sftp::transfer {
namespace {

using vellmar_platform::StrictJsonReader;

// The variant names of the file, in the enum's order.
constexpr std::array<std::string_view, 2> kDirectionNames = {"Upload", "Download"};

std::string_view direction_name(TransferDirection d) { return kDirectionNames[static_cast<std::size_t>(d)]; }

Result<void> read_direction(StrictJsonReader& in, TransferDirection& out) {
  auto index = in.unit_variant(kDirectionNames);
  if (!index) return vellmar_platform::propagate(index);
  out = static_cast<TransferDirection>(*index);
  return {};
}

Result<void> read_binding(StrictJsonReader& in, Binding& b) {
  static constexpr std::array<std::string_view, 8> names = {"direction", "local", "remote", "host",
                                                            "port",      "user",  "pin",    "overwrite"};
  return in.record(names, "Binding", [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_direction(in, b.direction);
      case 1: return in.text(b.local);
      case 2: return in.text(b.remote);
      case 3: return in.text(b.host);
      case 4: {
        std::uint64_t port = 0;
        auto read = in.unsigned_integer(std::numeric_limits<std::uint16_t>::max(), "u16", port);
        b.port = static_cast<std::uint16_t>(port);
        return read;
      }
      case 5: return in.text(b.user);
      case 6: return in.text(b.pin);
      default: return in.boolean(b.overwrite);
    }
  });
}

Result<void> read_journal(StrictJsonReader& in, Journal& j) {
  static constexpr std::array<std::string_view, 5> names = {"binding", "partial_id", "digest", "bytes",
                                                            "publishing"};
  return in.record(names, "Journal", [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_binding(in, j.binding);
      case 1: return in.text(j.partial_id);
      case 2: return in.text(j.digest);
      case 3: return in.unsigned_integer(std::numeric_limits<std::uint64_t>::max(), "u64", j.bytes);
      default: return in.boolean(j.publishing);
    }
  });
}

}  // namespace

std::string encode_journal(const Journal& j) {
  const Binding& b = j.binding;
  vellmar_platform::JsonWriter w;
  w.begin_object().key("binding").begin_object();
  // Texts keep their exact bytes (the reader takes the same form back), so that a path that is not
  // UTF-8 still matches its request on resume; UTF-8 texts are written as they always were.
  w.field("direction", direction_name(b.direction)).path_field("local", b.local).path_field("remote", b.remote);
  w.path_field("host", b.host).field("port", std::uint64_t{b.port}).path_field("user", b.user);
  w.path_field("pin", b.pin).field("overwrite", b.overwrite).end_object();
  w.path_field("partial_id", j.partial_id).path_field("digest", j.digest).field("bytes", j.bytes);
  w.field("publishing", j.publishing).end_object();
  return w.take();
}

Result<Journal> decode_journal(std::string_view text) {
  StrictJsonReader in(text);
  Journal j;
  if (auto read = read_journal(in, j); !read) return vellmar_platform::propagate(read);
  if (auto end = in.finish(); !end) return vellmar_platform::propagate(end);
  return j;
}

}  // namespace vellmar_sftp::transfer

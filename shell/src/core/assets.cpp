/*
 * Serves embedded Brotli-compressed files by path. load_asset maps an empty path or "/" to
 * "/index.html" and finds the entry in the table. It then decompresses the entry and picks a MIME
 * type from the file extension, adding a UTF-8 charset for text-like types. Decompression fails
 * unless the stream decodes to exactly the recorded plain size.
 */
#include "vellmar_shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <utility>

namespace vellmar_shell {

// Linear scan comparing whole paths: when paths repeat, the first matching entry wins, and no
// match gives null.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].path == path) return &entries[i];
  }
  return nullptr;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size) {
  // One extra byte of room tells a stream that is longer than recorded from one that fits.
  std::string out(plain_size + 1, '\0');
  // decoded goes in as the buffer capacity and comes back as the count written. With plain_size 10
  // the buffer holds 11, so a stream of 11 or more bytes is rejected instead of silently cut to
  // 10.
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != plain_size) {
    return std::nullopt;
  }
  out.resize(plain_size);
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  }};
  // The extension comes only from the last path segment. So "/a.b/c" has none, and "/x/y.tar.gz"
  // gives ".gz", which is not listed and falls to application/octet-stream.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (known == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> decompressed(const EmbeddedAsset& asset) {
  if (asset.compressed == nullptr) return std::nullopt;
  return brotli_decompress(asset.compressed, asset.compressed_size, asset.plain_size);
}

std::optional<ServedAsset> load_asset(const AssetTable& table, std::string_view path) {
  // Both the empty path and the bare root serve the index, and the MIME type below is judged on
  // that rewritten path.
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = table.find(path);
  if (asset == nullptr) return std::nullopt;
  auto bytes = decompressed(*asset);
  if (!bytes) return std::nullopt;
  std::string type(mime_type_for(path));
  // Only text types, JSON and SVG get the charset suffix; binary types such as image/png are sent
  // bare.
  if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") type += ";charset=utf-8";
  return ServedAsset{std::move(*bytes), std::move(type)};
}

}  // namespace vellmar_shell

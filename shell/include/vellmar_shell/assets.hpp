#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The interface files compiled into the program: request path -> brotli-compressed bytes.
namespace vellmar_shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/..."
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t plain_size;
};

struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  std::size_t count = 0;

  const EmbeddedAsset* find(std::string_view path) const;
};

// One file ready to serve.
struct ServedAsset {
  std::string bytes;
  std::string mime_type;
};

// The file's bytes; none when they do not decompress to their recorded size.
std::optional<std::string> decompressed(const EmbeddedAsset& asset);

// The decompressed file for a request path ("/" means "/index.html"); none for anything that is
// not in the table or whose bytes do not decompress to their recorded size.
std::optional<ServedAsset> load_asset(const AssetTable& table, std::string_view path);

// MIME type by file name extension; "application/octet-stream" for anything unknown.
std::string_view mime_type_for(std::string_view path);

// Decompresses a brotli stream that must come out at exactly `plain_size` bytes.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size);

}  // namespace vellmar_shell

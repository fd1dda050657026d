#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256 (OpenSSL EVP, which uses the CPU's SHA instructions where present). A digest
// that OpenSSL cannot give (it could not start or take the data) ends in finish() with
// kSha256UnavailableText; nothing throws.
inline constexpr std::string_view kSha256UnavailableText = "SHA-256 unavailable";

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends this digest; the object starts over afterwards.
  Result<Sha256Digest> finish();

  static Result<Sha256Digest> of(std::string_view bytes);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// SHA-256 of bytes handed over in order, computed on a thread of its own, so that the caller reads
// the next bytes (from a disk or a connection) while the last ones are hashed. The caller fills a
// free buffer and submits it; at most `buffers` buffers of `buffer_size` bytes exist, so a fast
// reader waits for the hash instead of holding more memory. Without a thread it hashes in line.
class Sha256Pipe {
 public:
  explicit Sha256Pipe(std::size_t buffer_size = 1u << 20, std::size_t buffers = 4);
  ~Sha256Pipe();
  Sha256Pipe(const Sha256Pipe&) = delete;
  Sha256Pipe& operator=(const Sha256Pipe&) = delete;

  // A free buffer to fill; waits while every buffer is queued.
  std::span<std::byte> buffer();
  // Queues the first `size` bytes of the buffer handed out last.
  void submit(std::size_t size);
  // Waits for everything queued; the digest of all of it.
  Result<Sha256Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(const Sha256Digest& d) { return hex_lower(std::span<const std::uint8_t>(d)); }

// Standard alphabet, without trailing '='.
std::string base64_unpadded(std::span<const std::uint8_t> bytes);

}  // namespace vellmar_platform

#include "vellmar_platform/digest.hpp"

#include <openssl/evp.h>
#include <string>

namespace vellmar_platform {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  bool failed = false;
  ~Ctx() { EVP_MD_CTX_free(md); }
  void start() { failed = md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1; }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  ctx_->start();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0 || ctx_->failed) return;
  if (EVP_DigestUpdate(ctx_->md, data, size) != 1) ctx_->failed = true;
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  const bool ok = !ctx_->failed && EVP_DigestFinal_ex(ctx_->md, out.data(), &len) == 1 && len == out.size();
  ctx_->start();
  if (!ok) return fail(std::string(kSha256UnavailableText));
  return out;
}

Result<Sha256Digest> Sha256::of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace vellmar_platform

/*
 * Checks update downloads against minisign signatures. Base64 text is decoded with decode_base64,
 * and the key and signature file texts are split into lines and cut into fixed-size fields.
 * verify_minisign then checks two Ed25519 signatures through OpenSSL: one over the data, or over
 * its BLAKE2b-512 digest, and the global signature over the signature bytes followed by the
 * trusted comment. check_signed_version reads a version out of the trusted comment, and
 * verify_update_signature calls it only after both signatures have held. verify_update_signature
 * chains these steps in that order and stops at the first failure.
 */
#include "vellmar_lib/updates/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vellmar_lib/updates/semver.hpp"

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

namespace {

// Both prefixes include the trailing space; each comment is whatever follows its prefix, taken
// unchanged.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits text into lines at "\n", dropping one "\r" before it; a final newline ends no extra line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, so the caller's string must outlive the result. For "a\r\n\nb" the
  // lines are "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Strips only spaces and tabs at both ends; any other whitespace stays and later fails Base64
// decoding.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// These deleters let unique_ptr free the OpenSSL key and context on every return path in
// ed25519_verify.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Checks a 64-byte Ed25519 signature over message with a raw 32-byte public key. Any OpenSSL
// failure, including during setup, yields false rather than an error. Ed25519 is one-shot, so the
// digest argument to EVP_DigestVerifyInit is null and the whole message goes to a single
// EVP_DigestVerify call.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                    const void* message, std::size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, static_cast<const unsigned char*>(message),
                          size) == 1;
}

// Computes a one-shot BLAKE2b-512 digest. It fails if OpenSSL reports an error or a length other
// than 64, so a missing digest surfaces as an error instead of a zeroed array.
Result<std::array<std::uint8_t, 64>> blake2b512(std::string_view data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != out.size())
    return fail("BLAKE2b-512 is unavailable");
  return out;
}

}  // namespace

// Accepts the standard alphabet only. Padding is optional, but if present it is at most two '='
// and the whole text must be a multiple of 4 long. Bits collect in acc six at a time, and a byte
// comes out whenever eight are ready: three data characters give 18 bits, so two bytes with two
// bits left over.
Result<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t data_length = text.size();
  while (data_length > 0 && text[data_length - 1] == '=') --data_length;
  std::size_t padding = text.size() - data_length;
  if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) return fail("invalid Base64 padding");
  // A single character in the last group holds only 6 bits, which can never form a byte.
  if (data_length % 4 == 1) return fail("invalid Base64 length");
  std::string out;
  // Upper bound: three bytes per full group of four, plus at most two from a partial group.
  out.reserve(data_length / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    int v = value(text[i]);
    if (v < 0) return fail("invalid Base64 character");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero, so that every byte string has one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("invalid Base64 trailing bits");
  return out;
}

// The first line is a comment and is ignored. The second decodes to 42 bytes: a two-byte algorithm
// tag that must be "Ed", an 8-byte key id and the 32-byte Ed25519 key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2) return fail("public key file has no key line");
  auto bytes = decode_base64(trim_ascii(lines[1]));
  if (!bytes) return fail("public key is not Base64: " + bytes.error());
  if (bytes->size() != 42) return fail("public key has the wrong length");
  if (bytes->compare(0, 2, "Ed") != 0) return fail("public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

// Expects four lines in a fixed order: untrusted comment, signature, trusted comment, global
// signature; lines after the fourth are ignored. The signature line is 74 bytes: tag, 8-byte key
// id and 64-byte signature. Tag "ED" means the signature covers the BLAKE2b-512 digest of the
// data; "Ed" means it covers the data itself.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 4) return fail("signature file is incomplete");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail("signature has no untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return fail("signature has no trusted comment");
  auto sig = decode_base64(trim_ascii(lines[1]));
  if (!sig || sig->size() != 74) return fail("signature line is malformed");
  auto global = decode_base64(trim_ascii(lines[3]));
  if (!global || global->size() != 64) return fail("global signature line is malformed");
  MinisignSignature out;
  if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") == 0) {
    out.prehashed = false;
  } else {
    return fail("unsupported signature algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  std::memcpy(out.global_signature.data(), global->data(), 64);
  // Comments are kept as-is after the prefix, without trimming, because the global signature
  // covers the trusted comment byte for byte.
  out.untrusted_comment = lines[0].substr(kUntrustedPrefix.size());
  out.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  return out;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data) {
  // A key id mismatch gets its own message, so a wrong key reads differently from altered data.
  if (key.key_id != signature.key_id) return fail("signature was made with another key");
  bool valid = false;
  if (signature.prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return propagate(digest);
    valid = ed25519_verify(key.key, signature.signature.data(), digest->data(), digest->size());
  } else {
    valid = ed25519_verify(key.key, signature.signature.data(), data.data(), data.size());
  }
  if (!valid) return fail("signature does not match the data");
  // The global message is the 64 signature bytes followed by the trusted comment, which ties the
  // comment to this particular signature.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), global_message.data(),
                      global_message.size()))
    return fail("trusted comment does not match its signature");
  return {};
}

// Splits the trusted comment at tabs, and the first piece starting with "version:" decides. When
// both sides parse as versions they are compared as parsed values, so "version:v1.2.0" matches an
// offered "1.2.0"; otherwise the texts must match exactly. Without such a piece the check passes
// unless require_signed_version is set. The comment passed in should be one that verify_minisign
// has already checked.
Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version,
                                  bool require_signed_version) {
  constexpr std::string_view kVersionPiece = "version:";
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = trusted_comment.find('\t', start);
    std::string_view piece = trusted_comment.substr(
        start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (piece.starts_with(kVersionPiece)) {
      std::string_view signed_version = piece.substr(kVersionPiece.size());
      auto a = parse_version(signed_version);
      auto b = parse_version(version);
      bool same = (a && b) ? *a == *b : signed_version == version;
      if (!same) return fail("signed version differs from the offered version");
      return {};
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (require_signed_version) return fail("signature names no version");
  return {};
}

// The key and the signature each arrive as Base64 of the whole minisign file text, so each is
// decoded here, parsed, and its key line decoded again. The version check runs last, so it only
// reads a trusted comment whose signature held.
Result<void> verify_update_signature(std::string_view public_key_base64,
                                     std::string_view signature_base64, std::string_view data,
                                     std::string_view version, bool require_signed_version) {
  auto key_text = decode_base64(public_key_base64);
  if (!key_text) return fail("public key setting is not Base64: " + key_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return propagate(key);
  auto signature_text = decode_base64(signature_base64);
  if (!signature_text) return fail("signature is not Base64: " + signature_text.error());
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return propagate(signature);
  if (auto r = verify_minisign(*key, *signature, data); !r) return propagate(r);
  return check_signed_version(signature->trusted_comment, version, require_signed_version);
}

}  // namespace vellmar_lib::updates

/*
 * Checks SHA-256 against known vectors, the unpadded base64 and OS error text helpers, and
 * Sha256Pipe, which takes buffers the caller fills and hashes them in the order they are
 * submitted. One-shot Sha256::of, streamed update/finish and the pipe are compared with one
 * another, so all three must give the same digest for the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vellmar_platform/digest.hpp"
#include "vellmar_platform/os_error.hpp"

using namespace vellmar_platform;

namespace {
// Views the characters of s as bytes without copying, so the span is only valid while the string
// it views is alive.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
}  // namespace

TEST(Sha256, KnownVectorsAndStreamingAgree) {
  EXPECT_EQ(hex_lower(Sha256::of("").value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(Sha256::of("abc").value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1'000'000, 'a');
  Sha256 h;
  // 4093 is not a multiple of 64, so pieces end inside hash blocks; substr cuts the last of 245
  // pieces to 1,308 bytes.
  for (std::size_t i = 0; i < million.size(); i += 4093) {
    h.update(std::string_view(million).substr(i, 4093));
  }
  EXPECT_EQ(hex_lower(h.finish().value()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // finish() starts over.
  h.update("abc");
  EXPECT_EQ(h.finish(), Sha256::of("abc"));
}

TEST(Base64Unpadded, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg"},  {"fooba", "Zm9vYmE"},
               {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8"}};
  for (const auto& c : cases) EXPECT_EQ(base64_unpadded(bytes(c.in)), c.out);
  // A 32-byte digest is ten 3-byte groups of four characters plus two bytes written as three
  // characters, 43 in all with no '='.
  EXPECT_EQ(base64_unpadded(Sha256::of("x").value()).size(), 43u);
}

TEST(OsErrorText, MessageThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
  errno = EACCES;
  EXPECT_EQ(last_os_error_text(), "Permission denied (os error 13)");
}

TEST(Sha256Pipe, SameDigestAsInLineWhateverThePieces) {
  std::string data(1'000'003, '\0');
  // The bytes vary along the data, so a piece that is moved or hashed twice changes the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto expected = Sha256::of(data);
  ASSERT_TRUE(expected);
  // Small buffers and few of them: the reader waits for the hasher often, and any piece hashed
  // out of order or twice changes the digest.
  for (auto [size, count] : {std::pair<std::size_t, std::size_t>{1000, 2}, {4096, 3}, {1 << 20, 4}}) {
    Sha256Pipe pipe(size, count);
    std::size_t at = 0, step = 1;
    while (at < data.size()) {
      const std::span<std::byte> buffer = pipe.buffer();
      ASSERT_EQ(buffer.size(), size);
      // A submit never hands over more than one buffer; with 1000-byte buffers the buffer size
      // caps steps above 1000.
      const std::size_t n = std::min({buffer.size(), data.size() - at, step});
      std::memcpy(buffer.data(), data.data() + at, n);
      pipe.submit(n);
      at += n;
      // step stays in 1..1013 (1, 8, 57, 400, 775, ...), so most pieces fall short of the buffer
      // and of any block boundary.
      step = step * 7 % 1013 + 1;
    }
    EXPECT_EQ(pipe.finish(), expected) << size;
  }
  // Given up half-way: the thread ends with it.
  Sha256Pipe abandoned(64, 2);
  // Five submits into two 64-byte buffers make the pipe wait for its hasher to free one; the test
  // ends only if destroying the pipe without finish() returns.
  for (int i = 0; i < 5; ++i) {
    abandoned.buffer();
    abandoned.submit(64);
  }
}

/*
 * Checks that BufferedReader skips and reads, mixed in any order, land on the right source bytes;
 * that skipping reads from the reader below only when it passes beyond the held bytes; that a
 * ReadLimit error surfaces through skip at the first byte past the limit; and that skip on a plain
 * MemoryReader moves its position forward.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellmar_platform/byte_reader.hpp"

namespace vellmar_platform {
namespace {

// Bytes 0, 1, 2, ... (mod 251), so that every position is recognisable.
std::string counting(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Counts the reads that reach the reader below.
struct CountingReader final : ByteReader {
  explicit CountingReader(ByteReader& in) : inner(in) {}
  Result<std::size_t> read(std::span<std::byte> b) override {
    ++reads;
    return inner.read(b);
  }
  ByteReader& inner;
  int reads = 0;
};

std::string take(ByteReader& r, std::size_t n) {
  std::string out(n, '\0');
  auto got = read_full(r, std::as_writable_bytes(std::span(out)));
  EXPECT_TRUE(got) << got.error();
  // Shrinking to the count read makes a short read show up as a shorter string; a failed read
  // leaves it empty.
  out.resize(got ? *got : 0);
  return out;
}

TEST(BufferedReader, SkipsAndReadsInAnyMixAsOneSequence) {
  const std::string data = counting(1000);
  struct Step {
    bool skip;
    std::size_t n;
  };
  const std::vector<std::vector<Step>> plans = {
      {{true, 0}, {false, 10}, {true, 54}, {false, 64}, {true, 500}, {false, 372}},
      {{true, 64}, {true, 64}, {false, 1}, {true, 999}},
      {{false, 63}, {true, 2}, {false, 200}, {true, 1}},
  };
  for (const auto& plan : plans) {
    MemoryReader source(data);
    BufferedReader buffered(source, 64);
    std::size_t pos = 0;
    for (const Step& step : plan) {
      // Steps are clipped to the bytes left; in the second plan, after 129 bytes a skip of 999
      // passes 871, then one more skip must return 0.
      const std::size_t want = std::min(step.n, data.size() - pos);
      if (step.skip) {
        std::size_t done = 0;
        while (done < want) {
          auto got = buffered.skip(want - done);
          ASSERT_TRUE(got) << got.error();
          // A zero return before the end would otherwise loop forever.
          ASSERT_GT(*got, 0u);
          done += *got;
        }
        if (step.n > want) {
          EXPECT_EQ(buffered.skip(step.n - want).value(), 0u);  // the end
        }
      } else {
        EXPECT_EQ(take(buffered, step.n), data.substr(pos, want));
      }
      pos += want;
    }
  }
}

TEST(BufferedReader, SkipReadsOnlyWhatItPassesOver) {
  // Skipping within the bytes held reads nothing more; skipping on refills the buffer once per call.
  const std::string data = counting(1000);
  MemoryReader source(data);
  CountingReader below(source);
  BufferedReader buffered(below, 100);
  EXPECT_EQ(take(buffered, 1), data.substr(0, 1));
  EXPECT_EQ(below.reads, 1);
  // The first read filled the 100-byte buffer, so skipping its other 99 bytes costs no read below.
  EXPECT_EQ(buffered.skip(99).value(), 99u);
  EXPECT_EQ(below.reads, 1);
  // Skipping on refills once and stops at position 200, which the next read confirms.
  EXPECT_EQ(buffered.skip(1000).value(), 100u);  // one buffer's worth at a time
  EXPECT_EQ(below.reads, 2);
  EXPECT_EQ(take(buffered, 1), data.substr(200, 1));
}

TEST(BufferedReader, SkipThroughALimitFailsAtTheFirstByteBeyondIt) {
  const std::string data = counting(1000);
  // Buffer sizes below the 300-byte limit, not dividing it, and above it.
  for (std::size_t capacity : {16u, 100u, 4096u}) {
    MemoryReader source(data);
    ReadLimit limit(source, 300, "over the limit");
    BufferedReader buffered(limit, capacity);
    std::size_t skipped = 0;
    while (skipped < 300) {
      auto got = buffered.skip(300 - skipped);
      ASSERT_TRUE(got) << got.error();
      skipped += *got;
    }
    // Standing exactly at the limit is still fine; only asking for a byte beyond it fails.
    EXPECT_EQ(buffered.skip(0).value(), 0u);
    auto over = buffered.skip(1);
    ASSERT_FALSE(over) << capacity;
    EXPECT_EQ(over.error(), "over the limit");
  }
}

TEST(ByteReader, SkipOfAReaderWithoutItsOwnReadsThrough) {
  const std::string data = counting(200000);
  MemoryReader source(data);
  std::size_t skipped = 0;
  for (;;) {
    // The loop ends when the remaining request reaches 0, so exactly 150000 bytes are passed.
    auto got = source.skip(150000 - skipped);
    ASSERT_TRUE(got) << got.error();
    if (*got == 0) break;
    skipped += *got;
  }
  EXPECT_EQ(skipped, 150000u);
  EXPECT_EQ(take(source, 10), data.substr(150000, 10));
}

}  // namespace
}  // namespace vellmar_platform

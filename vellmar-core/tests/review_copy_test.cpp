/*
 * Tests snapshot_archive, which copies an archive into an unnamed temporary file under TMPDIR
 * while hashing it, can compare the digest against an expected one, and refuses non-regular files
 * and sizes past kReviewLimit. The fixture redirects TMPDIR to a private folder and checks in
 * TearDown that nothing stayed there. Tests read the returned descriptor from its current offset,
 * so they also check that the copy comes back rewound and has no name. /proc/self/io counters
 * measure how many reads the copy makes, and /proc/self/fd and fdinfo let a second thread grow the
 * source file while it is being read.
 */
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fixtures/temp_dir.hpp"
#include "vellmar_core/review_copy.hpp"
#include "vellmar_platform/digest.hpp"

namespace vellmar_core {
namespace {

namespace fs = std::filesystem;
using vellmar_test::TempDir;
using vellmar_test::write_file;

// One message covers directories, FIFOs, devices and files over the size limit alike.
constexpr const char* not_regular = "Choose a regular archive of at most 2 GiB";

// Every test copies through a private temporary folder and checks that it stays empty.
class ReviewCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    // Created in SetUp, after the old TMPDIR is saved, and pointed to by TMPDIR for the whole
    // test.
    tmp_ = std::make_unique<TempDir>("review-tmp");
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(tmp_->path())) << "the temporary folder kept a file";
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  // Reads from the current offset to the end, so it only sees the whole copy if the copy starts at
  // offset 0.
  static std::string contents(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  // truncate extends the file without writing data, so a 2 GiB test file costs almost no disk
  // space.
  static void make_sparse(const fs::path& p, std::uint64_t size) {
    std::ofstream(p).close();
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
  }

  TempDir dir_;
  std::unique_ptr<TempDir> tmp_;
  std::optional<std::string> saved_;
};

TEST_F(ReviewCopyTest, CopiesAndHashesTheBytes) {
  // The empty input and "abc" each paired with its SHA-256 hex digest.
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [data, digest] : cases) {
    const auto path = write_file(dir_ / "a.zip", data);
    auto copy = snapshot_archive(path.string(), std::nullopt);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->sha256, digest);
    // The copy comes back rewound, so readers start at its first byte.
    EXPECT_EQ(::lseek(copy->file.get(), 0, SEEK_CUR), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(copy->file.get(), &st), 0);
    // A link count of 0 means the file has no directory entry, so closing the descriptor removes
    // it and TMPDIR stays empty.
    EXPECT_EQ(st.st_nlink, 0u) << "the copy must have no name";
    EXPECT_EQ(contents(copy->file.get()), data);
  }
  // A larger file, not a multiple of the buffer, compared against an independent digest.
  std::string big(3 * 65536 + 17, '\0');
  // 3 * 65536 + 17 = 196625 bytes: three full buffers and a 17-byte tail. The varying pattern
  // makes misplaced chunks change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  const auto path = write_file(dir_ / "big.tar", big);
  auto copy = snapshot_archive(path.string(), std::nullopt);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->sha256, vellmar_platform::hex_lower(*vellmar_platform::Sha256::of(big)));
  EXPECT_EQ(contents(copy->file.get()), big);
}

TEST_F(ReviewCopyTest, ExpectedDigestComparedExactly) {
  const auto path = write_file(dir_ / "a.tgz", "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(snapshot_archive(path.string(), digest));
  // The match is exact: uppercase hex, all zeros and an empty string each fail with the same
  // message.
  for (const std::string& wrong : {upper, std::string(64, '0'), std::string()}) {
    auto r = snapshot_archive(path.string(), wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Archive changed after inspection. Inspect the current file and review it again.");
  }
}

TEST_F(ReviewCopyTest, WhatCanBeOpened) {
  const auto target = write_file(dir_ / "real.zip", "PK");
  // A symlink to a regular file is followed and its target copied.
  fs::create_symlink(target, dir_ / "link.zip");
  fs::create_directory(dir_ / "y.zip");
  fs::create_directory_symlink(dir_ / "y.zip", dir_ / "dirlink.zip");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.zip").c_str(), 0600), 0);

  auto linked = snapshot_archive((dir_ / "link.zip").string(), std::nullopt);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(contents(linked->file.get()), "PK");

  const std::pair<std::string, std::string> refusals[] = {
      {(dir_ / "y.zip").string() + "/", not_regular},
      {(dir_ / "dirlink.zip").string(), not_regular},
      // A FIFO with no writer: opened without waiting, then refused.
      {(dir_ / "pipe.zip").string(), not_regular},
      {"/dev/null", not_regular},
      {(dir_ / "missing.zip").string(), "No such file or directory (os error 2)"},
      {dir_.path().string() + std::string("/a\0b.zip", 8), "file name contained an unexpected NUL byte"},
  };
  for (const auto& [path, text] : refusals) {
    auto r = snapshot_archive(path, std::nullopt);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), text);
  }
}

TEST_F(ReviewCopyTest, ReviewCopyCannotBeCreated) {
  const auto path = write_file(dir_ / "a.zip", "abc");
  ::setenv("TMPDIR", (tmp_->path() / "missing").c_str(), 1);
  auto r = snapshot_archive(path.string(), std::nullopt);
  ::setenv("TMPDIR", tmp_->path().c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not create local review copy: No such file or directory (os error 2)");
}

TEST_F(ReviewCopyTest, WriteFailureWhileStaging) {
  // A file-size limit makes writes to the copy fail as a full volume would.
  const auto path = write_file(dir_ / "a.zip", std::string(200000, 'z'));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes the
  // write fail with EFBIG instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // A 100000-byte cap, half the 200000-byte source, so staging fails partway through.
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = snapshot_archive(path.string(), std::nullopt);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not stage the archive for review: File too large (os error 27)");
}

struct IoCounters {
  long long rchar = 0, syscr = 0;
};
// Reads key and value pairs from /proc/self/io, keeping only rchar and syscr.
IoCounters io_now() {
  std::ifstream in("/proc/self/io");
  IoCounters c;
  std::string key;
  long long value;
  while (in >> key >> value) {
    if (key == "rchar:") c.rchar = value;
    if (key == "syscr:") c.syscr = value;
  }
  return c;
}

TEST_F(ReviewCopyTest, OnePassInSixtyFourKiBReads) {
  // 10 * 65536 + 100 = 655460 bytes: ten full reads, one of 100 bytes, and one that returns 0.
  const std::size_t size = 10 * 65536 + 100;
  const auto path = write_file(dir_ / "a.tar", std::string(size, 'q'));
  // Reading the counters costs reads of its own: measure that first.
  const IoCounters a = io_now(), b = io_now();
  auto copy = snapshot_archive(path.string(), std::nullopt);
  const IoCounters c = io_now();
  ASSERT_TRUE(copy) << copy.error();
  const long long own_chars = b.rchar - a.rchar, own_calls = b.syscr - a.syscr;
  // Every byte read once; 11 reads with data and one that finds the end.
  EXPECT_EQ(c.rchar - b.rchar - own_chars, static_cast<long long>(size));
  EXPECT_EQ(c.syscr - b.syscr - own_calls, 12);
}

TEST_F(ReviewCopyTest, SizeLimitByMetadata) {
  const auto at_limit = dir_ / "limit.zip";
  // A file of exactly kReviewLimit bytes is accepted and copied in full.
  make_sparse(at_limit, kReviewLimit);
  auto ok = snapshot_archive(at_limit.string(), std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  // SHA-256 of 2,147,483,648 zero bytes, from sha256sum.
  EXPECT_EQ(ok->sha256, "a7c744c13cc101ed66c29f672f92455547889cc586ce6d44fe76ae824958ea51");
  EXPECT_EQ(::lseek(ok->file.get(), 0, SEEK_END), static_cast<off_t>(kReviewLimit));
  // Closes this copy before the next case.
  ok->file.reset();

  const auto over = dir_ / "over.zip";
  make_sparse(over, kReviewLimit + 1);
  const IoCounters before = io_now();
  auto r = snapshot_archive(over.string(), std::nullopt);
  const IoCounters after = io_now();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), not_regular);
  // Reading less than one buffer shows the size was refused from metadata before any copying.
  EXPECT_LT(after.rchar - before.rchar, 65536) << "refused before any copying";
}

TEST_F(ReviewCopyTest, FileThatGrowsPastTheLimitWhileCopied) {
  const auto path = dir_ / "grow.zip";
  make_sparse(path, kReviewLimit);
  std::atomic<bool> done{false}, grew{false};
  // Once the copy has started reading, extend the file by one byte.
  std::thread grower([&] {
    while (!done && !grew) {
      for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // ec keeps descriptors that close mid-scan from throwing.
        if (fs::read_symlink(e.path(), ec) != path) continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        long long pos = 0;
        info >> key >> pos;
        if (key == "pos:" && pos > 0) {
          grew = ::truncate(path.c_str(), static_cast<off_t>(kReviewLimit + 1)) == 0;
          break;
        }
      }
    }
  });
  auto r = snapshot_archive(path.string(), std::nullopt);
  // Stops the grower if the copy finished before it found the descriptor.
  done = true;
  grower.join();
  ASSERT_TRUE(grew) << "the copy ended before the file could grow";
  ASSERT_FALSE(r);
  // Growth seen during the copy gets its own message, unlike the metadata refusal.
  EXPECT_EQ(r.error(), "Archive exceeds the 2 GiB review limit");
}

}  // namespace
}  // namespace vellmar_core

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <thread>

#include "fixtures/nul_paths.hpp"
#include "syscall_watch.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/zip_tools.hpp"
#include "vellmar_core/inspect.hpp"
#include "vellmar_core/zip_creation.hpp"
#include "vellmar_platform/os_error.hpp"

using namespace vellmar_core;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using vellmar_platform::os_error_text;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;
namespace fs = std::filesystem;

// Records the order of flushes and no-replace renames made by the code under test.
namespace {
std::string fd_target(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
}
// The fsync and rename calls of the code under test, in order, while the object lives.
class CallLog {
 public:
  CallLog()
      : watch_({.rename = [this](const char* from, const char* to) { add(std::string("rename ") + from + " -> " + to); },
                .fsync = [this](int fd) { add("fsync " + fd_target(fd)); }}) {}
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  review_test::ScopedSyscallWatch watch_;
};

}  // namespace

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> zip_names(const nlohmann::json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.value("entries", nlohmann::json::array())) out.push_back(e["name"]);
  return out;
}

void set_old_time(const fs::path& p) {
  const timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

// The standard tools accept the archive; answers Python's view of it.
nlohmann::json check_with_tools(const fs::path& zip) {
  const auto unzip = vellmar_test::run_command("unzip -t " + vellmar_test::shell_quote(zip));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  const auto zipinfo = vellmar_test::run_command("zipinfo " + vellmar_test::shell_quote(zip));
  EXPECT_EQ(zipinfo.status, 0) << zipinfo.output;
  auto listing = vellmar_test::python_zip_listing(zip);
  EXPECT_FALSE(listing.contains("error")) << listing.dump();
  EXPECT_TRUE(listing["testzip"].is_null()) << listing.dump();
  return listing;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

}  // namespace

TEST(CreateZip, PacksSourcesDepthFirstWithFixedSettings) {
  TempDir dir;
  const std::string big = random_bytes(9 << 20, 1);  // outgrows a file's in-memory share
  write_file(dir / "a" / "docs" / "x.txt", "xxxx");
  write_file(dir / "a" / "docs" / "sub" / "y.txt", std::string(5000, 'y'));
  write_file(dir / "a" / "docs" / "sub" / "big.bin", big);
  write_file(dir / "b" / "notes.txt", "notes");
  for (const char* p : {"a/docs/x.txt", "a/docs/sub/y.txt", "a/docs/sub", "a/docs", "b/notes.txt"}) set_old_time(dir / p);

  const mode_t old_mask = ::umask(022);
  auto r = create_zip({(dir / "a" / "docs").string(), (dir / "b" / "notes.txt").string()},
                      (dir / "out" / "new" / "packed.zip").string());
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->destination, (fs::canonical(dir.path()) / "out" / "new" / "packed.zip").string());
  EXPECT_EQ(r->entries, 6u);
  EXPECT_EQ(r->bytes, 4u + 5000u + big.size() + 5u);

  const fs::path zip = dir / "out" / "new" / "packed.zip";
  EXPECT_EQ(mode_of(zip), 0600u);
  EXPECT_THAT(names_in(dir / "out" / "new"), ElementsAre("packed.zip"));
  const auto listing = check_with_tools(zip);
  EXPECT_THAT(zip_names(listing), ElementsAre("docs/", "docs/sub/", "docs/sub/big.bin", "docs/sub/y.txt",
                                              "docs/x.txt", "notes.txt"));
  for (const auto& e : listing["entries"]) {
    SCOPED_TRACE(e.dump());
    const bool folder = e["name"].get<std::string>().back() == '/';
    EXPECT_EQ(e["date"], nlohmann::json::parse("[1980,1,1,0,0,0]"));
    EXPECT_EQ(e["system"], 3);
    EXPECT_EQ(e["mode"], folder ? 040755 : 0100644);
    EXPECT_EQ(e["method"], folder ? 0 : 8);
    EXPECT_EQ(e["flags"], 0);
  }
  const auto out = dir / "unzipped";
  const auto x = vellmar_test::run_command("unzip -q " + vellmar_test::shell_quote(zip) + " -d " +
                                           vellmar_test::shell_quote(out));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(read_file(out / "docs" / "sub" / "big.bin"), big);
  EXPECT_EQ(read_file(out / "docs" / "sub" / "y.txt"), std::string(5000, 'y'));
}

TEST(CreateZip, NamesSortByBytesAndCarryTheUtf8Flag) {
  TempDir dir;
  for (const char* name : {"b", "a", "ab", "B", "a b", "caf\xC3\xA9", "bad\xFFname"}) {
    write_file(dir / "tree" / name, name);
  }
  fs::create_directory(dir / "tree" / "empty");
  auto r = create_zip({(dir / "tree").string()}, (dir / "t.zip").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entries, 9u);
  const auto listing = check_with_tools(dir / "t.zip");
  // Byte order of the file names; an invalid byte becomes U+FFFD.
  EXPECT_THAT(zip_names(listing), ElementsAre("tree/", "tree/B", "tree/a", "tree/a b", "tree/ab", "tree/b",
                                              "tree/bad\xEF\xBF\xBDname",
                                              "tree/caf\xC3\xA9", "tree/empty/"));
  for (const auto& e : listing["entries"]) {
    const std::string name = e["name"];
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    EXPECT_EQ(e["flags"].get<int>(), ascii ? 0 : 0x800) << name;
  }
}

TEST(CreateZip, OnlyAnEmptyFolderOrOnlyAFifo) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto folder = create_zip({(dir / "empty").string()}, (dir / "e.zip").string());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->entries, 1u);
  EXPECT_EQ(folder->bytes, 0u);
  EXPECT_THAT(zip_names(check_with_tools(dir / "e.zip")), ElementsAre("empty/"));

  auto fifo = create_zip({(dir / "pipe").string()}, (dir / "f.zip").string());
  ASSERT_TRUE(fifo) << fifo.error();
  EXPECT_EQ(fifo->entries, 0u);
  const auto listing = vellmar_test::python_zip_listing(dir / "f.zip");
  EXPECT_THAT(zip_names(listing), IsEmpty()) << listing.dump();
  EXPECT_EQ(fs::file_size(dir / "f.zip"), 22u);

  // A FIFO inside a folder is left out, but its name stays taken.
  ASSERT_EQ(::mkfifo((dir / "x").c_str(), 0600), 0);
  write_file(dir / "other" / "x", "file");
  auto dup = create_zip({(dir / "x").string(), (dir / "other" / "x").string()}, (dir / "d.zip").string());
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate archive path refused: x");
}

TEST(CreateZip, RefusalsLeaveNothingBehind) {
  TempDir dir;
  const std::string root = dir.path().string();
  write_file(dir / "a" / "report.txt", "a");
  write_file(dir / "b" / "report.txt", "b");
  write_file(dir / "docs" / "inner" / "f.txt", "f");
  write_file(dir / "linked" / "deep" / "f.txt", "f");
  ASSERT_EQ(::symlink("f.txt", (dir / "linked" / "deep" / "l").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "docs").c_str(), (dir / "docs-link").c_str()), 0);
  write_file(dir / "out" / "existing.zip", "keep");
  ASSERT_EQ(::symlink("nowhere", (dir / "out" / "dangling.zip").c_str()), 0);
  // Backslashes are plain name characters here; packed as separators they would change what
  // comes back out.
  write_file(dir / "t1" / "f\\", "12345");
  write_file(dir / "a\\b" / "x.txt", "x");
  write_file(dir / "pq" / "p\\q", "1");
  write_file(dir / "pq" / "p" / "q", "2");
  write_file(dir / "\\" / "y.txt", "y");

  struct Case {
    const char* what;
    std::vector<std::string> sources;
    std::string destination;
    std::string error;
  };
  const std::string docs = root + "/docs";
  const Case cases[] = {
      {"no sources", {}, root + "/out/x.zip", "choose at least one file or folder"},
      {"existing destination", {root + "/missing"}, root + "/out/existing.zip", "destination already exists"},
      {"no file name", {docs}, root + "/out/missing/..", "choose a destination ZIP file"},
      {"empty destination", {docs}, "", "choose a destination ZIP file"},
      {"root destination", {docs}, "/", "destination already exists"},
      {"missing source", {docs, root + "/missing"}, root + "/out/x.zip",
       "could not read source " + root + "/missing: " + os_error_text(ENOENT)},
      {"inside a source", {root + "/a", docs}, docs + "/inner/out.zip",
       "destination cannot be inside selected source " + docs},
      {"equal to a source", {root + "/a/report.txt"}, root + "/a/report.txt", "destination already exists"},
      {"inside a linked source", {root + "/docs-link"}, docs + "/out.zip",
       "destination cannot be inside selected source " + root + "/docs-link"},
      {"duplicate names", {root + "/a/report.txt", root + "/b/report.txt"}, root + "/out/x.zip",
       "duplicate archive path refused: report.txt"},
      {"link as a source", {root + "/docs-link"}, root + "/out/x.zip",
       "refusing to archive symbolic link " + root + "/docs-link"},
      {"link inside a folder", {docs, root + "/linked"}, root + "/out/x.zip",
       "refusing to archive symbolic link " + root + "/linked/deep/l"},
      {"dangling link at the destination", {docs}, root + "/out/dangling.zip", os_error_text(EEXIST)},
      {"file whose name ends in a backslash", {docs, root + "/t1"}, root + "/out/x.zip",
       "refusing to archive name with backslash " + root + "/t1/f\\"},
      {"folder with a backslash as a source", {root + "/a\\b"}, root + "/out/x.zip",
       "refusing to archive name with backslash " + root + "/a\\b"},
      {"backslash name beside the same path with a slash", {root + "/pq"}, root + "/out/x.zip",
       "refusing to archive name with backslash " + root + "/pq/p\\q"},
      {"folder named by a backslash alone", {root + "/\\"}, root + "/out/x.zip",
       "refusing to archive name with backslash " + root + "/\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create_zip(c.sources, c.destination);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_THAT(names_in(dir / "out"), ElementsAre("dangling.zip", "existing.zip"));
    EXPECT_THAT(names_in(dir / "docs"), ElementsAre("inner"));
    EXPECT_THAT(names_in(dir / "docs" / "inner"), ElementsAre("f.txt"));
  }
  EXPECT_EQ(read_file(dir / "out" / "existing.zip"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "out" / "dangling.zip"));

  // A bare destination name has no folder to resolve.
  auto bare = create_zip({docs}, "bare-name.zip");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), os_error_text(ENOENT));

  // A sibling whose name only begins like the source is not inside it.
  auto sibling = create_zip({docs}, docs + "-out.zip");
  ASSERT_TRUE(sibling) << sibling.error();
  EXPECT_THAT(zip_names(check_with_tools(docs + "-out.zip")), ElementsAre("docs/", "docs/inner/", "docs/inner/f.txt"));

  // A backslash above the source is not part of any archive name.
  auto below = create_zip({root + "/a\\b/x.txt"}, root + "/below.zip");
  ASSERT_TRUE(below) << below.error();
  EXPECT_THAT(zip_names(check_with_tools(root + "/below.zip")), ElementsAre("x.txt"));
}

// The system would act on a path cut short at a NUL byte: pack the file found there, or publish
// the archive at (or create folders for) the shorter destination.
TEST(CreateZip, PathsWithANulByteAreRefusedAndNothingBesideThemChanges) {
  TempDir dir;
  write_file(dir / "src" / "victim", "unrelated");
  write_file(dir / "out" / "victim.zip", "keep");
  const auto before = vellmar_test::folder_state(dir.path());
  const std::string nul = "file name contained an unexpected NUL byte";
  const std::string source = (dir / "src").string();
  for (const fs::path& cut : {dir / "out" / "victim.zip", dir / "out" / "absent.zip"}) {
    for (const auto& dest : vellmar_test::nul_paths(cut, ".zip")) {
      SCOPED_TRACE("destination " + cut.filename().string() + ", " + dest.position);
      auto r = create_zip({source}, dest.path);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), nul);
    }
  }
  for (const auto& item : vellmar_test::nul_paths(dir / "src" / "victim")) {
    SCOPED_TRACE("source, " + item.position);
    auto r = create_zip({source + "/victim", item.path}, (dir / "out" / "new.zip").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not read source " + item.path + ": " + nul);
  }
  EXPECT_EQ(vellmar_test::folder_state(dir.path()), before);
}

TEST(CreateZip, FlushesBeforeThePublishThatNeverReplaces) {
  TempDir dir;
  write_file(dir / "src" / "f.txt", "data");
  std::vector<std::string> calls;
  vellmar_platform::Result<ArchiveOperation> r;
  {
    CallLog log;
    r = create_zip({(dir / "src").string()}, (dir / "z.zip").string());
    calls = log.calls();
  }
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(calls.size(), 2u) << testing::PrintToString(calls);
  const std::string canon = fs::canonical(dir.path()).string();
  const std::string prefix = "fsync " + canon + "/.tmp";
  EXPECT_THAT(calls[0], testing::StartsWith(prefix));
  const std::string temp_path = calls[0].substr(6);
  EXPECT_EQ(calls[1], "rename " + temp_path + " -> " + canon + "/z.zip");
}

TEST(CreateZip, ConcurrentCreationsOfOneDestinationPublishOnce) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) write_file(dir / "src" / ("f" + std::to_string(i)), std::string(2000, 'a' + i % 26));
  const std::string dest = (dir / "same.zip").string();
  std::vector<vellmar_platform::Result<ArchiveOperation>> results(4, vellmar_platform::fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { results[i] = create_zip({(dir / "src").string()}, dest); });
  }
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& r : results) {
    if (r) {
      ++ok;
    } else {
      EXPECT_THAT(r.error(), testing::AnyOf(os_error_text(EEXIST), "destination already exists"));
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("same.zip", "src"));
  EXPECT_EQ(check_with_tools(dest)["entries"].size(), 201u);
}

TEST(CreateZip, MoreThan65535EntriesGetZip64EndRecords) {
  TempDir dir;
  const fs::path folder = dir / "many";
  fs::create_directory(folder);
  constexpr int kFiles = 65540;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto r = create_zip({folder.string()}, (dir / "many.zip").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entries, kFiles + 1u);

  const std::string bytes = read_file(dir / "many.zip");
  const std::size_t eocd = bytes.size() - 22;
  EXPECT_EQ(bytes.substr(eocd, 4), "PK\x05\x06");
  EXPECT_EQ(bytes.substr(eocd - 20, 4), "PK\x06\x07");
  EXPECT_EQ(bytes.substr(eocd - 20 - 56, 4), "PK\x06\x06");

  const auto unzip = vellmar_test::run_command("unzip -tq " + vellmar_test::shell_quote(dir / "many.zip"));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  const auto zipinfo = vellmar_test::run_command("zipinfo -t " + vellmar_test::shell_quote(dir / "many.zip"));
  EXPECT_EQ(zipinfo.status, 0) << zipinfo.output;
  EXPECT_THAT(zipinfo.output, testing::StartsWith(std::to_string(kFiles + 1) + " files"));
  const auto listing = vellmar_test::python_zip_listing(dir / "many.zip", false);
  EXPECT_TRUE(listing["testzip"].is_null()) << listing.dump();
  EXPECT_EQ(listing["count"], kFiles + 1);
  EXPECT_EQ(listing["entries"][0]["name"], "many/9999");  // byte order: "9999" sorts last
}

// A last name that ends in a ZIP64 locator's signature and 16 more bytes (a legal Linux name)
// must not make the archive's end ambiguous: the review reads it, as the standard tools do.
TEST(CreateZip, LastNameEndingLikeAZip64LocatorIsReviewed) {
  TempDir dir;
  const std::string name = std::string("report PK\x06\x07", 11) + "0123456789abcdef";
  write_file(dir / "notes" / "a.txt", "first");
  write_file(dir / "notes" / name, "last");
  auto made = create_zip({(dir / "notes").string()}, (dir / "notes.zip").string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(zip_names(check_with_tools(dir / "notes.zip")),
            (std::vector<std::string>{"notes/", "notes/a.txt", "notes/" + name}));

  auto reviewed = inspect_reviewed_archive((dir / "notes.zip").string());
  ASSERT_TRUE(reviewed) << reviewed.error();
  ASSERT_EQ(reviewed->report.entries.size(), 3u);
  EXPECT_EQ(reviewed->report.entries[2].name, "notes/" + name);
  EXPECT_EQ(reviewed->report.entries[2].size, 4u);
}

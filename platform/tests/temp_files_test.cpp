/*
 * Tests TempFile, TempFolder and the publish helpers against a scratch directory from TempDir.
 * Each test makes temporaries with create_in and checks their names, modes and contents through
 * lstat-based helpers. It then closes a scope and checks what the drop left behind. The publishing
 * tests cover persist, persist_no_replace, rename_no_replace, publish_no_replace and
 * detail::publish_by_link, including the os_error_text each returns on failure. ScopedUmask pins
 * the process-wide creation mask so that mode checks do not depend on the shell that runs the
 * tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "fixtures/temp_dir.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/temp_files.hpp"

using namespace vellmar_platform;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;
namespace fs = std::filesystem;

namespace {

// Uses lstat so a symlink reports its own mode, not its target's. A failed call is recorded as a
// test failure and returns the zeroed mode, which has no file-type bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// True for a dangling symlink too, because lstat does not follow it; the publishing tests need
// this to see names that fs::exists would report as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Sorted so tests can compare with ElementsAre in alphabetical order whatever order the directory
// is read in.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the file-creation mask for one scope.
class ScopedUmask {
 public:
  // umask returns the previous mask, which is kept for the destructor to restore; the mask is
  // process-wide, so scopes must nest.
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A single write must take every byte; a short write counts as a failure.
void write_all(int fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Accepts exactly ".tmp" plus six letters or digits, ten characters in all, e.g. ".tmpA1b2C3"; the
// cast to unsigned char keeps isalnum away from negative values.
bool is_temp_name(const std::string& name) {
  if (name.size() != 10 || name.compare(0, 4, ".tmp") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

// Sixty-four files are live at once, so any repeated name shows up in seen; mask 0 proves that the
// 0600 mode is set by create_in itself and not by the mask.
TEST(TempFile, IsUniquePrivateAndRemovedWhenDropped) {
  TempDir dir;
  ScopedUmask mask(0);
  std::set<std::string> seen;
  {
    // The vector owns every file until the inner scope closes, and its destruction must remove all
    // of them.
    std::vector<TempFile> files;
    for (int i = 0; i < 64; ++i) {
      auto f = TempFile::create_in(dir.path());
      ASSERT_TRUE(f) << f.error();
      EXPECT_EQ(f->path().parent_path(), dir.path());
      const std::string name = f->path().filename().string();
      EXPECT_TRUE(is_temp_name(name)) << name;
      EXPECT_TRUE(seen.insert(name).second) << name;
      const mode_t m = mode_of(f->path());
      EXPECT_TRUE(S_ISREG(m));
      EXPECT_EQ(m & 07777, 0600u) << std::oct << m;
      files.push_back(std::move(*f));
    }
    // Readable and writable through its descriptor.
    write_all(files[0].fd(), "hello");
    // The read shares the descriptor's offset with the write, so it must be rewound to see the
    // five bytes.
    ASSERT_EQ(::lseek(files[0].fd(), 0, SEEK_SET), 0);
    char buf[8] = {};
    // The buffer holds 8 bytes but only 5 exist, so a count of 5 also shows that nothing extra was
    // written.
    EXPECT_EQ(::read(files[0].fd(), buf, sizeof buf), 5);
    EXPECT_TRUE(files[0].sync()) << "fsync of a regular file";
    EXPECT_EQ(names_in(dir.path()).size(), 64u);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(TempFile, MovedObjectOwnsTheName) {
  TempDir dir;
  auto made = TempFile::create_in(dir.path());
  ASSERT_TRUE(made);
  const fs::path p = made->path();
  {
    TempFile moved = std::move(*made);
    EXPECT_EQ(moved.path(), p);
  }
  EXPECT_FALSE(exists_no_follow(p));
  // The moved-from object must not remove anything that takes the same name later.
  write_file(p, "someone else's");
  // Assigning a failure destroys the moved-from TempFile in made; if it still claimed the path, it
  // would delete the file written just above.
  made = fail("dropped");
  EXPECT_EQ(read_file(p), "someone else's");
}

TEST(TempFile, CreationFailureNamesThePath) {
  TempDir dir;
  auto missing = TempFile::create_in(dir / "missing");
  ASSERT_FALSE(missing);
  const std::string prefix = os_error_text(ENOENT) + " at path \"" + (dir / "missing").string() + "/.tmp";
  EXPECT_THAT(missing.error(), testing::StartsWith(prefix));
  const std::string& text = missing.error();
  // The six random name characters plus the closing quote account for the 7 bytes after the
  // prefix; the name is then rebuilt to check it with is_temp_name.
  ASSERT_EQ(text.size(), prefix.size() + 7);
  EXPECT_TRUE(is_temp_name(".tmp" + text.substr(prefix.size(), 6)));
  EXPECT_EQ(text.back(), '"');

  auto folder = TempFolder::create_in(dir / "missing");
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), testing::StartsWith(prefix));
}

// A regular file and a dangling symlink both count as taken, which shows that the check does not
// follow links.
TEST(TempFile, PersistNoReplacePublishesOnlyIntoEmptyPlaces) {
  TempDir dir;
  write_file(dir / "taken", "old");
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);

  for (const char* name : {"taken", "dangling"}) {
    SCOPED_TRACE(name);
    fs::path temp_path;
    {
      auto f = TempFile::create_in(dir.path());
      ASSERT_TRUE(f);
      temp_path = f->path();
      write_all(f->fd(), "new");
      auto r = f->persist_no_replace(dir / name);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), os_error_text(EEXIST));
      // After a refused publish the file still sits under its temporary name and the object still
      // owns it.
      EXPECT_TRUE(exists_no_follow(temp_path));
    }
    EXPECT_FALSE(exists_no_follow(temp_path)) << "a failed publish leaves the temporary file to the drop";
  }
  EXPECT_EQ(read_file(dir / "taken"), "old");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

  {
    auto f = TempFile::create_in(dir.path());
    ASSERT_TRUE(f);
    write_all(f->fd(), "fresh");
    ASSERT_TRUE(f->sync());
    // On success the object's path becomes the destination, and the drop must then leave that file
    // in place.
    ASSERT_TRUE(f->persist_no_replace(dir / "out"));
    EXPECT_EQ(f->path(), dir / "out");
  }
  EXPECT_EQ(read_file(dir / "out"), "fresh");
  // Publishing keeps the 0600 mode set at creation.
  EXPECT_EQ(mode_of(dir / "out") & 07777, 0600u);
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("dangling", "out", "taken"));
}

TEST(TempFile, PersistReplacesAnExistingFile) {
  TempDir dir;
  write_file(dir / "checkpoint", "old");
  {
    auto f = TempFile::create_in(dir.path());
    ASSERT_TRUE(f);
    write_all(f->fd(), "new");
    ASSERT_TRUE(f->persist(dir / "checkpoint"));
  }
  EXPECT_EQ(read_file(dir / "checkpoint"), "new");
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("checkpoint"));

  // A rename onto a folder fails; the temporary file goes with the drop.
  fs::create_directory(dir / "folder");
  write_file(dir / "folder" / "x", "x");
  {
    auto f = TempFile::create_in(dir.path());
    ASSERT_TRUE(f);
    // The target is a non-empty folder, so the rename fails with EISDIR and the drop removes the
    // temporary file.
    auto r = f->persist(dir / "folder");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os_error_text(EISDIR));
  }
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("checkpoint", "folder"));
}

// A taken name, whether a file or a dangling link, gives EEXIST; on success the source name is
// gone and the target holds its bytes.
TEST(PublishNoReplace, LinkFallbackRefusesExistingNamesToo) {
  TempDir dir;
  write_file(dir / "a", "A");
  write_file(dir / "taken", "old");
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  for (const char* name : {"taken", "dangling"}) {
    auto r = detail::publish_by_link(dir / "a", dir / name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os_error_text(EEXIST));
  }
  ASSERT_TRUE(detail::publish_by_link(dir / "a", dir / "b"));
  EXPECT_FALSE(exists_no_follow(dir / "a"));
  EXPECT_EQ(read_file(dir / "b"), "A");
  EXPECT_EQ(read_file(dir / "taken"), "old");
}

TEST(PublishNoReplace, FoldersAndNulBytes) {
  TempDir dir;
  fs::create_directory(dir / "from");
  write_file(dir / "from" / "f", "f");
  fs::create_directory(dir / "empty");

  // A folder is refused as a target even when it is empty.
  auto onto_empty = rename_no_replace(dir / "from", dir / "empty");
  ASSERT_FALSE(onto_empty);
  EXPECT_EQ(onto_empty.error(), os_error_text(EEXIST));

  ASSERT_TRUE(rename_no_replace(dir / "from", dir / "to"));
  EXPECT_EQ(read_file(dir / "to" / "f"), "f");
  EXPECT_FALSE(exists_no_follow(dir / "from"));

  // Built with an explicit length so that the NUL stays inside the path; each helper must refuse
  // it with EINVAL and leave the source in place.
  const fs::path with_nul = dir.path().string() + std::string("/x\0y", 4);
  for (auto r : {rename_no_replace(dir / "to", with_nul), publish_no_replace(dir / "to" / "f", with_nul),
                 detail::publish_by_link(dir / "to" / "f", with_nul)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os_error_text(EINVAL));
  }
  EXPECT_TRUE(exists_no_follow(dir / "to" / "f"));

  // Descriptor -1 is never open, so the sync must fail with EBADF text.
  auto bad = sync_to_device(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), os_error_text(EBADF));
}

// Runs under masks 0 and 022; the folder's mode is 0777 less the mask, e.g. 0777 & ~022 = 0755.
TEST(TempFolder, ModeFollowsTheMaskAndDropRemovesEverything) {
  TempDir dir;
  write_file(dir / "outside" / "keep.txt", "keep");
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    ScopedUmask scoped(mask);
    fs::path made_path;
    {
      auto folder = TempFolder::create_in(dir.path());
      ASSERT_TRUE(folder) << folder.error();
      made_path = folder->path();
      EXPECT_TRUE(is_temp_name(made_path.filename().string()));
      const mode_t m = mode_of(made_path);
      EXPECT_TRUE(S_ISDIR(m));
      EXPECT_EQ(m & 07777, 0777u & ~mask);
      write_file(made_path / "content" / "deep" / "f.txt", "data");
      // A link inside must be removed as a link, never followed.
      ASSERT_EQ(::symlink((dir / "outside").c_str(), (made_path / "content" / "link").c_str()), 0);
    }
    // The drop removes the whole tree, links included, while the link's target folder survives.
    EXPECT_FALSE(exists_no_follow(made_path));
    EXPECT_EQ(read_file(dir / "outside" / "keep.txt"), "keep");
  }
  // After both rounds only the folder made outside the temporaries is left.
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("outside"));
}

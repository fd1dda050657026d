/*
 * Runs inspect_reviewed_archive end to end on small ZIP and TAR archives built in memory, and
 * checks the JSON text it produces character for character. The fixture points TMPDIR at a private
 * folder for each test and checks in TearDown that the folder is empty, so every inspection,
 * failing ones included, must leave no file behind. Several JSON checks also parse and re-dump the
 * text with nlohmann::ordered_json, which keeps key order, so the hand-written output must equal
 * the library's compact form. Failure tests pin down which step refuses first: the name, the open,
 * then the listing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive_bytes.hpp"
#include "fixtures/nul_paths.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/entry_rules.hpp"
#include "vellmar_core/inspect.hpp"
#include "vellmar_platform/digest.hpp"

namespace vellmar_core {
namespace {

using namespace review_test;
using vellmar_test::TempDir;
using vellmar_test::write_file;

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembers the caller's TMPDIR so TearDown can restore it or unset it.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    // Fails if an inspection left a file in its temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  TempDir dir_;
  TempDir tmp_{"inspect-tmp"};
  std::optional<std::string> saved_;
};

TEST_F(InspectTest, ReviewedArchiveJson) {
  ZipItem a;
  a.name = "docs/run.sh";
  a.data = "#!";
  ZipItem b;
  // A quote, a backslash and byte 0x01 exercise JSON escaping and the name findings at once.
  b.name = "x\"\\\x01";
  b.data = "";
  // Empty data with a declared size of 5 gives compressedSize 0 and a ratio printed as "inf:1";
  // totalBytes is 2 + 5 = 7.
  b.uncompressed = 5;
  const std::string bytes = build_zip({a, b});
  const auto path = write_file(dir_ / "Small.ZIP", bytes);
  auto r = inspect_reviewed_archive(path.string());
  ASSERT_TRUE(r) << r.error();
  const std::string digest = vellmar_platform::hex_lower(*vellmar_platform::Sha256::of(bytes));
  // b holds the only danger finding, so unsafeEntries is 1, while warningEntries is 2 because b's
  // warnings count too.
  const std::string expected =
      "{\"format\":\"ZIP\",\"entries\":["
      "{\"name\":\"docs/run.sh\",\"entryType\":\"file\",\"size\":2,\"compressedSize\":2,\"findings\":["
      "{\"severity\":\"warning\",\"code\":\"executable\",\"message\":\"Executable or script; review before opening\"}]},"
      "{\"name\":\"x\\\"\\\\\\u0001\",\"entryType\":\"file\",\"size\":5,\"compressedSize\":0,\"findings\":["
      "{\"severity\":\"warning\",\"code\":\"display-control\",\"message\":\"Control or bidirectional display characters\"},"
      "{\"severity\":\"warning\",\"code\":\"backslash\",\"message\":\"Backslash path separators\"},"
      "{\"severity\":\"danger\",\"code\":\"invalid-name\",\"message\":\"Name contains a character that consumer Windows "
      "filesystems cannot store\"},"
      "{\"severity\":\"warning\",\"code\":\"compression-ratio\",\"message\":\"Suspicious compression ratio: inf:1\"}]}],"
      "\"unsafeEntries\":1,\"warningEntries\":2,\"totalBytes\":7,\"sha256\":\"" +
      digest + "\"}";
  EXPECT_EQ(to_json_text(*r), expected);
  // Re-dumping the parsed text must reproduce it, so escaping and spacing match the library's
  // compact output.
  EXPECT_EQ(nlohmann::ordered_json::parse(to_json_text(*r)).dump(), expected);
}

TEST_F(InspectTest, TarJsonHasNullCompressedSize) {
  // TAR has no compressed size, so the key is written as null rather than left out.
  const std::string bytes = tar_entry(tar_fields("a.txt", '0', 3), "abc") + tar_end();
  const auto path = write_file(dir_ / "t.tar", bytes);
  auto r = inspect_reviewed_archive(path.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json_text(*r),
            "{\"format\":\"TAR\",\"entries\":[{\"name\":\"a.txt\",\"entryType\":\"file\",\"size\":3,"
            "\"compressedSize\":null,\"findings\":[]}],\"unsafeEntries\":0,\"warningEntries\":0,\"totalBytes\":3,"
            "\"sha256\":\"" +
                vellmar_platform::hex_lower(*vellmar_platform::Sha256::of(bytes)) + "\"}");
}

TEST_F(InspectTest, DirectWriterMatchesTheJsonLibrary) {
  // Every control character, quotes, backslashes, non-ASCII text, and large numbers.
  std::vector<EntryReport> entries;
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // All 32 C0 controls; DEL, é, U+202E, quote, backslash and slash; "./"; and an empty name.
  for (const std::string& name : {controls, std::string("\x7F\u00E9\u202E\"\\/"), std::string("./"), std::string()}) {
    EntryReport e;
    e.name = name;
    e.entry_type = EntryType::Special;
    // UINT64_MAX checks number formatting at the top of the range.
    e.size = UINT64_MAX;
    e.compressed_size = 9;
    e.findings = analyse_path(name, e.entry_type);
    entries.push_back(std::move(e));
  }
  // finish_report derives the counts and totals from these entries.
  ReviewedArchive r{finish_report(ArchiveFormat::TarGz, std::move(entries)), std::string(64, 'a')};
  // Byte for byte what the JSON library writes for the same value.
  EXPECT_EQ(to_json_text(r), nlohmann::ordered_json::parse(to_json_text(r)).dump());
  // The operation object keeps its key order: destination, entries, bytes.
  EXPECT_EQ(to_json_text(ArchiveOperation{"/tmp/out", 3, 12}), "{\"destination\":\"/tmp/out\",\"entries\":3,\"bytes\":12}");
}

TEST_F(InspectTest, StepsFailInOrder) {
  // A name that is not an archive name is refused before anything is opened.
  auto name = inspect_reviewed_archive((dir_ / "missing.rar").string());
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "choose a ZIP, TAR, TAR.GZ or TGZ archive");
  auto missing = inspect_reviewed_archive((dir_ / "missing.zip").string());
  ASSERT_FALSE(missing);
  // The OS error text and errno number are both part of the message.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Recognition by name alone: an empty file named .zip is copied, then fails the listing.
  write_file(dir_ / "empty.zip", "");
  auto empty = inspect_reviewed_archive((dir_ / "empty.zip").string());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "ZIP directory footer or comment is incomplete");
  // A ZIP named .tar is listed as TAR.
  write_file(dir_ / "zip.tar", build_zip({}));
  auto as_tar = inspect_reviewed_archive((dir_ / "zip.tar").string());
  ASSERT_FALSE(as_tar);
  EXPECT_EQ(as_tar.error(), "unexpected end of archive in a header block");
  write_file(dir_ / "empty.tar", "");
  auto empty_tar = inspect_reviewed_archive((dir_ / "empty.tar").string());
  // An empty TAR is accepted with no entries; its digest is that of zero bytes.
  ASSERT_TRUE(empty_tar) << empty_tar.error();
  EXPECT_TRUE(empty_tar->report.entries.empty());
  EXPECT_EQ(empty_tar->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Names of old systems and other encodings: the review reads the file the bytes name.
TEST_F(InspectTest, ArchivesWhoseNamesAreNotUtf8AreReviewed) {
  const std::string bytes = tar_entry(tar_fields("a.txt", '0', 3), "abc") + tar_end();
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xe9.tar", "TAR"}, {"\xff\xfe.TAR", "TAR"}, {"d\xe9p\xf4t.tar", "TAR"}};
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name);
    const auto path = write_file(dir_ / name, bytes);
    auto r = inspect_reviewed_archive(path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(format_text(r->report.format), format);
    ASSERT_EQ(r->report.entries.size(), 1u);
    EXPECT_EQ(r->report.entries[0].name, "a.txt");
    EXPECT_EQ(r->sha256, vellmar_platform::hex_lower(*vellmar_platform::Sha256::of(bytes)));
  }
}

// The system would open the archive that the text before the NUL names: the review must refuse
// the path instead of judging another file's bytes.
TEST_F(InspectTest, PathWithANulByteIsRefusedInsteadOfReviewingAnotherArchive) {
  const auto victim = write_file(dir_ / "victim.zip", build_zip({}));
  // nul_paths gives paths with a NUL inserted at several positions.
  for (const auto& nul : vellmar_test::nul_paths(victim, ".zip")) {
    SCOPED_TRACE(nul.position);
    auto r = inspect_reviewed_archive(nul.path);
    ASSERT_FALSE(r) << "reviewed " << r->sha256;
    // At the end no archive suffix follows the NUL, so the name is refused first.
    EXPECT_EQ(r.error(), nul.position == "at the end" ? "choose a ZIP, TAR, TAR.GZ or TGZ archive"
                                                       : "file name contained an unexpected NUL byte");
  }
}

}  // namespace
}  // namespace vellmar_core

#include <gtest/gtest.h>

#include "vellmar_core/archive_format.hpp"

namespace vellmar_core {
namespace {

TEST(FormatOf, RecognisesByFinalComponentOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"Backup.TAR.GZ", "TAR.GZ"}, {"backup.tgz", "TAR.GZ"}, {"BACKUP.TGZ", "TAR.GZ"},
      {"a.tar.gz.zip", "ZIP"},     {".zip", "ZIP"},          {"/x/y.zip/", "ZIP"},
      {"/x/y.zip/.", "ZIP"},       {"dir.tar//", "TAR"},     {"x.Tar", "TAR"},
      {"/srv/a.zip", "ZIP"},       {"a.zip.tar", "TAR"},
  };
  for (const auto& [path, format] : cases) {
    auto got = format_of(path);
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_EQ(format_text(*got), format) << path;
    EXPECT_TRUE(is_supported_archive(path)) << path;
  }
}

TEST(FormatOf, RefusesOtherNames) {
  const std::string cases[] = {"a.gz", "a.tar.bz2", "nodot", "", "/", "x.zip/..", "..", "zip", "a.zi",
                               "caf\xE9.zip", "a.ZIP\xFF", "x.zip.", "x.zip "};
  for (const auto& path : cases) {
    auto got = format_of(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), "choose a ZIP, TAR, TAR.GZ or TGZ archive");
    EXPECT_FALSE(is_supported_archive(path)) << path;
  }
}

}  // namespace
}  // namespace vellmar_core

namespace vellmar_core {
namespace {

TEST(NamedAsArchive, TestsTheSuffixOnTheBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"caf\xE9.zip", true}, {"/srv/\xFF\xFE.TGZ", true}, {"/x/y.tar/", true}, {"Backup.tar.gz", true},
      {"a.ZIP\xFF", false},  {"x.zip/..", false},           {"a.gz", false},     {"", false},
  };
  for (const auto& [path, archive] : cases) EXPECT_EQ(named_as_archive(path), archive) << path;
  // Review keeps refusing the names that are not UTF-8.
  EXPECT_FALSE(is_supported_archive("caf\xE9.zip"));
}

}  // namespace
}  // namespace vellmar_core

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
      // The suffix is tested on the name's bytes, whether or not they are UTF-8: such a name is an
      // archive to whoever unpacks it, so it is reviewed like any other.
      {"caf\xE9.zip", "ZIP"},      {"/srv/\xFF\xFE.TGZ", "TAR.GZ"}, {"/d\xE9p/x.tar/", "TAR"},
      {"\xC3.tar.gz", "TAR.GZ"},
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
                               "a.ZIP\xFF", "x.zi\xF0", "caf\xE9.zip/..", "x.zip.", "x.zip "};
  for (const auto& path : cases) {
    auto got = format_of(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), "choose a ZIP, TAR, TAR.GZ or TGZ archive");
    EXPECT_FALSE(is_supported_archive(path)) << path;
  }
}

}  // namespace
}  // namespace vellmar_core

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/https_peer.hpp"
#include "fixtures/nul_paths.hpp"
#include "fixtures/temp_dir.hpp"
#include "release_kit.hpp"
#include "vellmar_lib/updates/bundle_install.hpp"

namespace {

namespace fs = std::filesystem;
using vellmar_lib::updates::replace_app_folder;
using vellmar_test::folder_state;
using vellmar_test::make_tar_gz;
using vellmar_test::read_file;
using vellmar_test::TarItem;
using vellmar_test::TempDir;
using vellmar_test::write_file;

class BundleReplacement : public ::testing::Test {
 protected:
  BundleReplacement() : dir("vellmar-bundle") {
    app = dir / "apps" / "Vellmar";
    write_file(app / "bin" / "vellmar", "old executable");
    write_file(app / "share" / "old-only.txt", "only in 0.3.2");
    before = folder_state(app);
  }
  // Nothing but the installed folder may remain beside it.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
  fs::path app;
  std::vector<std::string> before;
};

TEST_F(BundleReplacement, NewBundleTakesThePlaceOfTheInstalledFolder) {
  const std::string artifact = make_tar_gz({
      {"Vellmar/", '5', "", "", 0755},
      {"Vellmar/bin/", '5', "", "", 0755},
      {"Vellmar/bin/vellmar", '0', "new executable", "", 0755},
      {"Vellmar/lib/libvellmar.so.1", '0', "library", "", 0644},
      {"Vellmar/lib/libvellmar.so", '2', "", "libvellmar.so.1"},
      {"Vellmar/share/doc/./readme", '0', "read me", "", 0644},
      {"Vellmar/share/icons", '2', "", "../lib/../share/doc"},
  });
  auto replaced = replace_app_folder(app, artifact);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(folder_state(app), (std::vector<std::string>{
                           "bin/", "bin/vellmar = new executable", "lib/", "lib/libvellmar.so -> libvellmar.so.1",
                           "lib/libvellmar.so.1 = library", "share/", "share/doc/", "share/doc/readme = read me",
                           "share/icons -> ../lib/../share/doc"}));
  struct stat st{};
  ASSERT_EQ(::stat((app / "bin" / "vellmar").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Vellmar"});
}

TEST_F(BundleReplacement, GnuTarArtifactUnpacks) {
  TempDir src("vellmar-bundle-src");
  write_file(src / "Vellmar-0.3.3" / "bin" / "vellmar", "made by tar");
  fs::permissions(src / "Vellmar-0.3.3" / "bin" / "vellmar", fs::perms(0755));
  fs::create_symlink("bin/vellmar", src / "Vellmar-0.3.3" / "run");
  vellmar_test::run_checked({"/usr/bin/tar", "-czf", (src / "a.tar.gz").string(), "-C", src.path().string(),
                             "--format=gnu", "Vellmar-0.3.3"},
                            src / "tar.log");
  auto replaced = replace_app_folder(app, read_file(src / "a.tar.gz"));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(folder_state(app), (std::vector<std::string>{"bin/", "bin/vellmar = made by tar", "run -> bin/vellmar"}));
}

// bsdtar stores a file with holes in its PAX sparse form, whose data is the packed map and pieces:
// written as it stands, the file would be wrong, so the artifact is refused.
TEST_F(BundleReplacement, SparseFileIsRefused) {
  TempDir src("vellmar-bundle-src");
  write_file(src / "Vellmar" / "bin" / "vellmar", "");
  fs::resize_file(src / "Vellmar" / "bin" / "vellmar", 1 << 20);
  vellmar_test::run_checked({"/usr/bin/bsdtar", "-czf", (src / "a.tar.gz").string(), "-C", src.path().string(), "Vellmar"},
                            src / "tar.log");
  auto replaced = replace_app_folder(app, read_file(src / "a.tar.gz"));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "the entry Vellmar/bin/vellmar is of a kind a bundle cannot hold (type 83)");
  EXPECT_EQ(folder_state(app), before);
}

// Release artifacts are gzip tars; one made of several gzip members (as `cat` or a parallel
// compressor makes it) unpacks whole.
TEST_F(BundleReplacement, ArtifactOfSeveralGzipMembersUnpacksWhole) {
  TempDir src("vellmar-bundle-src");
  write_file(src / "Vellmar" / "bin" / "vellmar", "first member");
  write_file(src / "Vellmar" / "share" / "last.txt", "last member");
  vellmar_test::run_checked({"/usr/bin/tar", "-cf", (src / "a.tar").string(), "-C", src.path().string(), "--format=ustar",
                             "--no-recursion", "Vellmar", "Vellmar/bin", "Vellmar/bin/vellmar", "Vellmar/share", "Vellmar/share/last.txt"},
                            src / "tar.log");
  // Cut after the first file's data block: its folder and the file in one member, the rest in another.
  const std::string cut = "head -c 2048 a.tar | gzip -n > a.tar.gz && tail -c +2049 a.tar | gzip -n >> a.tar.gz";
  vellmar_test::run_checked({"/bin/sh", "-c", "cd '" + src.path().string() + "' && " + cut}, src / "gzip.log");
  auto replaced = replace_app_folder(app, read_file(src / "a.tar.gz"));
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(folder_state(app), (std::vector<std::string>{"bin/", "bin/vellmar = first member", "share/",
                                                         "share/last.txt = last member"}));
}

TEST_F(BundleReplacement, RefusedArtifactsLeaveThePreviousFolderUntouched) {
  const std::string good = make_tar_gz({{"Vellmar/bin/vellmar", '0', "new", "", 0755}});
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;  // the walk ends at the TAR end marker, before the trailer
  struct Case {
    std::string name;
    std::string artifact;
  };
  const std::vector<Case> cases = {
      {"parent reference", make_tar_gz({{"Vellmar/bin/ok", '0', "x"}, {"Vellmar/../../escaped", '0', "x"}})},
      {"absolute path", make_tar_gz({{"/tmp/vellmar-escaped-abs", '0', "x"}})},
      {"link pointing out", make_tar_gz({{"Vellmar/out", '2', "", "../../.."}})},
      {"absolute link", make_tar_gz({{"Vellmar/etc", '2', "", "/etc"}})},
      {"path through a link", make_tar_gz({{"Vellmar/sub/", '5', "", "", 0755},
                                           {"Vellmar/alias", '2', "", "sub"},
                                           {"Vellmar/alias/file", '0', "x"}})},
      {"hard link", make_tar_gz({{"Vellmar/a", '0', "x"}, {"Vellmar/b", '1', "", "Vellmar/a"}})},
      {"device", make_tar_gz({{"Vellmar/dev", '3', ""}})},
      {"file beside the bundle folder", make_tar_gz({{"README", '0', "x"}})},
      {"same file twice", make_tar_gz({{"Vellmar/a", '0', "x"}, {"Vellmar/a", '0', "y"}})},
      {"truncated", good.substr(0, good.size() / 2)},
      {"bad CRC", bad_crc},
      {"corrupt second member", good + bad_crc},
      {"not gzip", std::string("plain text, not an archive")},
  };
  for (const auto& c : cases) {
    auto replaced = replace_app_folder(app, c.artifact);
    EXPECT_FALSE(replaced) << c.name;
    EXPECT_EQ(folder_state(app), before) << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"Vellmar"}) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/vellmar-escaped-abs"));
}

// The system reads a name only up to a NUL byte, so the new bundle would hold other files and
// links than the artifact names: such an artifact is refused whole.
TEST_F(BundleReplacement, NulBytesInNamesAndLinkTargetsRefuseTheArtifact) {
  struct Case {
    std::string name;
    std::string artifact;
  };
  std::vector<Case> cases;
  for (const auto& nul : vellmar_test::nul_paths("Vellmar/bin/vellmar", ".old")) {
    cases.push_back({"entry name, " + nul.position,
                     make_tar_gz({{"Vellmar/share/a", '0', "a"}, {nul.path, '0', "new", "", 0755}})});
  }
  for (const auto& nul : vellmar_test::nul_paths("bin/vellmar", ".old")) {
    cases.push_back({"link target, " + nul.position,
                     make_tar_gz({{"Vellmar/bin/vellmar", '0', "new", "", 0755}, {"Vellmar/run", '2', "", nul.path}})});
  }
  for (const auto& c : cases) {
    auto replaced = replace_app_folder(app, c.artifact);
    EXPECT_FALSE(replaced) << c.name;
    EXPECT_EQ(folder_state(app), before) << c.name;
    EXPECT_EQ(siblings(), std::vector<std::string>{"Vellmar"}) << c.name;
  }
  // Nor is the installed folder ever named by a path that the system would cut short.
  const std::string good = make_tar_gz({{"Vellmar/bin/vellmar", '0', "new", "", 0755}});
  EXPECT_FALSE(replace_app_folder(app.string() + std::string(1, '\0') + "/elsewhere", good));
  EXPECT_EQ(folder_state(app), before);
  EXPECT_EQ(siblings(), std::vector<std::string>{"Vellmar"});
}

TEST_F(BundleReplacement, MissingInstalledFolderFailsWithoutLeavingAnything) {
  fs::remove_all(app);
  EXPECT_FALSE(replace_app_folder(app, make_tar_gz({{"Vellmar/a", '0', "x"}})));
  EXPECT_TRUE(fs::is_empty(app.parent_path()));
}

}  // namespace

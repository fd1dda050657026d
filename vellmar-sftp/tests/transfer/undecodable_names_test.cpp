// Names that are not UTF-8, as servers and disks with legacy encodings have them: every row of a
// listing transfers the file it stands for, also where rows look alike once shown.
#include "transfer_support.hpp"
#include "vellmar_sftp/listing.hpp"

using namespace transfer_test;
using vellmar_test::read_file;
using vellmar_test::write_file;

namespace {

// A folder named in Latin-1 holding a Latin-1 name, the name it shows as, and a name of invalid
// bytes only; each file's bytes say which one it is.
const std::string kFolder = "d\xe9p\xf4t";
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"x\xff.txt", "Latin-1 name, thirty-eight bytes long."},
    {"x\xef\xbf\xbd.txt", "real U+FFFD name"},
    {"\xff\xfe", "only invalid bytes in the name"},
};

void fill(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& [name, bytes] : kFiles) write_file(folder / name, bytes);
}

const std::string& bytes_of(const fs::path& path) {
  for (const auto& [name, bytes] : kFiles) {
    if (path.filename() == name) return bytes;
  }
  throw std::runtime_error("not a fixture file: " + path.string());
}

}  // namespace

TEST_F(TransferTest, EveryRemoteRowDownloadsTheFileItStandsFor) {
  ASSERT_EQ(kFiles[0].second.size(), 38u);
  ASSERT_EQ(kFiles[1].second.size(), 16u);
  fill(remote_root_);
  fill(remote_root_ / kFolder);
  int n = 0;
  // Each listing's files into one folder, under the exact names their paths end in, as the
  // interface joins them: rows that look alike keep names of their own.
  const auto download_files = [&](const std::vector<FileEntry>& rows, const std::string& into) {
    for (const auto& row : rows) {
      if (row.kind != FileKind::File) continue;
      SCOPED_TRACE(row.path);
      ++n;
      const fs::path to = local(into) / fs::path(row.path).filename();
      fs::create_directories(to.parent_path());
      auto receipt = run(download(row.path, to));
      ASSERT_TRUE(receipt) << receipt.error();
      EXPECT_EQ(read_file(to), bytes_of(row.path));
      EXPECT_EQ(receipt->bytes, row.size);
      EXPECT_EQ(receipt->source, row.path);
    }
  };
  auto rows = list_remote(profile_, remote_root_.string());
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), kFiles.size() + 1);
  download_files(*rows, "top");
  // The folder's row lists the folder, whose rows download in turn.
  ASSERT_EQ((*rows)[0].kind, FileKind::Directory);
  auto inside = list_remote(profile_, (*rows)[0].path);
  ASSERT_TRUE(inside) << inside.error();
  ASSERT_EQ(inside->size(), kFiles.size());
  download_files(*inside, kFolder);
  EXPECT_EQ(n, 6);
}

TEST_F(TransferTest, EveryLocalRowUploadsTheFileItStandsFor) {
  int n = 0;
  for (const std::string folder : {"plain", kFolder.c_str()}) {
    fill(local(folder));
    auto rows = list_local(local(folder).string());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), kFiles.size());
    for (const auto& row : *rows) {
      SCOPED_TRACE(row.path);
      // Into a remote folder whose name is not UTF-8 either, under the exact name.
      ++n;
      const fs::path to = remote_root_ / (kFolder + folder) / fs::path(row.path).filename();
      fs::create_directories(to.parent_path());
      auto receipt = run(upload(row.path, to.string()));
      ASSERT_TRUE(receipt) << receipt.error();
      EXPECT_EQ(read_file(to), bytes_of(row.path));
      EXPECT_EQ(receipt->source, row.path);
      EXPECT_EQ(receipt->destination, to.string());
    }
  }
  EXPECT_EQ(n, 6);
}

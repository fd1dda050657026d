// Names that are not UTF-8 through the bridge's own texts, as the page reads and writes them: the
// page parses each answer and sends a row's path back with JSON.stringify, which writes the lone
// surrogates of such a path as "\udcXX". Every row then transfers the file it stands for, and the
// home folder is answered in the same form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "command_harness.hpp"
#include "fixtures/sshd_server.hpp"
#include "vellmar_platform/json_paths.hpp"

namespace {

using nlohmann::json;
using vellmar_test::read_file;
using vellmar_test::ScopedEnv;
using vellmar_test::server_profile;
using vellmar_test::SshdServer;
using vellmar_test::TempDir;
using vellmar_test::write_file;
namespace fs = std::filesystem;
namespace jp = vellmar_platform::json_paths;

// A Latin-1 folder name, a Latin-1 file name beside the name it shows as, and a name of invalid
// bytes only; each file's bytes say which one it is.
const std::string kFolder = "d\xe9p\xf4t";
const std::map<std::string, std::string> kFiles = {
    {"x\xff.txt", "Latin-1 name, thirty-eight bytes long."},
    {"x\xef\xbf\xbd.txt", "real U+FFFD name"},
    {"\xff\xfe", "only invalid bytes in the name"},
};

class UndecodablePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    remote_ = SshdServer::shared().data_folder() /
              ("names-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(remote_);
    fs::create_directories(remote_);
  }
  void TearDown() override { fs::remove_all(remote_); }

  static void fill(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : kFiles) write_file(folder / name, bytes);
  }

  // One call as the page makes it: the message text, and the answer parsed as the page parses it.
  json page_call(const std::string& command, const json& args) {
    const std::string message = jp::dump(json{{"cmd", command}, {"args", args}});
    const auto answer = harness_.app().call_message(message);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    last_answer_ = answer.text;
    if (!answer.ok) return json();
    const json value = jp::parse(answer.text);
    EXPECT_FALSE(value.is_discarded()) << answer.text;
    return value;
  }

  vellmar_test::CommandHarness harness_;
  TempDir local_{"vellmar-names"};
  TempDir data_{"vellmar-data"};
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  fs::path remote_;
  std::string last_answer_;
};

TEST_F(UndecodablePaths, RemoteRowsDownloadTheFilesTheyStandFor) {
  fill(remote_ / kFolder);
  const json above = page_call("list_remote", {{"profile", server_profile()}, {"path", remote_.string()}});
  ASSERT_EQ(above.size(), 1u);
  // The shown name, and the path in the form JSON.parse turns into lone surrogates.
  EXPECT_THAT(last_answer_, ::testing::HasSubstr("\"name\":\"d\xef\xbf\xbdp\xef\xbf\xbdt\",\"path\":\"" +
                                                 remote_.string() + "/d\\udce9p\\udcf4t\""));
  const json& folder = above[0];

  const json rows = page_call("list_remote", {{"profile", server_profile()}, {"path", folder["path"]}});
  ASSERT_EQ(rows.size(), kFiles.size()) << rows.dump(-1, ' ', false, json::error_handler_t::replace);
  int n = 0;
  for (const json& row : rows) {
    const std::string path = row["path"];
    SCOPED_TRACE(path);
    // All into one local folder, each under the last component of its row's path, as the
    // interface joins it: rows that show alike keep names of their own.
    const fs::path to = local_.path() / "in" / fs::path(path).filename();
    fs::create_directories(to.parent_path());
    const json receipt = page_call("download_file", {{"profile", server_profile()},
                                                     {"remotePath", path},
                                                     {"localPath", to.string()},
                                                     {"overwrite", false},
                                                     {"transferId", "6a1c0f3e-2b4d-4e8f-9a7b-1c2d3e4f5a6" + std::to_string(n++)}});
    EXPECT_EQ(read_file(to), kFiles.at(fs::path(path).filename().string()));
    EXPECT_EQ(receipt["source"], path);
    EXPECT_EQ(receipt["bytes"], row["size"]);
  }
  std::map<std::string, std::string> arrived;
  for (const auto& item : fs::directory_iterator(local_.path() / "in")) {
    arrived[item.path().filename().string()] = read_file(item.path());
  }
  EXPECT_EQ(arrived, kFiles);
}

// The home folder in the form the listings use, so that the page lists that folder and not one
// whose name shows alike.
TEST_F(UndecodablePaths, TheHomeFolderIsAnsweredInTheFormThatListsIt) {
  const fs::path home = local_.path() / "jos\xe9";
  write_file(home / "mine.txt", "the user's own file");
  write_file(local_.path() / "jos\xef\xbf\xbd" / "other.txt", "another folder's file");
  ScopedEnv env("HOME", home.string());
  const json answer = page_call("local_home", json::object());
  EXPECT_EQ(last_answer_, "\"" + local_.path().string() + "/jos\\udce9\"");
  EXPECT_TRUE(answer == home.string());
  const json rows = page_call("list_local", {{"path", answer}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "mine.txt");
  EXPECT_TRUE(rows[0]["path"] == (home / "mine.txt").string());
}

TEST_F(UndecodablePaths, LocalRowsUploadTheFilesTheyStandFor) {
  fill(local_.path() / kFolder);
  const json above = page_call("list_local", {{"path", local_.path().string()}});
  ASSERT_EQ(above.size(), 1u);
  EXPECT_EQ(above[0]["path"], (local_.path() / kFolder).string());
  const json rows = page_call("list_local", {{"path", above[0]["path"]}});
  ASSERT_EQ(rows.size(), kFiles.size());
  for (const json& row : rows) {
    const std::string path = row["path"];
    SCOPED_TRACE(path);
    // Into one remote folder whose own name is not UTF-8 either, each under its exact name.
    const fs::path to = remote_ / kFolder / fs::path(path).filename();
    fs::create_directories(to.parent_path());
    const json receipt = page_call("upload_file", {{"profile", server_profile()},
                                                   {"localPath", path},
                                                   {"remotePath", to.string()},
                                                   {"overwrite", false}});
    EXPECT_EQ(read_file(to), kFiles.at(fs::path(path).filename().string()));
    EXPECT_EQ(receipt["source"], path);
    EXPECT_EQ(receipt["destination"], to.string());
  }
  std::map<std::string, std::string> arrived;
  for (const auto& item : fs::directory_iterator(remote_ / kFolder)) {
    arrived[item.path().filename().string()] = read_file(item.path());
  }
  EXPECT_EQ(arrived, kFiles);
}

TEST_F(UndecodablePaths, OtherLoneSurrogatesAreRefusedBeforeAnyCommand) {
  for (const char* escape : {"\\udc7f", "\\udd00", "\\ud800"}) {
    const std::string message = std::string(R"({"cmd":"list_local","args":{"path":"/x)") + escape + "\"}}";
    const auto answer = harness_.app().call_message(message);
    EXPECT_FALSE(answer.ok) << escape;
    EXPECT_EQ(answer.text, "the bridge message could not be read") << escape;
  }
  // An error text that names such a path arrives as UTF-8, the bytes shown as U+FFFD.
  const auto missing = harness_.app().call_message(R"({"cmd":"list_local","args":{"path":"/no/such/x\udcff"}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "Cannot open /no/such/x\xef\xbf\xbd: No such file or directory (os error 2)");
}

}  // namespace

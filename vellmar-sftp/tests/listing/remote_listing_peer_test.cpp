// Remote listings against the scripted peer: answers OpenSSH does not give (invented entries,
// missing attributes, names that are not UTF-8, chosen statuses).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/scripted_sftp_peer.hpp"
#include "fixtures/temp_dir.hpp"
#include "scripted_profile.hpp"
#include "vellmar_sftp/listing.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using nlohmann::json;
using vellmar_sftp::FileEntry;
using vellmar_sftp::list_remote;
using vellmar_test::ScriptedSftpPeer;

// Octal mode words, file-type bits plus permission bits, as sent in the permissions attribute.
// kDir marks a directory and kFile a regular file.
constexpr int kDir = 040755;
constexpr int kFile = 0100644;

std::vector<std::string> names_of(const std::vector<FileEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// Every entry gets size 1 and mtime 1, so in the sort tests only the name and the type bits decide
// the order.
json named(const std::string& name, int permissions = kFile) {
  return {{"name", name}, {"permissions", permissions}, {"size", 1}, {"mtime", 1}};
}

class RemoteListingPeerTest : public ::testing::Test {
 protected:
  // All tests share one peer, so each one starts from a reset script.
  void SetUp() override { peer().reset(); }
  static ScriptedSftpPeer& peer() { return ScriptedSftpPeer::shared(); }

  static vellmar_sftp::SftpProfile profile() { return scripted_peer_profile(peer()); }

  // Serves invented entries for each of the given folder paths.
  static void invent(const std::vector<std::pair<std::string, json>>& folders) {
    // One opendir rule per folder, all sent in a single set_script call. A test that lists several
    // folders passes them together, as the path test does.
    json rules = json::array();
    for (const auto& [path, entries] : folders) {
      rules.push_back({{"op", "opendir"}, {"path", path}, {"entries", entries}});
    }
    peer().set_script({{"rules", rules}});
  }
};

struct SortCase {
  const char* what;
  json entries;
  std::vector<std::string> expected;
};

TEST_F(RemoteListingPeerTest, SortsFoldersFirstThenNamesWithOnlyAsciiFolded) {
  // Unlike the local listing, equal keys are compared only after folding A–Z. So "a", "A", "B",
  // "b" keep the server's order rather than being grouped by case.
  const std::vector<SortCase> cases = {
      {"folders first, ASCII case ignored",
       {named("b.txt"), named("docs", kDir), named("A.txt"), named("Zeta", kDir)},
       {"docs", "Zeta", "A.txt", "b.txt"}},
      {"equal after folding: server order", {named("a"), named("A"), named("B"), named("b")},
       {"a", "A", "B", "b"}},
      {"equal after folding, other order", {named("A"), named("a")}, {"A", "a"}},
      {"prefix first", {named("ab"), named("a")}, {"a", "ab"}},
      // Only ASCII is folded: É stays C3 89, after every ASCII letter and before é (C3 A9).
      {"non-ASCII sorts by its bytes", {named("Éclair"), named("zebra"), named("éa"), named("Apple")},
       {"Apple", "zebra", "Éclair", "éa"}},
      {"symbolic link to a folder sorts with the files",
       {named("b"), named("a-link", 0120777), named("z", kDir)}, {"z", "a-link", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case installs its own script before listing.
    invent({{"/v", c.entries}});
    auto rows = list_remote(profile(), "/v");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_THAT(names_of(*rows), ElementsAreArray(c.expected));
  }
}

TEST_F(RemoteListingPeerTest, EqualKeysKeepTheServerOrderInLongListings) {
  // The server sends 26 pairs that fold alike, small first for even letters, capital first for
  // odd ones, in reverse letter order; an unstable sort would reorder some pairs.
  json entries = json::array();
  std::vector<std::string> expected;
  // Sent from z down to a: for b (odd) "B" then "b", for a (even) "a" then "A". The expected list
  // runs from a to z with the same order inside each pair: a, A, B, b, c, C and so on.
  for (char c = 'z'; c >= 'a'; --c) {
    const std::string small(1, c);
    const std::string capital(1, static_cast<char>(c - 'a' + 'A'));
    const bool small_first = (c - 'a') % 2 == 0;
    entries.push_back(named(small_first ? small : capital));
    entries.push_back(named(small_first ? capital : small));
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string small(1, c);
    const std::string capital(1, static_cast<char>(c - 'a' + 'A'));
    const bool small_first = (c - 'a') % 2 == 0;
    expected.push_back(small_first ? small : capital);
    expected.push_back(small_first ? capital : small);
  }
  invent({{"/v", entries}});
  auto rows = list_remote(profile(), "/v");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_THAT(names_of(*rows), ElementsAreArray(expected));
}

TEST_F(RemoteListingPeerTest, KindSizeAndTimeFromWhatTheServerSent) {
  struct KindCase {
    json entry;
    const char* kind;
    std::uint64_t size;
    std::optional<std::uint64_t> modified;
  };
  // No type is dropped. Socket, fifo and device modes all count as file, and only 0120777 gives
  // symlink. Missing permissions count as a file, a missing size as 0, and a missing mtime as
  // nullopt. The folder's size of 4096 is kept as sent.
  const std::vector<KindCase> cases = {
      {{{"name", "regular"}, {"permissions", kFile}, {"size", 4321}, {"mtime", 1700000000}}, "file", 4321, 1700000000},
      {{{"name", "folder"}, {"permissions", kDir}, {"size", 4096}, {"mtime", 0}}, "directory", 4096, 0},
      {{{"name", "link"}, {"permissions", 0120777}, {"size", 7}}, "symlink", 7, std::nullopt},
      {{{"name", "socket"}, {"permissions", 0140755}, {"size", 0}}, "file", 0, std::nullopt},
      {{{"name", "fifo"}, {"permissions", 0010644}}, "file", 0, std::nullopt},
      {{{"name", "chardev"}, {"permissions", 0020644}}, "file", 0, std::nullopt},
      {{{"name", "blockdev"}, {"permissions", 0060644}}, "file", 0, std::nullopt},
      {{{"name", "no-permissions"}, {"size", 55}, {"mtime", 3}}, "file", 55, 3},
      {{{"name", "no-size"}, {"permissions", kFile}, {"mtime", 4}}, "file", 0, 4},
      {{{"name", "nothing"}}, "file", 0, std::nullopt},
  };
  json entries = json::array();
  for (const auto& c : cases) entries.push_back(c.entry);
  invent({{"/v", entries}});
  auto rows = list_remote(profile(), "/v");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), cases.size());  // nothing is dropped for its type
  for (const auto& c : cases) {
    const std::string name = c.entry["name"];
    SCOPED_TRACE(name);
    // Takes the last row with this name. The names here are unique, so it is the only one.
    const FileEntry* row = nullptr;
    for (const auto& r : *rows) {
      if (r.name == name) row = &r;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(kind_text(row->kind), c.kind);
    EXPECT_EQ(row->size, c.size);
    EXPECT_EQ(row->modified, c.modified);
    EXPECT_EQ(row->path, "/v/" + name);
  }
}

TEST_F(RemoteListingPeerTest, PathIsTheFolderWithoutTrailingSlashesThenTheName) {
  struct PathCase {
    std::string request;
    std::string expected;
  };
  // Trailing slashes are removed before the name is joined: "/srv/data//" gives "/srv/data/f". A
  // request that is empty or only slashes gives "/f", and relative requests stay relative.
  const std::vector<PathCase> cases = {
      {"/srv/data", "/srv/data/f"}, {"/srv/data/", "/srv/data/f"}, {"/srv/data//", "/srv/data/f"},
      {"/", "/f"},                  {"", "/f"},                    {"//", "/f"},
      {".", "./f"},                 {"./", "./f"},                 {"rel/dir", "rel/dir/f"},
  };
  std::vector<std::pair<std::string, json>> folders;
  // Every request string gets its own rule, so each one is answered exactly as it was sent.
  for (const auto& c : cases) folders.push_back({c.request, json::array({named("f")})});
  invent(folders);
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    auto rows = list_remote(profile(), c.request);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, c.expected);
  }
}

TEST_F(RemoteListingPeerTest, DotEntriesAreDroppedAndInvalidUtf8IsReplacedInTheNameOnly) {
  // name_hex lets the peer send raw name bytes instead of a JSON string. Only . and .. are
  // dropped; other names that start with a dot stay.
  invent({{"/v",
           {named(".", kDir), named("..", kDir), {{"name_hex", "ff2e747874"}, {"size", 3}},
            {{"name_hex", "6f6bc3a9"}}, named(".hidden")}}});
  auto rows = list_remote(profile(), "/v");
  ASSERT_TRUE(rows) << rows.error();
  // ".hidden" sorts first on its dot. The replacement character's bytes sort after the ASCII and é
  // names, and the path keeps the byte the server sent.
  EXPECT_THAT(names_of(*rows), ElementsAre(".hidden", "oké", "\uFFFD.txt"));
  EXPECT_EQ((*rows)[2].path, "/v/\xff.txt") << "the path keeps the bytes the server sent";
  EXPECT_EQ((*rows)[2].size, 3u);
}

TEST_F(RemoteListingPeerTest, NamesLongerThanTheFirstBufferAreReadWhole) {
  // Several long names in one batch, the longest last but one: no entry may be lost.
  const std::string long1(5000, 'l');
  const std::string long2(100000, 'm');
  const std::string exact(4096, 'k');
  invent({{"/v", {named("a"), named(long1), named("b"), named(exact), named(long2), named("c")}}});
  auto rows = list_remote(profile(), "/v");
  ASSERT_TRUE(rows) << rows.error();
  // All six rows arrive. The long names sort after a, b and c by their first letters k, l and m.
  ASSERT_EQ(rows->size(), 6u);
  EXPECT_TRUE(names_of(*rows) == (std::vector<std::string>{"a", "b", "c", exact, long1, long2}));
  EXPECT_EQ((*rows)[5].path, "/v/" + long2);
}

TEST_F(RemoteListingPeerTest, NameLargerThanAnySftpPacketFailsTheListing) {
  // libssh2 refuses the oversized reply; nothing of the listing comes back.
  invent({{"/v", {named("a"), named(std::string(300 * 1024, 'h'))}}});
  auto rows = list_remote(profile(), "/v");
  ASSERT_FALSE(rows);
  // Only the prefix and a negative session code are checked. On this failure no rows come back at
  // all.
  EXPECT_THAT(rows.error(), ::testing::StartsWith("remote list failed: [Session(-"));
}

TEST_F(RemoteListingPeerTest, ManyEntriesOverSeveralReads) {
  // The peer hands out at most 128 names per read; a real folder of 300 needs three reads.
  std::filesystem::create_directories(peer().local_path("/many"));
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Zero-padded names make byte order the same as numeric order, from f000 to f299.
    std::snprintf(name, sizeof name, "f%03d", i);
    expected.push_back(name);
    vellmar_test::write_file(peer().local_path(std::string("/many/") + name), std::to_string(i));
  }
  std::filesystem::create_directory(peer().local_path("/many/zz-sub"));
  // The folder comes last by name but is listed first, ahead of every file.
  expected.insert(expected.begin(), "zz-sub");
  auto rows = list_remote(profile(), "/many");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_THAT(names_of(*rows), ElementsAreArray(expected));
  EXPECT_EQ(kind_text((*rows)[0].kind), "directory");
  // Row 300 is f299, whose contents "299" are 3 bytes.
  EXPECT_EQ((*rows)[300].size, 3u);  // "299"
}

TEST_F(RemoteListingPeerTest, FolderFailuresGiveTheStatusBehindThePrefix) {
  struct FailCase {
    json rule;
    std::string expected;
  };
  // Each SFTP status code shows as "[SFTP(n)]" followed by its own text. A failure after some
  // entries were sent returns only the error; a and b are discarded.
  const std::vector<FailCase> cases = {
      {{{"op", "opendir"}, {"path", "/v"}, {"status", 2}}, "remote list failed: [SFTP(2)] no such file"},
      {{{"op", "opendir"}, {"path", "/v"}, {"status", 3}}, "remote list failed: [SFTP(3)] permission denied"},
      {{{"op", "opendir"}, {"path", "/v"}, {"status", 10}}, "remote list failed: [SFTP(10)] no such path"},
      {{{"op", "opendir"}, {"path", "/v"}, {"status", 22}}, "remote list failed: [SFTP(22)] unknown error"},
      // A read failing part way returns nothing of what came before.
      {{{"op", "opendir"}, {"path", "/v"}, {"entries", {named("a"), named("b"), {{"fail_status", 4}}}}},
       "remote list failed: [SFTP(4)] failure"},
      {{{"op", "opendir"}, {"path", "/v"}, {"entries", {{{"fail_status", 19}}}}},
       "remote list failed: [SFTP(19)] not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    peer().set_script({{"rules", {c.rule}}});
    auto rows = list_remote(profile(), "/v");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), c.expected);
  }
}

TEST_F(RemoteListingPeerTest, PathWithANulByteIsRefusedBeforeItReachesTheServer) {
  // The explicit length keeps the embedded NUL, which a plain character pointer would cut off.
  auto rows = list_remote(profile(), std::string_view("/v\0x", 4));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "remote list failed: [Session(-34)] path provided contains a 0 byte");
  // Request type 11 must be absent from the peer's log, so the path was refused before it was
  // sent.
  EXPECT_TRUE(peer().sftp_requests(11).empty());  // no OPENDIR was sent
}

TEST_F(RemoteListingPeerTest, SessionFailuresPassUnchanged) {
  auto wrong_pin = profile();
  std::string pin = peer().fingerprint();
  // Changing the last character (A becomes B, anything else becomes A) always gives a fingerprint
  // different from the real one.
  pin.back() = pin.back() == 'A' ? 'B' : 'A';
  wrong_pin.expected_fingerprint = pin;
  auto rows = list_remote(wrong_pin, "/");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "HOST KEY MISMATCH. Expected " + pin + ", server offered " +
                              peer().fingerprint() +
                              ". Connection stopped; re-pin from the profile after verifying the "
                              "new key out of band.");
  // No auth event reaches the peer: the mismatch ends the connection before any credentials are
  // sent.
  for (const auto& e : peer().events()) EXPECT_NE(e.value("event", ""), "auth") << e.dump();

  auto no_pin = profile();
  // A pin made only of spaces counts as no pin, and the listing is refused before authentication.
  no_pin.expected_fingerprint = "  ";
  EXPECT_EQ(list_remote(no_pin, "/").error(), "pin the server host key before authentication");

  auto bad_password = profile();
  bad_password.password = "not-" + peer().password();
  rows = list_remote(bad_password, "/");
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error(), ::testing::StartsWith("Could not authenticate as tester ("));
  EXPECT_THAT(rows.error(), ::testing::HasSubstr("password: [Session(-18)]"));
  // The error names the user and the method, but never contains the password that was tried.
  EXPECT_THAT(rows.error(), ::testing::Not(::testing::HasSubstr(peer().password())));
}

TEST_F(RemoteListingPeerTest, EncodedListing) {
  invent({{"/v", {{{"name", "f"}, {"permissions", kFile}, {"size", 3}},
                  {{"name", "d"}, {"permissions", kDir}, {"size", 0}, {"mtime", 77}}}}});
  auto rows = list_remote(profile(), "/v");
  ASSERT_TRUE(rows) << rows.error();
  // The file has no mtime, so its modified is null. The folder comes first even though the server
  // sent it second.
  EXPECT_EQ(vellmar_sftp::to_json_text(*rows),
            R"([{"name":"d","path":"/v/d","kind":"directory","size":0,"modified":77},)"
            R"({"name":"f","path":"/v/f","kind":"file","size":3,"modified":null}])");
}

}  // namespace

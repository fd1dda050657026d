// The checkpoint store: transfer IDs, lock shards, the file format and its reader, atomic saves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"

using namespace vellmar_sftp::transfer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;

namespace fs = std::filesystem;

namespace {

// The canonical spelling of a transfer ID: lower case and hyphenated. The checkpoint is named
// after it, and the tests below show that its first two hex digits, "3f", pick the lock file
// checkpoint-3f.lock.
constexpr const char* kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Every field holds a value other than its default. The local path has a space and double quotes,
// so saving must escape them. partial_id is a valid ID, so stage() succeeds. Tests compare loaded
// journals against this value with ==.
Journal sample_journal() {
  Journal j;
  j.binding = {TransferDirection::Upload, "/home/me/a \"q\".bin", "/srv/in/a.bin", "example.org", 2222,
               "deploy", "SHA256:abc", false};
  j.partial_id = "9b2d4c8e-1f3a-4b5c-8d7e-0a1b2c3d4e5f";
  j.digest = std::string(64, 'e');
  j.bytes = 123456789;
  j.publishing = false;
  return j;
}

// Sorted so that the comparisons with expected name lists do not depend on the order in which the
// directory lists its entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Upper case, no hyphens, braces and a lower-case "urn:uuid:" prefix must all normalise to kId.
// Each iteration's store is still alive when kId is acquired, so that call finds the shard busy.
// The store is dropped at the end of the iteration, which frees the shard for the next spelling.
TEST(TransferId, AcceptedFormsShareOneCheckpointAndShard) {
  TempDir dir;
  const auto folder = dir / "transfers";
  for (const char* form : {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "3f2504e04f8941d39a0c0305e82c3301",
                           "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}",
                           "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301"}) {
    // uuid_text returns the canonical spelling. The acquired store's path is that spelling plus
    // ".json" inside the folder.
    EXPECT_EQ(uuid_text(form).value(), kId) << form;
    auto store = Store::acquire(folder, form);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->path(), folder / (std::string(kId) + ".json"));
    // The canonical form is the same shard, so it is locked out meanwhile.
    EXPECT_EQ(Store::acquire(folder, kId).error(), kCheckpointBusy);
  }
  // Acquiring alone writes no checkpoint. The folder was created by acquire and holds only the one
  // shared lock file.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"checkpoint-3f.lock"});
}

// Refused forms: a leading or trailing space, an upper-case URN prefix, a hyphen in the wrong
// place, a non-hex digit, the empty string and free text.
TEST(TransferId, RefusedFormsCreateNothing) {
  TempDir dir;
  const auto folder = dir / "transfers";
  for (const char* bad : {" 3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c3301 ",
                          "URN:UUID:3f2504e0-4f89-41d3-9a0c-0305e82c3301",
                          "3f2504e-04f89-41d3-9a0c-0305e82c3301", "3f2504e0-4f89-41d3-9a0c-0305e82c330g",
                          "", "not-a-uuid"}) {
    EXPECT_EQ(uuid_text(bad).error(), "Invalid transfer ID") << bad;
    EXPECT_EQ(Store::acquire(folder, bad).error(), "Invalid transfer ID") << bad;
  }
  // The folder that acquire would otherwise create is never made, so the ID is checked before
  // anything touches the disk.
  EXPECT_FALSE(fs::exists(folder));
}

// Held in an optional so that reset() can drop the lock partway through the test.
TEST(CheckpointLock, ShardIsExclusiveAcrossThreadsAndReleasedWithTheHandle) {
  TempDir dir;
  std::optional<Store> held = *Store::acquire(dir.path(), "ab000000-0000-4000-8000-000000000001");
  // Another ID in the same shard, from another thread, fails at once; another shard is free.
  std::string same, other;
  // Run on a second thread: the shard lock also excludes other threads of the same process.
  // "AB999999…" folds to shard "ab", the same as the held ID, while "ac…" is a different shard.
  std::thread([&] {
    auto a = Store::acquire(dir.path(), "AB999999-9999-4999-8999-999999999999");
    same = a ? "acquired" : a.error();
    auto b = Store::acquire(dir.path(), "ac000000-0000-4000-8000-000000000001");
    other = b ? "acquired" : b.error();
  }).join();
  EXPECT_EQ(same, "Another transfer is updating this checkpoint. Try again.");
  EXPECT_EQ(other, "acquired");
  // Dropping the Store releases its shard, so an ID in the same shard can then be acquired.
  held.reset();
  EXPECT_TRUE(Store::acquire(dir.path(), "ab999999-9999-4999-8999-999999999999").has_value());
}

// A forked child holds a shard while the parent tries it. The child reports its acquisition result
// on `ready`, then blocks on `release` until the parent lets it exit.
TEST(CheckpointLock, ShardHeldByAnotherProcess) {
  TempDir dir;
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without the parent's ends the read below also returns when the parent is gone.
    ::close(ready[0]);
    ::close(release[1]);
    // Shard "5e" is the same shard as the parent's "5e111111…" ID below.
    auto store = Store::acquire(dir.path(), "5e000000-0000-4000-8000-00000000000a");
    const char ok = store ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  // Blocking here guarantees the child already holds the lock before the parent tries the same
  // shard.
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  // The lock excludes other processes too, with the same busy text as between threads.
  EXPECT_EQ(Store::acquire(dir.path(), "5e111111-0000-4000-8000-00000000000b").error(),
            "Another transfer is updating this checkpoint. Try again.");
  (void)!::write(release[1], "x", 1);
  // The child must exit normally with status 0; otherwise its part of the handshake went wrong.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The lock went with the process; the lock file stays.
  EXPECT_TRUE(Store::acquire(dir.path(), "5e111111-0000-4000-8000-00000000000b").has_value());
  // The lock file stays behind after release; only the lock on it ends with the process.
  EXPECT_TRUE(fs::exists(dir / "checkpoint-5e.lock"));
  // The parent closes all four pipe ends it still holds.
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// 300 IDs per round, whose first two hex digits are i % 256. For example, i = 256 gives
// "00000100-…" in shard 00, the same shard as i = 0. So shards 00 to 2b are reused and every one
// of the 256 shards is touched.
TEST(CheckpointLock, AtMost256LockFilesAndNoneRemoved) {
  TempDir dir;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      char id[37];
      std::snprintf(id, sizeof id, "%02x%06x-0000-4000-8000-%012x", i % 256, i, round);
      auto store = Store::acquire(dir.path(), id);
      ASSERT_TRUE(store.has_value()) << store.error();
      // Each checkpoint is saved and then cleared, so only lock files can remain afterwards.
      ASSERT_TRUE(store->save(sample_journal()).has_value());
      ASSERT_TRUE(store->clear().has_value());
    }
  }
  const auto names = names_in(dir.path());
  // Exactly one lock file per two-digit prefix, and neither clear() nor dropping a store removes
  // one.
  EXPECT_EQ(names.size(), 256u);
  for (const auto& n : names) EXPECT_THAT(n, MatchesRegex("checkpoint-[0-9a-f][0-9a-f]\\.lock"));
  // The lock file stays empty; the journal itself goes only to the .json file.
  EXPECT_EQ(fs::file_size(dir / "checkpoint-00.lock"), 0u);
}

// With no checkpoint file, load() succeeds with an empty optional rather than an error.
TEST(CheckpointFile, SavedCompactWithMode0600AndReadBack) {
  TempDir dir;
  auto store = *Store::acquire(dir.path(), kId);
  EXPECT_EQ(store.load().value(), std::nullopt);
  Journal j = sample_journal();
  j.binding.remote = "/srv/\x01tab\there/\xc3\xa9.bin";
  ASSERT_TRUE(store.save(j).has_value());
  // Compact output with no white space, in a fixed member order: the eight binding fields, then
  // partial_id, digest, bytes and publishing.
  EXPECT_EQ(read_file(store.path()),
            "{\"binding\":{\"direction\":\"Upload\",\"local\":\"/home/me/a \\\"q\\\".bin\","
            "\"remote\":\"/srv/\\u0001tab\\there/\xc3\xa9.bin\",\"host\":\"example.org\",\"port\":2222,"
            "\"user\":\"deploy\",\"pin\":\"SHA256:abc\",\"overwrite\":false},"
            "\"partial_id\":\"9b2d4c8e-1f3a-4b5c-8d7e-0a1b2c3d4e5f\",\"digest\":\"" +
                std::string(64, 'e') + "\",\"bytes\":123456789,\"publishing\":false}");
  struct stat st{};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  // Only the owner may read or write the checkpoint.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(store.load().value(), j);

  // A second save replaces the whole content, including the direction, which is written as its
  // variant name.
  j.publishing = true;
  j.binding.direction = TransferDirection::Download;
  ASSERT_TRUE(store.save(j).has_value());
  EXPECT_EQ(store.load().value(), j);
  // After two saves only the checkpoint and the lock file exist, so no temporary file is left.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{std::string(kId) + ".json", "checkpoint-3f.lock"}));

  // clear() removes the file. A second clear reports the operating system's "not found" error,
  // while load() treats the missing file as an empty result.
  ASSERT_TRUE(store.clear().has_value());
  EXPECT_EQ(store.clear().error(), "No such file or directory (os error 2)");
  EXPECT_EQ(store.load().value(), std::nullopt);
}

TEST(CheckpointFile, TextsThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  auto store = *Store::acquire(dir.path(), kId);
  Journal j = sample_journal();
  j.binding.local = "/home/me/x\xff.bin";
  j.binding.remote = "/srv/\xfe\xff/\xc3\xa9\xe9";
  j.binding.user = "d\xe9ploy";
  ASSERT_TRUE(store.save(j).has_value());
  const std::string text = read_file(store.path());
  EXPECT_THAT(text, HasSubstr(R"("local":"/home/me/x\udcff.bin","remote":"/srv/\udcfe\udcff/)" "\xc3\xa9" R"(\udce9")"));
  EXPECT_THAT(text, HasSubstr(R"("user":"d\udce9ploy")"));
  EXPECT_EQ(store.load().value(), j);
}

TEST(CheckpointFile, CheckpointOfAnEarlierVersionLoadsAndIsRewrittenByteForByte) {
  TempDir dir;
  auto store = *Store::acquire(dir.path(), kId);
  // As written before paths kept bytes that are not UTF-8: UTF-8 as it is, control characters escaped.
  const std::string earlier =
      "{\"binding\":{\"direction\":\"Download\",\"local\":\"/home/me/caf\xc3\xa9 \xe2\x80\x94 \xef\xbf\xbd.bin\","
      "\"remote\":\"/srv/\\u0001\\\"x\\\"\",\"host\":\"example.org\",\"port\":22,\"user\":\"deploy\",\"pin\":\"SHA256:abc\","
      "\"overwrite\":true},\"partial_id\":\"9b2d4c8e-1f3a-4b5c-8d7e-0a1b2c3d4e5f\",\"digest\":\"" +
      std::string(64, 'e') + "\",\"bytes\":5,\"publishing\":true}";
  // Written straight to the store's path, bypassing save().
  write_file(store.path(), earlier);
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->binding.local, "/home/me/caf\xc3\xa9 \xe2\x80\x94 \xef\xbf\xbd.bin");
  EXPECT_EQ((*loaded)->binding.remote, "/srv/\x01\"x\"");
  ASSERT_TRUE(store.save(**loaded).has_value());
  EXPECT_EQ(read_file(store.path()), earlier);
}

// An unknown key with a deeply nested value of mixed types is skipped when reading.
TEST(CheckpointFile, ExtraKeyLoadsAndIsGoneAfterTheNextSave) {
  TempDir dir;
  auto store = *Store::acquire(dir.path(), kId);
  std::string text = encode_journal(sample_journal());
  // Position 1 is just after the opening brace, so the unknown key comes first in the object.
  text.insert(1, "\"note\":{\"deep\":[1,-2.5e3,\"x\",null,true,{}]},");
  write_file(store.path(), text);
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->value(), sample_journal());
  ASSERT_TRUE(store.save(**loaded).has_value());
  // The next save writes only the known members, so the extra key disappears.
  EXPECT_EQ(read_file(store.path()), encode_journal(sample_journal()));
}

// Read errors carry the parser's position, and a failed load leaves the file unchanged. For
// example, `{"binding":` is 11 characters, so the end of input is reported at column 11.
TEST(CheckpointFile, UnreadableCheckpointIsLeftAlone) {
  TempDir dir;
  auto store = *Store::acquire(dir.path(), kId);
  write_file(store.path(), "");
  EXPECT_EQ(store.load().error(), "EOF while parsing a value at line 1 column 0");
  write_file(store.path(), "{\"binding\":");
  EXPECT_EQ(store.load().error(), "EOF while parsing a value at line 1 column 11");
  EXPECT_EQ(read_file(store.path()), "{\"binding\":");
  fs::remove(store.path());
  // A directory at the checkpoint path gives the operating system's error text instead of a parse
  // error.
  fs::create_directory(store.path());
  EXPECT_EQ(store.load().error(), "Is a directory (os error 21)");
}

// Reader rules: the binding and journal are built from a template so each case changes one thing.
struct ReaderCase {
  // Shown in assertion messages so a failure points to its case.
  const char* name;
  std::string binding;  // the value of "binding"
  std::string rest;     // the journal's other members, or a whole replacement document
  // When true, rest is the entire document and binding is ignored. Otherwise the two are wrapped
  // as {"binding":…,rest}.
  bool whole = false;
  std::string error;    // empty: loads; otherwise the text before " at line ... column ..."
};

namespace {
// All eight binding members in field order. The relative remote "r/x" shows the reader accepts it.
const std::string kBinding =
    R"({"direction":"Download","local":"/l/x","remote":"r/x","host":"h","port":22,"user":"u","pin":"p","overwrite":true})";
// partial_id is not a valid ID, yet the reader accepts it. bytes is the largest u64 (2^64 − 1),
// which must still load.
const std::string kRest =
    R"("partial_id":"not a uuid","digest":"d","bytes":18446744073709551615,"publishing":false)";
// Replaces only the first occurrence of `from`. The expectation flags a template edit that no
// longer contains `from`, so a case cannot test unchanged text by mistake.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}
}  // namespace

// Rules the table pins down. A binding is an object with keys in any order, or an array of exactly
// 8 in field order. A direction is a name or a one-key object with null. 2^64 is read as a float
// and then refused. For a duplicate key, the second value is type-checked first. With two keys
// missing, only the first in field order is named.
TEST(CheckpointReader, Rules) {
  // The array form lists the binding members in the same order as the object's fields.
  const std::string arr8 = R"(["Download","/l/x","r/x","h",22,"u","p",true])";
  const std::vector<ReaderCase> cases = {
      {"plain", kBinding, kRest, false, ""},
      {"keys in any order", R"({"overwrite":true,"pin":"p","user":"u","port":22,"host":"h","remote":"r/x","local":"/l/x","direction":"Download"})", kRest, false, ""},
      {"binding as array of 8", arr8, kRest, false, ""},
      {"binding as array of 7", R"(["Download","/l/x","r/x","h",22,"u","p"])", kRest, false,
       "invalid length 7, expected struct Binding with 8 elements"},
      {"binding as array of 9", R"(["Download","/l/x","r/x","h",22,"u","p",true,1])", kRest, false,
       "trailing characters"},
      {"journal as array of 5", "", "[" + arr8 + R"(,"not a uuid","d",18446744073709551615,false])", true, ""},
      {"journal as array of 4", "", "[" + arr8 + R"(,"not a uuid","d",1])", true,
       "invalid length 4, expected struct Journal with 5 elements"},
      {"direction lower case", with(kBinding, "\"Download\"", "\"download\""), kRest, false,
       "unknown variant `download`, expected `Upload` or `Download`"},
      {"direction as object", with(kBinding, "\"Download\"", R"({"Download":null})"), kRest, false, ""},
      {"direction object with a value", with(kBinding, "\"Download\"", R"({"Download":1})"), kRest, false,
       "invalid type: integer `1`, expected unit"},
      {"direction object with two keys", with(kBinding, "\"Download\"", R"({"Download":null,"Upload":null})"),
       kRest, false, "expected value"},
      {"direction number", with(kBinding, "\"Download\"", "1"), kRest, false, "expected value"},
      {"port too large", with(kBinding, "22", "70000"), kRest, false, "invalid value: integer `70000`, expected u16"},
      {"port negative", with(kBinding, "22", "-1"), kRest, false, "invalid value: integer `-1`, expected u16"},
      {"port float", with(kBinding, "22", "22.0"), kRest, false, "invalid type: floating point `22.0`, expected u16"},
      {"port string", with(kBinding, "22", "\"22\""), kRest, false, "invalid type: string \"22\", expected u16"},
      {"bytes negative", kBinding, with(kRest, "18446744073709551615", "-1"), false,
       "invalid value: integer `-1`, expected u64"},
      {"bytes beyond u64", kBinding, with(kRest, "18446744073709551615", "18446744073709551616"), false,
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"text as number", with(kBinding, "\"/l/x\"", "5"), kRest, false, "invalid type: integer `5`, expected a string"},
      {"boolean as text", kBinding, with(kRest, "false", "\"false\""), false,
       "invalid type: string \"false\", expected a boolean"},
      {"binding as text", "\"b\"", kRest, false, "invalid type: string \"b\", expected struct Binding"},
      {"repeated key", kBinding, kRest + R"(,"digest":"d")", false, "duplicate field `digest`"},
      {"repeated key with null", with(kBinding, R"("host":"h",)", R"("host":null,"host":"h",)"), kRest, false,
       "invalid type: null, expected a string"},
      {"missing journal key", kBinding, with(kRest, R"(,"publishing":false)", ""), false,
       "missing field `publishing`"},
      {"missing two binding keys", with(with(kBinding, R"("host":"h",)", ""), R"("user":"u",)", ""), kRest, false,
       "missing field `host`"},
      {"extra keys of any kind", with(kBinding, "{", R"({"x":{"y":[null,{"z":1e5}]},)"), kRest + R"(,"Bytes":"x")", false, ""},
      {"trailing white space", "", "{\"binding\":" + kBinding + "," + kRest + "} \n\t\r", true, ""},
      {"trailing text", "", "{\"binding\":" + kBinding + "," + kRest + "}x", true, "trailing characters"},
      {"two documents", "", "{\"binding\":" + kBinding + "," + kRest + "}{}", true, "trailing characters"},
      {"trailing comma", kBinding, kRest + ",", false, "trailing comma"},
      {"not json", "", "nope", true, "expected ident"},
      {"null", "", "null", true, "invalid type: null, expected struct Journal"},
      {"bad escape", with(kBinding, "/l/x", "/l\\qx"), kRest, false, "invalid escape"},
      {"raw control character", with(kBinding, "/l/x", "/l\nx"), kRest, false,
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"raw bytes that are not UTF-8", with(kBinding, "/l/x", "/l/\xff"), kRest, false, "invalid unicode code point"},
      {"lone escape below the byte range", with(kBinding, "/l/x", "/l/\\udc7f"), kRest, false,
       "lone leading surrogate in hex escape"},
      {"lone high surrogate", with(kBinding, "/l/x", "/l/\\ud800x"), kRest, false, "unexpected end of hex escape"},
      {"unterminated", "", "{\"binding\":" + kBinding + "," + kRest, true, "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    // Wrapping keeps the binding first and the other members after it, unless the case supplies
    // the whole document.
    const std::string doc = c.whole ? c.rest : "{\"binding\":" + c.binding + "," + c.rest + "}";
    auto got = decode_journal(doc);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      // Every accepted variant must decode to the same values as the plain template.
      EXPECT_EQ(got->binding.direction, TransferDirection::Download) << c.name;
      EXPECT_EQ(got->binding.local, "/l/x") << c.name;
      EXPECT_EQ(got->binding.port, 22) << c.name;
      EXPECT_TRUE(got->binding.overwrite) << c.name;
      EXPECT_EQ(got->bytes, 18446744073709551615u) << c.name;
      // partial_id is only checked when a staging path is made.
      EXPECT_EQ(got->stage().error(), "Invalid transfer ID") << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      // Every error ends with a 1-based line and column. Its text up to the last " at line " must
      // equal the case's message.
      EXPECT_THAT(got.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.name;
      EXPECT_EQ(got.error().substr(0, got.error().rfind(" at line ")), c.error) << c.name;
    }
  }
}

TEST(CheckpointReader, PositionsCountLinesAndTheCharacterLookedAt) {
  EXPECT_EQ(decode_journal("{}").error(), "missing field `binding` at line 1 column 2");
  EXPECT_EQ(decode_journal("{\n}").error(), "missing field `binding` at line 2 column 1");
  EXPECT_EQ(decode_journal(R"({"bytes":1,"bytes":2})").error(), "duplicate field `bytes` at line 1 column 19");
  EXPECT_EQ(decode_journal("[]").error(), "invalid length 0, expected struct Journal with 5 elements at line 1 column 2");
  EXPECT_EQ(decode_journal("{\n  \"bytes\": x").error(), "expected value at line 2 column 12");
}

// A non-empty directory at the checkpoint path makes the final replacement of the checkpoint fail.
TEST(CheckpointSave, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  auto store = *Store::acquire(dir.path(), kId);
  fs::create_directories(store.path() / "inside");
  // The error text names the failed replacement together with the OS error.
  EXPECT_EQ(store.save(sample_journal()).error(), "failed to persist temporary file: Is a directory (os error 21)");
  // The temporary file is removed on failure, and the directory and its content are left as they
  // were.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{std::string(kId) + ".json", "checkpoint-3f.lock"}));
  EXPECT_TRUE(fs::is_directory(store.path() / "inside"));
}

// The first store lives only in its block, which releases the shard so the forked child can
// acquire it.
TEST(CheckpointSave, FailedWriteLeavesTheEarlierCheckpointByteIdentical) {
  TempDir dir;
  const auto path = dir / (std::string(kId) + ".json");
  {
    auto store = *Store::acquire(dir.path(), kId);
    ASSERT_TRUE(store.save(sample_journal()).has_value());
  }
  // The earlier checkpoint's bytes, to compare with after the failed save.
  const std::string before = read_file(path);
  // The child saves a longer journal under a file-size limit of 16 bytes: the write fails.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns writing past the size limit into an EFBIG error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    // 16 bytes is far smaller than any encoded journal, so the write of the temporary file fails.
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto store = Store::acquire(dir.path(), kId);
    if (!store) ::_exit(2);
    Journal j = sample_journal();
    // Child exit codes: 2 if it could not acquire the shard, 1 if the save did not fail as
    // expected, 0 on the expected "File too large" error.
    j.binding.local += std::string(100, 'x');
    auto saved = store->save(j);
    ::_exit(!saved && saved.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The earlier checkpoint is byte-identical and no temporary file remains.
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{std::string(kId) + ".json", "checkpoint-3f.lock"}));
}

// The staging file is ".vellmar-<partial_id>.partial", placed in the destination's folder. That
// folder is the local path for a download and the remote path for an upload.
TEST(StagingPath, BesideTheDestination) {
  Journal j = sample_journal();
  const std::string name = ".vellmar-9b2d4c8e-1f3a-4b5c-8d7e-0a1b2c3d4e5f.partial";
  struct Case {
    TransferDirection direction;
    const char* path;
    std::string stage;
  };
  // Repeated slashes collapse ("/a//b/x.iso" gives "/a/b/"). A relative path with no folder gives
  // just the name, and a root-level file stays under "/".
  for (const auto& c : std::vector<Case>{
           {TransferDirection::Download, "/Users/a/x.iso", "/Users/a/" + name},
           {TransferDirection::Download, "/x.iso", "/" + name},
           {TransferDirection::Download, "/a//b/x.iso", "/a/b/" + name},
           {TransferDirection::Upload, "x.iso", name},
           {TransferDirection::Upload, "/x.iso", "/" + name},
           {TransferDirection::Upload, "/srv/in/a.bin", "/srv/in/" + name},
           {TransferDirection::Upload, "srv/in/a.bin", "srv/in/" + name},
       }) {
    j.binding.direction = c.direction;
    (c.direction == TransferDirection::Download ? j.binding.local : j.binding.remote) = c.path;
    EXPECT_EQ(j.stage().value(), c.stage) << c.path;
  }
  // Undashed upper case is accepted and normalised, so the staging name is unchanged.
  j.partial_id = "9B2D4C8E1F3A4B5C8D7E0A1B2C3D4E5F";  // any accepted form names the same file
  EXPECT_EQ(j.stage().value(), "srv/in/" + name);
  // 31 hex digits, one short, so staging refuses the ID.
  j.partial_id = "9b2d4c8e-1f3a-4b5c-8d7e-0a1b2c3d4e5";
  EXPECT_EQ(j.stage().error(), "Invalid transfer ID");
}

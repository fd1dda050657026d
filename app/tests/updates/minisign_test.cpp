/*
 * Tests the minisign reading and checking functions against key pairs and signatures made at run
 * time by the minisign command-line tool, found on PATH. The fixture creates two key pairs and an
 * artifact once per suite in a temporary folder. sign writes each input to a fresh numbered file
 * and returns the signature file's text. verify passes padded Base64 of the key and signature
 * files to verify_update_signature, the form the updater settings and manifest carry. Other tests
 * exercise the lower layers directly: parsing, the Ed25519 check, the signed-version rule on
 * trusted comments, and strict Base64 decoding.
 */
#include "vellmar_lib/updates/minisign.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "vellmar_platform/digest.hpp"

// Passed to posix_spawnp so spawned tools inherit this process's environment, including PATH.
extern char** environ;

namespace {

using namespace vellmar_lib::updates;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;
using vellmar_platform::Result;

// Runs a program without a shell, its output discarded; true when it exits with status 0.
bool run(std::vector<std::string> args) {
  // The pointers point into args, which is taken by value and lives until the function returns;
  // posix_spawnp needs the array to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams of the child go to /dev/null, so a tool that reads input sees end
  // of file at once and its messages stay out of the test log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The p variant searches PATH for argv[0]; a nonzero rc means the spawn itself failed and there
  // is no child to wait for.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // Only a normal exit with status 0 counts; termination by a signal is a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Pads the library's unpadded Base64 with = up to a multiple of four characters; for example, 5
// bytes give 7 characters, and one = makes 8.
std::string base64(std::string_view bytes) {
  std::string out = vellmar_platform::base64_unpadded(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  while (out.size() % 4 != 0) out += '=';
  return out;
}

const std::string kArtifact = "artifact bytes\n\x00\x01\x02 and more";

// Key pairs and signatures made by Debian's minisign for this test run.
class MinisignVerification : public ::testing::Test {
 protected:
  // Runs once for the suite: -G makes a key pair, with -W for no password, for both release and
  // other; an assertion failure ends setup.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("vellmar-minisign");
    for (const char* name : {"release", "other"}) {
      ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", (*dir_ / (std::string(name) + ".pub")).string(),
                       "-s", (*dir_ / (std::string(name) + ".key")).string()}))
          << "minisign -G failed";
    }
    write_file(*dir_ / "artifact.tar.gz", kArtifact);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Signs the artifact (or other bytes) and returns the signature file's text.
  static std::string sign(const std::string& key, const std::string& trusted_comment,
                          bool legacy = false, const std::string& data = kArtifact) {
    // The counter gives each call its own input and output file names, so later calls in the suite
    // do not overwrite earlier signatures.
    static int counter = 0;
    auto input = *dir_ / ("input" + std::to_string(counter) + ".bin");
    auto output = *dir_ / ("sig" + std::to_string(counter++) + ".minisig");
    write_file(input, data);
    std::vector<std::string> args = {"minisign", "-S"};
    // -l asks minisign for the legacy signature over the data itself instead of the prehashed
    // form.
    if (legacy) args.push_back("-l");
    for (std::string a : std::vector<std::string>{"-s", (*dir_ / (key + ".key")).string(), "-m",
                                                  input.string(), "-x", output.string()})
      args.push_back(a);
    // Without -t, minisign writes its own trusted comment; RequiresASignedVersion relies on that
    // comment having no version piece.
    if (!trusted_comment.empty()) {
      args.push_back("-t");
      args.push_back(trusted_comment);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a string.
    EXPECT_TRUE(run(args)) << "minisign -S failed";
    return read_file(output);
  }

  static std::string public_key(const std::string& key) {
    return read_file(*dir_ / (key + ".pub"));
  }

  // Wraps both files in padded Base64, as the updater receives them; the key name picks the .pub
  // file, release by default.
  static Result<void> verify(const std::string& signature_file, std::string_view version,
                             const std::string& data = kArtifact,
                             const std::string& key = "release") {
    return verify_update_signature(base64(public_key(key)), base64(signature_file), data, version);
  }

  // Inline static, so the folder outlives each test and is shared across the suite.
  static inline std::unique_ptr<TempDir> dir_;
};

TEST_F(MinisignVerification, AcceptsBothSignatureFormsWithTheSignedVersion) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The trusted comment carries a version piece after a tab-separated timestamp, the layout the
    // signed-version rule reads.
    std::string sig = sign("release", "timestamp:1765790000\tversion:0.3.3", legacy);
    auto parsed = parse_minisign_signature(sig);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Without -l, minisign makes the prehashed signature, so parsed->prehashed is the opposite of
    // legacy.
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1765790000\tversion:0.3.3");

    auto ok = verify(sig, "0.3.3");
    EXPECT_TRUE(ok.has_value()) << ok.error();
    // A leading v on the asked version is ignored, but a pre-release or build suffix makes it a
    // different version.
    EXPECT_TRUE(verify(sig, "v0.3.3").has_value());
    EXPECT_FALSE(verify(sig, "0.3.4").has_value());
    EXPECT_FALSE(verify(sig, "0.3.3-beta.1").has_value());
    EXPECT_FALSE(verify(sig, "0.3.3+build.1").has_value());
  }
}

TEST_F(MinisignVerification, RefusesOtherBytes) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig = sign("release", "version:0.3.3", legacy);
    std::string flipped = kArtifact;
    // Flipping one bit, appending a byte, dropping the last byte, and empty data must each fail
    // for both signature forms.
    flipped[3] ^= 0x01;
    EXPECT_FALSE(verify(sig, "0.3.3", flipped).has_value());
    EXPECT_FALSE(verify(sig, "0.3.3", kArtifact + "x").has_value());
    EXPECT_FALSE(verify(sig, "0.3.3", kArtifact.substr(0, kArtifact.size() - 1)).has_value());
    EXPECT_FALSE(verify(sig, "0.3.3", "").has_value());
  }
}

TEST_F(MinisignVerification, RefusesASignatureByAnotherKey) {
  std::string sig = sign("other", "version:0.3.3");
  // As made: its key id names the other key.
  EXPECT_FALSE(verify(sig, "0.3.3").has_value());
  EXPECT_TRUE(verify(sig, "0.3.3", kArtifact, "other").has_value());

  // With the key id rewritten to the release key's, the Ed25519 check itself refuses it.
  auto key = parse_minisign_public_key(public_key("release"));
  auto parsed = parse_minisign_signature(sig);
  ASSERT_TRUE(key.has_value() && parsed.has_value());
  // Overwriting the key id gets past the id match, so the refusal must come from the Ed25519
  // verification, reported with its exact message.
  parsed->key_id = key->key_id;
  auto r = verify_minisign(*key, *parsed, kArtifact);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "signature does not match the data");
}

TEST_F(MinisignVerification, RefusesATamperedTrustedComment) {
  std::string sig = sign("release", "timestamp:1\tversion:0.3.3");
  // Replacing the 13-character version piece keeps the line length, so only the signature covering
  // the trusted comment can detect the change.
  auto at = sig.find("version:0.3.3");
  ASSERT_NE(at, std::string::npos);
  std::string tampered = sig;
  tampered.replace(at, 13, "version:0.3.4");
  auto r = verify(tampered, "0.3.4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "trusted comment does not match its signature");
  // A comment line cut short is refused the same way.
  tampered = sig;
  // Erasing 14 characters from the tab before version: removes the tab and the whole version
  // piece.
  tampered.erase(at - 1, 14);
  EXPECT_FALSE(verify(tampered, "0.3.3").has_value());
}

TEST_F(MinisignVerification, RequiresASignedVersion) {
  // minisign's own trusted comment: timestamp and file name, no version.
  std::string sig = sign("release", "");
  auto parsed = parse_minisign_signature(sig);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->trusted_comment.find("version:"), std::string::npos);
  EXPECT_FALSE(verify(sig, "0.3.3").has_value());
  // The final argument false turns off the signed-version rule, and the same signature then
  // verifies.
  auto without_rule = verify_update_signature(base64(public_key("release")), base64(sig), kArtifact,
                                              "0.3.3", false);
  EXPECT_TRUE(without_rule.has_value()) << without_rule.error();
}

TEST_F(MinisignVerification, RefusesMalformedKeysAndSignatures) {
  std::string sig = sign("release", "version:0.3.3");
  std::string pub = public_key("release");
  auto check = [&](const std::string& key_b64, const std::string& sig_b64) {
    return verify_update_signature(key_b64, sig_b64, kArtifact, "0.3.3").has_value();
  };
  // The unaltered pair must pass first, so that each later failure comes from its own change.
  ASSERT_TRUE(check(base64(pub), base64(sig)));
  EXPECT_FALSE(check("not base64!", base64(sig)));
  EXPECT_FALSE(check(base64(pub), "not base64!"));
  EXPECT_FALSE(check(base64(pub), base64(sig).substr(1)));
  EXPECT_FALSE(check("", base64(sig)));
  EXPECT_FALSE(check(base64(pub), ""));
  // A key line alone, without its comment line, is not a public-key file.
  EXPECT_FALSE(check(base64(pub.substr(pub.find('\n') + 1)), base64(sig)));
  // Only three lines; an unknown algorithm; lines without their comment prefixes.
  EXPECT_FALSE(check(base64(pub), base64(sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1))));
  std::string other_algorithm = sig;
  // Line two holds the Base64 signature, whose decoded bytes start with the algorithm tag;
  // changing ED to EX and re-encoding keeps it well-formed but names an unknown algorithm.
  auto line2 = other_algorithm.find('\n') + 1;
  auto line2_end = other_algorithm.find('\n', line2);
  auto raw = decode_base64(other_algorithm.substr(line2, line2_end - line2));
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->substr(0, 2), "ED");
  raw->replace(0, 2, "EX");
  other_algorithm.replace(line2, line2_end - line2, base64(*raw));
  EXPECT_FALSE(check(base64(pub), base64(other_algorithm)));
  std::string no_prefix = sig;
  // 17 is the length of the replaced prefix, which swaps the space-separated label for a
  // hyphenated one.
  no_prefix.replace(no_prefix.find("trusted comment: "), 17, "trusted-comment: ");
  EXPECT_FALSE(check(base64(pub), base64(no_prefix)));
  // Windows line endings are read like plain ones.
  std::string crlf;
  // Puts a carriage return before every newline.
  for (char c : sig) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(check(base64(pub), base64(crlf)));
}

TEST(SignedVersionRule, FirstVersionPieceDecides) {
  struct Case {
    std::string comment, version;
    bool accepted;
  };
  // Pieces are split on tabs only, and the first version: piece decides. Its value and the asked
  // version are compared as exact text once leading v characters are dropped, so vv0.3.3 still
  // matches. Suffixes, case changes, spaces and an empty value all fail, and non-semver text such
  // as nightly is compared literally.
  for (const Case& c : std::vector<Case>{
           {"version:0.3.3", "0.3.3", true},
           {"timestamp:1765790000\tversion:0.3.3", "0.3.3", true},
           {"timestamp:1765790000\tversion:0.3.3", "0.3.4", false},
           {"version:v0.3.3", "0.3.3", true},
           {"version:0.3.3", "vv0.3.3", true},
           {"version:0.3.3\tversion:0.3.4", "0.3.3", true},
           {"version:0.3.3\tversion:0.3.4", "0.3.4", false},
           {"file:x\tversion:0.3.3+b.1", "0.3.3+b.1", true},
           {"version:0.3.3+b.1", "0.3.3", false},
           {"version:0.3.3-rc.1", "0.3.3", false},
           {"version:nightly", "nightly", true},
           {"version:nightly", "Nightly", false},
           {"version: 0.3.3", "0.3.3", false},
           {"version:", "0.3.3", false},
           {"version:0.3.3 ", "0.3.3", false},
           {"Version:0.3.3", "0.3.3", false},
           {"timestamp:1 version:0.3.3", "0.3.3", false},
           {"", "0.3.3", false},
           {"timestamp:1765790000\tfile:artifact.tar.gz\thashed", "0.3.3", false},
       }) {
    EXPECT_EQ(check_signed_version(c.comment, c.version).has_value(), c.accepted)
        << "'" << c.comment << "' for " << c.version;
  }
  // With the rule off, a comment lacking a version passes, yet a version piece that names another
  // version is still refused.
  EXPECT_TRUE(check_signed_version("timestamp:1", "0.3.3", false).has_value());
  EXPECT_FALSE(check_signed_version("version:0.3.4", "0.3.3", false).has_value());
}

TEST(Base64Decoding, AcceptsStandardTextOnly) {
  // Uses the standard alphabet with + and /; padding is optional but must be correct when present.
  // Refused: excess padding, nonzero unused bits in the last character, a single character,
  // spaces, the URL-safe alphabet, a trailing newline, and padding at the start.
  EXPECT_EQ(decode_base64("aGVsbG8=").value_or("?"), "hello");
  EXPECT_EQ(decode_base64("aGVsbG8").value_or("?"), "hello");
  EXPECT_EQ(decode_base64("").value_or("?"), "");
  EXPECT_EQ(decode_base64("+/8=").value_or("?"), "\xFB\xFF");
  for (const char* bad : {"aGVsbG8==", "aGVsbG9=", "a", "aGVs bG8=", "-_8=", "aGVsbG8=\n", "=aGV"})
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
}

}  // namespace

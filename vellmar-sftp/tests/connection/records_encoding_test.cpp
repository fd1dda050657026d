/*
 * Checks the exact JSON text that to_json_text writes for HostIdentity, FileEntry and
 * TransferReceipt, and the names key_type_name gives to key type numbers. Comparing whole strings
 * fixes key order, escaping, the null written for an unknown modified time and the key left out
 * for an absent flush outcome.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vellmar_sftp/records.hpp"

namespace {

using namespace vellmar_sftp;

TEST(RecordEncoding, HostIdentityKeepsKeyOrderAndUntrimmedHost) {
  // The host's leading space and trailing tab are kept; the tab appears escaped as \t.
  HostIdentity id{" host\t", 2222, "Ed25519", "SHA256:abc", true};
  EXPECT_EQ(to_json_text(id),
            R"({"host":" host\t","port":2222,"keyType":"Ed25519","fingerprint":"SHA256:abc","pinned":true})");
  id.pinned = false;
  EXPECT_EQ(to_json_text(id),
            R"({"host":" host\t","port":2222,"keyType":"Ed25519","fingerprint":"SHA256:abc","pinned":false})");
}

TEST(RecordEncoding, FileEntryWritesModifiedAsNullWhenUnknown) {
  // The size is the u64 maximum and must be written as a full integer, with no rounding to a
  // float.
  FileEntry e{"a \"b\".txt", "/srv/a \"b\".txt", FileKind::File, 18446744073709551615ULL, std::nullopt};
  EXPECT_EQ(to_json_text(e),
            R"({"name":"a \"b\".txt","path":"/srv/a \"b\".txt","kind":"file","size":18446744073709551615,"modified":null})");
  e.modified = 1700000000;
  e.kind = FileKind::Symlink;
  e.size = 0;
  EXPECT_EQ(to_json_text(e),
            R"({"name":"a \"b\".txt","path":"/srv/a \"b\".txt","kind":"symlink","size":0,"modified":1700000000})");
}

TEST(RecordEncoding, ReceiptLeavesOutAnAbsentFlushOutcome) {
  // With remote_fsync empty the "remoteFsync" key is left out, not written as null; when it is set
  // it sits between hostFingerprint and resumedBytes.
  TransferReceipt r{TransferDirection::Upload, "/l/a", "/r/a", 10, "SHA256:f", std::nullopt, 4};
  EXPECT_EQ(to_json_text(r),
            R"({"direction":"upload","source":"/l/a","destination":"/r/a","bytes":10,"hostFingerprint":"SHA256:f","resumedBytes":4})");
  EXPECT_EQ(nlohmann::json::parse(to_json_text(r)).size(), 6u);
  r.remote_fsync = false;
  EXPECT_EQ(to_json_text(r),
            R"({"direction":"upload","source":"/l/a","destination":"/r/a","bytes":10,"hostFingerprint":"SHA256:f","remoteFsync":false,"resumedBytes":4})");
  r.remote_fsync = true;
  r.direction = TransferDirection::Download;
  EXPECT_EQ(to_json_text(r),
            R"({"direction":"download","source":"/l/a","destination":"/r/a","bytes":10,"hostFingerprint":"SHA256:f","remoteFsync":true,"resumedBytes":4})");
}

TEST(RecordEncoding, KeyTypeNames) {
  // Only 1 to 6 have names; -1, 0, 7 and 100 all fall back to "Unknown".
  const std::pair<int, const char*> table[] = {{-1, "Unknown"},  {0, "Unknown"},   {1, "Rsa"},
                                               {2, "Dss"},       {3, "Ecdsa256"},  {4, "Ecdsa384"},
                                               {5, "Ecdsa521"},  {6, "Ed25519"},   {7, "Unknown"},
                                               {100, "Unknown"}};
  for (const auto& [type, name] : table) EXPECT_EQ(key_type_name(type), name) << type;
}

}  // namespace

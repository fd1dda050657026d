#pragma once
// Shared set-up of the transfer tests: the real sshd, a private local folder, a fresh remote
// folder per test, and a recorder of progress events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_platform/digest.hpp"
#include "vellmar_sftp/transfer/engine.hpp"

namespace transfer_test {

namespace fs = std::filesystem;
using namespace vellmar_sftp;
using namespace vellmar_sftp::transfer;

// Deterministic bytes that differ at every offset class (no repeating 64 KiB pattern).
inline std::string pattern(std::size_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  std::mt19937 gen(seed);
  for (std::size_t i = 0; i < size; i += 4) {
    const std::uint32_t v = gen();
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

inline std::string sha_hex(std::string_view bytes) {
  return vellmar_platform::hex_lower(*vellmar_platform::Sha256::of(bytes));
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = vellmar_test::SshdServer::shared();
    // A fresh folder inside the server's shared data folder; the server runs on this machine, so
    // the tests look at remote files directly.
    remote_root_ = server.data_folder() / ("t-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(remote_root_);
    profile_.host = server.host();
    profile_.port = server.port();
    profile_.username = server.key_user();
    profile_.expected_fingerprint = server.fingerprint();
    profile_.private_key_path = vellmar_test::ssh_keys().client_ed25519.string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(remote_root_, ec);
  }

  fs::path local(const std::string& name) const { return dir_ / "local" / name; }
  std::string remote(const std::string& name) const { return (remote_root_ / name).string(); }
  fs::path checkpoints() const { return dir_ / "transfers"; }

  Result<TransferReceipt> run(TransferRequest request, const ProgressCallback& extra = {},
                              const Clock& clock = steady_now_ns) {
    events_.clear();
    return transfer_file(checkpoints(), profile_, std::move(request),
                         [&](const TransferProgress& p) -> Result<void> {
                           events_.push_back(p);
                           if (extra) return extra(p);
                           return {};
                         },
                         clock);
  }

  static TransferRequest upload(const fs::path& from, const std::string& to,
                                std::optional<std::string> id = std::nullopt) {
    TransferRequest r;
    r.local = from.string();
    r.remote = to;
    r.transfer_id = std::move(id);
    r.direction = TransferDirection::Upload;
    return r;
  }
  static TransferRequest download(const std::string& from, const fs::path& to,
                                  std::optional<std::string> id = std::nullopt) {
    TransferRequest r;
    r.local = to.string();
    r.remote = from;
    r.transfer_id = std::move(id);
    r.direction = TransferDirection::Download;
    return r;
  }

  // Names in a folder other than the checkpoint lock files.
  static std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const auto n = e.path().filename().string();
      if (n.rfind("checkpoint-", 0) != 0) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The staging files (".vellmar-*.partial") in a folder.
  static std::vector<fs::path> partials(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const auto n = e.path().filename().string();
      if (n.rfind(".vellmar-", 0) == 0 && n.size() > 8 && n.substr(n.size() - 8) == ".partial") out.push_back(e.path());
    }
    return out;
  }

  vellmar_test::TempDir dir_{"vellmar-transfer"};
  fs::path remote_root_;
  SftpProfile profile_;
  std::vector<TransferProgress> events_;
  static inline int counter_ = 0;
};

}  // namespace transfer_test

namespace transfer_test {

// A progress callback that fails the run at the first "transferring" report past byte 0, leaving
// a partial of one chunk behind.
inline Result<void> stop_after_first_chunk(const TransferProgress& p) {
  if (p.phase == TransferPhase::Transferring && p.bytes > p.resumed_bytes) return vellmar_platform::fail("stopped");
  return {};
}

// Calls `action` once, at the first report of the given phase.
inline ProgressCallback at_phase(TransferPhase phase, std::function<void()> action) {
  auto done = std::make_shared<bool>(false);
  return [phase, action, done](const TransferProgress& p) -> Result<void> {
    if (!*done && p.phase == phase) {
      *done = true;
      action();
    }
    return {};
  };
}

inline void append_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void flip_byte(const fs::path& path, std::uint64_t at) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&c, 1);
}

}  // namespace transfer_test

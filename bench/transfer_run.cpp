// bench-links: vellmar_sftp
// One upload or download through the transfer engine, timed by phase from its progress events.
// Usage: bench_transfer_run upload|download LOCAL REMOTE HOST PORT USER KEY FINGERPRINT CHECKPOINTS
// Prints one JSON line: total, connect, hash, copy and verify seconds, and the peak resident KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "vellmar_sftp/transfer/engine.hpp"

using namespace vellmar_sftp;
using namespace vellmar_sftp::transfer;

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s upload|download LOCAL REMOTE HOST PORT USER KEY FINGERPRINT CHECKPOINTS\n", argv[0]);
    return 2;
  }
  const std::string direction = argv[1];
  SftpProfile profile;
  profile.host = argv[4];
  profile.port = static_cast<std::uint16_t>(std::stoi(argv[5]));
  profile.username = argv[6];
  profile.private_key_path = argv[7];
  profile.expected_fingerprint = argv[8];
  TransferRequest request;
  request.local = argv[2];
  request.remote = argv[3];
  request.direction = direction == "upload" ? TransferDirection::Upload : TransferDirection::Download;

  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  clock::time_point preparing{}, checking{}, verifying{};
  auto receipt = transfer_file(argv[9], profile, request, [&](const TransferProgress& p) -> Result<void> {
    if (p.phase == TransferPhase::Preparing) preparing = clock::now();
    if (p.phase == TransferPhase::Checking) checking = clock::now();
    if (p.phase == TransferPhase::Verifying) verifying = clock::now();
    return {};
  });
  const auto end = clock::now();
  if (!receipt) {
    std::fprintf(stderr, "%s\n", receipt.error().c_str());
    return 1;
  }
  auto s = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // connect: session and SFTP channel; hash: destination check, source read whole and hashed,
  // checkpoint saved; copy: stage opened, bytes sent and flushed; verify: staged bytes read back and
  // hashed, checkpoint marked, published, cleared.
  std::printf("{\"total\":%.3f,\"connect\":%.3f,\"hash\":%.3f,\"copy\":%.3f,\"verify\":%.3f,\"peak_kib\":%ld,\"bytes\":%llu}\n",
              s(end - start), s(preparing - start), s(checking - preparing), s(verifying - checking), s(end - verifying),
              usage.ru_maxrss, static_cast<unsigned long long>(receipt->bytes));
  return 0;
}

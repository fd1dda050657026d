// bench-links: vellmar_sftp
// One upload or download through the transfer engine, timed by phase from its progress events;
// or libssh2 alone in a bare loop on the same kind of session, as the yardstick of each pass.
// Usage: bench_transfer_run upload|download LOCAL REMOTE HOST PORT USER KEY FINGERPRINT CHECKPOINTS
//        bench_transfer_run bare-read REMOTE HOST PORT USER KEY FINGERPRINT CALL_BYTES WINDOW_BYTES
//        bench_transfer_run bare-write BYTES REMOTE HOST PORT USER KEY FINGERPRINT CALL_BYTES
//        bench_transfer_run libssh2-version
// Prints one JSON line: total, connect, hash, copy and verify seconds, and the peak resident KiB;
// the bare loops print the seconds of the loop alone and the bytes moved. WINDOW_BYTES > 0 widens
// the SFTP channel's receive window by that much before reading.
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/transfer/engine.hpp"

using namespace vellmar_sftp;
using namespace vellmar_sftp::transfer;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

SftpProfile profile_from(char** argv) {
  SftpProfile profile;
  profile.host = argv[0];
  profile.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  profile.username = argv[2];
  profile.private_key_path = argv[3];
  profile.expected_fingerprint = argv[4];
  return profile;
}

int bare(bool reading, const std::string& remote, std::uint64_t bytes, char** profile_args, std::size_t call,
         std::uint64_t window) {
  auto authenticated = authenticated_session(profile_from(profile_args));
  if (!authenticated) {
    std::fprintf(stderr, "%s\n", authenticated.error().c_str());
    return 1;
  }
  auto sftp = authenticated->session.sftp_channel();
  if (!sftp) {
    std::fprintf(stderr, "%s\n", sftp.error().c_str());
    return 1;
  }
  if (window > 0) {
    unsigned int now = 0;
    libssh2_channel_receive_window_adjust2(libssh2_sftp_get_channel(*sftp), window, 1, &now);
  }
  const unsigned long flags = reading ? LIBSSH2_FXF_READ : LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
  LIBSSH2_SFTP_HANDLE* handle = libssh2_sftp_open_ex(*sftp, remote.c_str(), static_cast<unsigned>(remote.size()), flags,
                                                     0600, LIBSSH2_SFTP_OPENFILE);
  if (handle == nullptr) {
    std::fprintf(stderr, "open failed: %s\n", remote.c_str());
    return 1;
  }
  std::vector<char> buffer(call, 'b');
  std::uint64_t moved = 0;
  const auto start = clock_type::now();
  if (reading) {
    for (;;) {
      const ssize_t n = libssh2_sftp_read(handle, buffer.data(), buffer.size());
      if (n < 0) return std::fprintf(stderr, "read failed: %zd\n", n), 1;
      if (n == 0) break;
      moved += static_cast<std::uint64_t>(n);
    }
  } else {
    // The loop libssh2's own examples use: the rest of a call's buffer is passed again until it is
    // all acknowledged.
    while (moved < bytes) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(call, bytes - moved));
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = libssh2_sftp_write(handle, buffer.data() + done, size - done);
        if (n < 0) return std::fprintf(stderr, "write failed: %zd\n", n), 1;
        done += static_cast<std::size_t>(n);
      }
      moved += size;
    }
  }
  libssh2_sftp_close_handle(handle);
  const auto end = clock_type::now();
  std::printf("{\"seconds\":%.3f,\"bytes\":%llu}\n", seconds(end - start), static_cast<unsigned long long>(moved));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "libssh2-version" && argc == 2) return std::printf("%s\n", libssh2_version(0)), 0;
  if (mode == "bare-read" && argc == 10) return bare(true, argv[2], 0, argv + 3, std::stoul(argv[8]), std::stoull(argv[9]));
  if (mode == "bare-write" && argc == 10) {
    return bare(false, argv[3], std::stoull(argv[2]), argv + 4, std::stoul(argv[9]), 0);
  }
  if (argc != 10 || (mode != "upload" && mode != "download")) {
    std::fprintf(stderr,
                 "usage: %s upload|download LOCAL REMOTE HOST PORT USER KEY FINGERPRINT CHECKPOINTS\n"
                 "       %s bare-read REMOTE HOST PORT USER KEY FINGERPRINT CALL_BYTES WINDOW_BYTES\n"
                 "       %s bare-write BYTES REMOTE HOST PORT USER KEY FINGERPRINT CALL_BYTES\n"
                 "       %s libssh2-version\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  SftpProfile profile = profile_from(argv + 4);
  TransferRequest request;
  request.local = argv[2];
  request.remote = argv[3];
  request.direction = mode == "upload" ? TransferDirection::Upload : TransferDirection::Download;

  const auto start = clock_type::now();
  clock_type::time_point preparing{}, checking{}, verifying{};
  auto receipt = transfer_file(argv[9], profile, request, [&](const TransferProgress& p) -> Result<void> {
    if (p.phase == TransferPhase::Preparing) preparing = clock_type::now();
    if (p.phase == TransferPhase::Checking) checking = clock_type::now();
    if (p.phase == TransferPhase::Verifying) verifying = clock_type::now();
    return {};
  });
  const auto end = clock_type::now();
  if (!receipt) {
    std::fprintf(stderr, "%s\n", receipt.error().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // connect: session and SFTP channel; hash: destination check, source read whole and hashed,
  // checkpoint saved; copy: stage opened, bytes sent and flushed; verify: staged bytes read back and
  // hashed, checkpoint marked, published, cleared.
  std::printf("{\"total\":%.3f,\"connect\":%.3f,\"hash\":%.3f,\"copy\":%.3f,\"verify\":%.3f,\"peak_kib\":%ld,\"bytes\":%llu}\n",
              seconds(end - start), seconds(preparing - start), seconds(checking - preparing),
              seconds(verifying - checking), seconds(end - verifying), usage.ru_maxrss,
              static_cast<unsigned long long>(receipt->bytes));
  return 0;
}

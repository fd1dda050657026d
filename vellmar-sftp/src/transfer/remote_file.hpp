#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "vellmar_platform/result.hpp"
#include "vellmar_sftp/session.hpp"

namespace vellmar_sftp::transfer {

// The buffer between the 64 KiB chunks of the transfer loop and libssh2. libssh2 (1.10 and 1.11
// alike) reads ahead four times the caller's buffer (at most 8 MiB), so reads use 2 MiB calls. It
// keeps at most one call's buffer of writes in flight, and walks its list of unacknowledged packets
// on every call, so the write window is 1 MiB. Bare libssh2 1.11.1 loops over 256 MiB on loopback
// (bench/transfer, MB/s, 8 cores / 2 cores, one run each on a shared machine with a load near 25,
// so only large differences count): reads of 256 KiB 34 / 17, 1 MiB 56 / 52, 2 MiB 46 / 45,
// 4 MiB 52 / 37; with the SFTP channel's receive window widened by 16 MiB
// (libssh2_sftp_get_channel) 37 / 22, 33 / 44, 50 / 51, 82 / 47, no steady gain, so the default
// window stays. Writes of 64 KiB 44 / 38, 256 KiB 43 / 40, 1 MiB 54 / 53, 2 MiB 71 / 50. No size
// won on both core counts, so the sizes measured fastest with 1.10 on a quieter machine stay
// (reads 2 MiB 217 / 233 MB/s, writes 1 MiB 307 / 215 over 1 GiB).
inline constexpr std::size_t kRemoteBuffer = 2 * 1024 * 1024;
inline constexpr std::size_t kWriteWindow = 1024 * 1024;

// One open SFTP file with a buffer of its own. Reads are served from large read calls. Writes are
// collected and handed to libssh2 as one growing window: every call passes the bytes not yet
// acknowledged followed by the new ones, so libssh2 sends the new packets while it waits for the
// oldest acknowledgement, and the pipeline never drains until a flush is asked for.
class RemoteFile {
 public:
  RemoteFile(ConnectedSession& session, SftpHandle handle, std::size_t buffer = kRemoteBuffer);
  ~RemoteFile();
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;

  // Reads give exactly `length` bytes from the start (see set_length), then the end.
  vellmar_platform::Result<std::size_t> read(std::span<std::byte> out);
  vellmar_platform::Result<void> write_all(std::span<const std::byte> data);
  vellmar_platform::Result<void> seek(std::uint64_t position);
  // Hands every buffered byte to the server and waits for all acknowledgements.
  vellmar_platform::Result<void> flush();
  LIBSSH2_SFTP_HANDLE* handle() const { return handle_.get(); }
  vellmar_platform::Result<void> close();

  // The file's size as the server reported it: an end before it is checked once more and then
  // refused, a byte after it refused. Writes beyond it move it along.
  void set_length(std::uint64_t length) { length_ = length; }

 private:
  vellmar_platform::Result<void> push(bool all);
  // One libssh2 read of up to `size` bytes at the offset after the read-ahead already held.
  vellmar_platform::Result<std::size_t> pull(char* out, std::size_t size);
  // Forgets libssh2's read-ahead and its end-of-file mark; the next read asks from `offset`.
  void restart_reads(std::uint64_t offset);
  // Cuts the file back to the bytes the server acknowledged, after a refused write.
  void cut_to_acknowledged();
  std::string ssh_text(int rc) const;
  std::unexpected<std::string> broken(std::string text);

  ConnectedSession& session_;
  SftpHandle handle_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;  // read calls
  std::size_t window_;    // bytes of writes in flight at most
  // Read mode: [begin_, end_) holds bytes read ahead of position_. Write mode: [begin_, end_)
  // holds bytes not yet acknowledged; libssh2's offset is at begin_.
  std::size_t begin_ = 0, end_ = 0;
  bool writing_ = false;
  bool broken_ = false;
  // After a short answer: one read request in flight at a time, which libssh2 follows exactly.
  bool careful_ = false;
  std::optional<std::uint64_t> length_;
  std::string broken_text_;  // the failure that ended the connection's use
  std::uint64_t position_ = 0;
};

}  // namespace vellmar_sftp::transfer

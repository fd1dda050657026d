#include "transfer/remote_file.hpp"

#include <cstring>
#include <libssh2.h>
#include <libssh2_sftp.h>

namespace vellmar_sftp::transfer {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

namespace {

// libssh2 asks four times a read call's size ahead, in requests of at most 30,000 bytes: calls of
// this size keep a single request in flight, whose answer libssh2 takes whatever its length.
constexpr std::size_t kCarefulRead = 7'500;

constexpr const char* kEndedEarly = "Source changed or ended before the expected byte count.";
constexpr const char* kGrew = "Source grew during transfer. The destination was preserved.";

}  // namespace

RemoteFile::RemoteFile(ConnectedSession& session, SftpHandle handle, std::size_t buffer)
    : session_(session), handle_(std::move(handle)), buffer_(new char[buffer]), capacity_(buffer),
      window_(std::min(buffer, kWriteWindow)) {}

RemoteFile::~RemoteFile() {
  // Keep what was written as long as the connection still works: a longer partial resumes further.
  if (handle_) (void)close();
}

std::string RemoteFile::ssh_text(int rc) const { return session_.sftp_error(rc).text(); }

std::unexpected<std::string> RemoteFile::broken(std::string text) {
  broken_ = true;
  broken_text_ = text;
  return fail(std::move(text));
}

void RemoteFile::cut_to_acknowledged() {
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  attrs.flags = LIBSSH2_SFTP_ATTR_SIZE;
  attrs.filesize = position_ - (end_ - begin_);
  // Should the cut fail too, the next run's prefix check still refuses what does not match.
  (void)session_.bounded([&] { return libssh2_sftp_fsetstat(handle_.get(), &attrs); });
}

Result<void> RemoteFile::push(bool all) {
  while (end_ > begin_) {
    const ssize_t rc =
        session_.bounded([&] { return libssh2_sftp_write(handle_.get(), buffer_.get() + begin_, end_ - begin_); });
    if (rc < 0) {
      std::string text = ssh_text(static_cast<int>(rc));
      // Writes sent after the refused one may still have been carried out (a disk that found
      // room again), leaving a gap; the file must stay a prefix of what was written.
      if (session_.usable()) cut_to_acknowledged();
      return broken(std::move(text));
    }
    begin_ += static_cast<std::size_t>(rc);
    if (!all) break;
  }
  if (begin_ == end_) begin_ = end_ = 0;
  return {};
}

Result<void> RemoteFile::flush() {
  if (!writing_) return {};
  if (auto pushed = push(true); !pushed) return propagate(pushed);
  writing_ = false;
  return {};
}

void RemoteFile::restart_reads(std::uint64_t offset) {
  // libssh2 ignores a seek to where it stands, its end-of-file mark included; by way of another
  // offset both the read-ahead and the mark go.
  libssh2_sftp_seek64(handle_.get(), offset + 1);
  libssh2_sftp_seek64(handle_.get(), offset);
}

Result<std::size_t> RemoteFile::pull(char* out, std::size_t size) {
  // Called with nothing read ahead here, so libssh2 stands at position_.
  const std::uint64_t at = position_;
  bool retried = false;
  for (;;) {
    const std::size_t ask = careful_ ? std::min(size, kCarefulRead) : size;
    const ssize_t rc = session_.bounded([&] { return libssh2_sftp_read(handle_.get(), out, ask); });
    std::uint64_t got = rc > 0 ? static_cast<std::uint64_t>(rc) : 0;
    if (rc < 0) {
      std::string text = ssh_text(static_cast<int>(rc));
      if (!session_.usable()) return broken(std::move(text));
      // A short answer followed by others in the read-ahead is a protocol error to libssh2 1.10.
      // What it copied before stands at the offsets it checked; ask again from there.
      const std::uint64_t reached = libssh2_sftp_tell64(handle_.get());
      got = reached > at ? reached - at : 0;
      careful_ = true;
      restart_reads(at + got);
      if (got == 0) {
        if (retried) return broken(std::move(text));
        retried = true;
        continue;
      }
    }
    if (got == 0) {
      if (!length_ || at >= *length_) return 0;
      // libssh2 takes the answer after a short one for the end of the file: ask once more from
      // here, one request at a time.
      if (retried) return broken(kEndedEarly);
      retried = true;
      careful_ = true;
      restart_reads(at);
      continue;
    }
    if (length_ && at + got > *length_) return broken(kGrew);
    return static_cast<std::size_t>(got);
  }
}

Result<std::size_t> RemoteFile::read(std::span<std::byte> out) {
  if (broken_) return fail(broken_text_);
  if (writing_) {
    if (auto flushed = flush(); !flushed) return propagate(flushed);
  }
  if (begin_ == end_ && out.size() >= capacity_) {
    // A caller with a buffer as large as ours gets the bytes without a copy.
    auto n = pull(reinterpret_cast<char*>(out.data()), capacity_);
    if (!n) return propagate(n);
    position_ += *n;
    return *n;
  }
  if (begin_ == end_) {
    auto n = pull(buffer_.get(), capacity_);
    if (!n) return propagate(n);
    begin_ = 0;
    end_ = *n;
    if (*n == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.get() + begin_, n);
  begin_ += n;
  position_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
  return n;
}

Result<void> RemoteFile::write_all(std::span<const std::byte> bytes) {
  const char* data = reinterpret_cast<const char*>(bytes.data());
  std::size_t size = bytes.size();
  if (broken_) return fail(broken_text_);
  if (!writing_) {
    // Read-ahead belongs to the old position; libssh2 forgets its own on a seek.
    begin_ = end_ = 0;
    libssh2_sftp_seek64(handle_.get(), position_);
    writing_ = true;
  }
  while (size > 0) {
    if (end_ == window_) {
      // Full: wait for acknowledgements until half the buffer is free, then move the
      // unacknowledged rest to the front (each byte is moved at most once this way).
      while (end_ > begin_ && begin_ < window_ / 2) {
        if (auto pushed = push(false); !pushed) return propagate(pushed);
      }
      if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      continue;
    }
    const std::size_t n = std::min(size, window_ - end_);
    std::memcpy(buffer_.get() + end_, data, n);
    end_ += n;
    data += n;
    size -= n;
    position_ += n;
    // Hand libssh2 the new bytes once a good share of the buffer is waiting, so its packets go out
    // early while older ones are still unacknowledged.
    if (end_ - begin_ >= window_ / 2) {
      if (auto pushed = push(false); !pushed) return propagate(pushed);
    }
  }
  if (length_ && position_ > *length_) length_ = position_;
  return {};
}

Result<void> RemoteFile::seek(std::uint64_t position) {
  if (auto flushed = flush(); !flushed) return propagate(flushed);
  begin_ = end_ = 0;
  position_ = position;
  libssh2_sftp_seek64(handle_.get(), position);
  return {};
}

Result<void> RemoteFile::close() {
  if (!handle_) return {};
  Result<void> outcome;
  if (!broken_) outcome = flush();
  LIBSSH2_SFTP_HANDLE* handle = handle_.release();
  const int rc = session_.bounded([&] { return libssh2_sftp_close_handle(handle); });
  // After a failure the first text stands; on a connection that is gone only the local side of the
  // handle was freed.
  if (!broken_ && rc != 0 && outcome) outcome = fail(ssh_text(rc));
  return outcome;
}

}  // namespace vellmar_sftp::transfer

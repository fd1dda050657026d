#include "transfer/remote_file.hpp"

#include <cstring>
#include <libssh2.h>
#include <libssh2_sftp.h>

namespace vellmar_sftp::transfer {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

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

Result<void> RemoteFile::push(bool all) {
  while (end_ > begin_) {
    const ssize_t rc = libssh2_sftp_write(handle_.get(), buffer_.get() + begin_, end_ - begin_);
    if (rc < 0) return broken(ssh_text(static_cast<int>(rc)));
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

Result<std::size_t> RemoteFile::read(std::span<std::byte> out) {
  if (broken_) return fail(broken_text_);
  if (writing_) {
    if (auto flushed = flush(); !flushed) return propagate(flushed);
  }
  if (begin_ == end_ && out.size() >= capacity_) {
    // A caller with a buffer as large as ours gets the bytes without a copy.
    const ssize_t rc = libssh2_sftp_read(handle_.get(), reinterpret_cast<char*>(out.data()), capacity_);
    if (rc < 0) return broken(ssh_text(static_cast<int>(rc)));
    position_ += static_cast<std::size_t>(rc);
    return static_cast<std::size_t>(rc);
  }
  if (begin_ == end_) {
    const ssize_t rc = libssh2_sftp_read(handle_.get(), buffer_.get(), capacity_);
    if (rc < 0) return broken(ssh_text(static_cast<int>(rc)));
    begin_ = 0;
    end_ = static_cast<std::size_t>(rc);
    if (rc == 0) return 0;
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
  if (!broken_) {
    const int rc = libssh2_sftp_close_handle(handle);
    if (rc != 0 && outcome) outcome = fail(ssh_text(rc));
  } else {
    // The connection is gone: only the local side of the handle is freed.
    libssh2_sftp_close_handle(handle);
  }
  return outcome;
}

}  // namespace vellmar_sftp::transfer

#pragma once
#include <filesystem>
#include <string>

#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// Uniquely named temporary files and folders inside a given folder. Names are ".tmp" followed by
// six random letters and digits, drawn again while a name is taken. Creation failures read
// `{os error text} at path "{path that failed}"`.

// A new file, created exclusively with the bits 0600 and opened for reading and writing. The name
// is removed when the object is dropped, unless the file was persisted.
class TempFile {
 public:
  static Result<TempFile> create_in(const std::filesystem::path& folder);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the data to the device (fsync, retried when interrupted); the system's error text.
  Result<void> sync() const;

  // Renames onto `destination`, replacing whatever file is there. Failure: the system's error
  // text, and the temporary file stays (removed when dropped).
  Result<void> persist(const std::filesystem::path& destination);

  // Publishes at `destination` only if nothing exists there (see `publish_no_replace`).
  // Failure: the system's error text, and the temporary file stays (removed when dropped).
  Result<void> persist_no_replace(const std::filesystem::path& destination);

  // Closes the descriptor early; the name still goes when the object is dropped.
  void close() { fd_.reset(); }

 private:
  TempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void discard() noexcept;

  UniqueFd fd_;
  std::filesystem::path path_;
  bool keep_ = false;
};

// A new folder, created with the bits 0777 (before the file-creation mask). It is removed with
// everything inside it when the object is dropped.
class TempFolder {
 public:
  static Result<TempFolder> create_in(const std::filesystem::path& folder);

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void discard() noexcept;

  std::filesystem::path path_;
};

// fsync retried on EINTR; the system's error text.
Result<void> sync_to_device(int fd);

// Renames `from` to `to` only when nothing (not even a dangling link) exists at `to`:
// renameat2 with RENAME_NOREPLACE. Works for files and folders; no fallback. A path containing
// a NUL byte gives the text for EINVAL.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Publishes the file `from` at `to` without replacing anything: rename_no_replace, and where the
// system or the volume refuses it (EINVAL, ENOSYS) a hard link followed by the removal of `from`
// (a failure of that removal is ignored). After one ENOSYS later calls go to the link at once.
Result<void> publish_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace detail {
// The link-and-unlink half of publish_no_replace, on its own.
Result<void> publish_by_link(const std::filesystem::path& from, const std::filesystem::path& to);
// The random part of a temporary name: six characters of A-Z, a-z, 0-9.
std::string random_name_part();
}  // namespace detail

}  // namespace vellmar_platform

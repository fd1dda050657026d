#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

inline constexpr std::string_view kFileOperationRefused =
    "An update is in progress. Try the file operation after the restart.";
inline constexpr std::string_view kUpdateRefused =
    "Wait for running file operations to finish before updating.";

// One hold on the gate, shared or exclusive. It keeps its own reference to the gate's state, so it
// may move to another thread and outlive the FileActivity it came from; dropping it releases it.
class FileActivityHold {
 public:
  FileActivityHold() = default;
  FileActivityHold(FileActivityHold&& other) noexcept;
  FileActivityHold& operator=(FileActivityHold&& other) noexcept;
  FileActivityHold(const FileActivityHold&) = delete;
  FileActivityHold& operator=(const FileActivityHold&) = delete;
  ~FileActivityHold();

  bool exclusive() const { return exclusive_; }
  explicit operator bool() const { return state_ != nullptr; }
  void release();

 private:
  friend class FileActivity;
  using State = std::atomic<std::int64_t>;
  FileActivityHold(std::shared_ptr<State> state, bool exclusive)
      : state_(std::move(state)), exclusive_(exclusive) {}

  std::shared_ptr<State> state_;
  bool exclusive_ = false;
};

// Keeps file work and an update install apart: any number of file-operation holds at once, or the
// one update hold. Attempts never wait: each is decided by the holds that exist at that moment.
// Copies share the same gate.
class FileActivity {
 public:
  FileActivity();

  // Refused with kFileOperationRefused while the update hold exists.
  vellmar_platform::Result<FileActivityHold> try_file_operation() const;
  // Refused with kUpdateRefused while any hold exists.
  vellmar_platform::Result<FileActivityHold> try_update() const;

 private:
  // Number of file-operation holds, or -1 for the update hold.
  std::shared_ptr<FileActivityHold::State> state_;
};

}  // namespace vellmar_lib::updates

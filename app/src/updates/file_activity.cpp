/*
 * A gate shared through one atomic counter: 0 means free, a positive value counts file operations
 * in progress, and kExclusive marks an update. try_file_operation adds one unless an update holds
 * the gate, and try_update takes the gate only when it is exactly free. Each FileActivityHold
 * gives back what it took when released or destroyed. Holds share the counter through a
 * shared_ptr, so it outlives the FileActivity that made it.
 */
#include "vellmar_lib/updates/file_activity.hpp"

#include <utility>

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::Result;

namespace {
constexpr std::int64_t kExclusive = -1;
}

// The moved-from hold keeps no state, so its release does nothing.
FileActivityHold::FileActivityHold(FileActivityHold&& other) noexcept
    : state_(std::move(other.state_)), exclusive_(other.exclusive_) {}

FileActivityHold& FileActivityHold::operator=(FileActivityHold&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

FileActivityHold::~FileActivityHold() { release(); }

void FileActivityHold::release() {
  if (!state_) return;
  // An exclusive hold is the only holder, so it can set 0 directly; a shared hold removes just its
  // own count.
  if (exclusive_) {
    state_->store(0, std::memory_order_release);
  } else {
    state_->fetch_sub(1, std::memory_order_acq_rel);
  }
  state_.reset();
}

FileActivity::FileActivity() : state_(std::make_shared<FileActivityHold::State>(0)) {}

Result<FileActivityHold> FileActivity::try_file_operation() const {
  std::int64_t current = state_->load(std::memory_order_acquire);
  // A failed exchange only means another hold came or went meanwhile; decide again on the new value.
  while (current != kExclusive) {
    if (state_->compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return FileActivityHold(state_, false);
    }
  }
  return fail(std::string(kFileOperationRefused));
}

Result<FileActivityHold> FileActivity::try_update() const {
  // Only a free gate, with no file operation and no other update, turns exclusive.
  std::int64_t expected = 0;
  // compare_exchange_strong: a spurious failure would refuse an install on a free gate.
  if (state_->compare_exchange_strong(expected, kExclusive, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return FileActivityHold(state_, true);
  }
  return fail(std::string(kUpdateRefused));
}

}  // namespace vellmar_lib::updates

/*
 * Exercises FileActivity, a gate where file operations take shared holds and an update takes an
 * exclusive one, each try_ call returning a hold or a refusal text at once. Copies of a
 * FileActivity act on the same gate, and holds are movable and give the gate back when destroyed,
 * released or overwritten. The tests cover coexisting file holds, the two refusal texts, holds
 * that cross threads and outlive the gate object, release on every exit path, and a race that
 * counts overlaps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vellmar_lib/updates/file_activity.hpp"

namespace {

using vellmar_lib::updates::FileActivity;
using vellmar_lib::updates::FileActivityHold;

// kBusyFiles answers an update attempt while any hold exists, another update's included;
// kBusyUpdate answers a file operation during an update.
constexpr const char* kBusyFiles = "Wait for running file operations to finish before updating.";
constexpr const char* kBusyUpdate = "An update is in progress. Try the file operation after the restart.";

TEST(FileActivityGate, FileOperationHoldsCoexistAcrossThreadsAndKeepInstallsOut) {
  FileActivity gate;
  constexpr int kWorkers = 6;
  // Counts the workers plus the main thread, so the main thread passes only after every worker has
  // tried for its hold.
  std::latch all_holding(kWorkers + 1);
  std::latch may_release(1);
  std::atomic<int> taken{0};
  std::vector<std::jthread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      auto hold = gate.try_file_operation();
      if (hold) taken.fetch_add(1);
      all_holding.count_down();
      may_release.wait();
    });
  }
  all_holding.arrive_and_wait();
  EXPECT_EQ(taken.load(), kWorkers);

  auto refused = gate.try_update();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBusyFiles);
  // One more file operation still gets in beside the others.
  EXPECT_TRUE(gate.try_file_operation());

  may_release.count_down();
  // Clearing joins the jthreads; each hold is destroyed as its lambda returns.
  workers.clear();
  // The extra hold above was a temporary and is already gone, so nothing blocks the exclusive hold
  // now.
  auto update = gate.try_update();
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->exclusive());
}

TEST(FileActivityGate, UpdateHoldRefusesFileOperationsAndSecondInstallFromOtherThreads) {
  FileActivity gate;
  auto update = gate.try_update();
  ASSERT_TRUE(update);

  std::optional<std::string> file_error, install_error;
  // The thread works on a copy of the gate, which must still see the main thread's update hold.
  std::jthread([&, shared = gate] {
    auto file = shared.try_file_operation();
    if (!file) file_error = file.error();
    auto second = shared.try_update();
    if (!second) install_error = second.error();
  }).join();
  EXPECT_EQ(file_error, kBusyUpdate);
  // A second update is refused with the file-work text, not the update text.
  EXPECT_EQ(install_error, kBusyFiles);

  // A refusal leaves the holder untouched; releasing opens the gate for file work at once.
  EXPECT_FALSE(gate.try_file_operation());
  // release empties the hold, which then converts to false.
  update->release();
  EXPECT_FALSE(*update);
  EXPECT_TRUE(gate.try_file_operation());
}

TEST(FileActivityGate, HoldMovesToAnotherThreadAndOutlivesTheGateObject) {
  std::optional<FileActivity> lookup{std::in_place};
  // kept is a copy taken before the hold; once lookup is destroyed, the copy still sees the hold
  // and the hold stays usable.
  FileActivity kept = *lookup;
  auto hold = lookup->try_file_operation();
  ASSERT_TRUE(hold);
  lookup.reset();
  EXPECT_EQ(kept.try_update().error(), kBusyFiles);

  // The hold is moved into another thread and released there, freeing the gate as seen through
  // kept.
  std::jthread([moved = std::move(*hold)]() mutable { moved.release(); }).join();
  EXPECT_TRUE(kept.try_update());
}

TEST(FileActivityGate, MoveAssignmentReleasesTheOverwrittenHold) {
  FileActivity gate;
  auto first = gate.try_update();
  ASSERT_TRUE(first);
  FileActivityHold empty;
  *first = std::move(empty);
  EXPECT_FALSE(*first);
  EXPECT_TRUE(gate.try_file_operation());
}

// Stand-ins for operations that leave in different ways; each must give the gate back.
int operation_returning_early(const FileActivity& gate, bool early) {
  // The local hold is destroyed on each return, early or late.
  auto hold = gate.try_update();
  if (!hold) return -1;
  if (early) return 1;
  return 2;
}

void operation_throwing(const FileActivity& gate) {
  auto hold = gate.try_file_operation();
  // The hold is destroyed while the exception unwinds.
  throw std::runtime_error("disk full");
}

TEST(FileActivityGate, HoldIsReleasedOnEveryWayOut) {
  FileActivity gate;
  EXPECT_EQ(operation_returning_early(gate, true), 1);
  EXPECT_EQ(operation_returning_early(gate, false), 2);
  EXPECT_THROW(operation_throwing(gate), std::runtime_error);
  EXPECT_TRUE(gate.try_update());
  EXPECT_TRUE(gate.try_file_operation());
}

// Many threads racing for both kinds of hold: the exclusive hold never overlaps any other hold,
// and every attempt returns at once whatever the others do.
TEST(FileActivityGate, RacingAttemptsNeverOverlapExclusiveWithAnything) {
  FileActivity gate;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> shared_inside{0};
  std::atomic<int> exclusive_inside{0};
  std::atomic<int> violations{0};
  std::atomic<int> installs{0};
  std::atomic<int> file_ops{0};
  std::barrier start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // About one attempt in five asks for the exclusive hold, offset by t so the threads do not
        // all ask at the same round.
        if ((i + t) % 5 == 0) {
          auto hold = gate.try_update();
          if (!hold) continue;
          installs.fetch_add(1);
          // fetch_add returns the count before this thread entered, so nonzero means another
          // exclusive holder; any shared holder inside is also a violation.
          if (exclusive_inside.fetch_add(1) != 0 || shared_inside.load() != 0) violations.fetch_add(1);
          exclusive_inside.fetch_sub(1);
        } else {
          auto hold = gate.try_file_operation();
          if (!hold) continue;
          file_ops.fetch_add(1);
          shared_inside.fetch_add(1);
          if (exclusive_inside.load() != 0) violations.fetch_add(1);
          shared_inside.fetch_sub(1);
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(violations.load(), 0);
  // Shows shared holds were actually granted; installs has no lower bound because every update
  // attempt may be refused.
  EXPECT_GT(file_ops.load(), 0);
  // All threads gone: the gate is free again.
  EXPECT_TRUE(gate.try_update());
}

}  // namespace

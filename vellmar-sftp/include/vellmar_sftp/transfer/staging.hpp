#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/enum_texts.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_sftp/session.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"

// The lower half of a transfer run: the private staging file, the verified copy and the publish,
// with the small file operations the whole transfer subsystem shares.
namespace vellmar_sftp::transfer {

inline constexpr std::size_t kChunk = 65536;

using vellmar_platform::SeekableReader;

// The open staging file, readable and writable.
class Stage : public SeekableReader {
 public:
  class Local;
  class Remote;

  virtual Result<void> write_all(std::span<const std::byte> data) = 0;
  // Flushes to the device: none for a local stage, the remote fsync outcome for a remote one.
  virtual Result<std::optional<bool>> sync() = 0;
  // Closes the handle now (remote: after writing out what is buffered).
  virtual Result<void> close() = 0;
};

// A local file opened by the caller.
std::unique_ptr<SeekableReader> local_reader(vellmar_platform::UniqueFd fd);

// A remote file opened on the session's SFTP channel, read through a large buffer so that libssh2
// sees large calls whatever the caller's chunk size. It gives exactly `length` bytes (the size the
// server reported) or fails: "Source changed or ended before the expected byte count." after an
// early end that a second read from the same offset confirms, "Source grew during transfer. The
// destination was preserved." at a byte past it.
Result<std::unique_ptr<SeekableReader>> open_remote_reader(ConnectedSession& session, std::string_view path,
                                                           std::uint64_t length);

enum class TransferPhase { Preparing, Checking, Transferring, Verifying };
inline constexpr auto kTransferPhaseTexts =
    std::to_array<std::string_view>({"preparing", "checking", "transferring", "verifying"});
static_assert(vellmar_platform::texts_cover(kTransferPhaseTexts, TransferPhase::Verifying));
std::string_view phase_text(TransferPhase phase);

// Reports "transferring" and the other phases: bytes, resumed bytes and the phase.
using StageReporter = std::function<Result<void>(std::uint64_t bytes, std::uint64_t resumed, TransferPhase phase)>;

// Monotonic nanoseconds; the progress timer of the copy loop reads it.
using Clock = std::function<std::uint64_t()>;
std::uint64_t steady_now_ns();

struct ExecuteOutcome {
  std::uint64_t resumed_bytes = 0;
  std::optional<bool> remote_fsync;
};

// Brings the destination to the checkpoint's state: stage, prove the staged prefix, copy the rest,
// refuse a changed source, flush, re-hash, mark publishing, publish.
Result<ExecuteOutcome> execute(const Store& store, Journal& journal, SeekableReader& source,
                               ConnectedSession& session, bool fresh, const StageReporter& report,
                               const Clock& clock = steady_now_ns);

struct OpenedStage {
  std::unique_ptr<Stage> stage;
  std::uint64_t offset = 0;  // bytes already staged
};
Result<OpenedStage> open_stage(ConnectedSession& session, const Journal& journal, bool fresh);

Result<void> verify_prefix(SeekableReader& source, Stage& stage, std::uint64_t length);

// The digest of the destination when it is a regular file of the checkpoint's size, else none.
Result<std::optional<std::string>> destination_digest(ConnectedSession& session, const Journal& journal);

// Removes the staging file; one that is already gone counts as removed. The session is used only
// for an upload.
Result<void> remove_stage(const Journal& journal, ConnectedSession* session);

struct HashOutcome {
  std::uint64_t length = 0;
  std::string digest;  // 64 lower-case hex digits
};
Result<HashOutcome> hash_reader(SeekableReader& reader, std::uint64_t limit);

// lstat: none when nothing is there, the size of a regular file, else "Expected a regular ... file".
Result<std::optional<std::uint64_t>> regular_local(std::string_view path);
Result<std::optional<std::uint64_t>> regular_remote(ConnectedSession& session, std::string_view path);

}  // namespace vellmar_sftp::transfer

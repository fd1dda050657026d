/*
 * Runs the file-writing commands under the shared file-activity gate. Each command first takes a
 * hold from the gate and keeps it in a local until it returns, so its whole run counts as file
 * activity; transfers and discards then find the checkpoint folder under the app-local data
 * folder, and transfers send their progress as events through progress_callback.
 */
#include "vellmar_lib/wrappers.hpp"

#include <type_traits>

#include "vellmar_core/extraction.hpp"
#include "vellmar_core/zip_creation.hpp"
#include "records_json.hpp"
#include "vellmar_lib/protocol.hpp"
#include "vellmar_sftp/transfer/discard.hpp"

namespace vellmar_lib {

namespace {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;
using ProgressEvent = protocol::TransferProgressEvent;

// Compile-time check that a progress record is written as exactly the type the progress event
// carries as its payload.
static_assert(std::is_same_v<records_json::written_as<vellmar_sftp::transfer::TransferProgress>, ProgressEvent::Payload>,
              "progress is sent as the event's payload");

Result<updates::FileActivityHold> file_operation_hold(vellmar_shell::AppHandle& app) {
  auto gate = file_activity(app);
  if (!gate) return propagate(gate);
  // try_file_operation decides whether a hold is granted; every caller checks this first, so a
  // refusal becomes the command's error before any file work starts.
  return (*gate)->try_file_operation();
}

Result<std::filesystem::path> checkpoint_folder(vellmar_shell::AppHandle& app) {
  auto data = app.app_local_data_dir();
  if (!data) return propagate(data);
  return *data / "transfers";
}

}  // namespace

// start in run.cpp registers one gate before the application is built, so this lookup finds that
// same shared instance.
Result<std::shared_ptr<updates::FileActivity>> file_activity(const vellmar_shell::AppHandle& app) {
  auto gate = app.state().get<updates::FileActivity>();
  if (!gate) return fail("the application state holds no file-activity gate");
  return gate;
}

vellmar_sftp::transfer::ProgressCallback progress_callback(vellmar_shell::AppHandle& app) {
  // The reference to app is kept inside the callback, so the AppHandle must outlive every transfer
  // that uses it.
  return [&app](const vellmar_sftp::transfer::TransferProgress& progress) -> Result<void> {
    (void)app.emit(ProgressEvent::name, records_json::of(progress));
    return {};
  };
}

Result<vellmar_sftp::TransferReceipt> run_transfer(vellmar_shell::AppHandle& app,
                                                   const vellmar_sftp::SftpProfile& profile,
                                                   vellmar_sftp::transfer::TransferRequest request) {
  // The hold is taken before the folder lookup, so a refused hold fails the command without
  // touching the data folder, and it stays taken until transfer_file returns.
  auto hold = file_operation_hold(app);
  if (!hold) return propagate(hold);
  auto folder = checkpoint_folder(app);
  if (!folder) return propagate(folder);
  return vellmar_sftp::transfer::transfer_file(*folder, profile, std::move(request), progress_callback(app));
}

Result<void> discard_transfer(vellmar_shell::AppHandle& app, const std::optional<vellmar_sftp::SftpProfile>& profile,
                              std::string_view transfer_id) {
  auto hold = file_operation_hold(app);
  if (!hold) return propagate(hold);
  auto folder = checkpoint_folder(app);
  if (!folder) return propagate(folder);
  return vellmar_sftp::transfer::discard_transfer(*folder, profile, transfer_id);
}

Result<vellmar_core::ArchiveOperation> create_zip(vellmar_shell::AppHandle& app, const std::vector<std::string>& sources,
                                                  std::string_view destination) {
  auto hold = file_operation_hold(app);
  if (!hold) return propagate(hold);
  // Archive work needs no checkpoint folder, only the hold.
  return vellmar_core::create_zip(sources, destination);
}

Result<vellmar_core::ArchiveOperation> extract_archive(vellmar_shell::AppHandle& app, std::string_view path,
                                                       std::string_view destination,
                                                       const std::optional<std::vector<std::uint64_t>>& selected_indices,
                                                       const std::optional<std::string>& reviewed_sha256) {
  auto hold = file_operation_hold(app);
  if (!hold) return propagate(hold);
  return vellmar_core::extract_reviewed(path, destination, selected_indices, reviewed_sha256);
}

}  // namespace vellmar_lib

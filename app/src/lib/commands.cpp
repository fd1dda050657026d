/*
 * Connects each command of the protocol table to the operation that serves it and answers the
 * page. kBindings pairs every table entry with a body; dispatch finds the entry by name and runs
 * it in place or on a spawned task; run decodes the arguments the table declares, hands them to
 * the body in order and writes the body's value through records_json. A static_assert in run keeps
 * a body from compiling when its result is not written as the table's declared result.
 */
#include "vellmar_lib/commands.hpp"

#include <tuple>
#include <type_traits>

#include "records_json.hpp"
#include "transfer_calls.hpp"
#include "vellmar_core/inspect.hpp"
#include "vellmar_lib/protocol.hpp"
#include "vellmar_lib/updates/desktop_update.hpp"
#include "vellmar_lib/wrappers.hpp"
#include "vellmar_platform/environment.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/session.hpp"

namespace vellmar_lib {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;
using vellmar_sftp::SftpProfile;
using vellmar_shell::AppHandle;
using vellmar_shell::Invoke;
using Text = std::string;
using MaybeText = std::optional<std::string>;

// Builds the same request as the Args-based builder in args.cpp, from values already decoded by
// the protocol table.
TransferCall upload_call(SftpProfile profile, Text local_path, Text remote_path, bool overwrite, MaybeText reviewed_sha256,
                         MaybeText transfer_id) {
  return {std::move(profile),
          {std::move(local_path), std::move(remote_path), std::move(reviewed_sha256), std::move(transfer_id),
           vellmar_sftp::transfer::TransferDirection::Upload, overwrite}};
}

// Takes remote before local to match the download command's key order, yet the request still
// stores local first, as upload_call does; the digest slot is always empty.
TransferCall download_call(SftpProfile profile, Text remote_path, Text local_path, bool overwrite, MaybeText transfer_id) {
  return {std::move(profile),
          {std::move(local_path), std::move(remote_path), std::nullopt, std::move(transfer_id),
           vellmar_sftp::transfer::TransferDirection::Download, overwrite}};
}

// Any failure to find the home folder is answered with the fixed kHomeFolderUnavailable text.
Result<std::string> local_home() {
  auto home = vellmar_platform::home_folder();
  if (!home) return fail(std::string(kHomeFolderUnavailable));
  return std::move(*home);
}

namespace {

// The bodies: each calls one operation with the arguments the table read, in its key order.

// A path like any other that the page sends back: a lossy text could name another folder.
Result<records_json::PathText> home(AppHandle&) {
  auto home = local_home();
  if (!home) return propagate(home);
  return records_json::PathText{std::move(*home)};
}

Result<vellmar_sftp::HostIdentity> probe_host_key(AppHandle&, SftpProfile profile) {
  return vellmar_sftp::probe_host_key(profile);
}

Result<std::vector<vellmar_sftp::FileEntry>> list_local(AppHandle&, Text path) { return vellmar_sftp::list_local(path); }

Result<std::vector<vellmar_sftp::FileEntry>> list_remote(AppHandle&, SftpProfile profile, Text path) {
  return vellmar_sftp::list_remote(profile, path);
}

Result<vellmar_sftp::TransferReceipt> upload_file(AppHandle& app, SftpProfile profile, Text local_path, Text remote_path,
                                                  bool overwrite, MaybeText reviewed_sha256, MaybeText transfer_id) {
  auto call = upload_call(std::move(profile), std::move(local_path), std::move(remote_path), overwrite,
                          std::move(reviewed_sha256), std::move(transfer_id));
  return run_transfer(app, call.profile, std::move(call.request));
}

Result<vellmar_sftp::TransferReceipt> download_file(AppHandle& app, SftpProfile profile, Text remote_path, Text local_path,
                                                    bool overwrite, MaybeText transfer_id) {
  auto call = download_call(std::move(profile), std::move(remote_path), std::move(local_path), overwrite,
                            std::move(transfer_id));
  return run_transfer(app, call.profile, std::move(call.request));
}

Result<void> discard(AppHandle& app, std::optional<SftpProfile> profile, Text transfer_id) {
  return discard_transfer(app, profile, transfer_id);
}

Result<vellmar_core::ReviewedArchive> inspect_archive(AppHandle&, Text path) {
  return vellmar_core::inspect_reviewed_archive(path);
}

Result<vellmar_core::ArchiveOperation> zip(AppHandle& app, std::vector<Text> sources, Text destination) {
  return create_zip(app, sources, destination);
}

Result<vellmar_core::ArchiveOperation> extract(AppHandle& app, Text path, Text destination,
                                               std::optional<std::vector<std::uint64_t>> selected, MaybeText reviewed_sha256) {
  return extract_archive(app, path, destination, selected, reviewed_sha256);
}

// The updater answers JSON: null means no update is offered and becomes an empty optional,
// otherwise its string is answered.
Result<MaybeText> check_update(AppHandle&) {
  auto offered = updates::check_desktop_update(updates::compiled_updater_settings());
  if (!offered) return propagate(offered);
  if (offered->is_null()) return MaybeText();
  return MaybeText(offered->get<std::string>());
}

Result<void> install_update(AppHandle& app, Text version) {
  // The gate itself is passed on rather than a hold; the hold reaches this code only as the
  // restart callback's argument.
  auto gate = file_activity(app);
  if (!gate) return propagate(gate);
  return updates::install_desktop_update(**gate, updates::compiled_updater_settings(), version,
                                         [&app](updates::FileActivityHold hold) {
                                           // The hold lives in this frame, which the restart never
                                           // leaves: the gate stays closed to the end.
                                           (void)hold;
                                           app.restart();
                                         });
}

// Reads the call's arguments as the table says, runs the body and answers its value or its error
// text unchanged.
template <class C, auto body>
void run(AppHandle& app, Invoke& call) {
  // The arguments come back as a tuple in the table's key order; a decode failure is rejected with
  // its text unchanged and the body never runs.
  auto args = protocol::read_args<typename C::Arguments>(C::name, call.payload);
  if (!args) return call.responder.reject(std::move(args.error()));
  // std::apply spreads the tuple so each decoded value is moved into the body's matching parameter
  // after the AppHandle.
  auto result = std::apply([&app](auto&... values) { return body(app, std::move(values)...); }, *args);
  using Value = typename decltype(result)::value_type;
  static_assert(std::is_same_v<records_json::written_as<Value>, typename C::Returns>,
                "the body answers the table's result");
  if (!result) return call.responder.reject(std::move(result.error()));
  // A body returning Result<void> answers the JSON literal null, matching WrittenAs<void> being
  // protocol::Null.
  if constexpr (std::is_void_v<Value>) {
    call.responder.resolve_json("null");
  } else {
    call.responder.resolve_json(records_json::of(*result));
  }
}

struct Binding {
  std::string_view name;
  protocol::Runs runs;
  void (*run)(AppHandle&, Invoke&);
};

template <class C, auto body>
constexpr Binding bind() {
  static_assert(protocol::Commands::contains<C>, "a command of the table");
  return {C::name, C::runs, &run<C, body>};
}

constexpr Binding kBindings[] = {
    bind<protocol::LocalHome, home>(),
    bind<protocol::ProbeHostKey, probe_host_key>(),
    bind<protocol::ListLocal, list_local>(),
    bind<protocol::ListRemote, list_remote>(),
    bind<protocol::UploadFile, upload_file>(),
    bind<protocol::DownloadFile, download_file>(),
    bind<protocol::DiscardTransfer, discard>(),
    bind<protocol::InspectArchive, inspect_archive>(),
    bind<protocol::CreateZip, zip>(),
    bind<protocol::ExtractArchive, extract>(),
    bind<protocol::CheckDesktopUpdate, check_update>(),
    bind<protocol::InstallDesktopUpdate, install_update>(),
};

}  // namespace

// Returns false when no binding carries the command's name, leaving the call untouched for the
// caller; if two bindings shared a name, the first would win.
bool dispatch(AppHandle& app, Invoke& call) {
  for (const auto& binding : kBindings) {
    if (binding.name != call.command) continue;
    if (binding.runs == protocol::Runs::Inline) {
      binding.run(app, call);
    } else {
      // The Invoke is moved into the task, so the caller's call is left moved-from once this
      // returns true; app is captured by reference and must outlive the task.
      app.spawn([&app, run = binding.run, call = std::move(call)]() mutable { run(app, call); });
    }
    return true;
  }
  return false;
}

}  // namespace vellmar_lib

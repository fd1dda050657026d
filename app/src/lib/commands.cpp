#include "vellmar_lib/commands.hpp"

#include "args.hpp"
#include "records_json.hpp"
#include "vellmar_core/inspect.hpp"
#include "vellmar_lib/updates/desktop_update.hpp"
#include "vellmar_lib/updates/file_activity.hpp"
#include "vellmar_lib/wrappers.hpp"
#include "vellmar_platform/environment.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/session.hpp"

namespace vellmar_lib {

namespace {

using vellmar_platform::fail;
using vellmar_platform::Result;
using vellmar_shell::AppHandle;

// A command body: decode, call one operation, answer its value as JSON text or its error text.
using Body = Result<std::string> (*)(AppHandle&, const Args&);

// Takes each decoded value or ends the body with the decoding failure.
#define TRY_ARG(name, expr)                    \
  auto name##_decoded = (expr);                \
  if (!name##_decoded) return fail(std::move(name##_decoded.error())); \
  auto name = std::move(*name##_decoded)

template <class T>
Result<std::string> answer(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return records_json::of(*result);
}

Result<std::string> probe_host_key(AppHandle&, const Args& args) {
  TRY_ARG(profile, args.profile("profile"));
  return answer(vellmar_sftp::probe_host_key(profile));
}

Result<std::string> list_local(AppHandle&, const Args& args) {
  TRY_ARG(path, args.text("path"));
  return answer(vellmar_sftp::list_local(path));
}

Result<std::string> list_remote(AppHandle&, const Args& args) {
  TRY_ARG(profile, args.profile("profile"));
  TRY_ARG(path, args.text("path"));
  return answer(vellmar_sftp::list_remote(profile, path));
}

Result<std::string> upload_file(AppHandle& app, const Args& args) {
  TRY_ARG(call, upload_call(args));
  return answer(run_transfer(app, call.profile, std::move(call.request)));
}

Result<std::string> download_file(AppHandle& app, const Args& args) {
  TRY_ARG(call, download_call(args));
  return answer(run_transfer(app, call.profile, std::move(call.request)));
}

Result<std::string> discard(AppHandle& app, const Args& args) {
  TRY_ARG(profile, args.optional_profile("profile"));
  TRY_ARG(transfer_id, args.text("transferId"));
  if (auto done = discard_transfer(app, profile, transfer_id); !done) return fail(std::move(done.error()));
  return std::string("null");
}

Result<std::string> inspect_archive(AppHandle&, const Args& args) {
  TRY_ARG(path, args.text("path"));
  return answer(vellmar_core::inspect_reviewed_archive(path));
}

Result<std::string> zip(AppHandle& app, const Args& args) {
  TRY_ARG(sources, args.texts("sources"));
  TRY_ARG(destination, args.text("destination"));
  return answer(create_zip(app, sources, destination));
}

Result<std::string> extract(AppHandle& app, const Args& args) {
  TRY_ARG(path, args.text("path"));
  TRY_ARG(destination, args.text("destination"));
  TRY_ARG(selected, args.optional_indices("selectedIndices"));
  TRY_ARG(reviewed_sha256, args.optional_text("reviewedSha256"));
  return answer(extract_archive(app, path, destination, selected, reviewed_sha256));
}

Result<std::string> check_update(AppHandle&, const Args&) {
  auto offered = updates::check_desktop_update(updates::compiled_updater_settings());
  if (!offered) return fail(std::move(offered.error()));
  return offered->dump();
}

Result<std::string> install_update(AppHandle& app, const Args& args) {
  TRY_ARG(version, args.text("version"));
  auto gate = app.state().get<updates::FileActivity>();
  if (!gate) return fail("the application state holds no file-activity gate");
  auto installed = updates::install_desktop_update(*gate, updates::compiled_updater_settings(), version,
                                                   [&app](updates::FileActivityHold hold) {
                                                     // The hold lives in this frame, which the restart
                                                     // never leaves: the gate stays closed to the end.
                                                     (void)hold;
                                                     app.restart();
                                                   });
  if (!installed) return fail(std::move(installed.error()));
  return std::string("null");
}

#undef TRY_ARG

struct Entry {
  std::string_view name;
  Body body;
};

constexpr Entry kTable[] = {
    {"probe_host_key", probe_host_key},
    {"list_local", list_local},
    {"list_remote", list_remote},
    {"upload_file", upload_file},
    {"download_file", download_file},
    {"discard_transfer", discard},
    {"inspect_archive", inspect_archive},
    {"create_zip", zip},
    {"extract_archive", extract},
    {"check_desktop_update", check_update},
    {"install_desktop_update", install_update},
};

}  // namespace

Result<std::string> local_home() {
  auto home = vellmar_platform::home_folder();
  if (!home) return fail(std::string(kHomeFolderUnavailable));
  return vellmar_platform::lossy_utf8(*home);
}

bool dispatch(AppHandle& app, vellmar_shell::Invoke& call) {
  if (call.command == "local_home") {
    auto home = local_home();
    if (home) {
      call.responder.resolve_json(records_json::text(*home));
    } else {
      call.responder.reject(home.error());
    }
    return true;
  }
  for (const auto& entry : kTable) {
    if (entry.name != call.command) continue;
    app.spawn([&app, body = entry.body, call = std::move(call)] {
      const Args args(call.command, call.payload);
      auto result = body(app, args);
      if (result) {
        call.responder.resolve_json(std::move(*result));
      } else {
        call.responder.reject(std::move(result.error()));
      }
    });
    return true;
  }
  return false;
}

}  // namespace vellmar_lib

/*
 * Removes an abandoned transfer's partial file and then its checkpoint, under the checkpoint's
 * lock. A download partial is local and needs no connection. An upload partial is removed over a
 * session that is opened only when the profile matches the stored binding.
 */
#include "vellmar_sftp/transfer/discard.hpp"

#include <unistd.h>

#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/transfer/staging.hpp"

namespace vellmar_sftp::transfer {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::trim_white_space;

Result<void> discard_transfer(const std::filesystem::path& checkpoint_folder,
                              const std::optional<SftpProfile>& profile, std::string_view transfer_id) {
  // The lock comes first, so a run that still holds this checkpoint makes the discard fail instead
  // of racing it.
  auto store = Store::acquire(checkpoint_folder, transfer_id);
  if (!store) return propagate(store);
  auto loaded = store->load();
  if (!loaded) return propagate(loaded);
  // With no checkpoint there is nothing to remove, and the call succeeds.
  if (!*loaded) return {};
  const Journal& journal = **loaded;
  const Binding& b = journal.binding;

  if (b.direction == TransferDirection::Download) {
    // No session is passed because a download's partial is a local file.
    if (auto removed = remove_stage(journal, nullptr); !removed) return propagate(removed);
  } else {
    // The partial lives on the server the checkpoint was made against, and only there.
    if (!profile || trim_white_space(profile->host) != b.host || profile->port != b.port ||
        trim_white_space(profile->username) != b.user || trim_white_space(profile->expected_fingerprint) != b.pin) {
      // Reached on any difference from the stored binding, before any connection is made.
      return fail("Reconnect to the same verified server to remove this partial.");
    }
    auto authenticated = authenticated_session(*profile);
    if (!authenticated) return propagate(authenticated);
    if (auto channel = authenticated->session.sftp_channel(); !channel) return propagate(channel);
    if (auto removed = remove_stage(journal, &authenticated->session); !removed) return propagate(removed);
  }
  // The checkpoint is cleared only after its partial is gone, so a failed removal keeps the record
  // for another attempt.
  if (auto cleared = store->clear(); !cleared) return propagate(cleared);
  return {};
}

}  // namespace vellmar_sftp::transfer

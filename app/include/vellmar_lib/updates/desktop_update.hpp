#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vellmar_lib/updates/file_activity.hpp"
#include "vellmar_lib/updates/manifest.hpp"
#include "vellmar_lib/updates/updater.hpp"
#include "vellmar_lib/updates/updater_settings.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// The most an update artifact may have: 256 MiB, announced or received.
inline constexpr std::uint64_t kMaxUpdateDownloadBytes = 268'435'456;

// The only texts a check or an installation answers with (besides the gate's).
namespace update_text {
inline constexpr std::string_view kConfigurationUnavailable = "The installed updater configuration is unavailable.";
inline constexpr std::string_view kCheckFailed = "Couldn\u2019t check for updates. Check your connection and try again.";
inline constexpr std::string_view kUnexpectedAddress = "The update contains an unexpected download address.";
inline constexpr std::string_view kVersionChanged = "The available version changed. Check for updates again.";
inline constexpr std::string_view kDownloadNotStarted = "Couldn\u2019t start the update download.";
inline constexpr std::string_view kNoDownloadAnswer = "Couldn\u2019t download the update. Try again when connected.";
inline constexpr std::string_view kDownloadUnavailable = "The update download is unavailable. Try again later.";
inline constexpr std::string_view kTooLarge = "The update package exceeds the download limit.";
inline constexpr std::string_view kNoMemory = "There isn\u2019t enough memory to download the update.";
inline constexpr std::string_view kInterrupted = "The download was interrupted. Try again.";
inline constexpr std::string_view kFingerprintMismatch = "The downloaded update did not match its published fingerprint.";
inline constexpr std::string_view kSignatureRefused = "The update signature or signed version could not be verified.";
inline constexpr std::string_view kInstallerInterrupted = "The update installer was interrupted.";
inline constexpr std::string_view kInstallFailed = "The operating system could not complete the update.";
}  // namespace update_text

// The downloaded artifact in memory. It grows in place by remapping pages, so a growing buffer is
// never copied and running out of memory is an answer rather than the end of the process.
class DownloadBuffer {
 public:
  DownloadBuffer() = default;
  DownloadBuffer(DownloadBuffer&& other) noexcept;
  DownloadBuffer& operator=(DownloadBuffer&& other) noexcept;
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;
  ~DownloadBuffer();

  // Room for `extra` more bytes; false when the memory cannot be had.
  bool try_reserve(std::size_t extra);
  // Appends within the reserved room.
  void append(const char* data, std::size_t size);
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A newer release on offer, with the updater that found it.
struct UpdateOffer {
  Updater updater;
  UpdateRecord record;
};

// Asks the update endpoint (15-second requests, https only, no redirects) and checks the offered
// download address. None when nothing newer is offered.
vellmar_platform::Result<std::optional<UpdateOffer>> latest(const UpdaterSettings& settings);

// The body of `check_desktop_update`: the offered version as a JSON string, or JSON null.
vellmar_platform::Result<nlohmann::json> check_desktop_update(const UpdaterSettings& settings);

// Fetches the artifact within the limits and yields its bytes once the address rule, the length
// limit, the SHA-256 in the address and the signature with its signed version have passed.
vellmar_platform::Result<DownloadBuffer> download(const UpdateOffer& offer);

// Verifies the bytes once more and installs them (blocking).
vellmar_platform::Result<void> install_verified(const Updater& updater, const UpdateRecord& record,
                                                std::string_view bytes);

// Restarts the application into the installed version. The application's restart ends the
// process; it receives the update hold so that the gate stays closed until then.
using RestartApplication = std::function<void(FileActivityHold)>;

// The body of `install_desktop_update`: takes the update hold, checks again, downloads, verifies,
// installs on a thread of its own and restarts. Every failure releases the hold before its text is
// answered. Answers success only if `restart` returns (never the case for the application's own).
vellmar_platform::Result<void> install_desktop_update(const FileActivity& gate, const UpdaterSettings& settings,
                                                      std::string_view version, const RestartApplication& restart);

}  // namespace vellmar_lib::updates

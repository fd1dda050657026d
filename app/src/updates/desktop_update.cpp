/*
 * Checks for, downloads and installs a desktop update. latest asks the Updater for an offer and
 * keeps it only if its download address passes artifact_digest. download fetches that address into
 * a DownloadBuffer, an anonymous memory mapping capped at kMaxUpdateDownloadBytes, and accepts the
 * bytes only when their SHA-256 matches the digest in the address and the Updater's signature
 * check passes. install_desktop_update takes the exclusive update hold, checks again, downloads,
 * installs on a worker thread and hands the hold to restart. Failures reach the caller as fixed
 * update_text sentences.
 */
#include "vellmar_lib/updates/desktop_update.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <stdexcept>
#include <utility>

#include "vellmar_lib/updates/address_rule.hpp"
#include "vellmar_lib/updates/http_client.hpp"
#include "vellmar_platform/digest.hpp"

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;
namespace text = update_text;

namespace {

// Turns one of the update_text sentences into the error value that every failure here returns.
std::unexpected<std::string> fail_with(std::string_view sentence) { return fail(std::string(sentence)); }

}  // namespace

// The moved-from buffer is left with no mapping, so its destructor unmaps nothing.
DownloadBuffer::DownloadBuffer(DownloadBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

DownloadBuffer& DownloadBuffer::operator=(DownloadBuffer&& other) noexcept {
  if (this != &other) {
    // The current mapping is released first; capacity_ is the mapped length, not size_.
    if (data_) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

DownloadBuffer::~DownloadBuffer() {
  if (data_) ::munmap(data_, capacity_);
}

// Makes room for extra more bytes without passing kMaxUpdateDownloadBytes; the subtraction cannot
// wrap because size_ never exceeds the cap. Example with 4096-byte pages: an empty buffer asked
// for 10 000 bytes first maps max(10 000, 0, 1 MiB) = 1 MiB. Once that is full, the next request
// grows it to 2 MiB.
bool DownloadBuffer::try_reserve(std::size_t extra) {
  if (extra > kMaxUpdateDownloadBytes - size_) return false;
  const std::size_t need = size_ + extra;
  if (need <= capacity_) return true;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto round = [&](std::size_t n) { return (n + page - 1) / page * page; };
  // Doubling keeps the number of remaps small; if that much is not to be had, try what is needed.
  for (std::size_t want : {round(std::max({need, capacity_ * 2, std::size_t{1} << 20})), round(need)}) {
    // When mremap fails, the old mapping and its contents stay as they were, so the second,
    // smaller attempt starts from the same data_.
    void* p = data_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      data_ = static_cast<char*>(p);
      capacity_ = want;
      return true;
    }
  }
  return false;
}

// There is no bounds check here: try_reserve must first have returned true for this size.
void DownloadBuffer::append(const char* data, std::size_t size) {
  std::memcpy(data_ + size_, data, size);
  size_ += size;
}

// Builds an Updater with only the check timeout set and asks for an offer; an empty optional
// inside the result means no update. An offer whose address fails artifact_digest is refused here,
// so no later step sees it.
Result<std::optional<UpdateOffer>> latest(const UpdaterSettings& settings) {
  HttpClientSettings client;
  client.total_timeout = settings.check_timeout;
  auto updater = Updater::build(settings, std::move(client));
  if (!updater) return fail_with(text::kConfigurationUnavailable);
  auto checked = updater->check();
  if (!checked) return fail_with(text::kCheckFailed);
  if (!*checked) return std::optional<UpdateOffer>();
  if (!artifact_digest((*checked)->download_url, settings.update_host)) return fail_with(text::kUnexpectedAddress);
  return std::optional<UpdateOffer>(UpdateOffer{std::move(*updater), std::move(**checked)});
}

// Answers JSON null when there is no update; otherwise the offered version as a string.
Result<nlohmann::json> check_desktop_update(const UpdaterSettings& settings) {
  auto offer = latest(settings);
  if (!offer) return propagate(offer);
  if (!*offer) return nlohmann::json(nullptr);
  return nlohmann::json((*offer)->record.version);
}

// Downloads with a client of its own, whose timeouts, CA file and connect_to come from the
// updater's settings.
Result<DownloadBuffer> download(const UpdateOffer& offer) {
  const UpdaterSettings& settings = offer.updater.settings();
  const auto digest = artifact_digest(offer.record.download_url, settings.update_host);
  if (!digest) return fail_with(text::kUnexpectedAddress);
  // The digest is copied because the view points into the offer's Url.
  const std::string expected(*digest);

  HttpClientSettings client_settings;
  client_settings.connect_timeout = settings.download_connect_timeout;
  client_settings.total_timeout = settings.download_total_timeout;
  client_settings.ca_file = settings.ca_file;
  client_settings.connect_to = settings.connect_to;
  auto client = HttpClient::create(std::move(client_settings));
  if (!client) return fail_with(text::kDownloadNotStarted);

  DownloadBuffer buffer;
  vellmar_platform::Sha256 sha;
  std::string_view refusal;
  HttpResult answer = client->get(
      offer.record.download_url.href(),
      [&](const HttpHead& head) {
        // Any status outside 2xx refuses the answer before a body byte is stored, and so does a
        // declared length over the cap. The per-chunk check below covers answers with no length or
        // a wrong one.
        if (head.status < 200 || head.status > 299) {
          refusal = text::kDownloadUnavailable;
          return false;
        }
        if (head.content_length && *head.content_length > kMaxUpdateDownloadBytes) {
          refusal = text::kTooLarge;
          return false;
        }
        return true;
      },
      [&](std::span<const char> chunk) {
        // buffer.size() never exceeds the cap, so the subtraction cannot wrap.
        if (chunk.size() > kMaxUpdateDownloadBytes - buffer.size()) {
          refusal = text::kTooLarge;
          return false;
        }
        if (!buffer.try_reserve(chunk.size())) {
          refusal = text::kNoMemory;
          return false;
        }
        // The digest covers exactly the bytes appended, in the same order.
        sha.update(chunk.data(), chunk.size());
        buffer.append(chunk.data(), chunk.size());
        return true;
      });
  // refusal was set by whichever callback returned false, matching StoppedAtHead or StoppedInBody.
  switch (answer.outcome) {
    case HttpOutcome::NoAnswer:
      return fail_with(text::kNoDownloadAnswer);
    case HttpOutcome::StoppedAtHead:
    case HttpOutcome::StoppedInBody:
      return fail_with(refusal);
    case HttpOutcome::BodyFailed:
      return fail_with(text::kInterrupted);
    case HttpOutcome::Complete:
      break;
  }
  // A digest that cannot be taken proves nothing: the download is refused as not matching.
  const auto received = sha.finish();
  if (!received || vellmar_platform::hex_lower(*received) != expected) return fail_with(text::kFingerprintMismatch);
  // Only bytes whose digest matched reach the signature check.
  if (!offer.updater.verify(offer.record, buffer.view())) return fail_with(text::kSignatureRefused);
  return buffer;
}

// Verifies the signature again on the installing thread, right before install; either failure
// gives the same text.
Result<void> install_verified(const Updater& updater, const UpdateRecord& record, std::string_view bytes) {
  if (!updater.verify(record, bytes)) return fail_with(text::kInstallFailed);
  if (!updater.install(record, bytes)) return fail_with(text::kInstallFailed);
  return {};
}

Result<void> install_desktop_update(const FileActivity& gate, const UpdaterSettings& settings,
                                    std::string_view version, const RestartApplication& restart) {
  // Every return below drops the hold before the caller sees the text.
  auto hold = gate.try_update();
  if (!hold) return propagate(hold);

  auto offer = latest(settings);
  if (!offer) return propagate(offer);
  // The offer is fetched again under the hold. If the server now offers another version, or none,
  // the caller's choice no longer holds.
  if (!*offer || (*offer)->record.version != version) return fail_with(text::kVersionChanged);

  auto bytes = download(**offer);
  if (!bytes) return propagate(bytes);

  // The install step runs on a thread of its own and owns the offer and the bytes.
  std::future<Result<void>> task;
  try {
    // The lambda takes the offer and the bytes by move, so the worker thread holds them while it
    // installs.
    task = std::async(std::launch::async, [offer = std::move(**offer), bytes = std::move(*bytes)]() {
      return install_verified(offer.updater, offer.record, bytes.view());
    });
  } catch (const std::exception&) {
    return fail_with(text::kInstallerInterrupted);
  }
  Result<void> installed;
  try {
    // get waits for the install and rethrows any exception the thread raised.
    installed = task.get();
  } catch (const std::exception&) {
    return fail_with(text::kInstallerInterrupted);
  }
  if (!installed) return propagate(installed);

  // restart receives the hold, so the exclusive state lasts for as long as restart keeps it.
  restart(std::move(*hold));
  return {};
}

}  // namespace vellmar_lib::updates

/*
 * SHA-256 through OpenSSL's EVP interface, a pipe that hashes filled buffers on a second thread
 * while the caller fills the next, and hex and unpadded base64 encoders. Sha256 records an OpenSSL
 * failure and reports it only at finish. Sha256Pipe lends one slot at a time through buffer() and
 * takes it back through submit(). Slots move between the free and queued lists under one mutex,
 * and the hasher returns each slot to free after hashing it.
 */
#include "vellmar_platform/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vellmar_platform {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  bool failed = false;
  ~Ctx() { EVP_MD_CTX_free(md); }
  // A null context or a failed init marks the hash failed instead of stopping, so update does
  // nothing and finish reports the failure.
  void start() { failed = md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1; }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  ctx_->start();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0 || ctx_->failed) return;
  if (EVP_DigestUpdate(ctx_->md, data, size) != 1) ctx_->failed = true;
}

Result<Sha256Digest> Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  const bool ok = !ctx_->failed && EVP_DigestFinal_ex(ctx_->md, out.data(), &len) == 1 && len == out.size();
  // Restarting after each finish lets the same object hash again, also after a failure.
  ctx_->start();
  if (!ok) return fail(std::string(kSha256UnavailableText));
  return out;
}

Result<Sha256Digest> Sha256::of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

struct Sha256Pipe::State {
  struct Slot {
    std::vector<std::byte> bytes;
    std::size_t size = 0;
  };
  std::vector<Slot> slots;
  std::deque<Slot*> free, queued;
  Slot* filling = nullptr;
  Sha256 sha;
  std::mutex mutex;
  std::condition_variable wake;
  bool ending = false;
  std::thread hasher;

  void run() {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex);
        // Wakes for work or for shutdown; the destructor clears queued when ending, so an empty
        // queue here means exit.
        wake.wait(lock, [&] { return ending || !queued.empty(); });
        if (queued.empty()) return;
        slot = queued.front();
        queued.pop_front();
      }
      // Hashing runs outside the lock so buffer() and submit() can go on meanwhile; slots are
      // hashed in the order they were queued.
      sha.update(slot->bytes.data(), slot->size);
      std::lock_guard lock(mutex);
      free.push_back(slot);
      wake.notify_all();
    }
  }
};

Sha256Pipe::Sha256Pipe(std::size_t buffer_size, std::size_t buffers) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // At least two slots, so one can be filled while another is hashed.
  s.slots.resize(std::max<std::size_t>(buffers, 2));
  for (auto& slot : s.slots) {
    slot.bytes.resize(buffer_size);
    s.free.push_back(&slot);
  }
  try {
    s.hasher = std::thread([&s] { s.run(); });
  } catch (const std::system_error&) {
    // No thread: submit() hashes in line.
  }
}

Sha256Pipe::~Sha256Pipe() {
  State& s = *state_;
  if (s.hasher.joinable()) {
    {
      std::lock_guard lock(s.mutex);
      s.ending = true;
      s.queued.clear();
      s.wake.notify_all();
    }
    s.hasher.join();
  }
}

std::span<std::byte> Sha256Pipe::buffer() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // Blocks until the hasher has returned a slot; the slot is the caller's until submit().
  s.wake.wait(lock, [&] { return !s.free.empty(); });
  s.filling = s.free.front();
  s.free.pop_front();
  return s.filling->bytes;
}

void Sha256Pipe::submit(std::size_t size) {
  State& s = *state_;
  State::Slot* slot = s.filling;
  if (slot == nullptr) return;
  s.filling = nullptr;
  // A size beyond the slot is clipped: submit(70000) on a 65536-byte slot hashes 65536 bytes.
  slot->size = std::min(size, slot->bytes.size());
  // Without a thread the slot is hashed here and goes straight back to free, with only this thread
  // touching the lists.
  if (!s.hasher.joinable()) {
    s.sha.update(slot->bytes.data(), slot->size);
    s.free.push_back(slot);
    return;
  }
  std::lock_guard lock(s.mutex);
  s.queued.push_back(slot);
  s.wake.notify_all();
}

Result<Sha256Digest> Sha256Pipe::finish() {
  State& s = *state_;
  // A slot taken by buffer() but not submitted goes back with size 0, so the wait below can see
  // every slot free.
  if (s.filling != nullptr) submit(0);
  if (s.hasher.joinable()) {
    std::unique_lock lock(s.mutex);
    s.wake.wait(lock, [&] { return s.queued.empty() && s.free.size() == s.slots.size(); });
  }
  return s.sha.finish();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

// Each 3 bytes become 4 characters, and a remainder of 1 or 2 bytes becomes 2 or 3 characters
// without '=' padding; 32 bytes give 43 characters.
std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace vellmar_platform

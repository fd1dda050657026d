// A real sshd that stops answering (its connection processes stopped with SIGSTOP) in the middle
// of a copy, a listing and an authentication: each ends within the session time-out and a few
// seconds, the clean-up not waiting on the server again.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/transfer/engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vellmar_test::SshdServer;

// The processes below `root`: sshd's per-connection processes when `root` is the listener.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // "pid (comm) S ppid ..."
    parent[std::stoi(name)] = std::stoi(stat.substr(close + 4));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  out.erase(out.begin());
  return out;
}

// Stops a server's connection processes once, and lets them go on again when dropped (they then
// find their client gone and end).
class Stall {
 public:
  explicit Stall(const SshdServer& server) : server_(server) {}
  ~Stall() {
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
  }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

  void now() {
    std::lock_guard lock(mutex_);
    if (at_) return;
    stopped_ = descendants(server_.pid());
    for (pid_t pid : stopped_) ::kill(pid, SIGSTOP);
    at_ = Clock::now();
  }
  std::optional<Clock::time_point> at() {
    std::lock_guard lock(mutex_);
    return at_;
  }
  std::size_t stopped() {
    std::lock_guard lock(mutex_);
    return stopped_.size();
  }

 private:
  const SshdServer& server_;
  std::mutex mutex_;
  std::vector<pid_t> stopped_;
  std::optional<Clock::time_point> at_;
};

vellmar_sftp::SftpProfile profile_of(const SshdServer& server) {
  vellmar_sftp::SftpProfile p;
  p.host = server.host();
  p.port = server.port();
  p.username = server.key_user();
  p.expected_fingerprint = server.fingerprint();
  p.private_key_path = vellmar_test::ssh_keys().client_ed25519.string();
  return p;
}

// True when a process below the listener holds `folder` open (the SFTP server read its first names).
bool folder_open_below(pid_t root, const fs::path& folder) {
  const fs::path wanted = fs::canonical(folder);
  for (pid_t pid : descendants(root)) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec) == wanted) return true;
    }
  }
  return false;
}

struct Outcome {
  std::string error;  // empty: the operation succeeded
  Clock::time_point ended;
};

// Mid-copy: a 64 MiB download, stopped at its first copied chunk.
Outcome stalled_copy(const SshdServer& server, Stall& stall, const fs::path& local_folder) {
  const fs::path remote = server.data_folder() / "stall-copy.bin";
  {
    std::ofstream out(remote, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) {
      block.assign(block.size(), static_cast<char>('a' + i % 26));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  vellmar_sftp::transfer::TransferRequest request;
  request.local = (local_folder / "copy.bin").string();
  request.remote = remote.string();
  request.direction = vellmar_sftp::transfer::TransferDirection::Download;
  auto r = vellmar_sftp::transfer::transfer_file(
      local_folder / "transfers", profile_of(server), request,
      [&](const vellmar_sftp::transfer::TransferProgress& p) -> vellmar_sftp::Result<void> {
        if (p.phase == vellmar_sftp::transfer::TransferPhase::Transferring && p.bytes > 0) stall.now();
        return {};
      });
  return {r ? std::string() : r.error(), Clock::now()};
}

// Mid-listing: stopped as soon as the server holds the folder open.
Outcome stalled_listing(const SshdServer& server, Stall& stall) {
  const fs::path folder = server.data_folder() / "stall-list";
  fs::create_directories(folder);
  for (int i = 0; i < 50'000; ++i) {
    const std::string path = (folder / ("entry-" + std::to_string(i))).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!done && Clock::now() < give_up) {
      if (folder_open_below(server.pid(), folder)) {
        stall.now();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto r = vellmar_sftp::list_remote(profile_of(server), folder.string());
  const auto ended = Clock::now();
  done = true;
  watcher.join();
  return {r ? std::string() : r.error(), ended};
}

// Mid-authentication: the private key is a FIFO, so the client reads it (after the handshake, just
// before it sends its first request for the key) when this side opens it for writing.
Outcome stalled_authentication(const SshdServer& server, Stall& stall, const fs::path& local_folder) {
  const fs::path fifo = local_folder / "key-fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return {"mkfifo failed", Clock::now()};
  std::string key;
  {
    std::ifstream in(vellmar_test::ssh_keys().client_ed25519, std::ios::binary);
    key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const fs::path plain = local_folder / "key-plain";
  vellmar_test::write_file(plain, key);
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // The first open stops the server; libssh2 opens the key more than once, so the FIFO then gives
  // way to a plain copy of the key, and the reader of the FIFO gets the whole key and its end.
  std::thread writer([&] {
    int fd = -1;
    do {
      fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    stall.now();
    fs::rename(plain, fifo);
    for (std::size_t sent = 0; sent < key.size();) {
      const ssize_t n = ::write(fd, key.data() + sent, key.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto profile = profile_of(server);
  profile.private_key_path = fifo.string();
  auto r = vellmar_sftp::authenticated_session(profile);
  const auto ended = Clock::now();
  // Releases a writer still waiting for a reader (then there was no stop, which the test reports).
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (release >= 0) ::close(release);
  return {r ? std::string() : r.error(), ended};
}

TEST(StalledServer, EachPhaseEndsWithinTheSessionTimeOut) {
  // One server per phase, so that stopping one leaves the others answering; the three run side
  // by side to share the wait.
  SshdServer copy_server, listing_server, auth_server;
  vellmar_test::TempDir local("vellmar-stall");
  fs::create_directories(local / "copy");
  fs::create_directories(local / "auth");
  Stall copy_stall(copy_server), listing_stall(listing_server), auth_stall(auth_server);

  Outcome copy, listing, auth;
  std::thread t1([&] { copy = stalled_copy(copy_server, copy_stall, local / "copy"); });
  std::thread t2([&] { listing = stalled_listing(listing_server, listing_stall); });
  std::thread t3([&] { auth = stalled_authentication(auth_server, auth_stall, local / "auth"); });
  t1.join();
  t2.join();
  t3.join();

  struct Row {
    const char* phase;
    Outcome& outcome;
    Stall& stall;
    const char* text_start;
  };
  const Row rows[] = {
      {"copy", copy, copy_stall, "[Session(-9)] "},
      {"listing", listing, listing_stall, "remote list failed: [Session(-9)] "},
      {"authentication", auth, auth_stall, "Could not authenticate as "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phase);
    const auto at = row.stall.at();
    ASSERT_TRUE(at.has_value()) << "the server was never stopped; outcome: " << row.outcome.error;
    EXPECT_GT(row.stall.stopped(), 0u);
    EXPECT_EQ(row.outcome.error.rfind(row.text_start, 0), 0u) << row.outcome.error;
    EXPECT_LT(*at, row.outcome.ended) << "stopped only after the end";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(row.outcome.ended - *at);
    EXPECT_LT(waited, std::chrono::seconds(25)) << "ended " << waited.count() << " ms after the stop";
    ::testing::Test::RecordProperty(std::string("waited_ms ") + row.phase, std::to_string(waited.count()));
  }
  EXPECT_NE(auth.error.find("[Session(-9)]"), std::string::npos) << auth.error;
}

}  // namespace

// A server that answers READDIR with new names without end: the listing stops at its limit and the
// process that reads it stays within bounded memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixtures/scripted_sftp_peer.hpp"
#include "scripted_profile.hpp"
#include "vellmar_sftp/listing.hpp"

namespace {

using nlohmann::json;
using vellmar_test::ScriptedSftpPeer;

constexpr const char* kTooMany = "remote list failed: the folder holds more than 1,000,000 entries";

vellmar_sftp::SftpProfile profile() { return scripted_peer_profile(ScriptedSftpPeer::shared()); }

// A kB figure ("VmHWM:   123456 kB") from /proc/<pid>/status; 0 when absent.
std::uint64_t status_kib(const std::string& pid, const std::string& key) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

struct ChildListing {
  std::string outcome;        // "rows N" or the error text
  std::uint64_t peak_kib = 0;  // the child's VmHWM once the listing returned
  std::string trouble;        // set when the child had to be stopped
};

// Lists in a child process, so that its peak resident size belongs to this listing alone. The
// child is killed when it passes `limit_kib` or runs longer than two minutes.
ChildListing list_in_child(const std::string& folder, std::uint64_t limit_kib) {
  int fds[2];
  if (::pipe(fds) != 0) return {"", 0, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto rows = vellmar_sftp::list_remote(profile(), folder);
    std::string text = rows ? "rows " + std::to_string(rows->size()) : rows.error();
    text += "\n" + std::to_string(status_kib("self", "VmHWM"));
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildListing out;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, 200);
    if (r > 0) {
      char buf[4096];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno != EINTR) break;
    }
    const std::uint64_t rss = status_kib(std::to_string(pid), "VmRSS");
    if (rss > limit_kib) out.trouble = "resident size reached " + std::to_string(rss) + " kB";
    if (std::chrono::steady_clock::now() > deadline) out.trouble = "still listing after two minutes";
    if (!out.trouble.empty()) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto newline = got.rfind('\n');
  if (newline != std::string::npos) {
    out.outcome = got.substr(0, newline);
    out.peak_kib = std::stoull(got.substr(newline + 1));
  }
  return out;
}

TEST(EndlessListing, StopsAtTheLimitBeforeMemoryRunsOut) {
  auto& peer = ScriptedSftpPeer::shared();
  peer.reset();
  constexpr std::uint64_t kGiB = 1024 * 1024;  // in kB
  struct Case {
    const char* name;
    json generate;  // names the server makes up; null: without end
    std::string outcome;
  };
  const Case cases[] = {
      {"without end", nullptr, kTooMany},
      {"one more than the limit", 1'000'001, kTooMany},
      {"exactly the limit", 1'000'000, "rows 1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.set_script({{"rules", json::array({{{"op", "opendir"}, {"path", "/many"}, {"generate", c.generate}}})}});
    const ChildListing listed = list_in_child("/many", kGiB);
    ASSERT_EQ(listed.trouble, "");
    EXPECT_EQ(listed.outcome, c.outcome);
    EXPECT_GT(listed.peak_kib, 0u);
    EXPECT_LT(listed.peak_kib, kGiB) << "peak resident size " << listed.peak_kib << " kB";
    ::testing::Test::RecordProperty(std::string("peak_kib ") + c.name, std::to_string(listed.peak_kib));
  }
}

}  // namespace

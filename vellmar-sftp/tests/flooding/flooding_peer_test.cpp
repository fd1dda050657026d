// Peers that never stop sending: text lines in place of an SSH banner, SSH_MSG_IGNORE packets in
// place of the answer to a password or to a read. libssh2 looks at its time-out only when the
// socket runs dry, which such a peer never lets happen. Each command must still end with an error
// within 25 s, and leave no thread of the process behind, busy or not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "fixtures/child_process.hpp"
#include "fixtures/scripted_sftp_peer.hpp"
#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "scripted_profile.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/session.hpp"
#include "vellmar_sftp/transfer/engine.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellmar_test::ScriptedSftpPeer;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(25);
// Past the bound, the idle measurement and a loaded machine's start-up, a command still running
// is taken to hang.
constexpr auto kGiveUp = std::chrono::seconds(40);
constexpr auto kIdleWindow = std::chrono::seconds(2);

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's threads, from the kernel's own count.
int thread_count() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

template <class T>
std::string error_of(const vellmar_sftp::Result<T>& r) {
  return r ? std::string() : r.error();
}

struct Case {
  const char* name;
  std::function<std::string()> command;  // the error text, empty on success
  const char* text_start;
  const char* text_part;  // must appear in the text as well; "" for none
};

struct CaseRun {
  vellmar_test::ChildOutcome child;
  // error, seconds, cpu_seconds (to the end of the command), idle_cpu_seconds, threads_before and
  // threads_after (the command)
  json report;
};

// In a child process of its own, so that a command that never returns can be killed: the command,
// then the process's CPU time over a quiet window after it.
CaseRun run_case(const Case& c) {
  CaseRun run;
  run.child = vellmar_test::run_in_child(
      [&] {
        // The agent attempt then fails at once, without a word to the server.
        ::unsetenv("SSH_AUTH_SOCK");
        const int threads_before = thread_count();
        const auto start = Clock::now();
        const std::string error = c.command();
        const auto ended = Clock::now();
        const int threads_after = thread_count();
        const double cpu_at_end = cpu_seconds();
        std::this_thread::sleep_for(kIdleWindow);
        return json{{"error", error},
                    {"seconds", std::chrono::duration<double>(ended - start).count()},
                    {"cpu_seconds", cpu_at_end},
                    {"idle_cpu_seconds", cpu_seconds() - cpu_at_end},
                    {"threads_before", threads_before},
                    {"threads_after", threads_after}}
            .dump();
      },
      false, kGiveUp);
  if (run.child.status == 0) run.report = json::parse(run.child.output, nullptr, false);
  return run;
}

TEST(FloodingPeer, EveryCommandEndsWithAnErrorAndLeavesNoThreadBusy) {
  ScriptedSftpPeer& peer = ScriptedSftpPeer::shared();
  peer.reset();
  const auto& keys = vellmar_test::ssh_keys();
  vellmar_test::write_file(peer.local_path("/flood.bin"), std::string(1 << 20, 'f'));
  // Password attempts and reads of /flood.bin are answered with SSH_MSG_IGNORE only; the key
  // authenticates as usual.
  peer.set_script({{"authorized_keys", {vellmar_test::read_file(keys.client_ed25519.string() + ".pub")}},
                   {"flood", "password"},
                   {"rules", json::array({{{"op", "read"}, {"path", "/flood.bin"}, {"flood", true}}})}});
  vellmar_test::TempDir local("vellmar-flood");

  const Case cases[] = {
      {"text lines before any banner",
       [&] {
         vellmar_sftp::SftpProfile p;
         p.host = "127.0.0.1";
         p.port = peer.flood_port();
         return error_of(vellmar_sftp::probe_host_key(p));
       },
       "SSH handshake failed: [Session(-9)] timed out", ""},
      {"SSH_MSG_IGNORE during authentication",
       [&] {
         auto p = scripted_peer_profile(peer);
         p.port = peer.gcm_port();
         return error_of(vellmar_sftp::list_remote(p, "/"));
       },
       "Could not authenticate as tester (", "; password: [Session(-9)] "},
      {"SSH_MSG_IGNORE during a download",
       [&] {
         auto p = scripted_peer_profile(peer);
         p.port = peer.gcm_port();
         p.password.reset();
         p.private_key_path = keys.client_ed25519.string();
         vellmar_sftp::transfer::TransferRequest request;
         request.local = (local / "flood.bin").string();
         request.remote = "/flood.bin";
         request.direction = vellmar_sftp::transfer::TransferDirection::Download;
         return error_of(vellmar_sftp::transfer::transfer_file(
             local / "transfers", p, request,
             [](const vellmar_sftp::transfer::TransferProgress&) -> vellmar_sftp::Result<void> { return {}; }));
       },
       "[Session(-9)] ", ""},
  };

  // Side by side, to share the wait.
  std::vector<CaseRun> runs(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) threads.emplace_back([&, i] { runs[i] = run_case(cases[i]); });
  for (auto& t : threads) t.join();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const CaseRun& run = runs[i];
    SCOPED_TRACE(c.name);
    if (run.child.killed) {
      ADD_FAILURE() << "still running after " << kGiveUp.count() << " s, having used " << run.child.cpu_seconds
                    << " s of CPU";
      continue;
    }
    EXPECT_EQ(run.child.status, 0) << run.child.output;
    if (!run.report.is_object()) {
      ADD_FAILURE() << "no report: " << run.child.output;
      continue;
    }
    const std::string error = run.report.at("error").get<std::string>();
    EXPECT_EQ(error.rfind(c.text_start, 0), 0u) << "\"" << error << "\"";
    EXPECT_NE(error.find(c.text_part), std::string::npos) << error;
    const double seconds = run.report.at("seconds").get<double>();
    EXPECT_LT(seconds, std::chrono::duration<double>(kBound).count());
    // No thread of the command is left, and none spins: one would use about the whole window.
    EXPECT_EQ(run.report.at("threads_after").get<int>(), run.report.at("threads_before").get<int>());
    const double idle_cpu = run.report.at("idle_cpu_seconds").get<double>();
    EXPECT_LT(idle_cpu, 0.25 * std::chrono::duration<double>(kIdleWindow).count());
    std::printf("%s: ended after %.1f s, %.1f s of CPU to then, %.2f s in the %lld s after: %s\n", c.name, seconds,
                run.report.at("cpu_seconds").get<double>(), idle_cpu, static_cast<long long>(kIdleWindow.count()),
                error.c_str());
    ::testing::Test::RecordProperty(std::string("ended_after_s ") + c.name, std::to_string(seconds));
    ::testing::Test::RecordProperty(std::string("cpu_s ") + c.name,
                                    std::to_string(run.report.at("cpu_seconds").get<double>()));
    ::testing::Test::RecordProperty(std::string("idle_cpu_s ") + c.name, std::to_string(idle_cpu));
  }
  // Both SSH peers did flood (the banner one floods whoever connects).
  int floods = 0;
  for (const auto& e : peer.events()) floods += e.value("event", "") == "flood";
  EXPECT_EQ(floods, 2);
}

}  // namespace

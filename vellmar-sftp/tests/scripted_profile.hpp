#pragma once
// The profile that reaches the shared scripted peer: its port, account and pinned host key.
#include "fixtures/scripted_sftp_peer.hpp"
#include "vellmar_sftp/records.hpp"

inline vellmar_sftp::SftpProfile scripted_peer_profile(const vellmar_test::ScriptedSftpPeer& peer) {
  vellmar_sftp::SftpProfile p;
  p.host = "127.0.0.1";
  p.port = peer.port();
  p.username = peer.username();
  p.expected_fingerprint = peer.fingerprint();
  p.password = peer.password();
  return p;
}

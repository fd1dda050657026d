#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/https_peer.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_lib/updates/updater_settings.hpp"

namespace vellmar_test {

// A minisign key pair made by Debian's minisign tool (no password).
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64;  // the updater setting: Base64 of the public-key file
};

SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name);

std::string base64_padded(std::string_view bytes);

// Signs `bytes` with the minisign tool and answers the manifest's signature text: Base64 of the
// signature file. `legacy` makes the older signature over the data itself.
std::string sign_release(const SigningKey& key, std::string_view bytes, const std::string& trusted_comment,
                         bool legacy = false);

// One entry of a test artifact.
struct TarItem {
  TarItem(std::string path_, char type_ = '0', std::string data_ = {}, std::string link_ = {}, unsigned mode_ = 0644)
      : path(std::move(path_)), type(type_), data(std::move(data_)), link(std::move(link_)), mode(mode_) {}
  std::string path;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, ...
  std::string data;
  std::string link;
  unsigned mode = 0644;
};

// A gzip-compressed ustar archive of the items, in order; names and link targets longer than 100
// bytes or holding a NUL byte go into GNU long-name and long-link records.
std::string make_tar_gz(const std::vector<TarItem>& items);

// A release host: the HTTPS peer, a signing key and the updater settings that point at both,
// with an installed application folder "apps/Vellmar" of version 0.3.2.
class ReleaseHost {
 public:
  static constexpr std::string_view kManifestPath = "/vellmar/updates/stable/linux/x86_64/0.3.2";

  ReleaseHost();

  HttpsPeer& peer() { return peer_; }
  const TempDir& dir() const { return dir_; }
  const SigningKey& key() const { return key_; }
  const std::filesystem::path& app_folder() const { return app_folder_; }
  vellmar_lib::updates::UpdaterSettings settings() const;

  // The download address of an artifact, as the update server publishes it.
  std::string file_url(std::string_view digest, std::string_view file_name = "vellmar-0.3.3-linux-x86_64.tar.gz") const;
  std::string file_path(std::string_view digest, std::string_view file_name = "vellmar-0.3.3-linux-x86_64.tar.gz") const;

  // Serves `artifact` at its digest address and a manifest offering `version` with `signature`;
  // answers the artifact's path on the peer.
  std::string publish(const std::string& artifact, const std::string& version, const std::string& signature);
  // Serves this manifest body at the endpoint.
  void offer_manifest(const std::string& body);

 private:
  HttpsPeer peer_;
  TempDir dir_;
  SigningKey key_;
  std::filesystem::path app_folder_;
};

// sha-256 of the bytes, lower-case hex.
std::string sha256_hex(std::string_view bytes);

// A manifest with one platform entry for "linux-x86_64".
std::string linux_manifest(const std::string& version, const std::string& url, const std::string& signature);

}  // namespace vellmar_test
